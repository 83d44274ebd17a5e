// nftables: the ruleset read as `nft -j list ruleset` gives it
// (nft_ruleset.h), from each input base chain through every chain that it
// jumps or goes to. Tables that iptables-nft made (ufw's included) belong
// to the iptables unit.
#include <set>

#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/nft_ruleset.h"
#include "viewer/discovery.h"

namespace vorn::doctor {

ToolFindings inspectNftables(const FirewallQuery& query) {
  ToolFindings findings;
  const CommandRun run = query.commands.run("nft", {"-j", "list", "ruleset"});
  if (!run.ok()) {
    findings.text = "nftables: " + listingProblem(run, "nft") + "\n";
    return findings;
  }
  const std::optional<std::map<std::string, NftChain>> chains =
      readNftRuleset(run.result.output, kDiscoveryPort);
  if (!chains) {
    findings.text = "nftables: không đọc được kết quả của " + run.line + "\n";
    return findings;
  }

  std::vector<AcceptRule> accepting;
  std::vector<std::string> filtering;
  for (const auto& [name, chain] : *chains) {
    const bool ipv4 = name.starts_with("inet ") || name.starts_with("ip ");
    // iptables-nft names its base chains in capitals: those are iptables'.
    const bool iptables = name.ends_with(" INPUT");
    if (chain.hook != "input" || !ipv4 || iptables) continue;
    bool filters = chain.policy == "drop";
    // The chain and every chain that it jumps or goes to, each once.
    std::vector<std::string> reached{name};
    std::set<std::string> seen{name};
    for (std::size_t i = 0; i < reached.size(); ++i) {
      const auto found = chains->find(reached[i]);
      if (found == chains->end()) continue;
      const std::string table = reached[i].substr(0, reached[i].rfind(' ') + 1);
      for (const NftRule& meaning : found->second.rules) {
        if (meaning.verdict == "drop" || meaning.verdict == "reject") filters = true;
        if (!meaning.target.empty() && seen.insert(table + meaning.target).second) {
          reached.push_back(table + meaning.target);
        }
        if (meaning.verdict == "accept" && meaning.from_port) {
          accepting.push_back({meaning.shown + " (chuỗi " + reached[i] + ")", meaning.sources});
        }
      }
    }
    if (filters) filtering.push_back(name);
  }
  if (filtering.empty()) {
    findings.text = chains->empty() ? "nftables: không có quy tắc nào\n"
                                           : "nftables: không chuỗi nào chặn gói đến\n";
    return findings;
  }
  findings.filters = true;
  findings.manages = true;
  findings.chain = filtering.front();
  findings.text = "nftables: chuỗi " + joined(filtering, ", ") + " lọc gói đến\n";
  judgeCoverage(accepting, query.networks, findings);
  return findings;
}

ToolAdvice adviseNftables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          const ToolFindings& findings) {
  const std::string addresses =
      sources.size() == 1 ? sources.front() : "{ " + joined(sources, ", ") + " }";
  const std::string line = "ip saddr " + addresses + " udp sport " + discoveryPortText() +
                           " udp dport " + std::to_string(query.range.low) + "-" +
                           std::to_string(query.range.high) + " accept";
  const std::string& conf = query.setup.nftables_conf;
  ToolAdvice advice;
  advice.lines.push_back("  thêm vào chuỗi " + findings.chain + " trong " + conf +
                         ", ngay sau dòng \"type filter hook input ...\", dòng: " + line + "\n");
  advice.lines.push_back("  sudo nft -f " + conf + "\n");
  advice.lines.push_back("  (lệnh trên nạp lại tệp, nạp cả khi khởi động; chỉ \"sudo nft insert rule " +
                         findings.chain + " " + line + "\" thì quy tắc mất khi khởi động lại)\n");
  return advice;
}

}  // namespace vorn::doctor
