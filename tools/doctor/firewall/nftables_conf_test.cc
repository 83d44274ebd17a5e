// The tables that the nftables service declares, read from its file and the
// files it includes, each with the file that declares it.
#include "tools/doctor/firewall/nftables_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace vorn::doctor {
namespace {

using Tables = std::map<std::pair<std::string, std::string>, std::string>;

// Words in quotes are values: a comment "table" declares no table, a
// comment "include" names no file to read.
TEST(NftablesConfTest, ReadsTheTablesAndChainsThatItDeclares) {
  std::vector<std::string> includes;
  const ServiceTables declared = declaredTables(
      "#!/usr/sbin/nft -f\n"
      "flush ruleset\n"
      "# table ip commented\n"
      "table inet filter {\n"
      "  chain input { type filter hook input priority 0; }\n"
      "  chain forward {\n"
      "    type filter hook forward priority 0;\n"
      "    ip saddr 10.0.0.1 comment \"table\" accept\n"
      "    meta mark 1 comment \"include\" drop\n"
      "  }\n"
      "}\n"
      "table filter { }\n"
      "add table ip nat\n"
      "add chain ip nat prerouting { type nat hook prerouting priority -100; }\n"
      "table inet { }\n"
      "flush table ip raw\n"
      "delete table inet old\n"
      "flush chain inet filter input\n"
      "include \"/etc/nftables.d/*.nft\"\n",
      "F", &includes);
  EXPECT_EQ(declared.tables,
            (Tables{{{"inet", "filter"}, "F"}, {{"ip", "filter"}, "F"}, {{"ip", "nat"}, "F"}, {{"ip", "inet"}, "F"}}));
  EXPECT_EQ(declared.chains, (std::map<std::string, std::string>{
                                 {"inet filter input", "F"}, {"inet filter forward", "F"}, {"ip nat prerouting", "F"}}));
  EXPECT_EQ(includes, std::vector<std::string>{"/etc/nftables.d/*.nft"});
}

// Included files count, each once, wildcards expanded, in the order the
// service loads them; one that includes the first again ends there. A name
// from "./" is the service's, in "/": never one in this process's working
// folder. A chain declared in a file of its own is found there, and the
// other chains of its table in the table's file.
TEST(NftablesConfTest, FollowsItsIncludesAsTheServiceDoes) {
  const testing::TempDir dir;
  const std::string conf = dir / "nftables.conf";
  ::mkdir((dir / "rules.d").c_str(), 0755);
  ::mkdir((dir / "more").c_str(), 0755);
  testing::writeFile(conf, "table inet filter {}\ninclude \"" + (dir / "rules.d") + "/*.nft\"\n"
                           "include \"./" + (dir / "more/30.conf").substr(1) + "\"\n"
                           "include \"./here.nft\"\n");
  testing::writeFile(dir / "rules.d/10-ip.nft", "table ip filter {\n}\ninclude \"" + conf + "\"\n");
  testing::writeFile(dir / "rules.d/20-nat.nft",
                     "table ip nat {\n}\ntable inet filter {\n  chain input {\n    type filter hook input "
                     "priority 0;\n  }\n}\n");
  testing::writeFile(dir / "rules.d/skipped.conf", "table ip skipped {\n}\n");
  testing::writeFile(dir / "more/30.conf", "table ip more {\n}\n");
  testing::writeFile(dir / "here.nft", "table ip here {\n}\n");

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const ServiceTables tables = nftablesServiceTables(conf);
  std::filesystem::current_path(before);

  EXPECT_EQ(tables.tables, (Tables{{{"inet", "filter"}, conf},
                                   {{"ip", "filter"}, dir / "rules.d/10-ip.nft"},
                                   {{"ip", "nat"}, dir / "rules.d/20-nat.nft"},
                                   {{"ip", "more"}, dir / "more/30.conf"}}));
  EXPECT_EQ(tables.fileOf("inet", "filter", "input"), dir / "rules.d/20-nat.nft");
  EXPECT_EQ(tables.fileOf("inet", "filter", "forward"), conf);
  EXPECT_EQ(tables.fileOf("ip", "raw", "INPUT"), "");
  EXPECT_TRUE(nftablesServiceTables(dir / "missing.conf").tables.empty());
}

}  // namespace
}  // namespace vorn::doctor
