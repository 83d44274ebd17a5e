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
#include "tools/doctor/iptables_save.h"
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
       {"    bởi quy tắc \"meta l4proto udp reject\" (chuỗi inet filter input)\n"}},
      {"ct-invalid-drop", FirewallVerdict::kGetsIn, {"Không cần thêm quy tắc nào trên máy này.\n"}},
      {"ban-others", FirewallVerdict::kGetsIn, {"Không cần thêm quy tắc nào trên máy này.\n"}},
      {"ban-server", FirewallVerdict::kDropped,
       {"    bởi quy tắc \"ip saddr @addr-set-sshd reject with icmp port-unreachable\" (chuỗi "
        "inet banlist input), với địa chỉ nguồn 10.88.1.2\n"}},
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
      {"many-marks", FirewallVerdict::kCannotTell,
       {"    chưa quyết định được: quá nhiều nhánh để xét\n",
        "    chưa quyết định được quy tắc \"meta mark 1 jump seen\" (chuỗi inet filter input): "
        "meta mark\n"}},
      {"rpfilter", FirewallVerdict::kGetsIn, {"Không cần thêm quy tắc nào trên máy này.\n"}},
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
      // The proof's rows of iptables and ufw hold iptables-nft-save beside nft -j.
      if ((tool == "iptables" || tool == "ufw") &&
          !std::filesystem::exists(fixture(rows, tool + "-default.nft.json"))) {
        continue;
      }
      clearBin();
      std::filesystem::remove(setup_.nftables_conf);
      if (tool == "nftables") {
        replay("nft", {{"-j list ruleset", fixture(release, "nftables-before.nft.json")}});
        writeFile(conf, "flush ruleset\ntable inet filter {\n}\n");
      } else if (tool == "firewalld") {
        replay("firewall-cmd", {{"--state", fixture(release, "firewalld-before.state")},
                                {"--get-default-zone", fixture(release, "firewalld-before.default-zone")}});
        replay("nft", {{"-j list ruleset", fixture(release, "firewalld-before.nft.json")}});
      } else {
        installRuleset(rows, tool + "-default");
        if (tool == "ufw") replay("ufw", {{"status", fixture(release, "ufw-before.ufw-status")}});
      }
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
      {"iptables-accept-and-ban-server",
       {"Tường lửa do iptables quản lý, nhưng quy tắc của iptables sẽ không có tác dụng: phản hồi "
        "bị chặn ở chuỗi inet banlist input, ngoài phần iptables quản lý hoặc trước chuỗi của "
        "nó.\nĐể mở chuỗi inet banlist input cho phản hồi dò tìm từ 10.88.1.0/24:\n  sudo nft "
        "insert rule inet banlist input ip saddr 10.88.1.0/24 udp sport 8201 udp dport "
        "32768-60999 accept\n"},
       {"sudo iptables", "netfilter-persistent"}},
      {"iptables-then-nft-drop",
       {"Tường lửa do iptables quản lý. Để cho phản hồi dò tìm vào từ các mạng 10.88.1.0/24, "
        "10.88.2.0/24:\n  sudo iptables -I INPUT ",
        "Ngoài ra, để mở chuỗi inet b input cho phản hồi dò tìm từ 10.88.1.0/24, 10.88.2.0/24:\n"
        "  sudo nft insert rule inet b input ip saddr { 10.88.1.0/24, 10.88.2.0/24 } udp sport "
        "8201 udp dport 32768-60999 accept\n"},
       {}},
      {"iptables-and-ban-server",
       {"  sudo iptables -I INPUT -s 10.88.1.0/24,10.88.2.0/24 ",
        "Ngoài ra, để mở chuỗi inet banlist input cho phản hồi dò tìm từ 10.88.1.0/24, "
        "10.88.2.0/24:\n"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearBin();
    installRuleset("rulesets", c.name);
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

// Knowing the server's address, the doctor judges its replies alone and
// also gives the narrower form.
TEST_F(FirewallTest, NarrowerFormForAKnownServer) {
  installRuleset(std::string(kReleases[0]) + "/rows", "ufw-default");
  replay("ufw", {{"status", fixture(kReleases[0], "ufw-before.ufw-status")}});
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

// iptables-save's lines, as the real iptables-nft-save wrote them: its
// quoting undone, each option with its module and negation.
TEST(IptablesSaveTest, ReadsTheSavedLines) {
  const std::string saved =
      "*filter\n"
      ":INPUT DROP [0:0]\n"
      ":discovery - [0:0]\n"
      "-A INPUT -m comment --comment \"say \\\"hi\\\" \\\\ there\" -j ACCEPT\n"
      "-A INPUT ! -s 10.0.0.0/8 -p udp -m multiport --sports 8201,9000:9100 -j LOG "
      "--log-prefix \"[a b] \"\n"
      "-A discovery -s 10.88.1.0/24 -p udp -m udp --sport 8201 -j ACCEPT\n"
      "COMMIT\n";
  const std::optional<IptablesSave> read = readIptablesSave(saved);
  ASSERT_TRUE(read.has_value());
  const IptablesTable* filter = read->find("filter");
  ASSERT_NE(filter, nullptr);
  const IptablesChain* input = filter->find("INPUT");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->policy, "DROP");
  ASSERT_EQ(input->rules.size(), 2u);
  ASSERT_EQ(input->rules[0].options.size(), 1u);
  EXPECT_EQ(input->rules[0].options[0].values, std::vector<std::string>{"say \"hi\" \\ there"});
  const IptablesRule& logged = input->rules[1];
  EXPECT_EQ(logged.target, "LOG");
  ASSERT_GE(logged.options.size(), 4u);
  EXPECT_TRUE(logged.options[0].negated);
  EXPECT_EQ(logged.options[0].name, "-s");
  EXPECT_EQ(logged.options[2].module, "multiport");
  EXPECT_EQ(logged.options[3].values, std::vector<std::string>{"[a b] "});
  EXPECT_EQ(filter->find("discovery")->rules.size(), 1u);

  // A line of another form is no saved rule set.
  for (const char* broken : {"-A INPUT -j ACCEPT\n", "*filter\n-A MISSING -j ACCEPT\n",
                             "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -s\n"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(readIptablesSave(broken).has_value());
  }

  // The live rules hold more than a file that lacks a rule or a chain.
  const std::optional<IptablesSave> same = readIptablesSave(saved);
  EXPECT_FALSE(holdsMore(*read, *same));
  const std::optional<IptablesSave> less =
      readIptablesSave("*filter\n:INPUT DROP [0:0]\n-A INPUT -m comment --comment \"say \\\"hi\\\" "
                       "\\\\ there\" -j ACCEPT\nCOMMIT\n");
  ASSERT_TRUE(less.has_value());
  EXPECT_TRUE(holdsMore(*read, *less));
  EXPECT_FALSE(holdsMore(*less, *read));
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
