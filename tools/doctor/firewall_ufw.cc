// ufw: its state, as `ufw status` gives it (its rules are judged with the
// rest of the rule set, in the iptables-nft tables that ufw fills). ufw
// saves every rule that `ufw allow` adds, so its advice lasts.
#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {

ToolFindings inspectUfw(const FirewallQuery& query) {
  ToolFindings findings;
  const std::optional<std::string> conf = readSmallFile(query.setup.ufw_conf);
  if (query.commands.find("ufw").empty() && !conf) {
    findings.state = "chưa cài";
    return findings;
  }
  const CommandRun status = query.commands.run("ufw", {"status"});
  if (status.ok() && contains(status.result.output, "Status: active")) {
    findings.manages = true;
    findings.state = "đang bật";
    return findings;
  }
  if (status.ok() && contains(status.result.output, "Status: inactive")) {
    findings.state = "đang tắt";
    return findings;
  }
  // Not root, or the tool hangs: its configuration says whether it starts.
  findings.state = status.result.timed_out ? status.line + ": " + status.problem
                   : !status.result.started
                       ? status.problem
                       : "không đọc được trạng thái (cần quyền root: sudo ufw status)";
  if (conf) {
    for (const std::string_view line : lines(*conf)) {
      const std::string_view setting = trim(line);
      if (setting != "ENABLED=yes" && setting != "ENABLED=no") continue;
      findings.manages = setting == "ENABLED=yes";
      findings.state += std::string("; ") + (findings.manages ? "được bật khi khởi động" : "tắt") +
                        " (" + std::string(setting) + " trong " + query.setup.ufw_conf + ")";
    }
  }
  return findings;
}

ToolAdvice adviseUfw(const FirewallQuery& query, const std::vector<std::string>& sources) {
  ToolAdvice advice;
  for (const std::string& source : sources) {
    advice.steps.push_back("sudo ufw allow proto udp from " + source + " port " +
                           discoveryPortText() + " to any port " +
                           std::to_string(query.range.low) + ":" +
                           std::to_string(query.range.high));
  }
  advice.note = "ufw tự lưu quy tắc: nó còn sau khi khởi động lại và sau ufw reload";
  return advice;
}

}  // namespace vorn::doctor
