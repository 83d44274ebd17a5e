// The ends of a walk, joined by kind and chain, and the verdict they make.
#include "tools/doctor/firewall/walk_branch.h"

namespace vorn::doctor {
namespace {

// Past this many, the parts that one chain drops are counted, not kept.
constexpr std::size_t kMostParts = 8;

}  // namespace

// An assumption shared by several branches is listed once, however many ends it reaches. Those
// past `kMostNamed` in a branch arrive as a bare count, so they are added without being compared.
void WalkEnds::passed(const Branch& branch) {
  for (const Assumption& assumption : branch.assumed) {
    if (!undecided_seen_.insert(assumption).second) continue;
    if (undecided_.size() < kMostNamed) {
      undecided_.push_back(assumption);
    } else {
      ++more_undecided_;
    }
  }
  more_undecided_ += branch.unnamed;
  any_assumed_ = any_assumed_ || !branch.assumed.empty() || branch.unnamed > 0;
}

void WalkEnds::getsIn(Branch& branch) {
  any_in_ = true;
  passed(branch);
  for (const RuleRef& by : branch.accepted) {
    // A null rule is a chain's policy, which is not listed. The size is tested before the insert,
    // so a full list stops the set growing too.
    if (by.rule != nullptr && accepted_.size() < kMostNamed && accepted_seen_.insert(by).second) {
      accepted_.push_back(by);
    }
  }
}

void WalkEnds::dropped(RuleRef by, std::size_t base_chain, Branch& branch) {
  any_dropped_ = true;
  passed(branch);
  // The index stored for a new key is that of the element appended just below. A chain's policy
  // and its rules get separate entries, as does the same chain reached from another base chain.
  const auto [at, added] = drop_index_.try_emplace({by.chain, base_chain, by.rule == nullptr}, drops_.size());
  if (added) {
    drops_.emplace_back();
    drops_.back().drop.chain = rules_.chains[by.chain].key();
    drops_.back().drop.base_chain = rules_.chains[base_chain].key();
  }
  DropEnd& end = drops_[at->second];
  Drop& drop = end.drop;
  // A policy has no rule pointer to remember, so its first drop is told by the list still being
  // empty; it is then listed as "".
  const bool first_time = by.rule == nullptr ? drop.rules.empty() : end.rules.insert(by.rule).second;
  if (first_time && drop.rules.size() < kMostNamed) {
    drop.rules.push_back(shownRule(by));
  } else if (first_time) {
    ++drop.more_rules;
  }
  // Parts merge only where one side is equal, so each stays a full product of sources and ports:
  // hosts .5 and .6 dropped on the same ports make one part.
  for (Drop::Part& part : drop.parts) {
    if (part.ports == branch.ports) {
      part.sources.add(std::move(branch.sources));
      return;
    }
    if (part.sources == branch.sources) {
      part.ports.add(std::move(branch.ports));
      return;
    }
  }
  if (drop.parts.size() < kMostParts) {
    drop.parts.push_back({.sources = std::move(branch.sources), .ports = std::move(branch.ports)});
  } else {
    ++drop.more_parts;
  }
}

void WalkEnds::stopped(Assumption why, Branch& branch) {
  any_stopped_ = true;
  passed(branch);
  if (!undecided_seen_.insert(why).second) return;
  if (undecided_.size() < kMostNamed) {
    undecided_.push_back(std::move(why));
  } else {
    ++more_undecided_;
  }
}

std::string WalkEnds::shownRule(const RuleRef& ref) const {
  return ref.rule == nullptr ? std::string() : ref.rule->shown;
}

Undecided WalkEnds::undecided(const Assumption& assumption) const {
  // Without a rule, `where.chain` is only the default 0 and must not be shown as a chain.
  if (!assumption.has_rule) return {.why = assumption.why};
  return {.rule = shownRule(assumption.where),
          .chain = rules_.chains[assumption.where.chain].key(),
          .why = assumption.why};
}

WalkResult WalkEnds::result() const {
  WalkResult result;
  if (!any_dropped_ && !any_stopped_) {
    result.verdict = WalkVerdict::kGetsIn;
  } else if (!any_stopped_ && (!any_in_ || !any_assumed_)) {
    result.verdict = WalkVerdict::kDropped;
  } else {
    result.verdict = WalkVerdict::kCannotTell;
  }
  for (const DropEnd& end : drops_) result.drops.push_back(end.drop);
  for (const RuleRef& by : accepted_) {
    result.accepted_by.push_back({.rule = shownRule(by), .chain = rules_.chains[by.chain].key()});
  }
  if (result.verdict == WalkVerdict::kCannotTell) {
    for (const Assumption& assumption : undecided_) result.undecided.push_back(undecided(assumption));
    result.more_undecided = more_undecided_;
  }
  return result;
}

}  // namespace vorn::doctor
