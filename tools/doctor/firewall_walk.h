// The kernel's walk of a discovery reply through the rule set. The rules
// come from nftables' own listing (nft_ruleset.h) and from iptables' saved
// form (iptables_save.h); both are read into the model below, and one walk
// judges them, as the kernel does: the base chains of each hook in priority
// order, each rule in its chain's order, `accept` ending one base chain
// only, `drop` and `reject` ending the packet.
//
// The packet is not one packet but a class: every reply that a server of one
// network could send (any source address of the network, any destination
// port of the ephemeral range). A match holds for the whole class, for none
// of it, or for part of it: a part splits the class, and each part walks on
// alone. A match that the model cannot decide (a mark, a limit) is walked
// both ways; where the two ways end differently, the verdict is "cannot
// tell", with the rule and the reason.
#ifndef TOOLS_DOCTOR_FIREWALL_WALK_H_
#define TOOLS_DOCTOR_FIREWALL_WALK_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::doctor {

// Numbers (IPv4 addresses as host numbers, ports, protocol numbers) as
// sorted, disjoint, closed spans.
class NumberSet {
 public:
  NumberSet() = default;
  static NumberSet of(std::uint32_t first, std::uint32_t last);
  static NumberSet all() { return of(0, 0xffffffffu); }

  void add(std::uint32_t first, std::uint32_t last);
  void add(const NumberSet& other);
  NumberSet intersected(const NumberSet& other) const;
  NumberSet without(const NumberSet& other) const;
  bool empty() const { return spans_.empty(); }
  bool has(std::uint32_t number) const;
  bool operator==(const NumberSet& other) const = default;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans() const { return spans_; }

  // "10.0.0.1, 10.0.0.8-10.0.0.9" for addresses; "40000-50000" for ports.
  std::string addressText() const;
  std::string portText() const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
};

// What one match looks at.
enum class MatchField {
  kSourceAddress,       // numbers
  kDestinationAddress,  // numbers
  kSourcePort,          // numbers
  kDestinationPort,     // numbers
  kProtocol,            // numbers: IP protocol numbers
  kInInterface,         // names: "eth0", or "eth*" for a prefix
  kCtState,             // names: "new", "established", "related", "invalid", "untracked"
  kCtStatus,            // names: "dnat", "snat", "confirmed", "assured", ...
  kSourceType,          // names: address types in lower case ("local", "unicast")
  kDestinationType,     // names, as kSourceType
  kConstant,            // holds or not whatever the packet (`constant`)
  kUndecidable,         // the model cannot tell (`why` says what)
};

struct Match {
  MatchField field = MatchField::kConstant;
  bool negated = false;
  NumberSet numbers;
  std::vector<std::string> names;
  bool constant = true;
  std::string why;  // kUndecidable: what cannot be decided, in the report's words
};

enum class Action {
  kNone,      // no verdict: the next rule follows (counter, log, ...)
  kAccept,    // ends this base chain
  kDrop,      // ends the packet
  kReject,    // ends the packet
  kJump,      // `target`, then back
  kGoto,      // `target`, not back
  kReturn,    // back to the chain that jumped
  kContinue,  // the next rule
  kUnknown,   // a verdict the model cannot follow (queue, an unknown target): `why`
  kMap,       // a verdict map: `map_key` decides the entry
};

struct MapEntry {
  Match key;  // the key's field, with the entry's numbers or names
  Action action = Action::kNone;
  std::string target;
};

struct Rule {
  std::vector<Match> matches;  // all must hold
  Action action = Action::kNone;
  std::string target;  // kJump, kGoto: a chain of the same table
  std::vector<MapEntry> map;  // kMap
  // It changes what later rules see of the connection (notrack, iptables'
  // CT target): later conntrack matches become undecidable.
  bool changes_conntrack = false;
  std::string shown;  // in the tool's own words, for the report
  std::string why;    // kUnknown: what the verdict does, in the report's words
};

// Where the rules of a chain came from.
enum class RuleSource {
  kNftables,        // a table of nftables' own (firewalld's, a hand-written one)
  kIptablesNft,     // a table that iptables-nft made (ufw's included)
  kIptablesLegacy,  // a table of the legacy iptables kernel module
};

struct Chain {
  std::string family;  // "inet", "ip", ...; "ip" for legacy tables
  std::string table;
  std::string name;
  RuleSource source = RuleSource::kNftables;
  bool base = false;
  std::string hook;  // base chains: "prerouting", "input", ...
  std::string type;  // base chains: "filter", "nat", ...
  int priority = 0;
  std::string policy = "accept";  // base chains: "accept" or "drop"
  std::vector<Rule> rules;

  // "inet filter input"; legacy tables read "iptables-legacy filter INPUT".
  std::string key() const;
};

struct Ruleset {
  std::vector<Chain> chains;
  // Base chains that could drop the reply but lie outside the walk (netdev
  // ingress, bridge), by key.
  std::vector<std::string> not_judged;

  // The chain `name` of the table of `from`; nothing when there is none.
  const Chain* find(const Chain& from, const std::string& name) const;
};

// One network's class of replies.
struct PacketClass {
  NumberSet sources;             // the servers' addresses that may send it
  NumberSet ports;               // the launcher's possible ports
  std::uint32_t destination = 0;  // this host's address on the interface
  std::string interface;         // where the reply arrives
};

// A rule that the walk could not decide.
struct Undecided {
  std::string rule;   // as shown
  std::string chain;  // its chain's key
  std::string why;
  bool operator==(const Undecided&) const = default;
};

// How one part of the class ended.
struct WalkEnd {
  enum class Kind { kGetsIn, kDropped, kUnknown };
  Kind kind = Kind::kGetsIn;
  NumberSet sources;  // the part of the class
  NumberSet ports;
  std::string by;          // kDropped: the rule as shown, or empty for the policy
  std::string chain;       // kDropped: the chain of that rule; the base chain of a policy
  std::string base_chain;  // kDropped: the base chain whose walk dropped it
  std::string why;         // kUnknown: why the walk could not go on
  // The rules that accepted it, one per base chain passed, with their chains.
  std::vector<std::pair<std::string, std::string>> accepted_by;
  std::vector<Undecided> assumed;  // the undecided rules on its way
};

enum class WalkVerdict { kGetsIn, kDropped, kCannotTell };

struct WalkResult {
  WalkVerdict verdict = WalkVerdict::kGetsIn;
  std::vector<WalkEnd> ends;
  // kCannotTell: the rules whose outcome decides it, each once.
  std::vector<Undecided> undecided;
};

// Walks `packet` through the base chains of `rules` of type filter on the
// hooks prerouting and input, families ip and inet (and the legacy tables
// in their places), in hook then priority order. Every part of the class
// that gets in makes kGetsIn only when all do; a drop of every part, or of
// some parts decided without any undecided rule, makes kDropped; anything
// else kCannotTell. The branching is bounded: past the bound the walk ends
// in kCannotTell.
WalkResult walk(const Ruleset& rules, const PacketClass& packet);

// The base chains of `rules` that walk() judges, in its order.
std::vector<const Chain*> walkedBaseChains(const Ruleset& rules);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_WALK_H_
