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
#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

// The networks of the proof's workstation, and its server's address.
const std::vector<std::string> kNetworks = {"10.88.1.0/24", "10.88.2.0/24"};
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

  // The fakes of `tool` in `state`, printing what the real one printed.
  void install(const std::string& release, const std::string& tool, const std::string& state) {
    const auto file = [&](const std::string& listing) {
      return fixture(release, tool + "-" + state + "." + listing);
    };
    if (tool == "nftables") replay("nft", {{"-j list ruleset", file("nft.json")}});
    if (tool == "iptables") replay("iptables", {{"-S", file("iptables-S")}});
    if (tool == "ufw") {
      replay("ufw", {{"status", file("ufw-status")}});
      replay("iptables", {{"-S", file("iptables-S")}});
    }
    if (tool == "firewalld") {
      replay("firewall-cmd", {{"--state", file("state")},
                              {"--get-default-zone", file("default-zone")},
                              {"--list-rich-rules", file("rich-rules")},
                              {"--list-source-ports", file("source-ports")}});
      replay("nft", {{"-j list ruleset", file("nft.json")}});
    }
  }

  void clearBin() {
    std::filesystem::remove_all(dir_ / "bin");
    ::mkdir((dir_ / "bin").c_str(), 0755);
  }

  std::string report(const std::vector<std::string>& servers = {}) const {
    return firewallSection(commands_, setup_, kNetworks, servers);
  }

  TempDir dir_;
  ScopedEnv path_;
  Commands commands_;
  FirewallSetup setup_;
};

// Each tool, with the policy that drops: the doctor names it as the one
// that manages the firewall and advises in its own lasting form, for it
// alone.
TEST_F(FirewallTest, AdvisesTheManagingToolInItsLastingForm) {
  const std::string range_note =
      "Quy tắc này cho vào mọi gói UDP từ cổng 8201 của bất kỳ máy nào trong 10.88.1.0/24, "
      "10.88.2.0/24 tới mọi cổng trong dải 32768-60999 của máy này";
  const struct {
    const char* tool;
    const char* name;
    std::string advice;
  } cases[] = {
      {"nftables", "nftables",
       "  thêm vào chuỗi inet filter input trong /etc/nftables.conf, ngay sau dòng \"type filter "
       "hook input ...\", dòng: ip saddr { 10.88.1.0/24, 10.88.2.0/24 } udp sport 8201 udp dport "
       "32768-60999 accept\n"
       "  sudo nft -f /etc/nftables.conf\n"},
      {"iptables", "iptables",
       "  sudo iptables -I INPUT -s 10.88.1.0/24,10.88.2.0/24 -p udp --sport 8201 --dport "
       "32768:60999 -j ACCEPT\n"
       "  sudo netfilter-persistent save\n"},
      {"ufw", "ufw",
       "  sudo ufw allow proto udp from 10.88.1.0/24 port 8201 to any port 32768:60999\n"
       "  sudo ufw allow proto udp from 10.88.2.0/24 port 8201 to any port 32768:60999\n"},
      {"firewalld", "firewalld",
       "  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" source "
       "address=\"10.88.1.0/24\" source-port port=\"8201\" protocol=\"udp\" accept'\n"
       "  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" source "
       "address=\"10.88.2.0/24\" source-port port=\"8201\" protocol=\"udp\" accept'\n"
       "  sudo firewall-cmd --reload\n"},
  };
  for (const char* release : kReleases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(release) + " " + c.tool);
      clearBin();
      install(release, c.tool, "before");
      const std::string text = report();
      EXPECT_TRUE(has(text, std::string("Tường lửa do ") + c.name + " quản lý. Để cho phản hồi dò "
                            "tìm vào từ các mạng 10.88.1.0/24, 10.88.2.0/24:\n" + c.advice));
      EXPECT_TRUE(has(text, range_note));
      EXPECT_TRUE(lacks(text, "Dạng hẹp hơn"));
      // Advice for one tool only.
      for (const char* other : {"sudo nft", "sudo iptables", "sudo ufw", "sudo firewall-cmd"}) {
        if (c.advice.find(other) == std::string::npos) {
          EXPECT_TRUE(lacks(text, other));
        }
      }
    }
  }
}

// After the advised rule, and with it in a chain that the input chain
// jumps to (nftables, iptables; firewalld keeps its rich rules in zone
// chains of its own), the rule is found and nothing more is advised.
TEST_F(FirewallTest, FindsTheRuleInPlaceFollowingJumps) {
  const struct {
    const char* tool;
    const char* state;
    std::string in_place;
  } cases[] = {
      {"nftables", "after",
       "ip saddr 10.88.1.0-10.88.2.255 udp sport 8201 udp dport 32768-60999 accept (chuỗi inet "
       "filter input)"},
      {"nftables", "jumped", "accept (chuỗi inet filter discovery)"},
      {"iptables", "after", "-A INPUT -s 10.88.1.0/24 -p udp -m udp --sport 8201"},
      {"iptables", "jumped", "-A discovery -s 10.88.1.0/24 -p udp -m udp --sport 8201"},
      {"ufw", "after", "32768:60999/udp            ALLOW       10.88.2.0/24 8201/udp"},
      {"firewalld", "after",
       "rule family=\"ipv4\" source address=\"10.88.2.0/24\" source-port port=\"8201\" "
       "protocol=\"udp\" accept"},
      {"firewalld", "after", "udp sport 8201 accept (chuỗi inet firewalld filter_IN_public_allow)"},
  };
  for (const char* release : kReleases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(release) + " " + c.tool + " " + c.state);
      clearBin();
      install(release, c.tool, c.state);
      const std::string text = report({kServer});
      EXPECT_TRUE(has(text, "    đã có quy tắc cho phép phản hồi dò tìm: "));
      EXPECT_TRUE(has(text, c.in_place));
      EXPECT_TRUE(has(text, "Không cần thêm quy tắc nào trên máy này.\n"));
      EXPECT_TRUE(lacks(text, "sudo"));
    }
  }
}

// Knowing the server's address, the doctor also gives the narrower form.
TEST_F(FirewallTest, NarrowerFormForAKnownServer) {
  clearBin();
  install(kReleases[0], "ufw", "before");
  const std::string text = report({kServer, "192.168.9.9"});
  EXPECT_TRUE(has(text, "Ghi địa chỉ của chính máy chủ thay cho mạng thì hẹp hơn, nhưng dò tìm "
                        "sẽ hỏng khi địa chỉ máy chủ đổi.\n"
                        "Dạng hẹp hơn, chỉ cho máy chủ đã biết (10.88.1.2):\n"
                        "  sudo ufw allow proto udp from 10.88.1.2 port 8201 to any port "
                        "32768:60999\n"));
  EXPECT_TRUE(lacks(text, "192.168.9.9"));
}

TEST_F(FirewallTest, NothingInstalledOrNothingFiltering) {
  std::string text = report();
  EXPECT_TRUE(has(text, "ufw: chưa cài\n"));
  EXPECT_TRUE(has(text, "firewalld: không chạy hoặc chưa cài\n"));
  EXPECT_TRUE(has(text, "nftables: chưa cài (nft)\n"));
  EXPECT_TRUE(has(text, "iptables: chưa cài (iptables)\n"));
  EXPECT_TRUE(has(text, "Không công cụ nào đang chặn gói đến"));
  EXPECT_TRUE(lacks(text, "sudo"));

  // ufw installed but off, firewalld installed but not running.
  replay("ufw", {{"status", fixture(kReleases[0], "ufw-off.ufw-status")}});
  testing::installFakeProgram(dir_ / "bin/firewall-cmd", "not running\n", 252);
  text = report();
  EXPECT_TRUE(has(text, "ufw: đang tắt\n"));
  EXPECT_TRUE(has(text, "firewalld: không chạy\n"));
  EXPECT_TRUE(lacks(text, "sudo"));
}

// Not root: ufw refuses to list, and its configuration tells whether it
// starts; firewalld without its command is told by its pid file.
TEST_F(FirewallTest, WithoutRootTheConfigurationTells) {
  testing::installFakeProgram(dir_ / "bin/ufw", "", 1);
  writeFile(setup_.ufw_conf, "# comment\nENABLED=yes\nLOGLEVEL=low\n");
  std::string text = report();
  EXPECT_TRUE(has(text, "cần quyền root: sudo ufw status"));
  EXPECT_TRUE(has(text, "ENABLED=yes"));
  EXPECT_TRUE(has(text, "  sudo ufw allow proto udp from 10.88.1.0/24"));
  writeFile(setup_.ufw_conf, "ENABLED=no\n");
  EXPECT_TRUE(lacks(report(), "sudo ufw allow"));

  clearBin();
  writeFile(setup_.firewalld_pid, std::to_string(::getpid()) + "\n");
  text = report();
  EXPECT_TRUE(has(text, "firewalld: đang chạy (tiến trình " + std::to_string(::getpid())));
  EXPECT_TRUE(has(text, "sudo firewall-cmd --permanent --add-rich-rule="));
}

// A tool that hangs is ended after the limit and named; the report goes on.
TEST_F(FirewallTest, AHangingToolIsEndedAndTheReportGoesOn) {
  // Long enough for a fake that answers to start on a loaded machine.
  commands_.limit = std::chrono::milliseconds(1500);
  writeScript(dir_ / "bin/ufw", "exec /bin/sleep 30");
  writeScript(dir_ / "bin/nft", "exec /bin/sleep 30");
  install(kReleases[0], "iptables", "before");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = report();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(has(text, "ufw: ufw status: không trả lời sau 1,5 giây, đã dừng"));
  EXPECT_TRUE(has(text, "nftables: nft -j list ruleset: không trả lời sau 1,5 giây, đã dừng\n"));
  EXPECT_TRUE(has(text, "sudo iptables -I INPUT"));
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
