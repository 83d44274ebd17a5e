// ufw: its state and its own rule list, as `ufw status` gives them. ufw
// saves every rule that `ufw allow` adds, so its advice lasts.
#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {

ToolFindings inspectUfw(const FirewallQuery& query) {
  ToolFindings findings;
  const std::optional<std::string> conf = readSmallFile(query.setup.ufw_conf);
  if (query.commands.find("ufw").empty() && !conf) {
    findings.text = "ufw: chưa cài\n";
    return findings;
  }
  const CommandRun status = query.commands.run("ufw", {"status"});
  const std::string port = discoveryPortText() + "/udp";
  if (status.ok() && contains(status.result.output, "Status: active")) {
    findings.manages = findings.filters = true;
    findings.text = "ufw: đang bật\n";
    // "32768:60999/udp   ALLOW   10.77.0.0/24 8201/udp": the source comes
    // after the action.
    std::vector<AcceptRule> accepting;
    for (const std::string_view line : lines(status.result.output)) {
      const std::size_t allow = line.find(" ALLOW ");
      if (allow == std::string_view::npos) continue;
      const std::string_view from = trim(line.substr(allow + 7));
      if (!names(from, port)) continue;
      std::optional<std::string> sources;
      if (!from.starts_with("Anywhere")) sources = std::string(from.substr(0, from.find(' ')));
      accepting.push_back({std::string(trim(line)), sources});
    }
    judgeCoverage(accepting, query.networks, findings);
    return findings;
  }
  if (status.ok() && contains(status.result.output, "Status: inactive")) {
    findings.text = "ufw: đang tắt\n";
    return findings;
  }
  // Not root, or the tool hangs: its configuration says whether it starts.
  std::string state = status.result.timed_out ? status.line + ": " + status.problem
                      : !status.result.started
                          ? status.problem
                          : "không đọc được trạng thái (cần quyền root: sudo ufw status)";
  if (conf) {
    for (const std::string_view line : lines(*conf)) {
      const std::string_view setting = trim(line);
      if (setting != "ENABLED=yes" && setting != "ENABLED=no") continue;
      findings.manages = findings.filters = setting == "ENABLED=yes";
      state += std::string("; ") + (findings.manages ? "được bật khi khởi động" : "tắt") + " (" +
               std::string(setting) + " trong " + query.setup.ufw_conf + ")";
    }
  }
  findings.text = "ufw: " + state + "\n";
  findings.uncovered = query.networks;
  return findings;
}

ToolAdvice adviseUfw(const FirewallQuery& query, const std::vector<std::string>& sources,
                     const ToolFindings&) {
  ToolAdvice advice;
  for (const std::string& source : sources) {
    advice.lines.push_back("  sudo ufw allow proto udp from " + source + " port " +
                           discoveryPortText() + " to any port " +
                           std::to_string(query.range.low) + ":" +
                           std::to_string(query.range.high) + "\n");
  }
  advice.lines.push_back("  (ufw tự lưu quy tắc: nó còn sau khi khởi động lại và sau ufw reload)\n");
  return advice;
}

}  // namespace vorn::doctor
