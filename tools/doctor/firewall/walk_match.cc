// How a match holds for a branch, and how a rule's matches split it.
#include <algorithm>

#include "tools/doctor/firewall/walk_branch.h"
#include "viewer/discovery.h"

namespace vorn::doctor {
namespace {

constexpr std::uint32_t kUdp = 17;

bool nameMatches(const std::string& pattern, const std::string& name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

bool named(const Match& match, const char* value) {
  return std::find(match.names.begin(), match.names.end(), value) != match.names.end();
}

// How a match holds for a branch: for all of it, none, a part (the
// numbers of the branch's sources or ports that the match names), or
// undecidably.
struct Holds {
  enum class Kind { kAll, kNone, kPart, kUndecidable };
  Kind kind = Kind::kAll;
  bool on_sources = true;  // kPart: the sources are split, else the ports
  NumberSet taken{};       // kPart: the branch's numbers that the match names
  std::string why{};       // kUndecidable
};

Holds decided(const Match& match, bool value) {
  return {.kind = value != match.negated ? Holds::Kind::kAll : Holds::Kind::kNone};
}

Holds holdsUndecidably(std::string why) { return {.kind = Holds::Kind::kUndecidable, .why = std::move(why)}; }

// Decided from the span from the first to the last number that the branch
// has where that tells (one lookup): a rule after a large set, whose match
// spans all that the set left, costs no pass over the set's spans.
Holds numbersHold(const Match& match, const NumberSet& have, bool on_sources) {
  if (have.empty()) return {.kind = Holds::Kind::kNone};
  const std::uint32_t first = have.front().first, last = have.back().second;
  const bool all_in = match.numbers.covers(first, last);
  if (all_in || !match.numbers.meets(first, last)) return decided(match, all_in);
  NumberSet taken = have.intersected(match.numbers);
  const bool none = match.negated ? taken == have : taken.empty();
  const bool all = match.negated ? taken.empty() : taken == have;
  if (none) return {.kind = Holds::Kind::kNone};
  if (all) return {.kind = Holds::Kind::kAll};
  return {.kind = Holds::Kind::kPart, .on_sources = on_sources, .taken = std::move(taken)};
}

// Conntrack's matches, which the packet's place and the rules before it may
// leave undecided: a new connection that no rule translated.
Holds conntrackHolds(const Match& match, const Branch& branch, const Chain& chain) {
  if (!chain.seesConntrack()) {
    return holdsUndecidably(chain.hook == "prerouting"
                           ? "chuỗi chạy trước conntrack (ưu tiên dưới -200), gói chưa có trạng thái"
                           : "chuỗi chạy trước conntrack, gói chưa có trạng thái");
  }
  if (branch.conntrack_changed) {
    return holdsUndecidably("một quy tắc trước đó đã đổi trạng thái conntrack của gói");
  }
  return decided(match, match.field == MatchField::kCtState && named(match, "new"));
}

Holds holdsFor(const Match& match, const Branch& branch, const MatchContext& context) {
  const PacketClass& packet = context.packet;
  switch (match.field) {
    case MatchField::kSourceAddress:
      return numbersHold(match, branch.sources, true);
    case MatchField::kDestinationPort:
      return numbersHold(match, branch.ports, false);
    case MatchField::kDestinationAddress:
      return decided(match, match.numbers.has(packet.destination));
    case MatchField::kSourcePort:
      return decided(match, match.numbers.has(kDiscoveryPort));
    case MatchField::kProtocol:
      return decided(match, match.numbers.has(kUdp));
    case MatchField::kInInterface:
      return decided(match, std::any_of(match.names.begin(), match.names.end(),
                                        [&](const auto& name) { return nameMatches(name, packet.interface); }));
    case MatchField::kCtState:
    case MatchField::kCtStatus:
      return conntrackHolds(match, branch, context.chain);
    // The reply comes from another host's address to this host's own: the
    // kernel types them unicast and local.
    case MatchField::kSourceType:
      return decided(match, named(match, "unicast"));
    case MatchField::kDestinationType:
      return decided(match, named(match, "local"));
    case MatchField::kConstant:
      return decided(match, match.constant);
    case MatchField::kUndecidable:
      return holdsUndecidably(match.why);
  }
  return holdsUndecidably("?");
}

// Splits `branch` by `holds` (kPart of `match`): `branch` keeps the part
// that the match holds for, the returned branch is the rest. The larger
// side keeps the branch's own set, so that a host taken out of a large set
// costs a lookup, not a copy.
Branch splitOff(Branch& branch, const Match& match, Holds& holds) {
  NumberSet& field = holds.on_sources ? branch.sources : branch.ports;
  NumberSet whole = std::move(field);
  Branch rest = branch;
  NumberSet& rest_field = holds.on_sources ? rest.sources : rest.ports;
  whole.remove(holds.taken);
  if (match.negated) {
    field = std::move(whole);
    rest_field = std::move(holds.taken);
  } else {
    field = std::move(holds.taken);
    rest_field = std::move(whole);
  }
  return rest;
}

}  // namespace

void Branch::accept(RuleRef by) {
  if (accepted.size() < kMostNamed && std::find(accepted.begin(), accepted.end(), by) == accepted.end()) {
    accepted.push_back(by);
  }
}

void Branch::assume(Assumption assumption) {
  if (std::find(assumed.begin(), assumed.end(), assumption) != assumed.end()) return;
  if (assumed.size() < kMostNamed) {
    assumed.push_back(std::move(assumption));
  } else {
    ++unnamed;
  }
}

bool Branch::join(Branch& other) {
  if (conntrack_changed != other.conntrack_changed) return false;
  // Each branch at a place is tried against every other: most differ in
  // their first span, which tells them apart without a pass over the rest.
  const auto same = [](const NumberSet& a, const NumberSet& b) {
    return a.spanCount() == b.spanCount() && (a.empty() || a.front() == b.front()) && a == b;
  };
  if (same(ports, other.ports)) {
    sources.add(std::move(other.sources));
  } else if (same(sources, other.sources)) {
    ports.add(std::move(other.ports));
  } else {
    return false;
  }
  for (const RuleRef& by : other.accepted) accept(by);
  for (Assumption& assumption : other.assumed) assume(std::move(assumption));
  unnamed += other.unnamed;
  return true;
}

Split splitByMatches(std::span<const Match> matches, Branch branch, const MatchContext& context) {
  Split split;
  // A match that holds for none of the branch skips the rule, whatever the
  // others: no split, no fork.
  std::vector<Holds> holds;
  holds.reserve(matches.size());
  for (const Match& match : matches) {
    holds.push_back(holdsFor(match, branch, context));
    if (holds.back().kind == Holds::Kind::kNone) {
      split.skipped.push_back(std::move(branch));
      return split;
    }
  }
  std::vector<std::string> undecided;
  bool sources_split = false, ports_split = false;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Match& match = matches[i];
    // Each holds as found above, unless a match before it split the very
    // numbers that it looks at: then it is asked again, of the part left.
    if ((match.field == MatchField::kSourceAddress && sources_split) ||
        (match.field == MatchField::kDestinationPort && ports_split)) {
      holds[i] = holdsFor(match, branch, context);
      if (holds[i].kind == Holds::Kind::kNone) {
        split.skipped.push_back(std::move(branch));
        return split;
      }
    }
    if (holds[i].kind == Holds::Kind::kUndecidable) undecided.push_back(std::move(holds[i].why));
    if (holds[i].kind == Holds::Kind::kPart) {
      (holds[i].on_sources ? sources_split : ports_split) = true;
      split.skipped.push_back(splitOff(branch, match, holds[i]));
    }
  }
  // Undecidable matches, taken last: the part that the others hold for
  // walks both ways, each assuming what it took.
  if (!undecided.empty()) {
    Branch skipped = branch;
    for (std::string& why : undecided) {
      skipped.assume({.where = context.rule, .has_rule = true, .why = why});
      branch.assume({.where = context.rule, .has_rule = true, .why = std::move(why)});
    }
    split.skipped.push_back(std::move(skipped));
  }
  split.matching = std::move(branch);
  return split;
}

}  // namespace vorn::doctor
