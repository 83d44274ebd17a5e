// The doctor's parts that need no network: masking, interface names, browser
// confinement and the firewall checks, the tools replaced by fakes on PATH.
#include "tools/doctor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorn::doctor {
namespace {

using testing::installFakeProgram;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

::testing::AssertionResult has(const std::string& text, std::string_view part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" is not in:\n" << text;
}

::testing::AssertionResult lacks(const std::string& text, std::string_view part) {
  if (text.find(part) == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" is in:\n" << text;
}

TEST(MaskPasswordTest, HidesOnlyPasswords) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://an:secret@host:8200", "http://an:***@host:8200"},
      {"https://an:p%40ss:w@host/dash", "https://an:***@host/dash"},
      {"http://an@host:8200", "http://an@host:8200"},
      {"http://host:8200", "http://host:8200"},
      {"http://host:8200/a@b:c", "http://host:8200/a@b:c"},
      {"http://an:s@x@host", "http://an:***@host"},
      {"http://:pw@host", "http://:***@host"},
      {R"({"server": "http://an:secret@10.0.0.5:8200", "x": "https://b:c@d"})",
       R"({"server": "http://an:***@10.0.0.5:8200", "x": "https://b:***@d"})"},
      {"no url here: a:b@c", "no url here: a:b@c"},
      {"http://", "http://"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(maskPassword(text), masked);
  }
}

TEST(VirtualInterfaceNoteTest, MarksBridgesAndTunnelsByName) {
  for (const char* name :
       {"docker0", "br-1a2b3c", "veth12ab", "virbr0", "tun0", "wg0", "tailscale0"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(virtualInterfaceNote(name), "");
  }
  for (const char* name : {"eth0", "enp3s0", "wlan0", "lo", "vorn0", "bridge0"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(virtualInterfaceNote(name), "");
  }
}

TEST(ConfinementTest, TellsSnapAndFlatpakBrowsers) {
  const TempDir dir;
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "flatpak").c_str(), 0755), 0);
  writeScript(dir / "snap", "exit 0");
  writeScript(dir / "plain", "exec /usr/lib/chromium/chromium \"$@\"");
  writeScript(dir / "transitional", "exec /snap/bin/chromium \"$@\"");
  writeScript(dir / "exported", "exec flatpak run --branch=stable org.chromium.Chromium \"$@\"");
  writeScript(dir / "flatpak/chromium", "exit 0");
  ASSERT_EQ(::symlink((dir / "snap").c_str(), (dir / "bin/via-snap").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "bin/via-plain").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "flatpak/chromium").c_str(), (dir / "bin/via-flatpak").c_str()), 0);
  writeFile(dir / "binary", std::string("\x7f" "ELF", 4) + "flatpak run /snap/bin/", 0755);

  const std::pair<std::string, Confinement> cases[] = {
      {dir / "plain", Confinement::kNone},
      {dir / "bin/via-plain", Confinement::kNone},
      {dir / "binary", Confinement::kNone},
      {dir / "bin/via-snap", Confinement::kSnap},
      {dir / "transitional", Confinement::kSnap},
      {dir / "exported", Confinement::kFlatpak},
      {dir / "bin/via-flatpak", Confinement::kFlatpak},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(confinementOf(path), want);
  }
}

// The firewall checks with fake tools: each fake prints a fixed output and
// exits with a fixed status, whatever its arguments.
class FirewallTest : public ::testing::Test {
 protected:
  FirewallTest() : path_("PATH", dir_ / "bin") {
    ::mkdir((dir_ / "bin").c_str(), 0755);
    setup_.tool_folders = {};
    setup_.ufw_conf = dir_ / "ufw.conf";
    setup_.firewalld_pid = dir_ / "firewalld.pid";
  }

  void tool(const std::string& name, std::string_view output, int status = 0) {
    installFakeProgram(dir_ / ("bin/" + name), output, status);
  }

  TempDir dir_;
  ScopedEnv path_;
  FirewallSetup setup_;
};

constexpr char kUfwRule[] = "sudo ufw allow proto udp from any port 8201";
constexpr char kFirewalldRule[] = "sudo firewall-cmd --permanent --add-source-port=8201/udp";
constexpr char kIptablesRule[] = "sudo iptables -I INPUT -p udp --sport 8201 -j ACCEPT";

TEST_F(FirewallTest, NothingInstalled) {
  const std::string report = firewallSection(setup_);
  EXPECT_TRUE(has(report, "ufw: chưa cài\n"));
  EXPECT_TRUE(has(report, "firewalld: không chạy hoặc chưa cài\n"));
  EXPECT_TRUE(has(report, "nftables: chưa cài (nft)\n"));
  EXPECT_TRUE(has(report, "iptables: chưa cài\n"));
  EXPECT_TRUE(has(report, "Không thấy tường lửa nào đang lọc gói đến"));
  EXPECT_TRUE(lacks(report, "sudo"));
}

TEST_F(FirewallTest, UfwActiveOrEnabled) {
  tool("ufw", "Status: active\n\nTo  Action  From\n");
  std::string report = firewallSection(setup_);
  EXPECT_TRUE(has(report, "ufw: đang bật\n"));
  EXPECT_TRUE(has(report, "  " + std::string(kUfwRule) + "\n"));

  tool("ufw", "Status: inactive\n");
  report = firewallSection(setup_);
  EXPECT_TRUE(has(report, "ufw: đang tắt\n"));
  EXPECT_TRUE(lacks(report, kUfwRule));

  // Not root: ufw refuses, and its configuration tells.
  tool("ufw", "", 1);
  writeFile(setup_.ufw_conf, "# comment\nENABLED=yes\nLOGLEVEL=low\n");
  report = firewallSection(setup_);
  EXPECT_TRUE(has(report, "cần quyền root: sudo ufw status"));
  EXPECT_TRUE(has(report, "ENABLED=yes"));
  EXPECT_TRUE(has(report, kUfwRule));

  writeFile(setup_.ufw_conf, "ENABLED=no\n");
  EXPECT_TRUE(lacks(firewallSection(setup_), kUfwRule));
}

TEST_F(FirewallTest, Firewalld) {
  tool("firewall-cmd", "running\n");
  EXPECT_TRUE(has(firewallSection(setup_), kFirewalldRule));
  tool("firewall-cmd", "not running\n", 252);
  EXPECT_TRUE(lacks(firewallSection(setup_), kFirewalldRule));

  // Without its command, a live process named by the pid file.
  ASSERT_EQ(::unlink((dir_ / "bin/firewall-cmd").c_str()), 0);
  writeFile(setup_.firewalld_pid, std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(has(firewallSection(setup_), kFirewalldRule));
}

TEST_F(FirewallTest, NftablesNamesEveryInputChain) {
  tool("nft", R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
	}
	chain output {
		type filter hook output priority filter; policy accept;
	}
}
table ip nat {
	chain prerouting {
		type nat hook prerouting priority dstnat; policy accept;
	}
}
table ip firewalld {
	chain filter_INPUT {
		type filter hook input priority filter + 10; policy accept;
	}
}
table ip6 filter6 {
	chain input {
		type filter hook input priority filter; policy drop;
	}
}
)");
  const std::string report = firewallSection(setup_);
  EXPECT_TRUE(has(report, "  sudo nft insert rule inet filter input udp sport 8201 accept\n"));
  EXPECT_TRUE(has(report, "  sudo nft insert rule ip firewalld filter_INPUT udp sport 8201 accept\n"));
  EXPECT_TRUE(lacks(report, "ip nat prerouting"));
  EXPECT_TRUE(lacks(report, "filter6"));
}

TEST_F(FirewallTest, NftablesWithoutRulesOrWithoutRoot) {
  tool("nft", "");
  EXPECT_TRUE(has(firewallSection(setup_), "nftables: không có quy tắc nào\n"));
  tool("nft", "table ip nat {\n\tchain postrouting {\n\t\ttype nat hook postrouting priority 100;\n"
              "\t}\n}\n");
  EXPECT_TRUE(has(firewallSection(setup_), "không chuỗi nào lọc gói đến"));
  tool("nft", "", 1);
  const std::string report = firewallSection(setup_);
  EXPECT_TRUE(has(report, "cần quyền root: sudo nft list ruleset"));
  EXPECT_TRUE(lacks(report, "sudo nft insert"));
}

TEST_F(FirewallTest, Iptables) {
  const std::pair<const char*, bool> cases[] = {
      {"-P INPUT ACCEPT\n", false},
      {"-P INPUT DROP\n", true},
      {"-P INPUT ACCEPT\n-A INPUT -i lo -j ACCEPT\n", true},
  };
  for (const auto& [listing, filters] : cases) {
    SCOPED_TRACE(listing);
    tool("iptables", listing);
    const std::string report = firewallSection(setup_);
    EXPECT_EQ(report.find(kIptablesRule) != std::string::npos, filters) << report;
  }
  tool("iptables", "", 4);
  EXPECT_TRUE(has(firewallSection(setup_), "cần quyền root: sudo iptables -S INPUT"));
}

}  // namespace
}  // namespace vorn::doctor
