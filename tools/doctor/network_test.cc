// The network section's parts that need no network of their own.
#include "tools/doctor/network.h"

#include <gtest/gtest.h>
#include <net/if.h>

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

TEST(DiscoveryPrefixesTest, EachNetworkOnceInInterfaceOrder) {
  constexpr unsigned kUsable = IFF_UP | IFF_BROADCAST;
  const std::vector<NetworkInterface> interfaces = {
      {"lo", IFF_UP | IFF_LOOPBACK, {{{127, 0, 0, 1}, {255, 0, 0, 0}}}},
      {"eth0", kUsable, {{{192, 168, 1, 20}, {255, 255, 255, 0}}, {{192, 168, 1, 21}, {255, 255, 255, 0}}}},
      {"eth1", IFF_BROADCAST, {{{172, 16, 0, 1}, {255, 255, 0, 0}}}},
      {"eth2", kUsable, {{{10, 77, 3, 9}, {255, 255, 252, 0}}}},
  };
  EXPECT_EQ(discoveryPrefixes(interfaces),
            (std::vector<std::string>{"192.168.1.0/24", "10.77.0.0/22"}));
}

}  // namespace
}  // namespace vorn::doctor
