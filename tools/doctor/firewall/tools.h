// The tools that manage the firewall (ufw, firewalld, nftables, iptables),
// each behind one small interface: where its rule for the replies goes,
// and its lasting form. One unit each (tool_ufw.cc, tool_firewalld.cc,
// tool_nftables.cc, tool_iptables.cc), and what the firewall's units share
// of the tools and the system.
#ifndef TOOLS_DOCTOR_FIREWALL_TOOLS_H_
#define TOOLS_DOCTOR_FIREWALL_TOOLS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/doctor/commands.h"
#include "tools/doctor/firewall/firewall.h"
#include "tools/doctor/firewall/iptables_save.h"
#include "tools/doctor/firewall/model.h"
#include "tools/doctor/firewall/nftables_conf.h"

namespace vorn::doctor {

// What the section asks of every tool.
struct FirewallQuery {
  const Commands& commands;
  const FirewallSetup& setup;
  PortRange range;  // the ephemeral ports
};

// The discovery port as the rules name it: "8201".
std::string discoveryPortText();

// `parts` joined with `separator`.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The start of a small file (a configuration, a process id, a /proc entry);
// nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path);

// The tool's state line when its listing command failed: not installed,
// hung, or in need of root.
std::string listingProblem(const CommandRun& run, std::string_view program);

// What ufw's or firewalld's unit found of the tool itself; the rules are
// judged by the walk of the whole rule set.
struct ToolFindings {
  bool manages = false;  // this tool manages the firewall here
  std::string state;     // in words, for the report: "đang bật"
  std::string zone;      // firewalld: its default zone
};
ToolFindings inspectUfw(const FirewallQuery& query);
ToolFindings inspectFirewalld(const FirewallQuery& query);

// A tool's advice: what to run or write, one line each, and why it lasts.
struct ToolAdvice {
  std::vector<std::string> steps;
  std::string note;  // may be empty
};

// A tool that manages the firewall.
class ManagingTool {
 public:
  virtual ~ManagingTool() = default;
  // "ufw", "firewalld", "nftables", "iptables".
  virtual std::string name() const = 0;
  // The chain (its key) where the tool's rule goes when the base chain
  // `dropping` drops the replies; empty where the tool has no place there.
  virtual std::string placeFor(const Chain& dropping) const = 0;
  // The lasting form of the rule that lets the replies from `sources`
  // (networks, or the servers' own addresses) in, put in `chain` (from
  // placeFor()).
  virtual ToolAdvice lasting(const std::vector<std::string>& sources, const std::string& chain) const = 0;
};

std::unique_ptr<ManagingTool> ufwTool(const FirewallQuery& query);
std::unique_ptr<ManagingTool> firewalldTool(std::string zone);
// `service_tables`: the tables that the nftables service declares
// (nftables_conf.h); its rule goes in a chain of theirs only, in the file
// that declares it, after the chain's own line, which `rules` holds.
std::unique_ptr<ManagingTool> nftablesTool(const FirewallQuery& query, ServiceTables service_tables,
                                           const Ruleset& rules);
// `live`: iptables-nft's live tables; `program`: iptablesNftProgram().
std::unique_ptr<ManagingTool> iptablesTool(const FirewallQuery& query, const std::optional<IptablesSave>& live,
                                           std::string program);

// The program that reaches iptables-nft's tables: "iptables", or
// "iptables-nft" where `iptables` is another program (the legacy one, whose
// rules go into other tables).
std::string iptablesNftProgram(const Commands& commands);

// The rule that lets the replies from `sources` in, in nft's words:
// "ip saddr 10.0.0.0/24 udp sport 8201 udp dport 32768-60999 accept", with a
// set "{ A, B }" for more than one source.
std::string nftRuleText(const FirewallQuery& query, const std::vector<std::string>& sources);

// The command that lets the replies in at the top of `chain` now, in the
// form of the program that made the chain (nft, iptables-legacy, or
// `iptables_program` for iptables-nft's).
std::string insertCommand(const FirewallQuery& query, const Chain& chain,
                          const std::vector<std::string>& sources, const std::string& iptables_program);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_TOOLS_H_
