// nftables as the managing tool: the service loads /etc/nftables.conf (and
// what it includes) at boot, so the advice writes the rule into the file
// that declares the service's own chain that drops the replies, after that
// chain's own line.
#include "tools/doctor/firewall/tools.h"

namespace vorn::doctor {
namespace {

class Nftables : public ManagingTool {
 public:
  Nftables(const FirewallQuery& query, ServiceTables service_tables, const Ruleset& rules)
      : query_(query), service_tables_(std::move(service_tables)), rules_(rules) {}
  std::string name() const override { return "nftables"; }
  std::string placeFor(const Chain& dropping) const override {
    const bool service = dropping.source == RuleSource::kNftables &&
                         service_tables_.declares(dropping.family, dropping.table);
    return service ? dropping.key() : std::string();
  }
  ToolAdvice lasting(const std::vector<std::string>& sources, const std::string& chain) const override {
    const std::string line = nftRuleText(query_, sources);
    const std::string& conf = query_.setup.nftables_conf;
    const Chain* placed = rules_.byKey(chain);
    std::string file = placed ? service_tables_.fileOf(placed->family, placed->table, placed->name) : "";
    if (file.empty()) file = conf;
    const std::string hook = placed && placed->base ? placed->type + " hook " + placed->hook : "filter hook input";
    ToolAdvice advice;
    advice.steps.push_back("thêm vào chuỗi " + chain + " trong " + file + ", ngay sau dòng \"type " + hook +
                           " ...\", dòng: " + line);
    advice.steps.push_back("sudo nft -f " + conf);
    advice.note = "lệnh trên nạp lại tệp, nạp cả khi khởi động; chỉ \"sudo nft insert rule " + chain +
                  " " + line + "\" thì quy tắc mất khi khởi động lại";
    return advice;
  }

 private:
  FirewallQuery query_;
  ServiceTables service_tables_;
  const Ruleset& rules_;
};

}  // namespace

std::unique_ptr<ManagingTool> nftablesTool(const FirewallQuery& query, ServiceTables service_tables,
                                           const Ruleset& rules) {
  return std::make_unique<Nftables>(query, std::move(service_tables), rules);
}

}  // namespace vorn::doctor
