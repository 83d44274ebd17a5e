// The one model of the kernel's rule set that both readers fill
// (nft_reader.h for `nft -j`, iptables_rules.h for iptables-save) and that
// the walk judges (walk.h): chains of rules, each rule a list of matches
// and a verdict. What a reader cannot read becomes an undecidable match or
// an unknown verdict, with the reason in the report's words: never a rule
// left out.
#ifndef TOOLS_DOCTOR_FIREWALL_MODEL_H_
#define TOOLS_DOCTOR_FIREWALL_MODEL_H_

#include <string>
#include <vector>

#include "tools/doctor/firewall/number_set.h"

namespace vorn::doctor {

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

// A match that the model cannot decide, for the reason `why`.
Match undecidableMatch(std::string why);
// A match that holds for every packet, or for none.
Match constantMatch(bool holds);
Match numbersMatch(MatchField field, bool negated, NumberSet numbers);
Match namesMatch(MatchField field, bool negated, std::vector<std::string> names);

enum class Action {
  kNone,      // no verdict: the next rule follows (counter, log, ...)
  kAccept,    // ends this base chain
  kDrop,      // ends the packet
  kReject,    // ends the packet
  kJump,      // `target`, then back
  kGoto,      // `target`, not back
  kReturn,    // back to the chain that jumped
  kContinue,  // the next rule
  kUnknown,   // what the rule does the model cannot follow (queue, an unknown statement): `why`
  kMap,       // a verdict map: the entry that the packet's key finds decides
};

struct MapEntry {
  Match key;  // the key's field, with the entry's numbers or names
  Action action = Action::kNone;
  std::string target;  // kJump, kGoto
};

struct Rule {
  std::vector<Match> matches;  // all must hold
  Action action = Action::kNone;
  std::string target;         // kJump, kGoto: a chain of the same table
  std::vector<MapEntry> map;  // kMap
  // It changes what later rules see of the connection (notrack, iptables'
  // CT target): later conntrack matches become undecidable.
  bool changes_conntrack = false;
  std::string shown;  // in the tool's own words, for the report
  std::string why;    // kUnknown: what the rule does, in the report's words
};

// Where the rules of a chain came from.
enum class RuleSource {
  kNftables,        // a table of nftables' own (firewalld's, a hand-written one)
  kIptablesNft,     // a table that iptables-nft made (ufw's included)
  kIptablesLegacy,  // a table of the legacy iptables kernel module
};

struct Chain {
  std::string family;  // "inet", "ip", "netdev", ...; "ip" for legacy tables
  std::string table;
  std::string name;
  RuleSource source = RuleSource::kNftables;
  bool base = false;
  std::string hook;  // base chains: "prerouting", "input", "ingress", ...
  std::string type;  // base chains: "filter", "nat", ...
  int priority = 0;
  std::string policy = "accept";  // base chains: "accept" or "drop"
  std::vector<Rule> rules;

  // "inet filter input"; legacy tables read "iptables-legacy filter INPUT".
  std::string key() const;
  // Whether the packets that it sees carry their conntrack state yet:
  // conntrack runs at priority -200 of prerouting, after the ingress hooks
  // and the bridge.
  bool seesConntrack() const;
};

struct Ruleset {
  std::vector<Chain> chains;

  // The chain whose key() is `key`; nothing when there is none.
  const Chain* byKey(const std::string& key) const;
  Chain* byKey(const std::string& key);
};

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_MODEL_H_
