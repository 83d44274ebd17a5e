// iptables: the advice in iptables' own form, made lasting with
// netfilter-persistent (package iptables-persistent) or its rules file.
#include "tools/doctor/firewall_rules.h"
#include "viewer/paths.h"

namespace vorn::doctor {
namespace {

// "-s 10.0.0.0/24,10.1.0.0/24 -p udp --sport 8201 --dport 32768:60999 -j ACCEPT"
std::string ruleWords(const FirewallQuery& query, const std::vector<std::string>& sources) {
  // iptables takes a comma-separated list after -s and makes one rule of each address, so a single
  // command serves all sources. The text leaves out the chain, and callers put -A or -I with the
  // chain's name in front.
  return "-s " + joined(sources, ",") + " -p udp --sport " + discoveryPortText() + " --dport " +
         std::to_string(query.range.low) + ":" + std::to_string(query.range.high) + " -j ACCEPT";
}

}  // namespace

// True only when both rule sets were read and the live one holds more. No live rules, or a saved
// file that cannot be read or parsed, gives false.
bool liveOutgrewSaved(const FirewallQuery& query, const std::optional<IptablesSave>& live) {
  if (!live) return false;
  constexpr std::size_t kLimit = 16 << 20;
  const FileRead read = readRegularFile(query.setup.iptables_rules, kLimit, ReadExtent::kWhole);
  if (read.state != FileRead::State::kRead) return false;
  const std::optional<IptablesSave> saved = readIptablesSave(read.content);
  return saved && holdsMore(*live, *saved);
}

ToolAdvice adviseIptables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          bool outgrown) {
  ToolAdvice advice;
  const std::string words = ruleWords(query, sources);
  const std::string& file = query.setup.iptables_rules;
  // A saved file that the live rules outgrew: saving them all would make
  // permanent what another program added (a ban list, its chains).
  if (outgrown) {
    // The file's rules are checked in order, so a line placed straight after the chain
    // declarations comes before any existing drop, as -I does for the live rules.
    advice.steps.push_back("thêm vào " + file + ", trong phần *filter, ngay sau các dòng khai báo "
                           "chuỗi (\":INPUT ...\"), dòng: -A INPUT " + words);
    // Editing the file leaves the running rules as they were, so this step applies the same rule
    // to them.
    advice.steps.push_back("sudo iptables -I INPUT " + words);
    advice.note = "các quy tắc đang chạy có nhiều hơn " + file +
                  " (của chương trình khác): \"netfilter-persistent save\" sẽ lưu cả chúng, nên "
                  "chỉ thêm dòng này vào tệp; lệnh sau áp dụng nó ngay";
    return advice;
  }
  // -I without a number inserts at the head of the chain, ahead of any drop. The save has to
  // follow, since it writes out the rules as they are live.
  advice.steps.push_back("sudo iptables -I INPUT " + words);
  advice.steps.push_back("sudo netfilter-persistent save");
  advice.note = "lệnh sau lưu quy tắc để nạp lại khi khởi động, cần gói iptables-persistent; "
                "không có nó quy tắc mất khi khởi động lại";
  return advice;
}

std::string insertCommand(const FirewallQuery& query, const Chain& chain,
                          const std::vector<std::string>& sources) {
  if (chain.source != RuleSource::kNftables) {
    // The command must belong to the backend that holds the chain, since the legacy and nft tables
    // are separate. iptables assumes the filter table, so -t appears only for others: INPUT in
    // mangle gives "sudo iptables -t mangle -I INPUT -s ...".
    return std::string("sudo ") +
           (chain.source == RuleSource::kIptablesLegacy ? "iptables-legacy" : "iptables") +
           (chain.table == "filter" ? "" : " -t " + chain.table) + " -I " + chain.name + " " +
           ruleWords(query, sources);
  }
  return "sudo nft insert rule " + chain.key() + " " + nftRuleText(query, sources);
}

}  // namespace vorn::doctor
