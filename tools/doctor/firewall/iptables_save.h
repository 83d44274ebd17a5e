// iptables' rules as `iptables-save` writes them (and rules files such as
// /etc/iptables/rules.v4 hold them): the one reader of its text. What the
// options mean for the walk is iptables_rules.h's.
#ifndef TOOLS_DOCTOR_FIREWALL_IPTABLES_SAVE_H_
#define TOOLS_DOCTOR_FIREWALL_IPTABLES_SAVE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::doctor {

// One option of a rule: "-s 10.0.0.0/8", "! --sport 8201", "--ctstate
// RELATED,ESTABLISHED", with the match module that it belongs to ("" for
// iptables' own options: -s, -d, -p, -i, -o, -f; "-j TARGET" for the
// target's).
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

// One word of a saved line, with iptables-save's quoting undone: `"a b"` is
// one word, `\"` and `\\` inside quotes stand for `"` and `\`. A word that
// was quoted is a value, whatever it reads: a comment "!" negates nothing.
struct IptablesWord {
  std::string text;
  bool quoted = false;
  bool operator==(const IptablesWord&) const = default;
};
std::vector<IptablesWord> iptablesWords(std::string_view line);

// Reads iptables-save's output (or a rules file); nothing when a line is
// not of its form.
std::optional<IptablesSave> readIptablesSave(std::string_view text);

// Whether `live` holds a chain or a rule that `saved` lacks: saving `live`
// would then make permanent what the saved configuration does not hold.
bool holdsMore(const IptablesSave& live, const IptablesSave& saved);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_IPTABLES_SAVE_H_
