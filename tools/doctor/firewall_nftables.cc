// nftables: the kernel's rule set, read once for the walk, and the advice
// in the form of /etc/nftables.conf. Tables that iptables-nft made (ufw's
// included) are read here too, with their options from iptables-nft-save.
#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/nft_ruleset.h"
#include "viewer/text.h"

namespace vorn::doctor {

// Gathers the live rules from up to three listings into one LiveRules. iptables-nft-save runs
// first, because its parsed options are passed to the reader of nft's JSON listing. Chains of the
// legacy tables are then appended to the same list, so that one walk can judge them all. The
// states and notes tell the user how the listings went, and live.rules stays empty when the rule
// set could not be read in full, except where nft is absent and the iptables tables stand in for
// it.
LiveRules readLiveRules(const FirewallQuery& query) {
  LiveRules live;
  const CommandRun save = query.commands.run("iptables-nft-save", {});
  if (save.ok()) {
    live.iptables = readIptablesSave(save.result.output);
    if (!live.iptables) live.notes.push_back("không đọc được kết quả của " + save.line);
  }
  const CommandRun nft = query.commands.run("nft", {"-j", "list", "ruleset"});
  if (nft.ok()) {
    live.rules = readNftRuleset(nft.result.output, live.iptables ? &*live.iptables : nullptr);
    live.states.emplace_back("nftables", live.rules ? "đọc được bộ quy tắc (" + nft.line + ")"
                                                    : "không đọc được kết quả của " + nft.line);
  } else {
    live.states.emplace_back("nftables", listingProblem(nft, "nft"));
    // Without nft, iptables-nft's own listing still shows its tables.
    if (!nft.result.started && live.iptables) {
      // Only for an nft that never started. One that ran and failed leaves the rules empty, since
      // the kernel may hold nftables tables that the iptables listing does not show.
      live.rules.emplace();
      live.rules->chains = iptablesChains(*live.iptables, RuleSource::kIptablesNft);
      live.notes.push_back("không có nft: chỉ xét được các bảng của iptables, không thấy bảng "
                           "nftables của chương trình khác");
    }
  }
  if (save.ok() && live.iptables) {
    live.states.emplace_back("iptables", "đọc được tùy chọn của quy tắc (" + save.line + ")");
  } else if (!save.ok()) {
    live.states.emplace_back("iptables", listingProblem(save, "iptables-nft-save"));
  }
  // The legacy tables: the kernel lists their names once the module is in
  // use (readable by root alone).
  const std::optional<std::string> legacy = readSmallFile(query.setup.ip_tables_names);
  // An empty list of names means that no legacy table is in use. Without live.rules there is
  // nothing to add legacy chains to, so their listing is not run.
  if (legacy && !trim(*legacy).empty() && live.rules) {
    const CommandRun legacy_save = query.commands.run("iptables-legacy-save", {});
    const std::optional<IptablesSave> saved =
        legacy_save.ok() ? readIptablesSave(legacy_save.result.output) : std::nullopt;
    if (saved) {
      for (Chain& chain : iptablesChains(*saved, RuleSource::kIptablesLegacy)) {
        live.rules->chains.push_back(std::move(chain));
      }
      live.states.emplace_back("iptables-legacy", "có bảng " + joined([&] {
        std::vector<std::string> names;
        for (const IptablesTable& table : saved->tables) names.push_back(table.name);
        return names;
      }(), ", ") + ", xét cùng các bảng nftables");
    } else {
      live.states.emplace_back("iptables-legacy", "có bảng (" + query.setup.ip_tables_names +
                                                      ") nhưng " + legacy_save.line + ": " +
                                                      (legacy_save.ok() ? "không đọc được"
                                                                        : legacy_save.problem));
      // The kernel applies legacy tables as well as the nftables ones. Keeping the rules already
      // read would allow a verdict that replies get in while an unread legacy rule drops them.
      live.rules.reset();
    }
  }
  return live;
}

// The chain is given as nft writes it, with family and table, as in "inet filter input", because
// the note puts it straight into an nft insert command.
ToolAdvice adviseNftables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          const std::string& chain) {
  const std::string line = nftRuleText(query, sources);
  const std::string& conf = query.setup.nftables_conf;
  ToolAdvice advice;
  // Right after the type line the rule is the first of its chain, so no earlier drop there can
  // take the replies before it.
  advice.steps.push_back("thêm vào chuỗi " + chain + " trong " + conf +
                         ", ngay sau dòng \"type filter hook input ...\", dòng: " + line);
  advice.steps.push_back("sudo nft -f " + conf);
  advice.note = "lệnh trên nạp lại tệp, nạp cả khi khởi động; chỉ \"sudo nft insert rule " + chain +
                " " + line + "\" thì quy tắc mất khi khởi động lại";
  return advice;
}

}  // namespace vorn::doctor
