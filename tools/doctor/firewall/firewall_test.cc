// The firewall section against the real tools' own output: the listings of
// every row of the proof (proof.sh, its rows in proof_rows.sh), as the proof
// captured them from Debian's programs with the kernel's outcome
// (testdata/RELEASE/rows/, written by fixtures.sh, which runs the proof for
// a release). Fake programs on PATH print them. Fakes are written by hand
// only for what the real programs cannot show on demand: a tool that hangs,
// or one that needs root.
#include "tools/doctor/firewall/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/firewall/iptables_save.h"
#include "tools/doctor/firewall/tools.h"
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

std::string fixture(const std::string& release, const std::string& name) {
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

  // What the real tools printed for the rule set FOLDER/NAME.*: nft -j,
  // iptables-nft-save, the legacy tables with iptables-legacy-save,
  // iptables -V, ufw's and firewalld's state, and the nftables service's
  // file, where they were captured.
  void installRuleset(const std::string& folder, const std::string& name) {
    const std::string base = std::string(VORN_FIREWALL_FIXTURES) + "/" + folder + "/" + name;
    const auto captured = [&](const char* listing) { return std::filesystem::exists(base + listing); };
    replay("nft", {{"-j list ruleset", base + ".nft.json"}});
    if (captured(".iptables-save")) replay("iptables-nft-save", {{"", base + ".iptables-save"}});
    if (captured(".iptables-version")) replay("iptables", {{"-V", base + ".iptables-version"}});
    if (captured(".iptables-legacy-save")) {
      replay("iptables-legacy-save", {{"", base + ".iptables-legacy-save"}});
      writeFile(setup_.ip_tables_names, "filter\n");
    }
    if (captured(".ufw-status")) replay("ufw", {{"status", base + ".ufw-status"}});
    if (captured(".firewalld-state")) {
      replay("firewall-cmd", {{"--state", base + ".firewalld-state"},
                              {"--get-default-zone", base + ".firewalld-zone"}});
    }
    if (captured(".nftables.conf")) {
      std::filesystem::copy_file(base + ".nftables.conf", setup_.nftables_conf,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  void clearBin() {
    std::filesystem::remove_all(dir_ / "bin");
    ::mkdir((dir_ / "bin").c_str(), 0755);
    std::filesystem::remove(setup_.ip_tables_names);
    std::filesystem::remove(setup_.nftables_conf);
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
// testdata/RELEASE/rows/outcomes.tsv): the verdict is the kernel's, or
// "cannot tell" where the row says why.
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
      // The server answered when discovery found it.
      const std::vector<std::string> servers =
          fields[1] == "gets-in" ? std::vector<std::string>{kServer} : std::vector<std::string>{};
      const FirewallFindings found = findings(servers);
      EXPECT_EQ(verdictName(found.verdict), want) << renderFirewall(found);
    }
  }
}

// What the report says of the rows that show one trait of the walk each:
// the rule or the chain that decides, or why it cannot tell.
TEST_F(FirewallTest, SaysWhatDecidesTheVerdict) {
  const std::vector<std::string> none;
  const std::vector<std::string> server = {kServer};
  const struct {
    const char* row;
    std::vector<std::string> answering;
    std::vector<std::string> says;
  } cases[] = {
      {"nft-two-base-chains", none, {"    bởi chính sách drop của chuỗi inet b input\n"}},
      {"nft-reject-before-accept", none,
       {"    bởi quy tắc \"meta l4proto udp reject\" (chuỗi inet filter input)\n"}},
      {"nft-ban-server", none,
       {"    bởi quy tắc \"ip saddr @banned reject with icmp port-unreachable\" (chuỗi inet banlist "
        "input), với địa chỉ nguồn "
        "10.88.1.2\n"}},
      {"nft-partial-addresses", none,
       {"Từ mạng 10.88.1.0/24: phản hồi bị chặn.\n    bởi quy tắc \"ip saddr @blocked drop\" "
        "(chuỗi inet filter input), với địa chỉ nguồn 10.88.1.7\n",
        "Từ mạng 10.88.2.0/24: phản hồi bị chặn.\n    bởi quy tắc \"ip saddr @blocked drop\" "
        "(chuỗi inet filter input), với địa chỉ nguồn 10.88.2.128-10.88.2.255\n"}},
      {"nft-partial-addresses", server, {"Từ mạng 10.88.1.0/24 (máy chủ 10.88.1.2): phản hồi vào được.\n"}},
      {"nft-jump-return", server,
       {"đã có quy tắc cho phép phản hồi dò tìm: udp sport 8201 accept (chuỗi inet filter input)"}},
      {"nft-goto-drop", none, {"bởi chính sách drop của chuỗi inet filter input"}},
      {"nft-vmap-ct-state", server,
       {"đã có quy tắc cho phép phản hồi dò tìm: udp sport 8201 accept (chuỗi inet filter new_in)"}},
      {"nft-vmap-jump-drop", none, {"bởi quy tắc \"udp sport 8201 drop\" (chuỗi inet filter fresh)"}},
      {"nft-mark-accept", none,
       {"    chưa quyết định được quy tắc \"meta mark 1 accept\" (chuỗi inet filter input): meta mark\n"}},
      {"nft-before-conntrack", server,
       {"chưa quyết định được quy tắc \"ct state new drop\" (chuỗi inet early prerouting): chuỗi "
        "chạy trước conntrack"}},
      {"nft-notrack", server,
       {"chưa quyết định được quy tắc \"ct state untracked accept\" (chuỗi inet filter input): "
        "một quy tắc trước đó đã đổi trạng thái conntrack của gói\n"}},
      {"nft-many-marks", server, {"Không cần thêm quy tắc nào trên máy này.\n"}},
      {"nft-meter-drop", server,
       {"chưa quyết định được quy tắc \"add @flood { ip saddr limit } drop\" (chuỗi inet filter "
        "input): cập nhật tập @flood theo gói"}},
      {"nft-fib-daddr-unicast", none, {"    bởi chính sách drop của chuỗi inet filter input\n"}},
      {"nft-nat-prerouting-drop", none,
       {"chưa quyết định được quy tắc \"udp sport 8201 drop\" (chuỗi ip nat prerouting): chuỗi nat "
        "nằm ngoài phần được xét: nó chỉ thấy phản hồi khi conntrack theo dõi gói"}},
      {"nft-netdev-ingress-drop", none,
       {"chưa quyết định được quy tắc \"udp sport 8201 drop\" (chuỗi netdev edge ingress): chuỗi "
        "ingress nằm ngoài phần được xét"}},
      {"nft-bridge-drop", server, {"(chuỗi bridge edge prerouting): chuỗi bridge nằm ngoài phần được xét"}},
      {"nft-conf-ip-filter", none,
       {"Tường lửa do nftables quản lý. Để cho phản hồi dò tìm vào từ các mạng 10.88.1.0/24, "
        "10.88.2.0/24:\n  thêm vào chuỗi ip filter INPUT trong " + setup_.nftables_conf}},
      {"ipt-reject-before-accept", none,
       {"    bởi quy tắc \"-A INPUT -j REJECT --reject-with icmp-port-unreachable\" (chuỗi ip "
        "filter INPUT)\n"}},
      {"ipt-multiport-addrtype", server,
       {"    đã có quy tắc cho phép phản hồi dò tìm: -A INPUT -p udp -m multiport --sports "
        "8201,9000:9100 -m comment --comment \"vorn reply\" -j ACCEPT (chuỗi ip filter INPUT)\n"}},
      {"ipt-state-limit-log", none, {"    bởi chính sách drop của chuỗi ip filter INPUT\n"}},
      {"ipt-dst-type-unicast", none, {"    bởi chính sách drop của chuỗi ip filter INPUT\n"}},
      {"ipt-quoted-bang", server,
       {"đã có quy tắc cho phép phản hồi dò tìm: -A INPUT -p udp -m comment --comment \"!\" -m "
        "multiport --sports 8201 -j ACCEPT (chuỗi ip filter INPUT)\n"}},
      {"ipt-nft-legacy-iptables", none,
       {"  sudo iptables-nft -I INPUT -s 10.88.1.0/24,10.88.2.0/24 -p udp --sport 8201 --dport "
        "32768:60999 -j ACCEPT\n"}},
      {"legacy-policy-drop", none,
       {"iptables-legacy: có bảng filter, xét cùng các bảng nftables\n",
        "    bởi chính sách drop của chuỗi iptables-legacy filter INPUT\n"}},
      {"legacy-quoted-bang", server, {"--comment \"!\" -m multiport --sports 8201 -j ACCEPT (chuỗi iptables-legacy"}},
      {"legacy-capital-chain", server,
       {"đã có quy tắc cho phép phản hồi dò tìm: -A ALLOW -p udp -m multiport --sports 8201 -j "
        "ACCEPT (chuỗi iptables-legacy filter ALLOW)\n"}},
  };
  for (const char* release : kReleases) {
    const std::string rows = std::string(release) + "/rows";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(release) + " " + c.row);
      if (!std::filesystem::exists(fixture(rows, std::string(c.row) + ".nft.json"))) continue;
      clearBin();
      installRuleset(rows, c.row);
      const std::string text = report(c.answering);
      for (const std::string& part : c.says) EXPECT_TRUE(has(text, part));
    }
  }
}

// Each tool, with the policy that drops: the doctor names it as the one
// that manages the firewall and advises in its own lasting form, for it
// alone.
TEST_F(FirewallTest, AdvisesTheManagingToolInItsLastingForm) {
  const std::string range_note =
      "Quy tắc này cho vào mọi gói UDP từ cổng 8201 của bất kỳ máy nào trong 10.88.1.0/24, "
      "10.88.2.0/24 tới mọi cổng trong dải 32768-60999 của máy này";
  const std::string conf = setup_.nftables_conf;
  const struct {
    const char* tool;
    std::string advice;
  } cases[] = {
      {"nftables",
       "  thêm vào chuỗi inet filter input trong " + conf + ", ngay sau dòng \"type filter hook "
       "input ...\", dòng: ip saddr { 10.88.1.0/24, 10.88.2.0/24 } udp sport 8201 udp dport "
       "32768-60999 accept\n"
       "  sudo nft -f " + conf + "\n"},
      {"iptables",
       "  sudo iptables -I INPUT -s 10.88.1.0/24,10.88.2.0/24 -p udp --sport 8201 --dport "
       "32768:60999 -j ACCEPT\n"
       "  sudo netfilter-persistent save\n"},
      {"ufw",
       "  sudo ufw allow proto udp from 10.88.1.0/24 port 8201 to any port 32768:60999\n"
       "  sudo ufw allow proto udp from 10.88.2.0/24 port 8201 to any port 32768:60999\n"},
      {"firewalld",
       "  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" source "
       "address=\"10.88.1.0/24\" source-port port=\"8201\" protocol=\"udp\" accept'\n"
       "  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" source "
       "address=\"10.88.2.0/24\" source-port port=\"8201\" protocol=\"udp\" accept'\n"
       "  sudo firewall-cmd --reload\n"},
  };
  for (const char* release : kReleases) {
    const std::string rows = std::string(release) + "/rows";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(release) + " " + c.tool);
      const std::string tool = c.tool;
      if (!std::filesystem::exists(fixture(rows, tool + "-default.nft.json"))) continue;
      clearBin();
      installRuleset(rows, tool + "-default");
      const FirewallFindings found = findings();
      EXPECT_EQ(found.verdict, FirewallVerdict::kDropped);
      const std::string text = renderFirewall(found);
      EXPECT_TRUE(has(text, "Tường lửa của máy này chặn phản hồi dò tìm.\nTường lửa do " + tool +
                                " quản lý. Để cho phản hồi dò tìm vào từ các mạng 10.88.1.0/24, "
                                "10.88.2.0/24:\n" + c.advice));
      EXPECT_TRUE(has(text, range_note));
      EXPECT_TRUE(lacks(text, "Dạng hẹp hơn"));
      EXPECT_TRUE(lacks(text, "mở chuỗi"));
      // Advice for one tool only.
      for (const char* other : {"sudo nft", "sudo iptables", "sudo ufw", "sudo firewall-cmd"}) {
        if (c.advice.find(other) == std::string::npos) {
          EXPECT_TRUE(lacks(text, other));
        }
      }
    }
  }
}

// The nftables service's rule goes into the file that declares the chain
// that drops the replies, after that chain's own line: an included file's
// chain, or a chain on another hook than input.
TEST_F(FirewallTest, TheNftablesAdviceNamesTheChainsFileAndLine) {
  const std::string conf = setup_.nftables_conf;
  const std::string included = dir_ / "nftables.d/filter.nft";
  const struct {
    const char* row;
    std::string conf;
    std::string file;
    std::string advice;  // for the networks that it names
  } cases[] = {
      {"nftables-default", "flush ruleset\ninclude \"" + (dir_ / "nftables.d") + "/*.nft\"\n",
       "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"
       "\t}\n}\n",
       "10.88.1.0/24, 10.88.2.0/24:\n  thêm vào chuỗi inet filter input trong " + included +
       ", ngay sau dòng \"type filter hook "
       "input ...\", dòng: ip saddr { 10.88.1.0/24, 10.88.2.0/24 } udp sport 8201 udp dport "
       "32768-60999 accept\n  sudo nft -f " + conf + "\n"},
      {"nft-raw-prerouting-drop",
       "flush ruleset\ntable ip early {\n\tchain prerouting {\n\t\ttype filter hook prerouting priority "
       "raw; policy accept;\n\t}\n}\n",
       "", "10.88.1.0/24:\n  thêm vào chuỗi ip early prerouting trong " + conf + ", ngay sau dòng "
       "\"type filter hook prerouting ...\", dòng: ip saddr 10.88.1.0/24 udp sport 8201 udp dport "
       "32768-60999 accept\n  sudo nft -f " + conf + "\n"},
  };
  ::mkdir((dir_ / "nftables.d").c_str(), 0755);
  for (const char* release : kReleases) {
    const std::string rows = std::string(release) + "/rows";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(release) + " " + c.row);
      if (!std::filesystem::exists(fixture(rows, std::string(c.row) + ".nft.json"))) continue;
      clearBin();
      installRuleset(rows, c.row);
      writeFile(conf, c.conf);
      writeFile(included, c.file);
      EXPECT_TRUE(has(report(), "Tường lửa do nftables quản lý. Để cho phản hồi dò tìm vào từ các mạng " +
                                    c.advice));
    }
  }
}

// Where the tool's rule would change nothing, the report says so and opens
// the chain that drops the replies; where it is needed but not enough, it
// names the other chain as well. Tried on a copy of the rules, so each
// advice is one that the walk says lets the replies in.
TEST_F(FirewallTest, AdvisesOnlyWhatTakesEffect) {
  const struct {
    const char* name;
    std::vector<std::string> says;
    std::vector<std::string> lacks;
  } cases[] = {
      {"ipt-accept-ban-server",
       {"Tường lửa do iptables quản lý, nhưng quy tắc của iptables sẽ không có tác dụng: phản hồi "
        "bị chặn ở chuỗi inet banlist input, ngoài phần iptables quản lý hoặc trước chuỗi của "
        "nó.\nĐể mở chuỗi inet banlist input cho phản hồi dò tìm từ 10.88.1.0/24:\n  sudo nft "
        "insert rule inet banlist input ip saddr 10.88.1.0/24 udp sport 8201 udp dport "
        "32768-60999 accept\n"},
       {"sudo iptables", "netfilter-persistent"}},
      {"ipt-then-nft-drop",
       {"Tường lửa do iptables quản lý. Để cho phản hồi dò tìm vào từ các mạng 10.88.1.0/24, "
        "10.88.2.0/24:\n  sudo iptables -I INPUT ",
        "Ngoài ra, để mở chuỗi inet b input cho phản hồi dò tìm từ 10.88.1.0/24, 10.88.2.0/24:\n"
        "  sudo nft insert rule inet b input ip saddr { 10.88.1.0/24, 10.88.2.0/24 } udp sport "
        "8201 udp dport 32768-60999 accept\n"},
       {}},
      {"ipt-beside-ban-server",
       {"  sudo iptables -I INPUT -s 10.88.1.0/24,10.88.2.0/24 ",
        "Ngoài ra, để mở chuỗi inet banlist input cho phản hồi dò tìm từ 10.88.1.0/24, "
        "10.88.2.0/24:\n"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearBin();
    installRuleset(std::string(kReleases[0]) + "/rows", c.name);
    const std::string text = report();
    for (const std::string& part : c.says) EXPECT_TRUE(has(text, part));
    for (const std::string& part : c.lacks) EXPECT_TRUE(lacks(text, part));
  }
}

// netfilter-persistent saves every live rule: advised only when the saved
// file holds all that runs; else the rule's line goes into the file.
TEST_F(FirewallTest, MakesNothingPermanentThatTheSavedFileLacks) {
  const std::string rows = std::string(kReleases[0]) + "/rows";
  installRuleset(rows, "ipt-reject-before-accept");
  std::filesystem::copy_file(fixture(rows, "ipt-reject-before-accept.iptables-save"),
                             setup_.iptables_rules);
  std::string text = report();
  EXPECT_TRUE(has(text, "  sudo iptables -I INPUT -s 10.88.1.0/24,10.88.2.0/24 -p udp --sport 8201 "
                        "--dport 32768:60999 -j ACCEPT\n  sudo netfilter-persistent save\n"));

  // The file holds the policy alone: the REJECT rule is not saved.
  std::filesystem::copy_file(fixture(rows, "iptables-default.iptables-save"), setup_.iptables_rules,
                             std::filesystem::copy_options::overwrite_existing);
  text = report();
  EXPECT_TRUE(has(text, "  thêm vào " + setup_.iptables_rules + ", trong phần *filter, ngay sau "
                        "các dòng khai báo chuỗi (\":INPUT ...\"), dòng: -A INPUT -s "
                        "10.88.1.0/24,10.88.2.0/24 -p udp --sport 8201 --dport 32768:60999 -j "
                        "ACCEPT\n  sudo iptables -I INPUT -s 10.88.1.0/24,10.88.2.0/24 -p udp "
                        "--sport 8201 --dport 32768:60999 -j ACCEPT\n"));
  EXPECT_TRUE(lacks(text, "sudo netfilter-persistent save"));
}

// Knowing the answering server's address, the doctor judges its replies
// alone and also gives the narrower form.
TEST_F(FirewallTest, NarrowerFormForAnAnsweringServer) {
  installRuleset(std::string(kReleases[0]) + "/rows", "ufw-default");
  const std::string text = report({kServer, "192.168.9.9"});
  EXPECT_TRUE(has(text, "Từ mạng 10.88.1.0/24 (máy chủ 10.88.1.2): phản hồi bị chặn.\n"));
  EXPECT_TRUE(has(text, "Từ mạng 10.88.2.0/24: phản hồi bị chặn (không có máy chủ đã biết trong "
                        "mạng này: không tính vào kết luận).\n"));
  EXPECT_TRUE(has(text, "Ghi địa chỉ của chính máy chủ thay cho mạng thì hẹp hơn, nhưng dò tìm "
                        "sẽ hỏng khi địa chỉ máy chủ đổi.\n"
                        "Dạng hẹp hơn, chỉ cho máy chủ đã biết (10.88.1.2):\n"
                        "  sudo ufw allow proto udp from 10.88.1.2 port 8201 to any port "
                        "32768:60999\n"));
  EXPECT_TRUE(lacks(text, "192.168.9.9"));
}

// Without root the rules cannot be read: the section says so, gives the
// command that runs the doctor as root, and never says that no rule is
// needed. ufw's configuration still tells whether it starts.
TEST_F(FirewallTest, WithoutRootItSaysWhatToRun) {
  testing::installFakeProgram(dir_ / "bin/ufw", "ERROR: You need to be root to run this script\n", 1);
  testing::installFakeProgram(dir_ / "bin/nft",
                              "netlink: Error: cache initialization failed: Operation not permitted\n", 1);
  testing::installFakeProgram(dir_ / "bin/iptables-nft-save",
                              "iptables-nft-save v1.8.9 (nf_tables): Could not fetch rule set "
                              "generation id: Permission denied (you must be root)\n", 1);
  writeFile(setup_.ufw_conf, "# comment\nENABLED=yes\nLOGLEVEL=low\n");
  setup_.as_root = false;
  FirewallFindings found = findings();
  EXPECT_EQ(found.verdict, FirewallVerdict::kNotRead);
  std::string text = renderFirewall(found);
  EXPECT_TRUE(has(text, "ufw: không đọc được trạng thái (cần quyền root: sudo ufw status); được bật "
                        "khi khởi động (ENABLED=yes trong "));
  EXPECT_TRUE(has(text, "nftables: không đọc được quy tắc (cần quyền root: sudo nft -j list ruleset)\n"));
  EXPECT_TRUE(has(text, "Không đọc được quy tắc tường lửa của máy này, nên chưa xét được tường lửa "
                        "có chặn phản hồi dò tìm hay không.\nCần quyền root để đọc quy tắc. Để xét "
                        "phần này, chạy: sudo vorn-viewer-doctor\n"));
  EXPECT_TRUE(lacks(text, "Không cần thêm quy tắc"));
  EXPECT_TRUE(lacks(text, "sudo ufw allow"));

  // As root, a listing that fails is no matter of rights.
  setup_.as_root = true;
  text = report();
  EXPECT_TRUE(has(text, "Không đọc được quy tắc tường lửa của máy này"));
  EXPECT_TRUE(lacks(text, "sudo vorn-viewer-doctor"));
}

TEST_F(FirewallTest, NothingInstalledOrUfwOff) {
  std::string text = report();
  EXPECT_TRUE(has(text, "ufw: chưa cài\n"));
  EXPECT_TRUE(has(text, "firewalld: không chạy hoặc chưa cài\n"));
  EXPECT_TRUE(has(text, "nftables: chưa cài (nft)\n"));
  EXPECT_TRUE(lacks(text, "Không cần thêm quy tắc"));

  // ufw installed but off, firewalld installed but not running, and no
  // rules at all.
  replay("ufw", {{"status", fixture(kReleases[0], "ufw-off.ufw-status")}});
  testing::installFakeProgram(dir_ / "bin/firewall-cmd", "not running\n", 252);
  testing::installFakeProgram(dir_ / "bin/nft", "{\"nftables\": []}\n", 0);
  const FirewallFindings found = findings();
  EXPECT_EQ(found.verdict, FirewallVerdict::kGetsIn);
  text = renderFirewall(found);
  EXPECT_TRUE(has(text, "ufw: đang tắt\n"));
  EXPECT_TRUE(has(text, "firewalld: không chạy\n"));
  EXPECT_TRUE(has(text, "Không cần thêm quy tắc nào trên máy này.\n"));
  EXPECT_TRUE(lacks(text, "sudo"));
}

// A tool that hangs is ended after the limit and named; the report goes on.
TEST_F(FirewallTest, AHangingToolIsEndedAndTheReportGoesOn) {
  // Long enough for a fake that answers to start on a loaded machine.
  commands_.limit = std::chrono::milliseconds(1500);
  writeScript(dir_ / "bin/ufw", "exec /bin/sleep 30");
  writeScript(dir_ / "bin/nft", "exec /bin/sleep 30");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = report();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(has(text, "ufw: ufw status: không trả lời sau 1,5 giây, đã dừng"));
  EXPECT_TRUE(has(text, "nftables: nft -j list ruleset: không trả lời sau 1,5 giây, đã dừng\n"));
  EXPECT_TRUE(has(text, "Không đọc được quy tắc tường lửa của máy này"));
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
