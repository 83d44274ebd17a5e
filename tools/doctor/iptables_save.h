// iptables' rules as `iptables-save` writes them, the one reader of its
// rule lines. iptables-nft's matches that nftables cannot express natively
// reach `nft -j` as bare `xt` entries without their options; their options
// are read here, from the rule at the same position of the same chain.
// Legacy iptables tables (the x_tables kernel module, beside nftables) are
// read here whole.
#ifndef TOOLS_DOCTOR_IPTABLES_SAVE_H_
#define TOOLS_DOCTOR_IPTABLES_SAVE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/doctor/firewall_walk.h"

namespace vorn::doctor {

// One option of a rule: "-s 10.0.0.0/8", "! --sport 8201", "--ctstate
// RELATED,ESTABLISHED", with the match module that it belongs to ("" for
// iptables' own options: -s, -d, -p, -i, -o, -f).
struct IptablesOption {
  std::string module;
  std::string name;
  bool negated = false;
  std::vector<std::string> values;
};

struct IptablesRule {
  std::vector<IptablesOption> options;
  std::vector<std::string> modules;  // in the order of their -m
  std::string target;                // -j or -g; empty for none
  bool go = false;                   // -g
  std::string shown;                 // the line as saved
};

struct IptablesChain {
  std::string name;
  std::string policy;  // "ACCEPT", "DROP"; "-" for a chain of the user's
  std::vector<IptablesRule> rules;
};

struct IptablesTable {
  std::string name;
  std::vector<IptablesChain> chains;
  const IptablesChain* find(std::string_view chain) const;
};

struct IptablesSave {
  std::vector<IptablesTable> tables;
  const IptablesTable* find(std::string_view table) const;
};

// The words of a saved rule line, with iptables-save's quoting undone:
// `"a b"` is one word, `\"` and `\\` inside quotes stand for `"` and `\`.
std::vector<std::string> iptablesWords(std::string_view line);

// Reads iptables-save's output (or a rules file such as
// /etc/iptables/rules.v4); nothing when a line is not of its form.
std::optional<IptablesSave> readIptablesSave(std::string_view text);

// The matches of `rule`'s module `module` ("conntrack", "multiport", ...;
// "" for iptables' own options) as the walk's model has them; a module
// whose options the model does not know is one undecidable match.
std::vector<Match> iptablesMatches(const IptablesRule& rule, std::string_view module);

// `rule` whole: every option and the target.
Rule iptablesRule(const IptablesRule& rule);

// The chains of the tables in `saved`, made by `source` (iptables-nft or
// the legacy module), with the hooks and priorities at which both run their
// built-in chains (raw -300, mangle -150, filter 0, security 50).
std::vector<Chain> iptablesChains(const IptablesSave& saved, RuleSource source);

// Whether `live` holds a chain or a rule that `saved` lacks: saving `live`
// would then make permanent what the saved configuration does not hold.
bool holdsMore(const IptablesSave& live, const IptablesSave& saved);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_IPTABLES_SAVE_H_
