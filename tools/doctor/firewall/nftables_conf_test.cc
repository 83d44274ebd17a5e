// The tables that the nftables service declares, read from its file and the
// files it includes.
#include "tools/doctor/firewall/nftables_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace vorn::doctor {
namespace {

using Tables = std::set<std::pair<std::string, std::string>>;

TEST(NftablesConfTest, ReadsTheTablesThatItDeclares) {
  std::set<std::string> includes;
  const Tables tables = declaredTables(
      "#!/usr/sbin/nft -f\n"
      "flush ruleset\n"
      "# table ip commented\n"
      "table inet filter {\n  chain input { type filter hook input priority 0; }\n}\n"
      "table filter { }\n"
      "add table ip nat\n"
      "table inet { }\n"
      "flush table ip raw\n"
      "delete table inet old\n"
      "include \"/etc/nftables.d/*.nft\"\n",
      &includes);
  EXPECT_EQ(tables, (Tables{{"inet", "filter"}, {"ip", "filter"}, {"ip", "nat"}, {"ip", "inet"}}));
  EXPECT_EQ(includes, std::set<std::string>{"/etc/nftables.d/*.nft"});
}

// Included files count, each once, wildcards expanded; one that includes
// the first again ends there.
TEST(NftablesConfTest, FollowsItsIncludes) {
  const testing::TempDir dir;
  const std::string conf = dir / "nftables.conf";
  ::mkdir((dir / "rules.d").c_str(), 0755);
  testing::writeFile(conf, "table inet filter {}\ninclude \"" + (dir / "rules.d") + "/*.nft\"\n");
  testing::writeFile(dir / "rules.d/10-ip.nft", "table ip filter {\n}\ninclude \"" + conf + "\"\n");
  testing::writeFile(dir / "rules.d/20-nat.nft", "table ip nat {\n}\n");
  testing::writeFile(dir / "rules.d/skipped.conf", "table ip skipped {\n}\n");
  EXPECT_EQ(nftablesServiceTables(conf), (Tables{{"inet", "filter"}, {"ip", "filter"}, {"ip", "nat"}}));
  EXPECT_EQ(nftablesServiceTables(dir / "missing.conf"), Tables{});
}

}  // namespace
}  // namespace vorn::doctor
