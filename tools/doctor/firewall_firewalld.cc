// firewalld: whether it runs, and the rules of its default zone as
// `firewall-cmd` lists them (what the daemon applies now).
#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {

// Asks firewalld whether it runs and, if so, what its default zone lets in, then hands the
// accepting rules to judgeCoverage to weigh against the queried networks. Without firewall-cmd the
// pid file decides. When the daemon is not running, the function returns early with every queried
// network uncovered and runs no further commands. The advice below prints rich rules with the same
// source-port, protocol and accept words that the parser here looks for, so a rule added by
// following it is recognised on the next run.
ToolFindings inspectFirewalld(const FirewallQuery& query) {
  ToolFindings findings;
  std::string state;
  if (!query.commands.find("firewall-cmd").empty()) {
    const CommandRun run = query.commands.run("firewall-cmd", {"--state"});
    // Compared whole, because the stopped daemon's answer, "not running", also contains the word.
    findings.manages = trim(run.result.output) == "running";
    state = findings.manages ? "đang chạy"
            : run.result.timed_out ? run.line + ": " + run.problem
                                   : "không chạy";
  } else if (const std::optional<std::string> pid = readSmallFile(query.setup.firewalld_pid)) {
    const std::string number(trim(*pid));
    // A pid file can outlive its daemon, so the number counts only while /proc has a status for
    // it.
    findings.manages = !number.empty() && readSmallFile("/proc/" + number + "/status").has_value();
    state = findings.manages ? "đang chạy (tiến trình " + number + ")" : "không chạy";
  } else {
    state = "không chạy hoặc chưa cài";
  }
  findings.filters = findings.manages;
  findings.uncovered = query.networks;
  if (!findings.manages) {
    findings.text = "firewalld: " + state + "\n";
    return findings;
  }
  const CommandRun zone = query.commands.run("firewall-cmd", {"--get-default-zone"});
  findings.chain = std::string(trim(zone.result.output));
  const CommandRun rich = query.commands.run("firewall-cmd", {"--list-rich-rules"});
  const CommandRun ports = query.commands.run("firewall-cmd", {"--list-source-ports"});
  const std::string port = discoveryPortText();
  std::vector<AcceptRule> accepting;
  // A source port opened for the whole zone lets in replies from anywhere.
  if (ports.ok() && names(ports.result.output, port + "/udp")) {
    accepting.push_back({"--add-source-port=" + port + "/udp", std::nullopt});
  }
  for (const std::string_view rule : lines(rich.result.output)) {
    // The closing quote is part of the search, so port 8201 does not match 82010. The rule must
    // also end in "accept": one that drops or rejects is passed over, and so is one with a limit
    // after the accept, which lets in only some replies.
    if (!contains(rule, "source-port port=\"" + port + "\"") || !contains(rule, "protocol=\"udp\"") ||
        !trim(rule).ends_with("accept")) {
      continue;
    }
    std::optional<std::string> sources;
    if (const std::size_t at = rule.find("source address=\""); at != std::string_view::npos) {
      const std::size_t start = at + 16;
      sources = std::string(rule.substr(start, rule.find('"', start) - start));
      if (contains(rule.substr(0, at), "source NOT")) sources = std::string();
    }
    accepting.push_back({std::string(trim(rule)), sources});
  }
  if (!rich.ok()) state += " (" + rich.line + ": " + rich.problem + ")";
  findings.text = "firewalld: " + state + (findings.chain.empty() ? "" : ", vùng mặc định " +
                                                                          findings.chain) + "\n";
  judgeCoverage(accepting, query.networks, findings);
  return findings;
}

ToolAdvice adviseFirewalld(const FirewallQuery&, const std::vector<std::string>& sources,
                           const ToolFindings&) {
  ToolAdvice advice;
  // A rich rule holds one element only: with the source port as that
  // element, the destination port cannot be limited as well.
  for (const std::string& source : sources) {
    advice.lines.push_back("  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" "
                           "source address=\"" + source + "\" source-port port=\"" +
                           discoveryPortText() + "\" protocol=\"udp\" accept'\n");
  }
  // Must come after all the rules: --permanent changes only the stored configuration, and one
  // reload then applies them together.
  advice.lines.push_back("  sudo firewall-cmd --reload\n");
  advice.lines.push_back("  (--permanent ghi quy tắc vào cấu hình, --reload áp dụng nó; không có "
                         "--permanent thì quy tắc mất khi nạp lại hay khởi động lại)\n");
  return advice;
}

}  // namespace vorn::doctor
