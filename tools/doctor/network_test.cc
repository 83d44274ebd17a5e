// The network section's parts that need no network of their own.
#include "tools/doctor/network.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <optional>

#include "testing/scoped_env.h"
#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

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

// The section says what the probe does for each scheme, by the probe's own
// choice: only no_proxy set means no proxy at all.
TEST(ProxySectionTest, SaysWhatTheProbeDoes) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> set;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"nothing set", {},
       {"(không đặt biến proxy nào)",
        "một địa chỉ http://: đi thẳng tới máy chủ, không qua proxy (HTTP_PROXY, http_proxy đều "
        "trống).\n"}},
      {"only no_proxy", {{"no_proxy", "10.0.0.0/8"}},
       {"  no_proxy=\"10.0.0.0/8\"\n",
        "một địa chỉ http://: đi thẳng tới máy chủ, không qua proxy (HTTP_PROXY, http_proxy đều "
        "trống); no_proxy chỉ có tác dụng khi có proxy, ở đây nó không thay đổi gì.\n",
        "một địa chỉ https://: đi thẳng tới máy chủ"}},
      {"http proxy with a password and exceptions",
       {{"http_proxy", "http://u:pw@proxy:3128"}, {"NO_PROXY", "10.0.0.5"}, {"no_proxy", "x"}},
       {"một địa chỉ http://: qua proxy \"http://u:***@proxy:3128\" (từ http_proxy), trừ các máy "
        "khớp NO_PROXY, tới đó thì đi thẳng.\n",
        "một địa chỉ https://: đi thẳng tới máy chủ"}},
      {"ALL_PROXY is not read", {{"ALL_PROXY", "http://proxy:3128"}},
       {"một địa chỉ http://: đi thẳng", "ALL_PROXY/all_proxy không được trình khởi chạy đọc."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<testing::ScopedEnv>> env(8);
    std::size_t i = 0;
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      std::optional<std::string> value;
      for (const auto& [set_name, set_value] : c.set) {
        if (std::string_view(set_name) == name) value = set_value;
      }
      env[i++].emplace(name, value);
    }
    const std::string text = proxySection();
    for (const std::string& part : c.says) EXPECT_TRUE(has(text, part));
    EXPECT_TRUE(lacks(text, "pw@"));
  }
}

}  // namespace
}  // namespace vorn::doctor
