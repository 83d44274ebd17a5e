// The advice for the replies that do not get in: the rule of the tool that
// manages the firewall (tools.h), in its lasting form, where the walk says
// that it lets them in; else the commands for the chains that drop them.
// Each is tried on a copy of the rules first, so that every command advised
// is one that the walk says takes effect.
#ifndef TOOLS_DOCTOR_FIREWALL_ADVICE_H_
#define TOOLS_DOCTOR_FIREWALL_ADVICE_H_

#include <string>
#include <vector>

#include "tools/doctor/firewall/firewall.h"
#include "tools/doctor/firewall/judge.h"
#include "tools/doctor/firewall/live_rules.h"
#include "tools/doctor/firewall/tools.h"

namespace vorn::doctor {

struct AdviceInput {
  const FirewallQuery& query;
  const LiveRules& live;  // its rules read
  ToolFindings ufw;
  ToolFindings firewalld;
  std::vector<JudgedNetwork> open;    // the networks whose replies do not get in
  std::vector<std::string> networks;  // their prefixes
  std::vector<std::string> hosts;     // the answering servers among them
};

FirewallAdvice advise(const AdviceInput& input);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_ADVICE_H_
