// The kernel's walk of a discovery reply through the rule set (model.h), as
// the kernel walks it: the base chains of each hook in priority order, each
// rule in its chain's order, `accept` ending one base chain only, `drop` and
// `reject` ending the packet.
//
// The packet is not one packet but a class: every reply that a server of one
// network could send (any source address of the network, any destination
// port of the ephemeral range). A match holds for the whole class, for none
// of it, or for part of it: a part splits the class, and each part walks on
// alone. A match that the model cannot decide (a mark, a limit) is walked
// both ways; where the two ways end differently, the verdict is "cannot
// tell", with the rule and the reason.
//
// The walk is a work list of branches (parts of the class at a place in the
// chains), taken in the order of their places, so that branches that reach
// the same place are joined there and ends of the same kind in the same
// chain are joined too: 20,000 rules that each drop one host make one end.
// Its budget is the number of live branches, and the number of steps (see
// Walks); past either the verdict is "cannot tell", with the reason. A jump
// to a chain that is not there, or one that closes a loop of chains, is
// "cannot tell" as well.
#ifndef TOOLS_DOCTOR_FIREWALL_WALK_H_
#define TOOLS_DOCTOR_FIREWALL_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/doctor/firewall/chain_graph.h"
#include "tools/doctor/firewall/model.h"
#include "tools/doctor/firewall/number_set.h"

namespace vorn::doctor {

// One network's class of replies.
struct PacketClass {
  NumberSet sources;              // the servers' addresses that may send it
  NumberSet ports;                // the launcher's possible ports
  std::uint32_t destination = 0;  // this host's address on the interface
  std::string interface;          // where the reply arrives
};

// A rule that the walk could not decide, or what stopped a walk.
struct Undecided {
  std::string rule{};   // as shown; empty where no one rule stopped it
  std::string chain{};  // the rule's chain's key; empty with `rule`
  std::string why{};
  bool operator==(const Undecided&) const = default;
};

// A rule as shown, with its chain's key.
struct RuleInChain {
  std::string rule;
  std::string chain;
  bool operator==(const RuleInChain&) const = default;
};

// What one chain dropped of the class, by however many of its rules (or by
// its policy: a drop of its own).
struct Drop {
  std::string chain;               // the chain of the rules or of the policy
  std::string base_chain;          // the base chain whose walk dropped it
  std::vector<std::string> rules;  // as shown, the first few; "" for the policy
  std::size_t more_rules = 0;      // the rules past those
  // The parts dropped: each every source of `sources` to every port of
  // `ports`; the first few.
  struct Part {
    NumberSet sources;
    NumberSet ports;
  };
  std::vector<Part> parts;
  std::size_t more_parts = 0;
};

enum class WalkVerdict { kGetsIn, kDropped, kCannotTell };

struct WalkResult {
  // kGetsIn when every part gets in; kDropped when every part is dropped, or
  // some are and nothing on any part's way was undecided; else kCannotTell.
  WalkVerdict verdict = WalkVerdict::kGetsIn;
  std::vector<Drop> drops;              // in the order the walk met them
  std::vector<RuleInChain> accepted_by;  // the rules that let a part in, the first few
  // The undecided rules on any part's way, and what stopped a walk: the
  // first few, each once.
  std::vector<Undecided> undecided;
  std::size_t more_undecided = 0;
};

// The walks of one judgement of a rule set: the walk, and each chain outside
// it walked alone. They share the rule set's chains, linked once
// (chain_graph.h), and one budget of steps: a rule taken for a branch is a
// step, and so is each span of addresses or ports that a match goes
// through, splits, copies or joins (NumberSet::work()). Jumps that reach the
// same chains again and again, or rules that split what a large set left
// again and again, take many steps with few branches; many chains outside
// the walk that jump to one large chain take many walks. The budget is 16
// steps for each rule and for each span, name and map entry of its matches,
// at least 2^20: so the walks' sum grows with the rule set's size, never
// with its square.
class Walks {
 public:
  explicit Walks(const Ruleset& rules);
  // Walks `packet` through `bases`, one after the other as the base chains
  // of one hook. Once the budget is spent, this walk and every later one
  // end in "cannot tell".
  WalkResult walk(const PacketClass& packet, const std::vector<const Chain*>& bases);

 private:
  const Ruleset& rules_;
  ChainGraph graph_;
  std::uint64_t steps_left_;
};

// The base chains that walk() judges, in its order: type filter, on the
// hooks prerouting and input, families ip and inet (and the legacy tables
// in their places), in hook then priority order.
std::vector<const Chain*> walkedBaseChains(const Ruleset& rules);

// Walks `packet` through walkedBaseChains(rules), alone.
WalkResult walk(const Ruleset& rules, const PacketClass& packet);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_WALK_H_
