// The firewall section with fake tools on PATH: what it says of each tool,
// the narrow rules that it suggests, the rules that it finds in place, and a
// tool that hangs.
#include "tools/doctor/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

using testing::installFakeProgram;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

const std::vector<std::string> kTwoNetworks = {"10.77.0.0/24", "192.168.5.0/24"};

constexpr char kNftDropping[] = R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		iif "lo" accept
	}
}
)";

class FirewallTest : public ::testing::Test {
 protected:
  FirewallTest() : path_("PATH", dir_ / "bin") {
    ::mkdir((dir_ / "bin").c_str(), 0755);
    commands_.folders = {};
    setup_.ufw_conf = dir_ / "ufw.conf";
    setup_.firewalld_pid = dir_ / "firewalld.pid";
    setup_.port_range = dir_ / "ip_local_port_range";
    writeFile(setup_.port_range, "40000\t50000\n");
  }

  // A fake that prints `output` and exits with `status`, whatever its arguments.
  void tool(const std::string& name, std::string_view output, int status = 0) {
    const std::string path = dir_ / ("bin/" + name);
    // What an earlier fake of that name was told to print must not stay.
    ::unlink((path + ".stdout").c_str());
    ::unlink((path + ".status").c_str());
    installFakeProgram(path, output, status);
  }

  // A firewall-cmd that runs, with these rich rules and source ports.
  void firewalld(std::string_view rich_rules, std::string_view source_ports = "") {
    writeScript(dir_ / "bin/firewall-cmd",
                "case \"$1\" in\n"
                "  --state) echo running ;;\n"
                "  --list-rich-rules) printf '%s' '" + std::string(rich_rules) + "' ;;\n"
                "  --list-source-ports) printf '%s\\n' '" + std::string(source_ports) + "' ;;\n"
                "esac\n");
  }

  std::string report(const std::vector<std::string>& networks = kTwoNetworks) const {
    return firewallSection(commands_, setup_, networks);
  }

  TempDir dir_;
  ScopedEnv path_;
  Commands commands_;
  FirewallSetup setup_;
};

TEST_F(FirewallTest, NothingInstalled) {
  const std::string text = report();
  EXPECT_TRUE(has(text, "ufw: chưa cài\n"));
  EXPECT_TRUE(has(text, "firewalld: không chạy hoặc chưa cài\n"));
  EXPECT_TRUE(has(text, "nftables: chưa cài (nft)\n"));
  EXPECT_TRUE(has(text, "iptables: chưa cài (iptables)\n"));
  EXPECT_TRUE(has(text, "Không cần thêm quy tắc nào trên máy này.\n"));
  EXPECT_TRUE(lacks(text, "sudo"));
}

// Every rule lets in UDP from port 8201 only, from the two networks only,
// to the ephemeral range read from the file only (firewalld's rich rule
// cannot name a destination port besides its source port).
TEST_F(FirewallTest, NarrowRulesForTwoNetworks) {
  tool("ufw", "Status: active\n\nTo  Action  From\n--  ------  ----\n22/tcp  ALLOW  Anywhere\n");
  firewalld("");
  tool("nft", kNftDropping);
  tool("iptables", "-P INPUT DROP\n-A INPUT -i lo -j ACCEPT\n");
  const std::string text = report();
  EXPECT_TRUE(has(text, "tới một cổng tạm của trình khởi chạy: 40000-50000 (" +
                            setup_.port_range + ")"));
  EXPECT_TRUE(has(
      text,
      "Quy tắc cho phép chúng vào, chỉ từ các mạng dò tìm (10.77.0.0/24, 192.168.5.0/24) (chỉ "
      "cần cho công cụ đang quản lý tường lửa):\n"
      "  sudo ufw allow proto udp from 10.77.0.0/24 port 8201 to any port 40000:50000\n"
      "  sudo ufw allow proto udp from 192.168.5.0/24 port 8201 to any port 40000:50000\n"
      "  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" source "
      "address=\"10.77.0.0/24\" source-port port=\"8201\" protocol=\"udp\" accept'\n"
      "  sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" source "
      "address=\"192.168.5.0/24\" source-port port=\"8201\" protocol=\"udp\" accept'\n"
      "  sudo firewall-cmd --reload\n"
      "  sudo nft insert rule inet filter input ip saddr { 10.77.0.0/24, 192.168.5.0/24 } udp "
      "sport 8201 udp dport 40000-50000 accept\n"
      "  sudo iptables -I INPUT -s 10.77.0.0/24,192.168.5.0/24 -p udp --sport 8201 --dport "
      "40000:50000 -j ACCEPT\n"));
  EXPECT_TRUE(lacks(text, "from any"));

  // Without networks to broadcast on there is nothing to let in.
  const std::string none = report({});
  EXPECT_TRUE(has(none, "Không có mạng nào để dò tìm"));
  EXPECT_TRUE(lacks(none, "sudo"));
}

// A rule that already lets replies from one network in is named, and only
// the other network is suggested; one that names no source covers both but
// is called broader than needed.
TEST_F(FirewallTest, RulesInPlaceAreNamedInsteadOfSuggested) {
  tool("ufw", "Status: active\n\nTo  Action  From\n"
              "40000:50000/udp            ALLOW       10.77.0.0/24 8201/udp\n");
  firewalld("rule family=\"ipv4\" source address=\"192.168.5.0/24\" source-port port=\"8201\" "
            "protocol=\"udp\" accept\n");
  tool("nft", R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ip saddr 110.77.0.0/24 udp sport 8201 accept
		ip saddr 192.168.5.0/24 udp sport 8201 udp dport 40000-50000 accept
	}
}
)");
  tool("iptables", "-P INPUT DROP\n-A INPUT -p udp -m udp --sport 8201 -j ACCEPT\n");
  const std::string text = report();
  EXPECT_TRUE(has(text, "    đã có quy tắc cho phép phản hồi dò tìm: 40000:50000/udp"));
  EXPECT_TRUE(has(text, "  sudo ufw allow proto udp from 192.168.5.0/24 port 8201"));
  EXPECT_TRUE(lacks(text, "ufw allow proto udp from 10.77.0.0/24"));
  EXPECT_TRUE(has(text, "source address=\"10.77.0.0/24\" source-port"));
  EXPECT_TRUE(lacks(text, "--add-rich-rule='rule family=\"ipv4\" source address=\"192.168.5.0/24\""));
  // 110.77.0.0/24 is another network.
  EXPECT_TRUE(has(text, "  sudo nft insert rule inet filter input ip saddr 10.77.0.0/24 udp "
                        "sport 8201 udp dport 40000-50000 accept\n"));
  EXPECT_TRUE(has(text, "    đã có quy tắc cho phép phản hồi dò tìm: -A INPUT -p udp -m udp "
                        "--sport 8201 -j ACCEPT (từ mọi mạng: rộng hơn cần thiết)\n"));
  EXPECT_TRUE(lacks(text, "sudo iptables"));

  // nft lists adjacent prefixes merged into a range; a rule with a
  // destination address still names its source alone.
  const std::pair<const char*, bool> nft_sources[] = {
      {"ip saddr { 10.77.0.0-10.77.1.255, 192.168.0.0/16 }", true},
      {"ip saddr { 10.77.0.0/25, 192.168.5.0/24 }", false},
      {"ip daddr 10.77.0.0/24 ip saddr 192.168.5.0/24", false},
  };
  for (const auto& [sources, both] : nft_sources) {
    SCOPED_TRACE(sources);
    tool("nft", "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; "
                "policy drop;\n\t\t" + std::string(sources) + " udp sport 8201 accept\n\t}\n}\n");
    EXPECT_EQ(report().find("sudo nft insert rule inet filter input ip saddr 10.77.0.0/24 udp") ==
                  std::string::npos,
              both);
  }

  // A zone-wide source port in firewalld covers every network.
  firewalld("", "8201/udp");
  EXPECT_TRUE(lacks(report(), "sudo firewall-cmd"));
}

TEST_F(FirewallTest, UfwInactiveOrUnreadable) {
  tool("ufw", "Status: inactive\n");
  std::string text = report();
  EXPECT_TRUE(has(text, "ufw: đang tắt\n"));
  EXPECT_TRUE(lacks(text, "sudo ufw"));

  // Not root: ufw refuses, and its configuration tells.
  tool("ufw", "", 1);
  writeFile(setup_.ufw_conf, "# comment\nENABLED=yes\nLOGLEVEL=low\n");
  text = report();
  EXPECT_TRUE(has(text, "cần quyền root: sudo ufw status"));
  EXPECT_TRUE(has(text, "ENABLED=yes"));
  EXPECT_TRUE(has(text, "sudo ufw allow proto udp from 10.77.0.0/24"));

  writeFile(setup_.ufw_conf, "ENABLED=no\n");
  EXPECT_TRUE(lacks(report(), "sudo ufw allow"));
}

TEST_F(FirewallTest, FirewalldByCommandOrPidFile) {
  tool("firewall-cmd", "not running\n", 252);
  EXPECT_TRUE(has(report(), "firewalld: không chạy\n"));

  // Without its command, a live process named by the pid file.
  ASSERT_EQ(::unlink((dir_ / "bin/firewall-cmd").c_str()), 0);
  writeFile(setup_.firewalld_pid, std::to_string(::getpid()) + "\n");
  const std::string text = report();
  EXPECT_TRUE(has(text, "firewalld: đang chạy (tiến trình " + std::to_string(::getpid())));
  EXPECT_TRUE(has(text, "sudo firewall-cmd --permanent --add-rich-rule="));
}

TEST_F(FirewallTest, NftablesChainsThatFilterIncomingIpv4) {
  tool("nft", R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		tcp dport 22 drop
	}
	chain output {
		type filter hook output priority filter; policy drop;
	}
}
table ip nat {
	chain prerouting {
		type nat hook prerouting priority dstnat; policy accept;
	}
}
table ip open {
	chain in {
		type filter hook input priority filter + 10; policy accept;
		iif "lo" accept
	}
}
table ip6 filter6 {
	chain input {
		type filter hook input priority filter; policy drop;
	}
}
)");
  const std::string text = report();
  EXPECT_TRUE(has(text, "nftables: chuỗi inet filter input lọc gói đến (mặc định: accept)\n"));
  EXPECT_TRUE(has(text, "nftables: chuỗi ip open in không chặn gì (mặc định: accept)\n"));
  EXPECT_TRUE(has(text, "sudo nft insert rule inet filter input ip saddr"));
  EXPECT_TRUE(lacks(text, "sudo nft insert rule ip open"));
  EXPECT_TRUE(lacks(text, "nat"));
  EXPECT_TRUE(lacks(text, "filter6"));

  tool("nft", "");
  EXPECT_TRUE(has(report(), "nftables: không có quy tắc nào\n"));
  tool("nft", "", 1);
  EXPECT_TRUE(has(report(), "cần quyền root: sudo nft list ruleset"));
}

TEST_F(FirewallTest, IptablesFiltersWithAPolicyOrARuleThatIsNoAccept) {
  const std::pair<const char*, bool> cases[] = {
      {"-P INPUT ACCEPT\n", false},
      {"-P INPUT ACCEPT\n-A INPUT -i lo -j ACCEPT\n", false},
      {"-P INPUT DROP\n", true},
      {"-P INPUT ACCEPT\n-A INPUT -j ufw-before-input\n", true},
      {"-P INPUT ACCEPT\n-A INPUT -p tcp --dport 22 -j REJECT\n", true},
  };
  for (const auto& [listing, filters] : cases) {
    SCOPED_TRACE(listing);
    tool("iptables", listing);
    EXPECT_EQ(report().find("sudo iptables -I INPUT") != std::string::npos, filters) << report();
  }
  tool("iptables", "", 4);
  EXPECT_TRUE(has(report(), "cần quyền root: sudo iptables -S INPUT"));
}

// A tool that hangs is ended after the limit and named; the report goes on.
TEST_F(FirewallTest, AHangingToolIsEndedAndTheReportGoesOn) {
  // Long enough for a fake that answers to start on a loaded machine.
  commands_.limit = std::chrono::milliseconds(1500);
  writeScript(dir_ / "bin/ufw", "exec /bin/sleep 30");
  writeScript(dir_ / "bin/nft", "exec /bin/sleep 30");
  tool("iptables", "-P INPUT DROP\n");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = report();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(has(text, "ufw: ufw status: không trả lời sau 1,5 giây, đã dừng\n"));
  EXPECT_TRUE(has(text, "nftables: nft list ruleset: không trả lời sau 1,5 giây, đã dừng\n"));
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
