// iptables (either backend): the filter table as `iptables -S` lists it,
// from the INPUT chain through every chain that it jumps or goes to (ufw's
// and other tools' chains included).
#include <set>

#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// The word after `option` in the words of a rule, or empty.
std::string_view after(const std::vector<std::string_view>& parts, std::string_view option) {
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == option) return parts[i + 1];
  }
  return {};
}

}  // namespace

ToolFindings inspectIptables(const FirewallQuery& query) {
  ToolFindings findings;
  const CommandRun run = query.commands.run("iptables", {"-S"});
  if (!run.ok()) {
    findings.text = "iptables: " + listingProblem(run, "iptables") + "\n";
    return findings;
  }
  std::string policy = "ACCEPT";
  std::vector<std::vector<std::string_view>> appended;
  for (const std::string_view line : lines(run.result.output)) {
    std::vector<std::string_view> parts = words(line);
    if (parts.size() >= 3 && parts[0] == "-P" && parts[1] == "INPUT") policy = parts[2];
    if (parts.size() >= 2 && parts[0] == "-A") appended.push_back(std::move(parts));
  }
  bool filters = policy != "ACCEPT";
  std::vector<AcceptRule> accepting;
  const std::string port = discoveryPortText();
  // INPUT and every chain reached from it, each once.
  std::vector<std::string> reached{"INPUT"};
  std::set<std::string> seen{"INPUT"};
  for (std::size_t i = 0; i < reached.size(); ++i) {
    for (const std::vector<std::string_view>& rule : appended) {
      if (rule[1] != reached[i]) continue;
      std::string_view target = after(rule, "-j");
      if (target.empty()) target = after(rule, "-g");
      if (target == "DROP" || target == "REJECT") filters = true;
      const bool builtin = target == "ACCEPT" || target == "DROP" || target == "REJECT" ||
                           target == "RETURN" || target == "LOG" || target.empty();
      if (!builtin && seen.insert(std::string(target)).second) reached.emplace_back(target);
      if (target != "ACCEPT" || after(rule, "-p") != "udp" || after(rule, "--sport") != port) {
        continue;
      }
      std::string shown;
      for (const std::string_view part : rule) shown += (shown.empty() ? "" : " ") + std::string(part);
      std::optional<std::string> sources;
      if (const std::string_view source = after(rule, "-s"); !source.empty()) {
        sources = std::string(source);
      }
      // "! -s ADDRESS": every source but those.
      for (std::size_t at = 0; at + 1 < rule.size(); ++at) {
        if (rule[at] == "!" && rule[at + 1] == "-s") sources = std::string();
      }
      accepting.push_back({shown, sources});
    }
  }
  if (!filters) {
    findings.text = "iptables: chuỗi INPUT không chặn gì\n";
    return findings;
  }
  findings.filters = true;
  findings.manages = true;
  findings.chain = "INPUT";
  findings.text = "iptables: chuỗi INPUT lọc gói đến (mặc định: " + policy + ")\n";
  judgeCoverage(accepting, query.networks, findings);
  return findings;
}

ToolAdvice adviseIptables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          const ToolFindings&) {
  ToolAdvice advice;
  advice.lines.push_back("  sudo iptables -I INPUT -s " + joined(sources, ",") +
                         " -p udp --sport " + discoveryPortText() + " --dport " +
                         std::to_string(query.range.low) + ":" + std::to_string(query.range.high) +
                         " -j ACCEPT\n");
  advice.lines.push_back("  sudo netfilter-persistent save\n");
  advice.lines.push_back("  (lệnh sau lưu quy tắc để nạp lại khi khởi động, cần gói "
                         "iptables-persistent; không có nó quy tắc mất khi khởi động lại)\n");
  return advice;
}

}  // namespace vorn::doctor
