// The firewall section against the real tools' own output: each tool's
// listings before the advised rule, after it, and with the rule in a chain
// that the input chain jumps to, as firewall_tools_test.sh captured them
// from Debian's programs (testdata/firewall/RELEASE/TOOL-STATE.LISTING,
// written by firewall_fixtures.sh, which runs the proof for a release). Fake
// programs on PATH print them. Fakes are written by hand only for what the
// real programs cannot show on demand: a tool that hangs, or one that needs
// root.
#include "tools/doctor/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"
#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

// The networks of the proof's workstation (ws0 and lan1), and its server's
// address.
std::vector<DiscoveryNetwork> proofNetworks() {
  return {{"ws0", {10, 88, 1, 1}, {255, 255, 255, 0}}, {"lan1", {10, 88, 2, 1}, {255, 255, 255, 0}}};
}
constexpr char kServer[] = "10.88.1.2";

// The Debian releases whose tools' output was captured.
constexpr const char* kReleases[] = {"bookworm", "trixie"};

[[maybe_unused]] std::string fixture(const std::string& release, const std::string& name) {
  return std::string(VORN_FIREWALL_FIXTURES) + "/" + release + "/" + name;
}

class FirewallTest : public ::testing::Test {
 protected:
  FirewallTest() : path_("PATH", dir_ / "bin") {
    ::mkdir((dir_ / "bin").c_str(), 0755);
    commands_.folders = {};
    setup_.ufw_conf = dir_ / "ufw.conf";
    setup_.firewalld_pid = dir_ / "firewalld.pid";
    setup_.port_range = dir_ / "ip_local_port_range";
    setup_.nftables_conf = dir_ / "nftables.conf";
    setup_.iptables_rules = dir_ / "rules.v4";
    setup_.ip_tables_names = dir_ / "ip_tables_names";
    writeFile(setup_.port_range, "32768\t60999\n");
  }

  // A program `name` that prints the files of `outputs` (argument line ->
  // file) for those arguments, and fails for any other.
  void replay(const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::string script = "case \"$*\" in\n";
    for (const auto& [args, file] : outputs) {
      EXPECT_TRUE(std::filesystem::exists(file)) << file;
      script += "  '" + args + "') exec /bin/cat '" + file + "' ;;\n";
    }
    script += "esac\nexit 2\n";
    writeScript(dir_ / ("bin/" + name), script);
  }

  // The listings of the rule set FOLDER/NAME.*, as the real nft and
  // iptables printed them: nft -j, iptables-nft-save, and the legacy
  // tables with iptables-legacy-save where they were captured.
  void installRuleset(const std::string& folder, const std::string& name) {
    const std::string base = std::string(VORN_FIREWALL_FIXTURES) + "/" + folder + "/" + name;
    replay("nft", {{"-j list ruleset", base + ".nft.json"}});
    if (std::filesystem::exists(base + ".iptables-save")) {
      replay("iptables-nft-save", {{"", base + ".iptables-save"}});
    }
    for (const char* legacy : {".iptables-legacy-save", ".legacy-save"}) {
      if (std::filesystem::exists(base + legacy)) {
        replay("iptables-legacy-save", {{"", base + legacy}});
        writeFile(setup_.ip_tables_names, "filter\n");
      }
    }
  }

  void clearBin() {
    std::filesystem::remove_all(dir_ / "bin");
    ::mkdir((dir_ / "bin").c_str(), 0755);
    std::filesystem::remove(setup_.ip_tables_names);
  }

  FirewallFindings findings(const std::vector<std::string>& servers = {}) const {
    return firewallSection(commands_, setup_, proofNetworks(), servers);
  }
  std::string report(const std::vector<std::string>& servers = {}) const {
    return renderFirewall(findings(servers));
  }

  TempDir dir_;
  ScopedEnv path_;
  Commands commands_;
  FirewallSetup setup_;
};

const char* verdictName(FirewallVerdict verdict) {
  switch (verdict) {
    case FirewallVerdict::kGetsIn: return "gets-in";
    case FirewallVerdict::kDropped: return "dropped";
    case FirewallVerdict::kCannotTell: return "cannot-tell";
    case FirewallVerdict::kNotRead: return "not-read";
  }
  return "?";
}

// The rule sets that the real tools loaded in a namespace, with what the
// kernel did with a real reply from 10.88.1.2 (the proof's table,
// testdata/firewall/RELEASE/rows/outcomes.tsv): the verdict is the
// kernel's, or "cannot tell" where the row says why.
TEST_F(FirewallTest, TheVerdictIsTheKernels) {
  for (const char* release : kReleases) {
    const std::string folder = std::string(release) + "/rows";
    const std::optional<std::string> table =
        readSmallFile(std::string(VORN_FIREWALL_FIXTURES) + "/" + folder + "/outcomes.tsv");
    if (!table) continue;
    for (const std::string_view line : lines(*table)) {
      const std::vector<std::string> fields = [&] {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= line.size()) {
          const std::size_t tab = std::min(line.find('\t', at), line.size());
          parts.emplace_back(line.substr(at, tab - at));
          at = tab + 1;
        }
        return parts;
      }();
      if (fields.size() < 3) continue;
      SCOPED_TRACE(folder + " " + fields[0]);
      const std::string want = fields[2] == "=" ? fields[1] : fields[2].substr(0, fields[2].find(':'));
      clearBin();
      installRuleset(folder, fields[0]);
      // The server is known when discovery found it.
      const std::vector<std::string> servers =
          fields[1] == "gets-in" ? std::vector<std::string>{kServer} : std::vector<std::string>{};
      const FirewallFindings found = findings(servers);
      EXPECT_EQ(verdictName(found.verdict), want) << renderFirewall(found);
    }
  }
}

// Rule sets that show one trait of the walk each, loaded by the real nft
// and iptables in a namespace (firewall_walk_fixtures.sh), with the verdict
// and what the report says of it.
TEST_F(FirewallTest, WalksTheRulesAsTheKernel) {
  const struct {
    const char* name;
    FirewallVerdict verdict;
    std::vector<std::string> says;
  } cases[] = {
      {"accept-then-drop", FirewallVerdict::kDropped,
       {"    bởi chính sách drop của chuỗi inet b input\n"}},
      {"reject-before-accept", FirewallVerdict::kDropped,
       {"    bởi quy tắc \"l4proto udp reject\" (chuỗi inet filter input)\n"}},
      {"ct-invalid-drop", FirewallVerdict::kGetsIn, {"Không cần thêm quy tắc nào trên máy này.\n"}},
      {"ban-others", FirewallVerdict::kGetsIn, {"Không cần thêm quy tắc nào trên máy này.\n"}},
      {"ban-server", FirewallVerdict::kDropped,
       {"    bởi quy tắc \"ip saddr @addr-set-sshd reject\" (chuỗi inet banlist input), với địa "
        "chỉ nguồn 10.88.1.2\n"}},
      {"iptables-reject-first", FirewallVerdict::kDropped,
       {"    bởi quy tắc \"-A INPUT -j REJECT --reject-with icmp-port-unreachable\" (chuỗi ip "
        "filter INPUT)\n"}},
      {"iptables-multiport-conntrack", FirewallVerdict::kGetsIn,
       {"    đã có quy tắc cho phép phản hồi dò tìm: -A INPUT -p udp -m multiport --sports "
        "8201,9000:9100 -m comment --comment \"vorn reply\" -j ACCEPT (chuỗi ip filter INPUT)\n"}},
      {"iptables-conntrack-policy", FirewallVerdict::kDropped,
       {"    bởi chính sách drop của chuỗi ip filter INPUT\n"}},
      {"jump-return", FirewallVerdict::kGetsIn,
       {"đã có quy tắc cho phép phản hồi dò tìm: udp sport 8201 accept (chuỗi inet filter input)"}},
      {"goto-drop", FirewallVerdict::kDropped, {"bởi chính sách drop của chuỗi inet filter input"}},
      {"vmap-ct-state-accept", FirewallVerdict::kGetsIn,
       {"đã có quy tắc cho phép phản hồi dò tìm: udp sport 8201 accept (chuỗi inet filter fresh)"}},
      {"vmap-ct-state-drop", FirewallVerdict::kDropped,
       {"bởi quy tắc \"udp sport 8201 drop\" (chuỗi inet filter fresh)"}},
      {"partial-ports", FirewallVerdict::kDropped,
       {"(chuỗi inet filter input), với cổng đích 40000-50000\n"}},
      {"partial-addresses", FirewallVerdict::kDropped,
       {"Từ mạng 10.88.1.0/24: phản hồi bị chặn.\n    bởi quy tắc \"ip saddr @blocked drop\" "
        "(chuỗi inet filter input), với địa chỉ nguồn 10.88.1.7\n",
        "Từ mạng 10.88.2.0/24: phản hồi bị chặn.\n    bởi quy tắc \"ip saddr @blocked drop\" "
        "(chuỗi inet filter input), với địa chỉ nguồn 10.88.2.128-10.88.2.255\n"}},
      {"mark-undecided", FirewallVerdict::kCannotTell,
       {"    chưa quyết định được quy tắc \"meta mark 1 accept\" (chuỗi inet filter input): meta "
        "mark\n"}},
      {"limit-log", FirewallVerdict::kGetsIn, {"Không cần thêm quy tắc nào trên máy này.\n"}},
      {"before-conntrack", FirewallVerdict::kCannotTell,
       {"chưa quyết định được quy tắc \"ct state new drop\" (chuỗi inet early prerouting): chuỗi "
        "chạy trước conntrack"}},
      {"notrack", FirewallVerdict::kCannotTell,
       {"chưa quyết định được quy tắc \"ct state untracked accept\" (chuỗi inet filter input): "
        "một quy tắc trước đó đã đổi trạng thái conntrack của gói\n"}},
      {"netdev-ingress", FirewallVerdict::kGetsIn,
       {"Chưa xét các chuỗi ngoài đường đi của gói tới máy này (có thể chặn nó): netdev edge "
        "ingress\n"}},
      {"legacy-drop", FirewallVerdict::kDropped,
       {"iptables-legacy: có bảng filter, xét cùng các bảng nftables\n",
        "    bởi chính sách drop của chuỗi iptables-legacy filter INPUT\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearBin();
    installRuleset("rulesets", c.name);
    const FirewallFindings found = findings();
    EXPECT_EQ(verdictName(found.verdict), std::string(verdictName(c.verdict)));
    const std::string text = renderFirewall(found);
    for (const std::string& part : c.says) EXPECT_TRUE(has(text, part));
    if (c.verdict == FirewallVerdict::kGetsIn) {
      EXPECT_TRUE(lacks(text, "sudo"));
    } else {
      EXPECT_TRUE(lacks(text, "Không cần thêm quy tắc nào"));
    }
  }
}

TEST(PortRangeTest, ReadFromAFile) {
  const TempDir dir;
  const std::pair<const char*, std::optional<std::pair<int, int>>> cases[] = {
      {"32768\t60999\n", std::pair{32768, 60999}},
      {"1024 65535", std::pair{1024, 65535}},
      {"  5000   5000  \n", std::pair{5000, 5000}},
      {"60999\t32768\n", std::nullopt},
      {"0 100\n", std::nullopt},
      {"1024 70000\n", std::nullopt},
      {"1024\n", std::nullopt},
      {"1024 2048 4096\n", std::nullopt},
      {"a b\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [content, want] : cases) {
    SCOPED_TRACE(content);
    writeFile(dir / "range", content);
    const std::optional<PortRange> got = readPortRange(dir / "range");
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(std::pair(got->low, got->high), *want);
    }
  }
  EXPECT_FALSE(readPortRange(dir / "missing").has_value());
}

}  // namespace
}  // namespace vorn::doctor
