// The words that both rule readers share: IP protocols by name, as nft and
// iptables write them.
#ifndef TOOLS_DOCTOR_FIREWALL_PROTOCOLS_H_
#define TOOLS_DOCTOR_FIREWALL_PROTOCOLS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::doctor {

// The protocol number of `name` ("udp", "TCP", "ipv6-icmp", or the number
// itself in decimal); nothing for a name that neither tool writes.
std::optional<std::uint32_t> protocolNumber(std::string_view name);

// `text` in lower case (ASCII).
std::string lowerCase(std::string_view text);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_PROTOCOLS_H_
