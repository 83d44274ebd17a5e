// A private network for tests that send datagrams or reach non-loopback
// addresses, so that nothing of theirs ever leaves the machine.
//
// A test that derives its fixture from NetnsTest runs in a network namespace
// of its own, made afresh for it in SetUp(), with this network:
//
//   lo      up; also holds kServerAddress/32, the address that stand-in
//           servers bind to and answer from
//   vorn0   a bridge without ports (a veth whose peer stays down where
//           bridges are missing), up, kHostAddress/24, so its directed
//           broadcast address is kBroadcastAddress
//   routes  the interface's own network, and 255.255.255.255/32 on vorn0 so
//           that the limited broadcast goes out; there is no default route
//
// A broadcast to either address on UDP port P reaches every socket of the
// namespace bound to 0.0.0.0:P, from kHostAddress. Threads and child
// processes started by the test share the namespace; the test must have
// joined its threads by the time it ends, because a namespace can only be
// entered by a process with a single thread.
#ifndef TESTING_NETNS_H_
#define TESTING_NETNS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::testing {

inline constexpr char kTestInterface[] = "vorn0";
inline constexpr char kHostAddress[] = "10.77.0.1";
inline constexpr char kBroadcastAddress[] = "10.77.0.255";
inline constexpr char kServerAddress[] = "10.77.0.2";

// Moves the process into a new network namespace (as root: unshare
// CLONE_NEWNET; otherwise, or where that is refused: a new user namespace
// too, mapping the caller to root in it) and builds the network above in it.
// Each call makes a fresh one. Refuses when the process has more than one
// thread, since the others would stay behind. Returns the empty text on
// success, else why not; no `ip` command is run unless the process is known
// to have left the namespace it was in.
std::string enterTestNetwork();

// Runs the `ip` command with `args` (without the program name) in the test
// network and waits for it. Returns the empty text when it exits with 0, else
// its command line and what it wrote. Refuses to run unless the last
// enterTestNetwork() succeeded.
std::string runIp(const std::vector<std::string>& args);

// Base for tests that need the test network: enters a fresh one before each
// test, or skips the test, with the reason, where none can be made.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace vorn::testing

#endif  // TESTING_NETNS_H_
