// What the firewall units share: the interface that each tool's unit
// offers (FirewallQuery in, ToolFindings and ToolAdvice out), and the
// reading of addresses.
#ifndef TOOLS_DOCTOR_FIREWALL_RULES_H_
#define TOOLS_DOCTOR_FIREWALL_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/doctor/commands.h"
#include "tools/doctor/firewall.h"
#include "tools/doctor/firewall_walk.h"
#include "tools/doctor/iptables_save.h"

namespace vorn::doctor {

// The discovery port as the rules name it: "8201".
std::string discoveryPortText();

// What the section asks of every tool.
struct FirewallQuery {
  const Commands& commands;
  const FirewallSetup& setup;
  PortRange range;  // the ephemeral ports
};

// What one tool's unit found of the tool itself; the rules are judged by
// the walk of the whole rule set (firewall_walk.h).
struct ToolFindings {
  bool manages = false;  // this tool manages the firewall here
  std::string state;     // in words, for the report: "đang bật"
  std::string zone;      // firewalld: its default zone
};

// The advice for the tool that manages the firewall, in the tool's
// persistent form, for `sources` (networks, or the server's own addresses
// for the narrower form).
struct ToolAdvice {
  std::vector<std::string> steps;  // what to run or write, one line each
  std::string note;                // why this form lasts; may be empty
};

// A span of IPv4 addresses, first and last included, as host numbers.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// "10.7.0.0/16", "10.7.0.1-10.7.0.9" or "10.7.0.1" as a span; nothing for
// anything else.
std::optional<Span> spanOf(std::string_view text);

// The rule that lets the replies from `sources` in, in nft's words:
// "ip saddr 10.0.0.0/24 udp sport 8201 udp dport 32768-60999 accept", with a
// set "{ A, B }" for more than one source.
std::string nftRuleText(const FirewallQuery& query, const std::vector<std::string>& sources);

// `parts` joined with `separator`.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The start of a small file (a configuration, a process id, a /proc entry);
// nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path);

// The tool's state line when its listing command failed: not installed,
// hung, or in need of root.
std::string listingProblem(const CommandRun& run, std::string_view program);

// The kernel's rule set as the tools list it: `nft -j list ruleset`, with
// the options of iptables-nft's own matches from `iptables-nft-save`, and
// the legacy iptables tables from `iptables-legacy-save` when the kernel
// has any (setup.ip_tables_names). Without nft, iptables-nft's tables
// alone, from iptables-nft-save.
struct LiveRules {
  std::optional<Ruleset> rules;  // nothing when the rules could not be read
  std::vector<std::pair<std::string, std::string>> states;  // (tool, state) lines
  std::optional<IptablesSave> iptables;                      // iptables-nft's tables
  std::vector<std::string> notes;  // what the reading left out
};
LiveRules readLiveRules(const FirewallQuery& query);

// One unit per tool. The advice of nftables goes into the base chain
// `chain` ("inet filter input").
ToolFindings inspectUfw(const FirewallQuery& query);
ToolAdvice adviseUfw(const FirewallQuery& query, const std::vector<std::string>& sources);
ToolFindings inspectFirewalld(const FirewallQuery& query);
ToolAdvice adviseFirewalld(const std::vector<std::string>& sources);
// Whether the live iptables tables (`live`) hold more than the saved file
// setup.iptables_rules (another program's chains or rules), so that saving
// them all would make permanent what that program added. False when either
// cannot be read.
bool liveOutgrewSaved(const FirewallQuery& query, const std::optional<IptablesSave>& live);
// iptables' lasting form: the rule inserted at the top of INPUT, then
// saved with netfilter-persistent; but when the live tables outgrew the
// saved file (`outgrown`, from liveOutgrewSaved), the rule's line to add to
// that file instead, so that nothing else is made permanent.
ToolAdvice adviseIptables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          bool outgrown);
// The command that lets the replies in at the top of `chain` now, in the
// form of the program that made the chain (nft, iptables, iptables-legacy).
std::string insertCommand(const FirewallQuery& query, const Chain& chain,
                          const std::vector<std::string>& sources);
ToolAdvice adviseNftables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          const std::string& chain);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_RULES_H_
