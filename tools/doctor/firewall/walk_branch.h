// The parts of the walk (walk.h): a branch, which is a part of the class
// with what it passed on its way; how a rule's matches split a branch; and
// the ends of the walk, joined by kind and chain.
#ifndef TOOLS_DOCTOR_FIREWALL_WALK_BRANCH_H_
#define TOOLS_DOCTOR_FIREWALL_WALK_BRANCH_H_

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/doctor/firewall/model.h"
#include "tools/doctor/firewall/walk.h"

namespace vorn::doctor {

// Past this many, the rules that a branch passed are counted, not named.
inline constexpr std::size_t kMostNamed = 16;

// A rule of chain `chain` (an index of the rule set's chains); no rule for
// the chain's policy.
struct RuleRef {
  const Rule* rule = nullptr;
  std::size_t chain = 0;
  auto operator<=>(const RuleRef&) const = default;
};

// An undecided rule, or what stopped a walk (no rule).
struct Assumption {
  RuleRef where{};
  bool has_rule = false;
  std::string why{};
  auto operator<=>(const Assumption&) const = default;
};

struct Branch {
  NumberSet sources;
  NumberSet ports;
  // A rule before changed what conntrack holds of the packet.
  bool conntrack_changed = false;
  std::vector<RuleRef> accepted;      // the rules that accepted it, one per base chain passed
  std::vector<Assumption> assumed;    // the undecided rules on its way
  std::size_t unnamed = 0;            // undecided rules past kMostNamed

  void accept(RuleRef by);
  void assume(Assumption assumption);
  // Takes in `other`, a branch at the same place, where the two make one:
  // the same ports (their sources joined) or the same sources (their ports
  // joined). False, and nothing changed, where they do not.
  bool join(Branch& other);
};

// Where a rule is evaluated.
struct MatchContext {
  const PacketClass& packet;
  const Chain& chain;
  RuleRef rule;
};

// A branch split by a rule's matches: the parts that the rule does not
// match, and the part that it matches (with the undecidable matches
// assumed to hold), if any.
struct Split {
  std::vector<Branch> skipped;
  std::optional<Branch> matching;
};
Split splitByMatches(std::span<const Match> matches, Branch branch, const MatchContext& context);

// The ends of a walk, joined: the drops of each chain, the rules that let
// parts in, and what was undecided.
class WalkEnds {
 public:
  explicit WalkEnds(const Ruleset& rules) : rules_(rules) {}

  void getsIn(Branch& branch);
  void dropped(RuleRef by, std::size_t base_chain, Branch& branch);
  void stopped(Assumption why, Branch& branch);
  WalkResult result() const;

 private:
  void passed(const Branch& branch);
  std::string shownRule(const RuleRef& ref) const;
  Undecided undecided(const Assumption& assumption) const;

  struct DropEnd {
    Drop drop;
    std::set<const Rule*> rules;  // every rule that dropped a part, each once
  };
  const Ruleset& rules_;
  std::vector<DropEnd> drops_;
  // (chain, base chain, by its policy) -> drops_
  std::map<std::tuple<std::size_t, std::size_t, bool>, std::size_t> drop_index_;
  std::vector<RuleRef> accepted_;
  std::set<RuleRef> accepted_seen_;
  std::vector<Assumption> undecided_;
  std::set<Assumption> undecided_seen_;
  std::size_t more_undecided_ = 0;
  bool any_in_ = false, any_dropped_ = false, any_stopped_ = false, any_assumed_ = false;
};

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_WALK_BRANCH_H_
