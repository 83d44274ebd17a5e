// iptables: the advice in iptables' own form, made lasting with
// netfilter-persistent (package iptables-persistent) or its rules file.
#include "tools/doctor/firewall/tools.h"
#include "viewer/paths.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// "-s 10.0.0.0/24,10.1.0.0/24 -p udp --sport 8201 --dport 32768:60999 -j ACCEPT"
std::string ruleWords(const FirewallQuery& query, const std::vector<std::string>& sources) {
  return "-s " + joined(sources, ",") + " -p udp --sport " + discoveryPortText() + " --dport " +
         std::to_string(query.range.low) + ":" + std::to_string(query.range.high) + " -j ACCEPT";
}

// Whether the live tables hold more than the saved file (another program's
// chains or rules), so that saving them all would make permanent what that
// program added. False when either cannot be read.
bool outgrewSaved(const FirewallQuery& query, const std::optional<IptablesSave>& live) {
  if (!live) return false;
  constexpr std::size_t kLimit = 16 << 20;
  const FileRead read = readRegularFile(query.setup.iptables_rules, kLimit, ReadExtent::kWhole);
  if (read.state != FileRead::State::kRead) return false;
  const std::optional<IptablesSave> saved = readIptablesSave(read.content);
  return saved && holdsMore(*live, *saved);
}

class Iptables : public ManagingTool {
 public:
  Iptables(const FirewallQuery& query, bool outgrown, std::string program)
      : query_(query), outgrown_(outgrown), program_(std::move(program)) {}
  std::string name() const override { return "iptables"; }
  std::string placeFor(const Chain&) const override { return "ip filter INPUT"; }
  ToolAdvice lasting(const std::vector<std::string>& sources, const std::string&) const override {
    const std::string words = ruleWords(query_, sources);
    const std::string insert = "sudo " + program_ + " -I INPUT " + words;
    const std::string& file = query_.setup.iptables_rules;
    if (program_ != "iptables") {
      return {.steps = {insert},
              .note = "iptables của máy này là chương trình khác, không tới được bảng này, nên "
              "netfilter-persistent không lưu được quy tắc: nó mất khi khởi động lại, trừ khi "
              "chương trình tạo ra bảng ghi nó vào cấu hình của mình"};
    }
    // A saved file that the live rules outgrew: saving them all would make
    // permanent what another program added (a ban list, its chains).
    if (outgrown_) {
      return {.steps = {"thêm vào " + file + ", trong phần *filter, ngay sau các dòng khai báo chuỗi "
               "(\":INPUT ...\"), dòng: -A INPUT " + words, insert},
              .note = "các quy tắc đang chạy có nhiều hơn " + file +
                  " (của chương trình khác): \"netfilter-persistent save\" sẽ lưu cả chúng, nên "
                  "chỉ thêm dòng này vào tệp; lệnh sau áp dụng nó ngay"};
    }
    return {.steps = {insert, "sudo netfilter-persistent save"},
            .note = "lệnh sau lưu quy tắc để nạp lại khi khởi động, cần gói iptables-persistent; "
            "không có nó quy tắc mất khi khởi động lại"};
  }

 private:
  FirewallQuery query_;
  bool outgrown_;
  std::string program_;
};

}  // namespace

std::unique_ptr<ManagingTool> iptablesTool(const FirewallQuery& query, const std::optional<IptablesSave>& live,
                                           std::string program) {
  return std::make_unique<Iptables>(query, program == "iptables" && outgrewSaved(query, live),
                                    std::move(program));
}

std::string iptablesNftProgram(const Commands& commands) {
  const CommandRun version = commands.run("iptables", {"-V"});
  return version.ok() && contains(version.result.output, "legacy") ? "iptables-nft" : "iptables";
}

std::string insertCommand(const FirewallQuery& query, const Chain& chain,
                          const std::vector<std::string>& sources, const std::string& iptables_program) {
  if (chain.source == RuleSource::kNftables) {
    return "sudo nft insert rule " + chain.key() + " " + nftRuleText(query, sources);
  }
  return "sudo " + (chain.source == RuleSource::kIptablesLegacy ? std::string("iptables-legacy") : iptables_program) +
         (chain.table == "filter" ? "" : " -t " + chain.table) + " -I " + chain.name + " " +
         ruleWords(query, sources);
}

}  // namespace vorn::doctor
