// nftables' rule set as `nft -j list ruleset` gives it, read into the
// walk's model (firewall_walk.h): every table's chains with their hook,
// priority and policy, each chain's rules in the kernel's order, the named
// sets and maps that the rules look up.
#ifndef TOOLS_DOCTOR_NFT_RULESET_H_
#define TOOLS_DOCTOR_NFT_RULESET_H_

#include <optional>
#include <string_view>

#include "tools/doctor/firewall_walk.h"
#include "tools/doctor/iptables_save.h"

namespace vorn::doctor {

// The rule set of the document `json`; nothing when it is not nft's
// document. iptables-nft's `xt` matches and targets, which the document
// lists without their options, take them from `iptables` (iptables-save's
// output for the same rule set), from the rule at the same position of the
// same table and chain; without it, or where the two do not line up, such a
// match is undecidable. A rule that the model does not know in part keeps
// that part as an undecidable match.
std::optional<Ruleset> readNftRuleset(std::string_view json, const IptablesSave* iptables);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_NFT_RULESET_H_
