// ufw: its state, as `ufw status` gives it (its rules are judged with the
// rest of the rule set, in the iptables-nft tables that ufw fills). ufw
// saves every rule that `ufw allow` adds, so its advice lasts.
#include "tools/doctor/firewall/tools.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

class Ufw : public ManagingTool {
 public:
  explicit Ufw(PortRange range) : range_(range) {}
  std::string name() const override { return "ufw"; }
  // ufw's rules go into its own chain, whichever chain drops the replies.
  std::string placeFor(const Chain&) const override { return "ip filter ufw-user-input"; }
  ToolAdvice lasting(const std::vector<std::string>& sources, const std::string&) const override {
    ToolAdvice advice;
    for (const std::string& source : sources) {
      advice.steps.push_back("sudo ufw allow proto udp from " + source + " port " + discoveryPortText() +
                             " to any port " + std::to_string(range_.low) + ":" +
                             std::to_string(range_.high));
    }
    advice.note = "ufw tự lưu quy tắc: nó còn sau khi khởi động lại và sau ufw reload";
    return advice;
  }

 private:
  PortRange range_;
};

// Without root, or when ufw hangs: its configuration says whether it starts.
void readConfiguration(const FirewallQuery& query, const std::string& conf, ToolFindings& findings) {
  for (const std::string_view line : lines(conf)) {
    const std::string_view setting = trim(line);
    if (setting != "ENABLED=yes" && setting != "ENABLED=no") continue;
    findings.manages = setting == "ENABLED=yes";
    findings.state += std::string("; ") + (findings.manages ? "được bật khi khởi động" : "tắt") + " (" +
                      std::string(setting) + " trong " + query.setup.ufw_conf + ")";
  }
}

}  // namespace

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
  findings.state = status.result.timed_out ? status.line + ": " + status.problem
                   : !status.result.started
                       ? status.problem
                       : "không đọc được trạng thái (cần quyền root: sudo ufw status)";
  if (conf) readConfiguration(query, *conf, findings);
  return findings;
}

std::unique_ptr<ManagingTool> ufwTool(const FirewallQuery& query) {
  return std::make_unique<Ufw>(query.range);
}

}  // namespace vorn::doctor
