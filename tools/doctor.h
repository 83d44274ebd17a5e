// vorn-viewer-doctor: explains why the launcher does or does not find its
// server. It runs the launcher's own settings lookup, interface list,
// discovery exchange, health probe and program lookup, and reports what
// each of them sees, in Vietnamese like the launcher.
//
// Like the launcher, it broadcasts the discovery request on every IPv4
// network of the machine.
#ifndef TOOLS_DOCTOR_H_
#define TOOLS_DOCTOR_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/launch.h"
#include "viewer/probe.h"

namespace vorn::doctor {

// Replaces the password of every URL user information in `text`
// ("scheme://name:password@host") with "***"; a name without a password
// stays. The rest of the text is kept byte for byte.
std::string maskPassword(std::string_view text);

// What an interface's name says about it, in words for the report, when it
// is a virtual bridge or a tunnel (docker*, br-*, veth*, virbr*, tun*, wg*,
// tailscale*); else the empty text.
std::string_view virtualInterfaceNote(std::string_view name);

// How a browser found at `path` runs.
enum class Confinement {
  kNone,
  kSnap,     // under /snap/, resolving to the snap program, or a wrapper calling one
  kFlatpak,  // under a flatpak folder, or a wrapper calling "flatpak run"
};
Confinement confinementOf(const std::string& path);

// The health probe's verdict in words, with the reason of a failure.
std::string probeVerdictText(const ProbeOutcome& outcome);

// Where the firewall checks look, beyond PATH.
struct FirewallSetup {
  // Folders tried after PATH for ufw, nft, iptables, firewall-cmd and ip,
  // which usually lie in sbin folders that a user's PATH leaves out.
  std::vector<std::string> tool_folders = {"/usr/sbin", "/sbin"};
  std::string ufw_conf = "/etc/ufw/ufw.conf";
  std::string firewalld_pid = "/run/firewalld.pid";
};

// The firewall part of the report: whether ufw, firewalld, nftables or
// iptables seem to filter incoming traffic, and for each that does the rule
// that lets the discovery replies in. A tool that is missing, fails or needs
// root is reported as such; nothing here fails.
std::string firewallSection(const FirewallSetup& setup);

struct Options {
  // The launcher's program file, whose folder holds the first settings
  // location. Empty: "vorn-viewer" beside this program, else on PATH.
  std::string launcher;
  std::chrono::milliseconds wait = kDiscoveryWait;
  FirewallSetup firewall;
};

// Runs every check and writes the report to `out`, section by section.
// Returns the exit status: 0 when the launcher would find a server (the
// remembered one, or one found by discovery, passes the probe), else 1.
int runDoctor(const Options& options, std::FILE* out);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_H_
