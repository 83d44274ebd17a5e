// The report's network sections: the proxy settings that the health probe
// follows, and the interfaces and networks that discovery broadcasts on.
#ifndef TOOLS_DOCTOR_NETWORK_H_
#define TOOLS_DOCTOR_NETWORK_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/doctor/commands.h"
#include "viewer/discovery.h"

namespace vorn::doctor {

// The proxy section: every proxy variable that is set (passwords masked) and
// what it means for the health probe.
std::string proxySection();

// What an interface's name says about it, in words for the report, when it
// is a virtual bridge or a tunnel (docker*, br-*, veth*, virbr*, tun*, wg*,
// tailscale*); else the empty text.
std::string_view virtualInterfaceNote(std::string_view name);

// The interface section: each of `interfaces` with whether discovery uses
// it, and each address with its prefix and broadcast address; then the
// interface that 255.255.255.255 leaves by, asked of `ip route get`.
std::string interfacesSection(const std::vector<NetworkInterface>& interfaces,
                              const Commands& commands);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_NETWORK_H_
