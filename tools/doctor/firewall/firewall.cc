/*
 * Builds the firewall section as data, from tool states to advice. firewallSection settles the
 * port range, inspects ufw and firewalld and reads the live rules, then stops early when there are
 * no networks or no rules. Otherwise judgeAll walks the rules for each network and collects those
 * that count and do not get in; advise receives these alone, with the answering servers that
 * hostsIn finds inside them.
 */
#include "tools/doctor/firewall/firewall.h"

#include <algorithm>
#include <charconv>

#include "tools/doctor/firewall/advice.h"
#include "tools/doctor/firewall/judge.h"
#include "tools/doctor/firewall/live_rules.h"
#include "tools/doctor/firewall/tools.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// The answering servers that lie in one of `networks`, each once.
std::vector<std::string> hostsIn(const std::vector<std::string>& answering,
                                 const std::vector<std::string>& networks) {
  std::vector<std::string> hosts;
  for (const std::string& server : answering) {
    const std::optional<NumberSet::Span> host = addressSpan(server);
    for (const std::string& network : networks) {
      const std::optional<NumberSet::Span> span = addressSpan(network);
      // A server is inside when its whole span lies within the network's; an address or prefix
      // without a span is skipped. The find keeps a server that lies in two overlapping networks
      // from being listed twice.
      if (span && host && span->first <= host->first && host->second <= span->second &&
          std::find(hosts.begin(), hosts.end(), server) == hosts.end()) {
        hosts.push_back(server);
      }
    }
  }
  return hosts;
}

// Each network's verdict into `findings`, and the section's: where some
// network holds an answering server, its replies decide, and a network
// without one is reported but counts for nothing. The networks whose
// replies do not get in go into `open`.
void judgeAll(const Ruleset& rules, const std::vector<JudgedNetwork>& judged, FirewallFindings& findings,
              std::vector<JudgedNetwork>& open) {
  const bool narrowed = std::any_of(judged.begin(), judged.end(), [](const auto& one) { return one.narrowed; });
  bool dropped = false, cannot_tell = false;
  for (const JudgedNetwork& one : judged) {
    NetworkVerdict verdict = judgeNetwork(rules, one);
    verdict.counted = !narrowed || one.narrowed;
    if (verdict.counted) {
      dropped = dropped || verdict.verdict == FirewallVerdict::kDropped;
      cannot_tell = cannot_tell || verdict.verdict == FirewallVerdict::kCannotTell;
      if (verdict.verdict != FirewallVerdict::kGetsIn) open.push_back(one);
    }
    findings.networks.push_back(std::move(verdict));
  }
  // One dropped network outweighs any number of undecided ones.
  findings.verdict = dropped       ? FirewallVerdict::kDropped
                     : cannot_tell ? FirewallVerdict::kCannotTell
                                   : FirewallVerdict::kGetsIn;
}

}  // namespace

std::optional<PortRange> readPortRange(const std::string& path) {
  const std::optional<std::string> content = readSmallFile(path);
  if (!content) return std::nullopt;
  const std::vector<std::string_view> parts = words(trim(*content));
  if (parts.size() != 2) return std::nullopt;
  PortRange range;
  // The pairs point into range, so the loop writes both ends in place.
  for (auto [part, value] : {std::pair{parts[0], &range.low}, std::pair{parts[1], &range.high}}) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *value);
    // The whole word must be a number that fits an int: 32768x stops at the x and is refused.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  if (range.low < 1 || range.low > range.high || range.high > 65535) return std::nullopt;
  return range;
}

FirewallFindings firewallSection(const Commands& commands, const FirewallSetup& setup,
                                 const std::vector<DiscoveryNetwork>& networks,
                                 const std::vector<std::string>& answering) {
  FirewallFindings findings;
  FirewallQuery query{commands, setup, {}};
  const std::optional<PortRange> read = readPortRange(setup.port_range);
  // When the file gives no valid range, query.range keeps its initial value and range_read tells
  // the report so.
  if (read) query.range = *read;
  findings.range = query.range;
  findings.range_read = read.has_value();
  findings.range_path = setup.port_range;

  const ToolFindings ufw = inspectUfw(query);
  const ToolFindings firewalld = inspectFirewalld(query);
  findings.tools = {{.tool = "ufw", .state = ufw.state}, {.tool = "firewalld", .state = firewalld.state}};
  const LiveRules live = readLiveRules(query);
  findings.tools.insert(findings.tools.end(), live.states.begin(), live.states.end());
  findings.notes = live.notes;
  // Tested before the rules: without networks there are no replies to judge, whether or not the
  // rules were read.
  if (networks.empty()) {
    findings.no_networks = true;
    findings.verdict = FirewallVerdict::kCannotTell;
    return findings;
  }
  if (!live.rules) {
    findings.verdict = FirewallVerdict::kNotRead;
    // A run that already has root would gain nothing from the command, so it is left empty there.
    if (!setup.as_root) findings.rerun_as_root = setup.rerun_as_root;
    return findings;
  }
  std::vector<JudgedNetwork> open;
  judgeAll(*live.rules, judgedNetworks(networks, answering, query.range), findings, open);
  if (findings.verdict == FirewallVerdict::kGetsIn) return findings;
  std::vector<std::string> prefixes;
  for (const JudgedNetwork& one : open) prefixes.push_back(one.prefix);
  // advise dereferences live.rules untested and relies on the return above for unread rules.
  findings.advice = advise({.query = query,
                            .live = live,
                            .ufw = ufw,
                            .firewalld = firewalld,
                            .open = open,
                            .networks = prefixes,
                            .hosts = hostsIn(answering, prefixes)});
  return findings;
}

}  // namespace vorn::doctor
