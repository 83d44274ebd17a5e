// Discovery over real sockets, in the private test network (testing/netns.h):
// a UdpResponder plays the server's side, and the probe is a recording fake,
// so no HTTP server is needed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "testing/netns.h"
#include "testing/udp_responder.h"
#include "viewer/discovery.h"

namespace vorn {
namespace {

using std::chrono_literals::operator""ms;
using Clock = std::chrono::steady_clock;
using testing::kBroadcastAddress;
using testing::kHostAddress;
using testing::kServerAddress;
using testing::UdpResponder;
using Strings = std::vector<std::string>;

// Takes an int, so the case with the largest 64-bit port spells its address out instead.
std::string serverAt(int port) { return "http://" + std::string(kServerAddress) + ":" + std::to_string(port); }

// Records every address that it is asked about; passes those that
// `passes` accepts (all of them by default).
struct FakeProbe {
  std::function<bool(std::string_view)> passes = [](std::string_view) { return true; };
  // Holds refused addresses as well as passed ones, in the order of the calls.
  Strings probed;

  // The returned function keeps a pointer to this object, so the probe has to outlive it and stay
  // where it is. `passes` is looked up at each call, so a test may replace it at any time before
  // discovery runs.
  std::function<bool(std::string_view)> function() {
    return [this](std::string_view address) {
      probed.emplace_back(address);
      return passes(address);
    };
  }
};

// The count includes ".", ".." and the descriptor that opendir itself holds, so it is too high by
// a fixed amount. Only the comparison of two counts means anything.
std::size_t openDescriptors() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

class DiscoveryTest : public testing::NetnsTest {};

TEST_F(DiscoveryTest, BroadcastAddrsListsTheTestNetwork) {
  // The comparison covers order and number, so an extra entry, for loopback say, would fail it.
  EXPECT_EQ(broadcastAddrs(), (Strings{"255.255.255.255", kBroadcastAddress}));
}

TEST_F(DiscoveryTest, SendsTheExactRequestOncePerDestinationEvenWithoutWaiting) {
  // A second address of the same network makes its broadcast address a
  // destination twice.
  ASSERT_EQ(testing::runIp({"addr", "add", "10.77.0.3/24", "dev", testing::kTestInterface}), "");
  // Taken from the function that discovery itself uses, so the requests can be compared with it
  // index by index.
  const Strings destinations = broadcastAddrs();
  ASSERT_EQ(destinations, (Strings{"255.255.255.255", kBroadcastAddress, kBroadcastAddress}));

  // Zero puts the deadline at the moment of the last send, and -1000 ms a second before it; the
  // requests have to go out in both cases.
  for (const auto wait : {0ms, -1000ms}) {
    SCOPED_TRACE(wait.count());
    // Answered at once, but a deadline that has passed takes nothing.
    UdpResponder responder({R"({"vorn":true,"port":8200})"});
    ASSERT_EQ(responder.error(), "");
    FakeProbe probe;

    EXPECT_EQ(discoverWith(wait, probe.function()), "");

    // Asks for one request more than expected, four against three, so that a surplus one has time
    // to show up; the next check then demands exactly three.
    const auto requests = responder.waitForRequests(destinations.size() + 1, 500ms);
    // Fatal on a mismatch, because the loop below indexes `destinations` by the position of each
    // request and reads requests[0].
    ASSERT_EQ(requests.size(), destinations.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      // The explicit length pins the payload to 13 bytes, so a terminating null sent along would
      // fail.
      EXPECT_EQ(requests[i].payload, std::string("VORN_DISCOVER", 13));
      EXPECT_EQ(requests[i].destination, destinations[i]);
      EXPECT_EQ(requests[i].source, kHostAddress);
      EXPECT_EQ(requests[i].source_port, requests[0].source_port) << "one socket for all";
      EXPECT_NE(requests[i].source_port, 8201);
    }
    // The responder had a good reply to give, so an empty record shows that the passed deadline
    // kept it from being read.
    EXPECT_EQ(probe.probed, Strings{});
  }
}

TEST_F(DiscoveryTest, AcceptsAndIgnoresReplies) {
  // Each reply is followed by a good one announcing this port: an ignored
  // reply shows as a probe of the sentinel alone, and nothing waits for the
  // deadline.
  const std::string sentinel = R"({"vorn":true,"port":9999})";
  // This text is 25 bytes long. The padded case adds 512 - 25 = 487 spaces, which puts its
  // trailing junk at byte 513, the first one cut off.
  const std::string good = R"({"vorn":true,"port":8200})";
  struct Case {
    const char* name;
    Strings replies;
    std::string found;  // what discover finds, and the only address probed
  };
  // Cases above the blank line are accepted and expect their own port; those below it are ignored
  // and expect the sentinel's. The two large ports straddle the 64-bit limit: 9223372036854775807
  // fits, one more does not. In the case cut inside the object, 32 bytes come before the padding,
  // so the 512 bytes read end after 480 of its 600 x's, with no closing quote or brace.
  const Case cases[] = {
      {"plain", {good}, serverAt(8200)},
      {"keys in capitals", {R"({"VORN":true,"PORT":8200})"}, serverAt(8200)},
      {"keys in mixed case", {R"({"Vorn":true,"pOrT":8201})"}, serverAt(8201)},
      {"white space around", {" \t\r\n" + good + "\n "}, serverAt(8200)},
      {"other members skipped",
       {R"({"name":"x","vorn":true,"more":[1,{"a":null}],"port":8200,"z":1.5e3})"},
       serverAt(8200)},
      {"port above 65535 is still probed", {R"({"vorn":true,"port":70000})"}, serverAt(70000)},
      {"largest 64-bit port",
       {R"({"vorn":true,"port":9223372036854775807})"},
       "http://" + std::string(kServerAddress) + ":9223372036854775807"},
      {"cut to 512 bytes, which alone are a valid reply",
       {good + std::string(512 - good.size(), ' ') + "trailing junk past the buffer"},
       serverAt(8200)},

      {"port as a string", {R"({"vorn":true,"port":"8200"})"}, serverAt(9999)},
      {"port with a fraction", {R"({"vorn":true,"port":8200.0})"}, serverAt(9999)},
      {"port with an exponent", {R"({"vorn":true,"port":82e2})"}, serverAt(9999)},
      {"port beyond 64 bits", {R"({"vorn":true,"port":9223372036854775808})"}, serverAt(9999)},
      {"port missing", {R"({"vorn":true})"}, serverAt(9999)},
      {"vorn missing", {R"({"port":8200})"}, serverAt(9999)},
      {"empty object", {"{}"}, serverAt(9999)},
      {"vorn 1", {R"({"vorn":1,"port":8200})"}, serverAt(9999)},
      {"vorn as a string", {R"({"vorn":"true","port":8200})"}, serverAt(9999)},
      {"vorn false", {R"({"vorn":false,"port":8200})"}, serverAt(9999)},
      {"vorn null", {R"({"vorn":null,"port":8200})"}, serverAt(9999)},
      {"port null", {R"({"vorn":true,"port":null})"}, serverAt(9999)},
      {"port -1", {R"({"vorn":true,"port":-1})"}, serverAt(9999)},
      {"port 0", {R"({"vorn":true,"port":0})"}, serverAt(9999)},
      {"null", {"null"}, serverAt(9999)},
      {"an array", {"[" + good + "]"}, serverAt(9999)},
      {"empty datagram", {""}, serverAt(9999)},
      {"the request echoed", {"VORN_DISCOVER"}, serverAt(9999)},
      {"trailing text", {good + " x"}, serverAt(9999)},
      {"a second value", {good + "{}"}, serverAt(9999)},
      {"cut to 512 bytes, which end inside the object",
       {R"({"vorn":true,"port":8200,"pad":")" + std::string(600, 'x') + "\"}"},
       serverAt(9999)},
      {"nothing carries over between datagrams",
       {R"({"vorn":true})", R"({"port":8200})"},
       serverAt(9999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings replies = c.replies;
    // Goes last, so that the replies of the case are judged first. For the carry-over case that
    // means two halves, one with "vorn" and one with "port"; if decoded state survived between
    // them, 8200 would be found before the sentinel.
    replies.push_back(sentinel);
    UdpResponder responder(replies);
    ASSERT_EQ(responder.error(), "");
    FakeProbe probe;

    EXPECT_EQ(discoverWith(5000ms, probe.function()), c.found);
    // Exactly one probe is allowed. An ignored reply that was wrongly accepted would appear ahead
    // of the sentinel, and after an accepted one the sentinel must not be probed at all.
    EXPECT_EQ(probe.probed, Strings{c.found});
  }
}

// A machine on two networks: the request goes out on each, and of the
// servers that answer, the first whose probe passes is taken; a later one
// that would pass too is not even probed.
TEST_F(DiscoveryTest, BroadcastsOnEveryNetworkAndTakesTheFirstHealthyReply) {
  // A second network like the first: a bridge without ports, else a veth
  // whose peer stays down.
  if (testing::runIp({"link", "add", "vorn1", "type", "bridge"}) != "") {
    ASSERT_EQ(testing::runIp({"link", "add", "vorn1", "type", "veth", "peer", "name", "vorn1p"}), "");
  }
  ASSERT_EQ(testing::runIp({"addr", "add", "10.78.0.1/24", "dev", "vorn1"}), "");
  ASSERT_EQ(testing::runIp({"link", "set", "vorn1", "up"}), "");
  const Strings destinations = broadcastAddrs();
  ASSERT_EQ(destinations, (Strings{"255.255.255.255", kBroadcastAddress, "10.78.0.255"}));

  // One responder plays three servers, which differ only in the port they announce.
  UdpResponder responder({R"({"vorn":true,"port":1111})", R"({"vorn":true,"port":2222})",
                          R"({"vorn":true,"port":3333})"});
  ASSERT_EQ(responder.error(), "");
  FakeProbe probe;
  // Refuses the first server only, so 2222 and 3333 would both pass and the order of the replies
  // decides.
  probe.passes = [](std::string_view address) { return address != serverAt(1111); };

  EXPECT_EQ(discoverWith(5000ms, probe.function()), serverAt(2222));
  // The absence of 3333 shows that the search stopped at the first pass.
  EXPECT_EQ(probe.probed, (Strings{serverAt(1111), serverAt(2222)}));
  Strings reached;
  // Discovery may return before the responder has recorded every request, so this waits for all
  // three.
  for (const auto& request : responder.waitForRequests(destinations.size(), 2000ms)) {
    reached.push_back(request.destination);
  }
  EXPECT_EQ(reached, destinations);
}

TEST_F(DiscoveryTest, UsesTheSendersAddressAndTheAnnouncedPortNotTheSendersPort) {
  // The payload is the same in both rounds, so the host in the result can only come from the
  // datagram's source address.
  for (const char* from : {kServerAddress, kHostAddress}) {
    SCOPED_TRACE(from);
    UdpResponder responder({R"({"vorn":true,"port":8200})"}, from);
    ASSERT_EQ(responder.error(), "");
    // A precondition: if the responder happened to send from port 8200, the result could not tell
    // the announced port from the sender's.
    ASSERT_NE(responder.replyPort(), 8200);
    FakeProbe probe;

    EXPECT_EQ(discoverWith(5000ms, probe.function()), "http://" + std::string(from) + ":8200");
  }
}

TEST_F(DiscoveryTest, GoesOnAfterAFailedProbe) {
  UdpResponder responder({R"({"vorn":true,"port":1111})", R"({"vorn":true,"port":2222})"});
  ASSERT_EQ(responder.error(), "");
  FakeProbe probe;
  probe.passes = [](std::string_view address) { return address == serverAt(2222); };
  // Counted once the responder exists, so that its own descriptors are in both counts and only a
  // leak from discovery would make them differ.
  const std::size_t descriptors = openDescriptors();

  EXPECT_EQ(discoverWith(5000ms, probe.function()), serverAt(2222));
  EXPECT_EQ(probe.probed, (Strings{serverAt(1111), serverAt(2222)}));
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(DiscoveryTest, WithoutAGoodReplyReturnsNothingAfterTheWait) {
  const auto wait = 300ms;
  for (const bool answering : {false, true}) {
    SCOPED_TRACE(answering ? "only unacceptable replies" : "no reply");
    // Optional, so that the first round has nobody on the network to answer.
    std::optional<UdpResponder> responder;
    // One reply is well formed but says false, the other is not JSON, so both ways of being
    // refused have to leave the wait running.
    if (answering) responder.emplace(Strings{R"({"vorn":false,"port":8200})", "junk"});
    FakeProbe probe;
    const std::size_t descriptors = openDescriptors();

    const auto start = Clock::now();
    EXPECT_EQ(discoverWith(wait, probe.function()), "");
    const auto elapsed = Clock::now() - start;

    // The lower bound catches a discovery that gives up at a bad reply; the upper one leaves two
    // seconds of slack for a slow machine.
    EXPECT_GE(elapsed, wait);
    EXPECT_LT(elapsed, wait + 2000ms);
    EXPECT_EQ(probe.probed, Strings{});
    // Checks the path that returns nothing: the socket has to be closed there too.
    EXPECT_EQ(openDescriptors(), descriptors);
  }
}

TEST_F(DiscoveryTest, TakesNoQueuedReplyOnceAProbeHasOutlastedTheDeadline) {
  UdpResponder responder({R"({"vorn":true,"port":1111})", R"({"vorn":true,"port":2222})"});
  ASSERT_EQ(responder.error(), "");
  FakeProbe probe;
  // The second server would pass if asked. Its reply arrives during the 400 ms sleep, so only a
  // fresh look at the 100 ms deadline after the probe keeps it from being taken.
  probe.passes = [](std::string_view address) {
    if (address != serverAt(1111)) return true;
    std::this_thread::sleep_for(400ms);  // past the deadline below
    return false;
  };

  EXPECT_EQ(discoverWith(100ms, probe.function()), "");
  EXPECT_EQ(probe.probed, Strings{serverAt(1111)});
}

TEST_F(DiscoveryTest, ObserverSeesEverySendAndEveryDatagram) {
  using Verdict = DiscoveryDatagram::Verdict;
  // Without its route the limited broadcast cannot be sent; the directed one
  // still goes out.
  ASSERT_EQ(testing::runIp({"route", "del", "255.255.255.255/32", "dev", testing::kTestInterface}),
            "");
  struct Reply {
    std::string bytes;
    Verdict verdict;
    std::int64_t port;
  };
  // The third entry expects port 0 because its document did not decode, while the last one expects
  // -5: a port that decoded is reported even when it is refused.
  const Reply replies[] = {
      {R"({"vorn":true,"port":8200})", Verdict::kAccepted, 8200},
      {"junk", Verdict::kMalformed, 0},
      {R"({"vorn":true,"port":"8200"})", Verdict::kMalformed, 0},
      {R"({"vorn":false,"port":8200})", Verdict::kNotVorn, 8200},
      {R"({"port":8200})", Verdict::kNotVorn, 8200},
      {R"({"vorn":true,"port":0})", Verdict::kBadPort, 0},
      {R"({"vorn":true,"port":-5})", Verdict::kBadPort, -5},
  };
  Strings texts;
  for (const Reply& reply : replies) texts.push_back(reply.bytes);
  UdpResponder responder(texts);
  ASSERT_EQ(responder.error(), "");
  FakeProbe probe;
  // Refusing the one acceptable reply keeps discovery reading, so the six replies after it are
  // seen too.
  probe.passes = [](std::string_view) { return false; };

  std::vector<std::pair<std::string, std::string>> sent;
  // Owns copies of everything, since the bytes that the observer is handed are valid only during
  // its call.
  struct Seen {
    std::string sender;
    std::uint16_t sender_port;
    Clock::duration after;
    std::string bytes;
    Verdict verdict;
    std::int64_t port;
    std::string address;
    // How many probes had run when the datagram was reported; this is what shows the order of
    // report and probe.
    std::size_t probes_before;
  };
  std::vector<Seen> seen;
  DiscoveryObserver observer;
  observer.sent = [&](const std::string& destination, const std::string& error) {
    sent.emplace_back(destination, error);
  };
  std::vector<std::pair<Clock::time_point, Clock::time_point>> listening;
  observer.listening = [&](Clock::time_point last_send, Clock::time_point deadline) {
    EXPECT_EQ(sent.size(), 2u);  // after the last send
    EXPECT_TRUE(seen.empty());   // before the first read
    listening.emplace_back(last_send, deadline);
  };
  observer.received = [&](const DiscoveryDatagram& d) {
    seen.push_back({d.sender, d.sender_port, d.after, std::string(d.bytes), d.verdict, d.port,
                    d.address, probe.probed.size()});
  };

  const auto wait = 500ms;
  EXPECT_EQ(discoverWith(wait, probe.function(), observer), "");

  ASSERT_EQ(listening.size(), 1u);
  // Exact equality is right here: the deadline is computed from last_send, not from a second look
  // at the clock.
  EXPECT_EQ(listening[0].second - listening[0].first, wait);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "255.255.255.255");
  // The reason is the system's text for ENETUNREACH, put after the "sendto: " prefix by
  // sendRequest.
  EXPECT_EQ(sent[0].second, "sendto: Network is unreachable");
  EXPECT_EQ(sent[1], (std::pair<std::string, std::string>{kBroadcastAddress, ""}));

  // One request went out, so each reply is read once, in order.
  ASSERT_EQ(seen.size(), std::size(replies));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(replies[i].bytes);
    EXPECT_EQ(seen[i].sender, kServerAddress);
    EXPECT_EQ(seen[i].sender_port, responder.replyPort());
    EXPECT_GE(seen[i].after, Clock::duration::zero());
    EXPECT_LT(seen[i].after, wait);
    EXPECT_EQ(seen[i].bytes, replies[i].bytes);
    EXPECT_EQ(seen[i].verdict, replies[i].verdict);
    EXPECT_EQ(seen[i].port, replies[i].port);
    // Only the first reply was accepted, and refused ones carry no address.
    EXPECT_EQ(seen[i].address, i == 0 ? serverAt(8200) : "");
    // The accepted reply is seen before its probe.
    EXPECT_EQ(seen[i].probes_before, i == 0 ? 0u : 1u);
  }
  EXPECT_EQ(probe.probed, Strings{serverAt(8200)});
}

TEST_F(DiscoveryTest, ReturnsAsSoonAsAnAnnouncedServerPasses) {
  UdpResponder responder({R"({"vorn":true,"port":8200})"});
  ASSERT_EQ(responder.error(), "");
  FakeProbe probe;
  const std::size_t descriptors = openDescriptors();

  const auto wait = 2500ms;
  const auto start = Clock::now();
  EXPECT_EQ(discoverWith(wait, probe.function()), serverAt(8200));
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  // Half the wait, 1250 ms, is far more than a local exchange needs, yet too short for a discovery
  // that sat out its deadline.
  EXPECT_LT(elapsed, wait / 2);
  EXPECT_EQ(openDescriptors(), descriptors);
  // The time goes into the test report as a measurement; only the bound above can fail the test.
  RecordProperty("discover_microseconds", std::to_string(elapsed.count()));
  std::cout << "discover returned after " << elapsed.count() << " us\n";
}

}  // namespace
}  // namespace vorn
