// The report's firewall section. Discovery replies come FROM UDP port 8201
// of a server TO the ephemeral port of the launcher's socket. A stateful
// firewall does not take them for answers (the request went to a broadcast
// address, the reply comes from the server's own one), so one that filters
// incoming traffic drops them unless a rule lets them in. The rules that
// the doctor suggests let in only that: UDP from source port 8201, from the
// networks that discovery broadcasts on, to the ephemeral port range.
//
// The section's pipeline, one unit each in this folder: the listings read
// (live_rules.h, with nft_reader.h and iptables_save.h) into one model
// (model.h), walked as the kernel walks them (walk.h) for the replies of
// each network (judge.h); the advice for the tool that manages the firewall
// (advice.h, tools.h); the text last (render.cc).
#ifndef TOOLS_DOCTOR_FIREWALL_FIREWALL_H_
#define TOOLS_DOCTOR_FIREWALL_FIREWALL_H_

#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/doctor/commands.h"
#include "viewer/discovery.h"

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
  // The file that netfilter-persistent loads at boot.
  std::string iptables_rules = "/etc/iptables/rules.v4";
  // The legacy iptables tables in use (readable by root alone).
  std::string ip_tables_names = "/proc/net/ip_tables_names";
  // The command that runs the doctor as root, for the rules that need it,
  // and whether it runs as root already.
  std::string rerun_as_root = "sudo vorn-viewer-doctor";
  bool as_root = ::geteuid() == 0;
};

// A rule as the report names it, with its chain.
struct NamedRule {
  std::string rule;   // in the tool's own words
  std::string chain;  // "inet filter input"
  bool operator==(const NamedRule&) const = default;
};

// What the walk found for one network's replies.
struct NetworkVerdict {
  std::string network;  // "10.77.0.0/24"
  std::string sources;  // the answering servers, when only their replies were judged; else empty
  FirewallVerdict verdict = FirewallVerdict::kGetsIn;
  // Whether it counts for the section's verdict: where some network holds
  // an answering server, only those networks count.
  bool counted = true;
  // kDropped: what drops it, where, and for which part of the replies.
  struct Drop {
    std::string rule{};           // in the tool's words; empty for the chain's policy
    std::size_t other_rules = 0;  // the chain's other rules that drop parts as well
    std::string chain{};
    std::string addresses{};  // the dropped sources, when not all
    std::string ports{};      // the dropped ports, when not all
    bool operator==(const Drop&) const = default;
  };
  std::vector<Drop> drops;
  // kGetsIn: the rules that let it in.
  std::vector<NamedRule> accepted_by;
  // kCannotTell: each undecided rule (or chain) and why, and why a walk
  // could not go on; past the first few, how many more.
  struct Undecided {
    std::string rule{};   // empty where no one rule is to blame
    std::string chain{};  // empty where no chain is
    std::string why{};
    bool operator==(const Undecided&) const = default;
  };
  std::vector<Undecided> undecided;
  std::size_t more_undecided = 0;
  // kDropped: chains on the replies' way that the walk does not judge and
  // that could drop them too.
  std::vector<std::string> outside;
};

// The advice, as data: who manages the firewall, what to run in its
// lasting form, and, where that would change nothing, the commands for the
// chains that drop the replies.
struct FirewallAdvice {
  std::string tool;                   // "ufw", "firewalld", "nftables", "iptables"
  std::vector<std::string> networks;  // the networks whose replies it lets in
  std::vector<std::string> steps;     // the tool's lasting form
  std::string note;                   // why that form lasts
  std::vector<std::string> hosts;     // answering servers, for the narrower form
  std::vector<std::string> narrower;  // the narrower form's steps
  // Where the tool's rule would not let the replies in: the chains that
  // would still drop them, and the commands that open those.
  std::vector<std::string> blocking_chains;
  std::vector<std::string> direct;
};

// A tool's state, in words, for the report.
struct ToolState {
  std::string tool;   // "ufw"
  std::string state;  // "đang bật"
};

// The firewall section as data; renderFirewall() lays it out.
struct FirewallFindings {
  FirewallVerdict verdict = FirewallVerdict::kNotRead;
  std::vector<ToolState> tools;
  PortRange range;
  bool range_read = false;
  std::string range_path;
  bool no_networks = false;
  std::vector<NetworkVerdict> networks;
  std::optional<FirewallAdvice> advice;
  std::vector<std::string> notes;
  std::string rerun_as_root;  // kNotRead without root: the command that runs it as root
};

// The firewall section: the state of ufw, firewalld, nftables and iptables,
// and the kernel's rule set walked (walk.h) for the replies of each of
// `networks`. `answering` holds the IPv4 addresses of the servers that
// answered: heard in discovery, or a remembered address that passed its
// probe (never one that did not: the replies of another server would be
// judged as if they were its). Where some of them lie in a network, only
// their replies are judged there; elsewhere any of the network's addresses
// may send one. The verdict decides the rest: no advice when the replies
// get in; when they are dropped, what drops them, and the advice for the
// tool that manages the firewall where its rule would let them in (else the
// commands for the chains that drop them); when it cannot tell, the rules
// and chains it could not decide, and the advice as what to try. A tool
// that is missing, fails, hangs or needs root is reported as such; nothing
// here fails.
FirewallFindings firewallSection(const Commands& commands, const FirewallSetup& setup,
                                 const std::vector<DiscoveryNetwork>& networks,
                                 const std::vector<std::string>& answering);

// The section's text, each line ended by a line feed.
std::string renderFirewall(const FirewallFindings& findings);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_FIREWALL_H_
