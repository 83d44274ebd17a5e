#include "kiosk/network_watch.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "testing/netns.h"

namespace vorn::kiosk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using vorn::testing::runIp;

// Drains the watch once it is readable, waiting at most `wait`; what it saw,
// or nothing when it stayed quiet.
NetworkChanges drainWithin(NetworkWatch& watch, milliseconds wait) {
  pollfd entry{.fd = watch.fd(), .events = POLLIN, .revents = 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return {};
  // The kernel sends an address's messages one by one: take them all.
  NetworkChanges seen = watch.drain();
  while (::poll(&entry, 1, 50) > 0) {
    const NetworkChanges more = watch.drain();
    seen.changed |= more.changed;
    seen.overflowed |= more.overflowed;
    if (seen.error.empty()) seen.error = more.error;
  }
  return seen;
}

class NetworkWatchTest : public vorn::testing::NetnsTest {};

// A link brought up late, as on a board whose cable or DHCP lease comes
// after the kiosk: each step either is a change or is not.
TEST_F(NetworkWatchTest, SeesIpv4AddressesAndRoutesAppearAndNothingElse) {
  NetworkWatch watch;
  ASSERT_TRUE(watch.valid()) << watch.error();
  struct Step {
    const char* what;
    std::vector<std::string> ip;
    bool change;
  };
  const Step steps[] = {
      {"a veth pair, down",
       {"link", "add", "late0", "type", "veth", "peer", "name", "late1"},
       false},
      {"the link up, no IPv4 address", {"link", "set", "late0", "up"}, false},
      {"an IPv6 address", {"-6", "addr", "add", "fd00:79::1/64", "dev", "late0", "nodad"}, false},
      {"an IPv4 address", {"addr", "add", "10.79.0.1/24", "dev", "late0"}, true},
      {"an IPv4 route", {"route", "add", "10.80.0.0/16", "via", "10.79.0.2"}, true},
      {"the route removed", {"route", "del", "10.80.0.0/16"}, false},
      {"the address removed", {"addr", "del", "10.79.0.1/24", "dev", "late0"}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(runIp(step.ip), "");
    const NetworkChanges seen = drainWithin(watch, milliseconds(step.change ? 2000 : 300));
    EXPECT_EQ(seen.changed, step.change);
    EXPECT_FALSE(seen.overflowed);
    EXPECT_EQ(seen.error, "");
  }
}

// A storm that the socket cannot hold: the lost messages count as a change,
// even when every one of them was a removal.
TEST_F(NetworkWatchTest, CountsAnOverflowAsAChange) {
  NetworkWatch watch;
  ASSERT_TRUE(watch.valid()) << watch.error();
  ASSERT_EQ(runIp({"link", "add", "storm0", "type", "veth", "peer", "name", "storm1"}), "");
  for (int i = 1; i <= 40; ++i) {
    ASSERT_EQ(runIp({"addr", "add", "10.81.0." + std::to_string(i) + "/32", "dev", "storm0"}), "");
  }
  EXPECT_TRUE(drainWithin(watch, milliseconds(2000)).changed);
  const int smallest = 1;  // the kernel raises it to its minimum
  ASSERT_EQ(::setsockopt(watch.fd(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
  for (int i = 1; i <= 40; ++i) {
    ASSERT_EQ(runIp({"addr", "del", "10.81.0." + std::to_string(i) + "/32", "dev", "storm0"}), "");
  }
  const NetworkChanges seen = watch.drain();
  EXPECT_TRUE(seen.overflowed);
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(seen.error, "");
}

// Another process may send to the watch's socket: only the kernel is heard.
TEST_F(NetworkWatchTest, IgnoresWhatAnotherSocketSends) {
  NetworkWatch watch;
  ASSERT_TRUE(watch.valid()) << watch.error();
  sockaddr_nl own{};
  socklen_t length = sizeof own;
  ASSERT_EQ(::getsockname(watch.fd(), reinterpret_cast<sockaddr*>(&own), &length), 0);

  const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  ASSERT_GE(sender, 0);
  struct {
    nlmsghdr header;
    ifaddrmsg address;
  } forged{};
  forged.header.nlmsg_len = sizeof forged;
  forged.header.nlmsg_type = RTM_NEWADDR;
  forged.address.ifa_family = AF_INET;
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = own.nl_pid;
  const ssize_t sent = ::sendto(sender, &forged, sizeof forged, 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(sender);
  ASSERT_EQ(sent, static_cast<ssize_t>(sizeof forged)) << std::strerror(errno);

  const NetworkChanges seen = drainWithin(watch, milliseconds(1000));
  EXPECT_FALSE(seen.changed);
  EXPECT_EQ(seen.error, "");
}

TEST(ImmediateTriesTest, GivesOneTryPerFiveSecondsAndKeepsTheLastChange) {
  using Clock = ImmediateTries::Clock;
  const Clock::time_point start{};
  struct Change {
    milliseconds at;
    milliseconds try_at;
  };
  // A link that flaps: the first change is tried at once, those within 5 s
  // of a try wait for the end of the 5 s, and all that come before that try
  // share it.
  const Change changes[] = {
      {milliseconds(0), milliseconds(0)},         {milliseconds(100), milliseconds(5000)},
      {milliseconds(4000), milliseconds(5000)},   {milliseconds(5000), milliseconds(5000)},
      {milliseconds(5001), milliseconds(10000)},  {milliseconds(9999), milliseconds(10000)},
      {milliseconds(12000), milliseconds(15000)}, {milliseconds(30000), milliseconds(30000)},
      {milliseconds(34999), milliseconds(35000)},
  };
  ImmediateTries tries;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.at.count());
    EXPECT_EQ(tries.onChange(start + change.at), start + change.try_at);
  }
}

}  // namespace
}  // namespace vorn::kiosk
