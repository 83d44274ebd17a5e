// What the firewall units share: the interface that each tool's unit
// offers (FirewallQuery in, ToolFindings out), and the matching of the
// networks that a rule names against the networks that discovery uses.
#ifndef TOOLS_DOCTOR_FIREWALL_RULES_H_
#define TOOLS_DOCTOR_FIREWALL_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/doctor/commands.h"
#include "tools/doctor/firewall.h"

namespace vorn::doctor {

// The discovery port as the rules name it: "8201".
std::string discoveryPortText();

// What the section asks of every tool.
struct FirewallQuery {
  const Commands& commands;
  const FirewallSetup& setup;
  std::vector<std::string> networks;  // discovery's prefixes: "10.77.0.0/24"
  PortRange range;                    // the ephemeral ports
};

// What one tool's unit found.
struct ToolFindings {
  bool manages = false;  // this tool manages the firewall here
  bool filters = false;  // it drops incoming traffic that no rule lets in
  std::string text;      // its lines in the report, each ended by a line feed
  std::vector<std::string> in_place;   // the rules that let the replies in, as listed
  std::vector<std::string> uncovered;  // the networks whose replies no rule lets in
  std::string chain;  // where the advice goes: a chain, or firewalld's zone
};

// The advice for the tool that manages the firewall: the commands to run,
// in the tool's persistent form, for `sources` (networks, or the server's
// own addresses for the narrower form).
struct ToolAdvice {
  std::vector<std::string> lines;  // the report's lines, each ended by a line feed
};

// A span of IPv4 addresses, first and last included, as host numbers.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// "10.7.0.0/16", "10.7.0.1-10.7.0.9" or "10.7.0.1" as a span; nothing for
// anything else.
std::optional<Span> spanOf(std::string_view text);

// Whether the addresses that `source` lists (prefixes, addresses and ranges,
// separated by blanks, commas, braces or quotes, as the tools list them)
// hold every address of the network `prefix`.
bool holds(std::string_view source, std::string_view prefix);

// Whether `text` holds `item` whole, not as part of a longer number:
// "8201/udp" is not in "18201/udp".
bool names(std::string_view text, std::string_view item);

// One rule that lets the replies in: as the tool lists it, and the sources
// it names (as holds() reads them), nothing when it names none.
struct AcceptRule {
  std::string shown;
  std::optional<std::string> sources;
};

// Adds `rules` to `findings`: each is in place, and the networks that none
// holds are the uncovered ones. A rule that names no source covers every
// network and is called broader than needed.
void judgeCoverage(const std::vector<AcceptRule>& rules, const std::vector<std::string>& networks,
                   ToolFindings& findings);

// `parts` joined with `separator`.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The start of a small file (a configuration, a process id, a /proc entry);
// nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path);

// The tool's state line when its listing command failed: not installed,
// hung, or in need of root.
std::string listingProblem(const CommandRun& run, std::string_view program);

// One unit per tool.
ToolFindings inspectUfw(const FirewallQuery& query);
ToolAdvice adviseUfw(const FirewallQuery& query, const std::vector<std::string>& sources,
                        const ToolFindings& findings);
ToolFindings inspectFirewalld(const FirewallQuery& query);
ToolAdvice adviseFirewalld(const FirewallQuery& query, const std::vector<std::string>& sources,
                        const ToolFindings& findings);
ToolFindings inspectNftables(const FirewallQuery& query);
ToolAdvice adviseNftables(const FirewallQuery& query, const std::vector<std::string>& sources,
                        const ToolFindings& findings);
ToolFindings inspectIptables(const FirewallQuery& query);
ToolAdvice adviseIptables(const FirewallQuery& query, const std::vector<std::string>& sources,
                        const ToolFindings& findings);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_RULES_H_
