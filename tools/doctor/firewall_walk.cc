#include "tools/doctor/firewall_walk.h"

#include <algorithm>

#include "viewer/discovery.h"

namespace vorn::doctor {
namespace {

// Each undecided match doubles the walks; past this many ends the walk
// gives up with "cannot tell" rather than grow without bound.
constexpr std::size_t kMostEnds = 256;
// Deeper than this the chains jump in a loop, which the kernel refuses to
// load; the walk stops rather than follow it.
constexpr std::size_t kDeepest = 32;
// Conntrack gives a packet its state at this priority of the prerouting
// hook; base chains before it see none.
constexpr int kConntrackPriority = -200;

std::string addressOf(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

int hookOrder(const std::string& hook) { return hook == "prerouting" ? 0 : 1; }

bool nameMatches(const std::string& pattern, const std::string& name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

// How a match holds for the packets of a class.
struct Holds {
  enum class Kind { kAll, kNone, kPart, kUndecidable };
  Kind kind = Kind::kAll;
  // kPart: the class split into the part that matches and the rest.
  NumberSet sources_in, ports_in, sources_out, ports_out;
  std::string why;
};

// One walk in progress: a part of the class, where it is, what it passed.
struct Frame {
  const Chain* chain;
  std::size_t next;
};

struct State {
  NumberSet sources;
  NumberSet ports;
  std::size_t base = 0;  // index into the walked base chains
  std::vector<Frame> stack;
  bool conntrack_changed = false;
  std::vector<std::pair<std::string, std::string>> accepted_by;
  std::vector<Undecided> assumed;
};

class Walker {
 public:
  Walker(const Ruleset& rules, const PacketClass& packet)
      : bases_(walkedBaseChains(rules)), rules_(rules), packet_(packet) {}

  std::vector<WalkEnd> run() {
    State start;
    start.sources = packet_.sources;
    start.ports = packet_.ports;
    enterBase(std::move(start), 0);
    return std::move(ends_);
  }

 private:
  void end(const State& state, WalkEnd end) {
    end.sources = state.sources;
    end.ports = state.ports;
    end.accepted_by = state.accepted_by;
    end.assumed = state.assumed;
    ends_.push_back(std::move(end));
  }

  void enterBase(State state, std::size_t index) {
    if (index >= bases_.size()) {
      end(state, {});
      return;
    }
    state.base = index;
    state.stack = {{bases_[index], 0}};
    go(std::move(state));
  }

  Holds holds(const Match& match, const State& state) const {
    Holds result;
    const auto decided = [&](bool value) {
      result.kind = value != match.negated ? Holds::Kind::kAll : Holds::Kind::kNone;
      return result;
    };
    const auto split = [&](const NumberSet& have, bool is_source) {
      NumberSet in = have.intersected(match.numbers);
      NumberSet out = have.without(match.numbers);
      if (match.negated) std::swap(in, out);
      if (out.empty()) return Holds{Holds::Kind::kAll, {}, {}, {}, {}, {}};
      if (in.empty()) return Holds{Holds::Kind::kNone, {}, {}, {}, {}, {}};
      Holds part{Holds::Kind::kPart, state.sources, state.ports, state.sources, state.ports, {}};
      (is_source ? part.sources_in : part.ports_in) = std::move(in);
      (is_source ? part.sources_out : part.ports_out) = std::move(out);
      return part;
    };
    const auto named = [&](const std::vector<std::string>& values) {
      for (const std::string& name : match.names) {
        if (std::find(values.begin(), values.end(), name) != values.end()) return true;
      }
      return false;
    };
    switch (match.field) {
      case MatchField::kSourceAddress:
        return split(state.sources, true);
      case MatchField::kDestinationPort:
        return split(state.ports, false);
      case MatchField::kDestinationAddress:
        return decided(match.numbers.has(packet_.destination));
      case MatchField::kSourcePort:
        return decided(match.numbers.has(kDiscoveryPort));
      case MatchField::kProtocol:
        return decided(match.numbers.has(17));
      case MatchField::kInInterface:
        return decided(std::any_of(match.names.begin(), match.names.end(), [&](const auto& name) {
          return nameMatches(name, packet_.interface);
        }));
      case MatchField::kCtState:
        if (bases_[state.base]->hook == "prerouting" &&
            bases_[state.base]->priority < kConntrackPriority) {
          result.kind = Holds::Kind::kUndecidable;
          result.why = "chuỗi chạy trước conntrack (ưu tiên dưới -200), gói chưa có trạng thái";
          return result;
        }
        if (state.conntrack_changed) {
          result.kind = Holds::Kind::kUndecidable;
          result.why = "một quy tắc trước đó đã đổi trạng thái conntrack của gói";
          return result;
        }
        return decided(named({"new"}));
      // A new connection that no rule translated: none of the status bits.
      case MatchField::kCtStatus:
        return decided(false);
      case MatchField::kSourceType:
        return decided(named({"unicast"}));
      case MatchField::kDestinationType:
        return decided(named({"local", "unicast"}));
      case MatchField::kConstant:
        return decided(match.constant);
      case MatchField::kUndecidable:
        result.kind = Holds::Kind::kUndecidable;
        result.why = match.why;
        return result;
    }
    return result;
  }

  // Walks `state` from its current place until it ends, forking where the
  // class splits or a match is undecidable.
  void go(State state) {
    while (true) {
      if (ends_.size() >= kMostEnds) {
        end(state, {WalkEnd::Kind::kUnknown, {}, {}, {}, {}, {}, "quá nhiều nhánh để xét", {}, {}});
        return;
      }
      Frame& frame = state.stack.back();
      const Chain& chain = *frame.chain;
      if (frame.next >= chain.rules.size()) {
        // The end of a chain: back to the one that jumped, or, at the
        // bottom, the base chain's policy.
        if (state.stack.size() > 1) {
          state.stack.pop_back();
          continue;
        }
        const Chain& base = *bases_[state.base];
        if (base.policy == "drop") {
          end(state, {WalkEnd::Kind::kDropped, {}, {}, {}, base.key(), base.key(), {}, {}, {}});
          return;
        }
        state.accepted_by.emplace_back("", base.key());
        const std::size_t following = state.base + 1;
        enterBase(std::move(state), following);
        return;
      }
      const Rule& rule = chain.rules[frame.next];
      ++frame.next;
      // A rule that neither decides nor changes anything: whether it
      // matches makes no difference.
      if ((rule.action == Action::kNone || rule.action == Action::kContinue) &&
          !rule.changes_conntrack) {
        continue;
      }
      // A match that holds for none of the class skips the rule, whatever
      // the others: no split, no fork.
      if (std::any_of(rule.matches.begin(), rule.matches.end(), [&](const Match& match) {
            return holds(match, state).kind == Holds::Kind::kNone;
          })) {
        continue;
      }
      bool holds_all = true;
      for (const Match& match : rule.matches) {
        const Holds h = holds(match, state);
        if (h.kind == Holds::Kind::kAll) continue;
        if (h.kind == Holds::Kind::kNone) {
          holds_all = false;
          break;
        }
        if (h.kind == Holds::Kind::kPart) {
          // The rest of the class skips the rule; the part goes on matching.
          State rest = state;
          rest.sources = h.sources_out;
          rest.ports = h.ports_out;
          go(std::move(rest));
          state.sources = h.sources_in;
          state.ports = h.ports_in;
          continue;
        }
        const Undecided undecided{rule.shown, chain.key(), h.why};
        State skipped = state;
        skipped.assumed.push_back(undecided);
        go(std::move(skipped));
        state.assumed.push_back(undecided);
      }
      if (!holds_all) continue;
      if (rule.changes_conntrack) state.conntrack_changed = true;
      if (rule.action == Action::kMap) {
        takeMap(std::move(state), rule, chain, 0);
        return;
      }
      if (!act(state, rule, chain, rule.action, rule.target)) return;
    }
  }

  // Looks `rule`'s verdict map up from entry `index` on; a part of the class
  // that the entry holds for takes its verdict, the rest looks further.
  void takeMap(State state, const Rule& rule, const Chain& chain, std::size_t index) {
    for (; index < rule.map.size(); ++index) {
      const MapEntry& entry = rule.map[index];
      const Holds h = holds(entry.key, state);
      if (h.kind == Holds::Kind::kNone) continue;
      if (h.kind == Holds::Kind::kPart) {
        State rest = state;
        rest.sources = h.sources_out;
        rest.ports = h.ports_out;
        takeMap(std::move(rest), rule, chain, index + 1);
        state.sources = h.sources_in;
        state.ports = h.ports_in;
      } else if (h.kind == Holds::Kind::kUndecidable) {
        const Undecided undecided{rule.shown, chain.key(), h.why};
        State skipped = state;
        skipped.assumed.push_back(undecided);
        takeMap(std::move(skipped), rule, chain, index + 1);
        state.assumed.push_back(undecided);
      }
      if (act(state, rule, chain, entry.action, entry.target)) go(std::move(state));
      return;
    }
    go(std::move(state));
  }

  // Carries out `action` of `rule`; true when the walk goes on in `state`,
  // false when it ended (or went on in another walk).
  bool act(State& state, const Rule& rule, const Chain& chain, Action action,
           const std::string& target) {
    switch (action) {
      case Action::kNone:
      case Action::kContinue:
      case Action::kMap:
        return true;
      case Action::kAccept:
      {
        state.accepted_by.emplace_back(rule.shown, chain.key());
        const std::size_t following = state.base + 1;
        enterBase(std::move(state), following);
        return false;
      }
      case Action::kDrop:
      case Action::kReject:
        end(state, {WalkEnd::Kind::kDropped, {}, {}, rule.shown, chain.key(),
                    bases_[state.base]->key(), {}, {}, {}});
        return false;
      case Action::kUnknown:
        end(state, {WalkEnd::Kind::kUnknown, {}, {}, {}, {}, {},
                    "quy tắc \"" + rule.shown + "\" (chuỗi " + chain.key() + "): " + rule.why,
                    {}, {}});
        return false;
      case Action::kReturn:
        if (state.stack.size() > 1) {
          state.stack.pop_back();
        } else {
          state.stack.back().next = chain.rules.size();
        }
        return true;
      case Action::kJump:
      case Action::kGoto: {
        const Chain* next = rules_.find(chain, target);
        if (next == nullptr || state.stack.size() >= kDeepest) {
          end(state, {WalkEnd::Kind::kUnknown, {}, {}, {}, {}, {},
                      "không theo được tới chuỗi " + target + " (chuỗi " + chain.key() + ")", {},
                      {}});
          return false;
        }
        // A goto leaves the current chain for good; from the base chain it
        // still ends in that chain's policy, which the bottom frame keeps.
        if (action == Action::kGoto) {
          if (state.stack.size() > 1) {
            state.stack.pop_back();
          } else {
            state.stack.back().next = state.stack.back().chain->rules.size();
          }
        }
        state.stack.push_back({next, 0});
        return true;
      }
    }
    return true;
  }

  std::vector<const Chain*> bases_;
  const Ruleset& rules_;
  const PacketClass& packet_;
  std::vector<WalkEnd> ends_;
};

}  // namespace

NumberSet NumberSet::of(std::uint32_t first, std::uint32_t last) {
  NumberSet set;
  set.add(first, last);
  return set;
}

void NumberSet::add(std::uint32_t first, std::uint32_t last) {
  if (first > last) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  bool placed = false;
  for (const auto& [a, b] : spans_) {
    // Disjoint and not adjacent: keep apart.
    if (b < first && b + 1 != first) {
      merged.emplace_back(a, b);
    } else if (a > last && last + 1 != a) {
      if (!placed) merged.emplace_back(first, last);
      placed = true;
      merged.emplace_back(a, b);
    } else {
      first = std::min(first, a);
      last = std::max(last, b);
    }
  }
  if (!placed) merged.emplace_back(first, last);
  std::sort(merged.begin(), merged.end());
  spans_ = std::move(merged);
}

void NumberSet::add(const NumberSet& other) {
  for (const auto& [a, b] : other.spans_) add(a, b);
}

NumberSet NumberSet::intersected(const NumberSet& other) const {
  NumberSet result;
  for (const auto& [a, b] : spans_) {
    for (const auto& [c, d] : other.spans_) {
      const std::uint32_t first = std::max(a, c);
      const std::uint32_t last = std::min(b, d);
      if (first <= last) result.spans_.emplace_back(first, last);
    }
  }
  std::sort(result.spans_.begin(), result.spans_.end());
  return result;
}

NumberSet NumberSet::without(const NumberSet& other) const {
  NumberSet result;
  for (auto [a, b] : spans_) {
    bool gone = false;
    for (const auto& [c, d] : other.spans_) {
      if (d < a || c > b) continue;
      if (c > a) result.spans_.emplace_back(a, c - 1);
      if (d >= b) {
        gone = true;
        break;
      }
      a = d + 1;
    }
    if (!gone) result.spans_.emplace_back(a, b);
  }
  std::sort(result.spans_.begin(), result.spans_.end());
  return result;
}

bool NumberSet::has(std::uint32_t number) const {
  return std::any_of(spans_.begin(), spans_.end(),
                     [&](const auto& span) { return span.first <= number && number <= span.second; });
}

std::string NumberSet::addressText() const {
  std::string text;
  for (const auto& [a, b] : spans_) {
    if (!text.empty()) text += ", ";
    text += addressOf(a) + (a == b ? "" : "-" + addressOf(b));
  }
  return text;
}

std::string NumberSet::portText() const {
  std::string text;
  for (const auto& [a, b] : spans_) {
    if (!text.empty()) text += ", ";
    text += std::to_string(a) + (a == b ? "" : "-" + std::to_string(b));
  }
  return text;
}

std::string Chain::key() const {
  return (source == RuleSource::kIptablesLegacy ? std::string("iptables-legacy") : family) + " " +
         table + " " + name;
}

const Chain* Ruleset::find(const Chain& from, const std::string& name) const {
  for (const Chain& chain : chains) {
    if (chain.source == from.source && chain.family == from.family && chain.table == from.table &&
        chain.name == name) {
      return &chain;
    }
  }
  return nullptr;
}

std::vector<const Chain*> walkedBaseChains(const Ruleset& rules) {
  std::vector<const Chain*> bases;
  for (const Chain& chain : rules.chains) {
    if (!chain.base || chain.type != "filter") continue;
    if (chain.family != "ip" && chain.family != "inet") continue;
    if (chain.hook != "prerouting" && chain.hook != "input") continue;
    bases.push_back(&chain);
  }
  // Equal priorities keep their listed order: the kernel's order between
  // them is its registration order, which the listing follows.
  std::stable_sort(bases.begin(), bases.end(), [](const Chain* a, const Chain* b) {
    return std::pair(hookOrder(a->hook), a->priority) < std::pair(hookOrder(b->hook), b->priority);
  });
  return bases;
}

WalkResult walk(const Ruleset& rules, const PacketClass& packet) {
  WalkResult result;
  result.ends = Walker(rules, packet).run();
  bool all_in = true, all_dropped = true, any_assumed = false, any_unknown = false;
  for (const WalkEnd& end : result.ends) {
    all_in = all_in && end.kind == WalkEnd::Kind::kGetsIn;
    all_dropped = all_dropped && end.kind == WalkEnd::Kind::kDropped;
    any_assumed = any_assumed || !end.assumed.empty();
    any_unknown = any_unknown || end.kind == WalkEnd::Kind::kUnknown;
  }
  if (all_in) {
    result.verdict = WalkVerdict::kGetsIn;
  } else if (all_dropped || (!any_assumed && !any_unknown)) {
    result.verdict = WalkVerdict::kDropped;
  } else {
    result.verdict = WalkVerdict::kCannotTell;
    for (const WalkEnd& end : result.ends) {
      for (const Undecided& undecided : end.assumed) {
        if (std::find(result.undecided.begin(), result.undecided.end(), undecided) ==
            result.undecided.end()) {
          result.undecided.push_back(undecided);
        }
      }
    }
  }
  return result;
}

}  // namespace vorn::doctor
