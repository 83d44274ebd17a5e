// nftables as the managing tool: the service loads /etc/nftables.conf (and
// what it includes) at boot, so the advice writes the rule there, into the
// service's own chain that drops the replies.
#include "tools/doctor/firewall/tools.h"

namespace vorn::doctor {
namespace {

class Nftables : public ManagingTool {
 public:
  Nftables(const FirewallQuery& query, std::set<std::pair<std::string, std::string>> service_tables)
      : query_(query), service_tables_(std::move(service_tables)) {}
  std::string name() const override { return "nftables"; }
  std::string placeFor(const Chain& dropping) const override {
    const bool service = dropping.source == RuleSource::kNftables &&
                         service_tables_.count({dropping.family, dropping.table}) > 0;
    return service ? dropping.key() : std::string();
  }
  ToolAdvice lasting(const std::vector<std::string>& sources, const std::string& chain) const override {
    const std::string line = nftRuleText(query_, sources);
    const std::string& conf = query_.setup.nftables_conf;
    ToolAdvice advice;
    advice.steps.push_back("thêm vào chuỗi " + chain + " trong " + conf +
                           ", ngay sau dòng \"type filter hook input ...\", dòng: " + line);
    advice.steps.push_back("sudo nft -f " + conf);
    advice.note = "lệnh trên nạp lại tệp, nạp cả khi khởi động; chỉ \"sudo nft insert rule " + chain +
                  " " + line + "\" thì quy tắc mất khi khởi động lại";
    return advice;
  }

 private:
  FirewallQuery query_;
  std::set<std::pair<std::string, std::string>> service_tables_;
};

}  // namespace

std::unique_ptr<ManagingTool> nftablesTool(const FirewallQuery& query,
                                           std::set<std::pair<std::string, std::string>> service_tables) {
  return std::make_unique<Nftables>(query, std::move(service_tables));
}

}  // namespace vorn::doctor
