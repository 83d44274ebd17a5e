// The test network itself: what the tests that run in it rely on.
#include "testing/netns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "testing/udp_responder.h"
#include "viewer/fd.h"

namespace vorn::testing {
namespace {

using std::chrono_literals::operator""ms;

class TestNetworkTest : public NetnsTest {};

// One unbound socket sends both broadcasts, so their order can be checked, and both replies queue
// on it until read. The port 8201 has to match the responder's default one.
TEST_F(TestNetworkTest, BroadcastsReachAWildcardSocketAndRepliesComeBack) {
  UdpResponder responder({"pong"});
  ASSERT_EQ(responder.error(), "");

  UniqueFd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client);
  const int on = 1;
  // Linux refuses a send to a broadcast address with EACCES unless this option is set.
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
  for (const char* destination : {"255.255.255.255", kBroadcastAddress}) {
    const sockaddr_in to = ipv4(destination, 8201);
    ASSERT_EQ(::sendto(client.get(), "ping", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              4)
        << destination << ": " << std::strerror(errno);
  }

  // A timeout also returns, with whatever has arrived, so the size is asserted before anything is
  // indexed.
  const auto requests = responder.waitForRequests(2, 5000ms);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].destination, "255.255.255.255");
  EXPECT_EQ(requests[1].destination, kBroadcastAddress);
  for (const auto& request : requests) {
    EXPECT_EQ(request.payload, "ping");
    // The client never chose an address: the kernel takes the one on the outgoing interface.
    EXPECT_EQ(request.source, kHostAddress);
  }

  for (int i = 0; i < 2; ++i) {
    // A lost reply fails here after 5 seconds, where recvfrom alone would block forever.
    pollfd entry{.fd = client.get(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1) << "reply " << i;
    char buffer[16];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = ::recvfrom(client.get(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, kServerAddress);
    // Replies leave from the responder's second socket, not from 8201. The client can receive them
    // because it is not connected to a peer.
    EXPECT_EQ(ntohs(from.sin_port), responder.replyPort());
  }
}

TEST_F(TestNetworkTest, HasNoRouteOut) {
  // Connecting a UDP socket only looks the route up; nothing is sent.
  UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(probe);
  const sockaddr_in outside = ipv4("192.0.2.1", 9);
  EXPECT_NE(::connect(probe.get(), reinterpret_cast<const sockaddr*>(&outside), sizeof outside), 0);
  EXPECT_EQ(errno, ENETUNREACH);
}

TEST_F(TestNetworkTest, RunIpChangesTheTestNetwork) {
  // The added address needs no cleanup, as the next test gets a new namespace.
  EXPECT_EQ(runIp({"addr", "add", "10.77.0.3/24", "dev", kTestInterface}), "");
  EXPECT_NE(runIp({"addr", "add", "10.77.0.3/24", "dev", "no-such-interface"}), "");
}

}  // namespace
}  // namespace vorn::testing
