// The replies of each network judged: their class (every address of the
// network, or only the answering servers there), the walk's verdict, and
// the chains on their way that the walk does not walk (nat, ingress, bridge,
// arp), which make it "cannot tell" where they could drop a reply that the
// walk lets in.
#ifndef TOOLS_DOCTOR_FIREWALL_JUDGE_H_
#define TOOLS_DOCTOR_FIREWALL_JUDGE_H_

#include <string>
#include <vector>

#include "tools/doctor/firewall/firewall.h"
#include "tools/doctor/firewall/model.h"
#include "tools/doctor/firewall/walk.h"
#include "viewer/discovery.h"

namespace vorn::doctor {

// One network's class of replies.
struct JudgedNetwork {
  std::string prefix;  // "10.77.0.0/24"
  PacketClass packet{};
  bool narrowed = false;  // only the answering servers' replies
};

// Each network of `networks` once, its replies from the servers of
// `answering` that lie in it, else from any of its addresses, to a port of
// `range`.
std::vector<JudgedNetwork> judgedNetworks(const std::vector<DiscoveryNetwork>& networks,
                                          const std::vector<std::string>& answering, PortRange range);

// The verdict on `judged`'s replies under `rules`.
NetworkVerdict judgeNetwork(const Ruleset& rules, const JudgedNetwork& judged);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_JUDGE_H_
