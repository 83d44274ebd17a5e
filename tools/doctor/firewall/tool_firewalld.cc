// firewalld: whether it runs, and its default zone, where the advice goes
// (its rules are judged with the rest of the rule set, in firewalld's own
// nftables table).
#include "tools/doctor/firewall/tools.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

class Firewalld : public ManagingTool {
 public:
  explicit Firewalld(std::string zone) : zone_(std::move(zone)) {}
  std::string name() const override { return "firewalld"; }
  // Its rich rules go into the default zone's chain.
  std::string placeFor(const Chain&) const override { return "inet firewalld filter_IN_" + zone_ + "_allow"; }
  ToolAdvice lasting(const std::vector<std::string>& sources, const std::string&) const override {
    ToolAdvice advice;
    // A rich rule holds one element only: with the source port as that
    // element, the destination port cannot be limited as well.
    for (const std::string& source : sources) {
      advice.steps.push_back("sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" "
                             "source address=\"" + source + "\" source-port port=\"" +
                             discoveryPortText() + "\" protocol=\"udp\" accept'");
    }
    advice.steps.push_back("sudo firewall-cmd --reload");
    advice.note = "--permanent ghi quy tắc vào cấu hình, --reload áp dụng nó; không có --permanent "
                  "thì quy tắc mất khi nạp lại hay khởi động lại";
    return advice;
  }

 private:
  std::string zone_;
};

}  // namespace

ToolFindings inspectFirewalld(const FirewallQuery& query) {
  ToolFindings findings;
  const bool installed = !query.commands.find("firewall-cmd").empty();
  if (installed) {
    const CommandRun run = query.commands.run("firewall-cmd", {"--state"});
    findings.manages = trim(run.result.output) == "running";
    findings.state = findings.manages ? "đang chạy"
                     : run.result.timed_out ? run.line + ": " + run.problem
                                            : "không chạy";
  } else if (const std::optional<std::string> pid = readSmallFile(query.setup.firewalld_pid)) {
    const std::string number(trim(*pid));
    findings.manages = !number.empty() && readSmallFile("/proc/" + number + "/status").has_value();
    findings.state = findings.manages ? "đang chạy (tiến trình " + number + ")" : "không chạy";
  } else {
    findings.state = "không chạy hoặc chưa cài";
  }
  if (!findings.manages || !installed) return findings;
  const CommandRun zone = query.commands.run("firewall-cmd", {"--get-default-zone"});
  findings.zone = std::string(trim(zone.result.output));
  if (!findings.zone.empty()) findings.state += ", vùng mặc định " + findings.zone;
  return findings;
}

std::unique_ptr<ManagingTool> firewalldTool(std::string zone) {
  return std::make_unique<Firewalld>(std::move(zone));
}

}  // namespace vorn::doctor
