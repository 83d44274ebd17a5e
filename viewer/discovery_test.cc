// The destination list, computed from made-up interfaces. Everything that
// sends a datagram is in discovery_netns_test.cc.
#include "viewer/discovery.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// Flags of an interface that yields a broadcast address. The cases vary them: without IFF_UP or
// IFF_BROADCAST, or with IFF_LOOPBACK, the interface gives nothing, while a missing IFF_RUNNING
// makes no difference.
constexpr unsigned kUsable = IFF_UP | IFF_BROADCAST | IFF_RUNNING;

// Lets the cases be written as address/prefix. `prefix` must be 0 to 32: a larger one would index
// a fifth byte of the four-byte mask.
NetworkInterface::Address v4(Bytes address, int prefix) {
  Bytes mask(4, 0);
  for (int bit = 0; bit < prefix; ++bit) {
    // Bits are set from the top of each byte down. For prefix 12, bits 0 to 7 make the first byte
    // 255 and bits 8 to 11 add 0x80, 0x40, 0x20 and 0x10 to the second: 255.240.0.0.
    mask[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  }
  return {std::move(address), std::move(mask)};
}

NetworkInterface::Address v6(Bytes address, int prefix) {
  Bytes mask(16, 0);
  for (int bit = 0; bit < prefix; ++bit) {
    mask[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  }
  return {std::move(address), std::move(mask)};
}

// Puts the IPv4 address in bytes 12 to 15, after ten zero bytes and two of 0xff.
Bytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

TEST(BroadcastAddrsTest, ComputesDirectedBroadcastPerQualifyingAddress) {
  const Bytes fe80 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
  // Ends like a mapped address, 0xff 0xff and four IPv4 bytes, but starts with non-zero bytes, so
  // a check of the marker alone would accept it.
  const Bytes doc6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 5, 9};
  // Has zeros where a mapped address has 0xff 0xff.
  const Bytes compat = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 5, 9};
  struct Case {
    const char* name;
    std::vector<NetworkInterface> interfaces;
    Strings expected;
  };
  const Case cases[] = {
      {"no interfaces", {}, {"255.255.255.255"}},
      {"only loopback",
       {{"lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, {v4({127, 0, 0, 1}, 8), v6(Bytes(16, 0), 128)}}},
       {"255.255.255.255"}},
      {"/24", {{"eth0", kUsable, {v4({192, 168, 1, 20}, 24)}}}, {"255.255.255.255", "192.168.1.255"}},
      {"/8", {{"eth0", kUsable, {v4({10, 1, 2, 3}, 8)}}}, {"255.255.255.255", "10.255.255.255"}},
      {"/32 gives the address itself",
       {{"eth0", kUsable, {v4({10, 9, 8, 7}, 32)}}},
       {"255.255.255.255", "10.9.8.7"}},
      {"/31", {{"eth0", kUsable, {v4({10, 0, 0, 0}, 31)}}}, {"255.255.255.255", "10.0.0.1"}},
      {"/0", {{"eth0", kUsable, {v4({10, 0, 0, 1}, 0)}}}, {"255.255.255.255", "255.255.255.255"}},
      {"not a prefix mask: byte by byte",
       {{"eth0", kUsable, {{{10, 20, 30, 40}, {255, 0, 255, 0}}}}},
       {"255.255.255.255", "10.255.30.255"}},
      {"two addresses of one network are both sent to",
       {{"eth0", kUsable, {v4({192, 168, 1, 20}, 24), v4({192, 168, 1, 21}, 24)}}},
       {"255.255.255.255", "192.168.1.255", "192.168.1.255"}},
      {"IPv4-mapped IPv6 takes the last four mask bytes",
       {{"eth0", kUsable, {v6(mapped(192, 168, 5, 9), 120)}}},
       {"255.255.255.255", "192.168.5.255"}},
      {"4-byte address with a 16-byte mask",
       {{"eth0", kUsable, {{{172, 16, 3, 4}, v6(Bytes(16, 0), 112).mask}}}},
       {"255.255.255.255", "172.16.255.255"}},
      {"IPv6 only", {{"eth0", kUsable, {v6(fe80, 64)}}}, {"255.255.255.255"}},
      {"other IPv6 forms with IPv4 bytes are not IPv4",
       {{"eth0", kUsable, {v6(doc6, 120), v6(compat, 120)}}},
       {"255.255.255.255"}},
      {"masks of other lengths are skipped",
       {{"eth0", kUsable,
         {{{10, 0, 0, 1}, {255, 255, 255}}, {{10, 0, 0, 1}, {}}, {{10, 0, 0, 1}, Bytes(8, 255)}}}},
       {"255.255.255.255"}},
      {"addresses of other lengths are skipped",
       {{"eth0", kUsable, {{{10, 0, 0}, {255, 255, 255, 0}}, {Bytes(6, 1), {255, 255, 255, 0}}}}},
       {"255.255.255.255"}},
      {"down", {{"eth0", IFF_BROADCAST | IFF_RUNNING, {v4({192, 168, 1, 20}, 24)}}}, {"255.255.255.255"}},
      {"no broadcast flag",
       {{"tun0", IFF_UP | IFF_RUNNING | IFF_POINTOPOINT, {v4({10, 8, 0, 2}, 24)}}},
       {"255.255.255.255"}},
      {"loopback that can broadcast",
       {{"lo", kUsable | IFF_LOOPBACK, {v4({127, 0, 0, 1}, 8)}}},
       {"255.255.255.255"}},
      {"not running still counts",
       {{"eth0", IFF_UP | IFF_BROADCAST, {v4({192, 168, 1, 20}, 24)}}},
       {"255.255.255.255", "192.168.1.255"}},
      {"interfaces, then addresses, in the order given",
       {{"lo", IFF_UP | IFF_LOOPBACK, {v4({127, 0, 0, 1}, 8)}},
        {"eth0", kUsable, {v4({192, 168, 1, 20}, 24), v6(fe80, 64), v4({10, 1, 2, 3}, 8)}},
        {"eth1", IFF_BROADCAST, {v4({172, 16, 0, 1}, 16)}},
        {"eth2", kUsable, {v6(mapped(192, 168, 5, 9), 120), v4({1, 2, 3, 4}, 30)}}},
       {"255.255.255.255", "192.168.1.255", "10.255.255.255", "192.168.5.255", "1.2.3.7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(broadcastAddrsOf(c.interfaces), c.expected);
  }
}

TEST(DiscoveryNetworksTest, NameTheirInterfaceAndPrefix) {
  const std::vector<NetworkInterface> interfaces = {
      {"lo", IFF_UP | IFF_LOOPBACK, {v4({127, 0, 0, 1}, 8)}},
      {"eth0", kUsable, {v4({192, 168, 1, 20}, 24), v6(mapped(10, 9, 8, 7), 128)}},
      {"eth1", kUsable, {v4({172, 16, 200, 1}, 12), {{10, 20, 30, 40}, {255, 0, 255, 0}}}},
  };
  const std::vector<DiscoveryNetwork> networks = discoveryNetworksOf(interfaces);
  const std::pair<const char*, const char*> expected[] = {
      {"eth0", "192.168.1.0/24"},
      {"eth0", "10.9.8.7/32"},
      {"eth1", "172.16.0.0/12"},
      // Not a prefix mask: the bits that it has, byte by byte.
      {"eth1", "10.0.30.0/16"},
  };
  // Stops the test on a wrong count, because the loop runs to networks.size() and would read past
  // `expected` if the result were longer.
  ASSERT_EQ(networks.size(), std::size(expected));
  for (std::size_t i = 0; i < networks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(networks[i].interface, expected[i].first);
    EXPECT_EQ(networks[i].prefix(), expected[i].second);
  }
}

}  // namespace
}  // namespace vorn
