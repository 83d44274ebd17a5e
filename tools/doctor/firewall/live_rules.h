// The kernel's rule set as the tools list it, read once for the walk:
// `nft -j list ruleset`, with the options of iptables-nft's own matches from
// `iptables-nft-save`, and the legacy iptables tables from
// `iptables-legacy-save` when the kernel has any. Without nft, iptables-nft's
// tables alone, from iptables-nft-save.
#ifndef TOOLS_DOCTOR_FIREWALL_LIVE_RULES_H_
#define TOOLS_DOCTOR_FIREWALL_LIVE_RULES_H_

#include <optional>
#include <string>
#include <vector>

#include "tools/doctor/firewall/iptables_save.h"
#include "tools/doctor/firewall/model.h"
#include "tools/doctor/firewall/nftables_conf.h"
#include "tools/doctor/firewall/tools.h"

namespace vorn::doctor {

struct LiveRules {
  std::optional<Ruleset> rules;          // nothing when the rules could not be read
  std::vector<ToolState> states;         // each listing tool's state, for the report
  std::optional<IptablesSave> iptables;  // iptables-nft's tables
  // The tables that the nftables service declares (setup.nftables_conf).
  ServiceTables service_tables;
  std::vector<std::string> notes;  // what the reading left out
};
LiveRules readLiveRules(const FirewallQuery& query);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_LIVE_RULES_H_
