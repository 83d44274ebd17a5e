// The report's firewall section. Discovery replies come FROM UDP port 8201
// of a server TO the ephemeral port of the launcher's socket. A stateful
// firewall does not take them for answers (the request went to a broadcast
// address, the reply comes from the server's own one), so one that filters
// incoming traffic drops them unless a rule lets them in. The rules that
// the doctor suggests let in only that: UDP from source port 8201, from the
// networks that discovery broadcasts on, to the ephemeral port range.
#ifndef TOOLS_DOCTOR_FIREWALL_H_
#define TOOLS_DOCTOR_FIREWALL_H_

#include <optional>
#include <string>
#include <vector>

#include "tools/doctor/commands.h"

namespace vorn::doctor {

// The ports that the kernel gives to sockets bound to port 0.
struct PortRange {
  int low = 32768;  // the kernel's default
  int high = 60999;
};

// Reads a port range in the form of /proc/sys/net/ipv4/ip_local_port_range:
// two numbers, separated by blanks. Nothing when the file cannot be read or
// does not hold 1 <= low <= high <= 65535.
std::optional<PortRange> readPortRange(const std::string& path);

// What the firewall does with a discovery reply, as far as the doctor can
// tell. The report's conclusion and next step follow from it.
enum class FirewallVerdict {
  kGetsIn,      // the rules were read and let the reply reach the launcher
  kDropped,     // a rule or a policy drops the reply
  kCannotTell,  // the rules were read, but some could not be decided
  kNotRead,     // the rules could not be read (no root, a tool failed)
};

// Where the firewall checks look.
struct FirewallSetup {
  std::string ufw_conf = "/etc/ufw/ufw.conf";
  std::string firewalld_pid = "/run/firewalld.pid";
  std::string port_range = "/proc/sys/net/ipv4/ip_local_port_range";
  // The file that the nftables service loads at boot.
  std::string nftables_conf = "/etc/nftables.conf";
};

// The firewall section: for ufw, firewalld, nftables and iptables, whether
// it filters incoming traffic and the rules already in place that let the
// discovery replies from `networks` (prefixes such as "10.77.0.0/24") in,
// following the jumps from the input chain. The first of them that manages
// the firewall (ufw active, firewalld running, plain nftables rules, then
// iptables rules) is advised for, in its own persistent form, with what the
// rule lets in; and in a narrower form for `servers` (IPv4 addresses of
// known servers) that lie in those networks. A tool that is missing, fails,
// hangs or needs root is reported as such; nothing here fails.
std::string firewallSection(const Commands& commands, const FirewallSetup& setup,
                            const std::vector<std::string>& networks,
                            const std::vector<std::string>& servers = {});

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_H_
