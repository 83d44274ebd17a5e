// Discovery under a flood of junk, in the private test network
// (testing/netns.h): it must still return at its deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/netns.h"
#include "testing/udp_responder.h"
#include "viewer/discovery.h"
#include "viewer/fd.h"
#include "viewer/probe.h"

namespace vorn {
namespace {

using std::chrono_literals::operator""ms;
using Clock = std::chrono::steady_clock;

constexpr int kFloodSize = 10000;

// Datagrams that no reader should choke on. Every `kAnnounceEvery`th one of
// the flood is instead an acceptable reply that announces `announced_port`,
// so that the probe runs in the middle of it.
constexpr int kAnnounceEvery = 1000;

std::vector<std::string> junk() {
  std::vector<std::string> kinds = {
      "",
      "VORN_DISCOVER",
      R"({"vorn":true,"port":"8200"})",
      R"({"vorn":false,"port":8200})",
      R"({"vorn":true,"port":-5})",
      R"({"vorn":true,"port":8200)",
      R"({"vorn":true,"port":8200} trailing)",
      R"({"vorn":true,"port":99999999999999999999})",
      std::string(600, '['),
      R"({"vorn":true,"port":8200,"pad":")" + std::string(1000, 'x') + "\"}",
      "\xff\xfe\x00\x01{\"vorn\":true}",
  };
  std::mt19937 random(8201);
  std::uniform_int_distribution<int> length(0, 1400);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 20; ++i) {
    std::string bytes(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    kinds.push_back(std::move(bytes));
  }
  return kinds;
}

// Waits (up to 5 seconds) for the first discovery request on UDP port 8201,
// then sends kFloodSize datagrams from kServerAddress to the port that it
// came from, in bursts spread evenly over `spread`.
class Flood {
 public:
  Flood(std::chrono::milliseconds spread, int announced_port)
      : spread_(spread), announced_port_(announced_port) {
    const sockaddr_in listen_at = testing::ipv4("0.0.0.0", 8201);
    const sockaddr_in send_from = testing::ipv4(testing::kServerAddress, 0);
    listener_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sender_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!listener_ || !sender_ ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&listen_at), sizeof listen_at) ||
        ::bind(sender_.get(), reinterpret_cast<const sockaddr*>(&send_from), sizeof send_from)) {
      error_ = std::string("socket: ") + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    if (thread_.joinable()) thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  const std::string& error() const { return error_; }

  // Waits for the flood to end; returns how many datagrams went out and when
  // the last one did.
  int finish(Clock::time_point* last) {
    if (thread_.joinable()) thread_.join();
    *last = last_send_;
    return sent_;
  }

 private:
  void run() {
    pollfd entry{listener_.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return;
    char request[64];
    sockaddr_in to{};
    socklen_t size = sizeof to;
    if (::recvfrom(listener_.get(), request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to),
                   &size) < 0) {
      return;
    }
    const std::vector<std::string> kinds = junk();
    const std::string announcement =
        R"({"vorn":true,"port":)" + std::to_string(announced_port_) + "}";
    constexpr int kBursts = 100;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFloodSize; ++i) {
      if (i % (kFloodSize / kBursts) == 0) {
        std::this_thread::sleep_until(start + spread_ * (i / (kFloodSize / kBursts)) / kBursts);
      }
      const std::string& datagram = (i + 1) % kAnnounceEvery == 0
                                        ? announcement
                                        : kinds[static_cast<std::size_t>(i) % kinds.size()];
      // The reader's queue overflows now and then, and the kernel drops
      // what does not fit; the sender never hears of it.
      if (::sendto(sender_.get(), datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
        ++sent_;
        last_send_ = Clock::now();
      }
    }
  }

  const std::chrono::milliseconds spread_;
  const int announced_port_;
  std::string error_;
  UniqueFd listener_;
  UniqueFd sender_;
  int sent_ = 0;
  Clock::time_point last_send_;
  std::thread thread_;
};

class DiscoveryFloodTest : public testing::NetnsTest {};

TEST_F(DiscoveryFloodTest, TenThousandJunkDatagramsStillEndAtTheDeadline) {
  // Announced, but nothing listens there: each probe is refused at once.
  constexpr int kDeadPort = 9;
  const auto wait = 1000ms;
  // Still flooding when the deadline comes.
  Flood flood(wait * 2, kDeadPort);
  ASSERT_EQ(flood.error(), "");
  std::vector<std::string> probed;

  const Clock::time_point start = Clock::now();
  const std::string found = discoverWith(wait, [&probed](std::string_view address) {
    probed.emplace_back(address);
    return healthy(address);
  });
  const Clock::time_point returned = Clock::now();

  EXPECT_EQ(found, "");
  EXPECT_GE(returned - start, wait);
  EXPECT_LT(returned - start, wait + 500ms);
  Clock::time_point last_send;
  EXPECT_EQ(flood.finish(&last_send), kFloodSize);
  EXPECT_GT(last_send, returned) << "the flood ended before the deadline";
  // Replies were read and judged all through: the announcements among the
  // junk reached the probe.
  EXPECT_FALSE(probed.empty());
  for (const std::string& address : probed) {
    EXPECT_EQ(address, "http://" + std::string(testing::kServerAddress) + ":" +
                           std::to_string(kDeadPort));
  }
}

}  // namespace
}  // namespace vorn
