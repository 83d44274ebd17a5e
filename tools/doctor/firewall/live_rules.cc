/*
 * Runs the listing tools and merges what they print into one LiveRules. The iptables-nft listing
 * is read first, because the nft reading takes rule options from it and may fall back on it; the
 * legacy tables come last, appended to the chains already there. The steps share the LiveRules
 * they fill: empty rules mean that nothing can be judged, while states and notes carry the reasons
 * for the report.
 */
#include "tools/doctor/firewall/live_rules.h"

#include "tools/doctor/firewall/iptables_rules.h"
#include "tools/doctor/firewall/nft_reader.h"
#include "tools/doctor/firewall/nftables_conf.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// nft's listing, read with iptables-nft's options; without nft,
// iptables-nft's own listing stands in for it.
void readNft(const FirewallQuery& query, LiveRules& live) {
  const CommandRun nft = query.commands.run("nft", {"-j", "list", "ruleset"});
  if (nft.ok()) {
    NftReadOptions options;
    // This points into live.iptables, which must therefore not be replaced or reset before
    // readNftRuleset returns.
    options.iptables = live.iptables ? &*live.iptables : nullptr;
    // A table declared by the service is not taken for one of iptables-nft's, even if it is called
    // "ip filter" and has an INPUT chain.
    options.nftables_tables = live.service_tables;
    live.rules = readNftRuleset(nft.result.output, options);
    live.states.push_back({.tool = "nftables", .state = live.rules ? "đọc được bộ quy tắc (" + nft.line + ")"
                                                  : "không đọc được kết quả của " + nft.line});
    return;
  }
  live.states.push_back({.tool = "nftables", .state = listingProblem(nft, "nft")});
  // Only an nft that did not start is replaced by the iptables listing. One that started and
  // failed leaves the rules empty, so no judgement is made from a partial view.
  if (!nft.result.started && live.iptables) {
    live.rules.emplace();
    live.rules->chains = iptablesChains(*live.iptables, RuleSource::kIptablesNft);
    live.notes.push_back("không có nft: chỉ xét được các bảng của iptables, không thấy bảng "
                         "nftables của chương trình khác");
  }
}

// The legacy tables: the kernel lists their names once the module is in
// use (readable by root alone). Walked with the rest; where they cannot be
// read, nothing can be judged.
void readLegacy(const FirewallQuery& query, LiveRules& live) {
  const std::optional<std::string> names = readSmallFile(query.setup.ip_tables_names);
  // Without rules from readNft there is nothing to complete, so the legacy tool is not even run.
  if (!names || trim(*names).empty() || !live.rules) return;
  const CommandRun save = query.commands.run("iptables-legacy-save", {});
  const std::optional<IptablesSave> saved = save.ok() ? readIptablesSave(save.result.output) : std::nullopt;
  if (!saved) {
    live.states.push_back({.tool = "iptables-legacy", .state = "có bảng (" + query.setup.ip_tables_names + ") nhưng " +
                                                  save.line + ": " +
                                                  (save.ok() ? "không đọc được" : save.problem)});
    // Legacy tables act on the same packets, so the chains already read are given up too: a
    // verdict from them alone could miss a drop in the legacy ones.
    live.rules.reset();
    return;
  }
  std::vector<std::string> tables;
  for (Chain& chain : iptablesChains(*saved, RuleSource::kIptablesLegacy)) {
    live.rules->chains.push_back(std::move(chain));
  }
  for (const IptablesTable& table : saved->tables) tables.push_back(table.name);
  live.states.push_back({.tool = "iptables-legacy", .state = "có bảng " + joined(tables, ", ") + ", xét cùng các bảng nftables"});
}

}  // namespace

LiveRules readLiveRules(const FirewallQuery& query) {
  LiveRules live;
  live.service_tables = nftablesServiceTables(query.setup.nftables_conf);
  const CommandRun save = query.commands.run("iptables-nft-save", {});
  if (save.ok()) {
    live.iptables = readIptablesSave(save.result.output);
    if (!live.iptables) live.notes.push_back("không đọc được kết quả của " + save.line);
  }
  readNft(query, live);
  // Output that was printed but could not be parsed gets no state in either branch; the note above
  // already reports it.
  if (save.ok() && live.iptables) {
    live.states.push_back({.tool = "iptables", .state = "đọc được tùy chọn của quy tắc (" + save.line + ")"});
  } else if (!save.ok()) {
    live.states.push_back({.tool = "iptables", .state = listingProblem(save, "iptables-nft-save")});
  }
  readLegacy(query, live);
  return live;
}

}  // namespace vorn::doctor
