// iptables' saved rules (iptables_save.h) in the walk's model (model.h):
// each option a match, each target a verdict, each table's built-in chains
// at the hooks and priorities where iptables hooks them. Used for the legacy
// tables, which only iptables-legacy-save shows, and for the options of
// iptables-nft's matches that `nft -j` lists without them.
#ifndef TOOLS_DOCTOR_FIREWALL_IPTABLES_RULES_H_
#define TOOLS_DOCTOR_FIREWALL_IPTABLES_RULES_H_

#include <string_view>
#include <vector>

#include "tools/doctor/firewall/iptables_save.h"
#include "tools/doctor/firewall/model.h"

namespace vorn::doctor {

// The matches of `rule`'s module `module` ("conntrack", "multiport", ...;
// "" for iptables' own options); a module whose options the model does not
// know is one undecidable match.
std::vector<Match> iptablesMatches(const IptablesRule& rule, std::string_view module);

// `rule` of `table` whole: every option and the target. A target that names
// a chain of the table is a jump (or a goto) to it, whatever its case.
Rule iptablesRule(const IptablesRule& rule, const IptablesTable& table);

// The chains of the tables in `saved`, made by `source` (iptables-nft or
// the legacy module), with the hooks and priorities at which both run their
// built-in chains (raw -300, mangle -150, nat -100 and 100, filter 0,
// security 50).
std::vector<Chain> iptablesChains(const IptablesSave& saved, RuleSource source);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_IPTABLES_RULES_H_
