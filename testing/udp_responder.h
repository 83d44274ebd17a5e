// A stand-in for the discovery side of a VORN server, for tests in the test
// network (testing/netns.h).
#ifndef TESTING_UDP_RESPONDER_H_
#define TESTING_UDP_RESPONDER_H_

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/netns.h"
#include "viewer/fd.h"

namespace vorn::testing {

// The socket address of a dotted-decimal IPv4 `address` and `port`, for tests
// that send or bind by hand; an address that does not parse stays 0.0.0.0.
sockaddr_in ipv4(const char* address, std::uint16_t port);

// Listens on 0.0.0.0:`port`, records every datagram that arrives and answers
// each with `replies`: one datagram per text, in order, sent back to the
// request's source address and port from a socket of its own bound to
// `reply_from` and an ephemeral port (never the port the request went to),
// `gap` apart (two announcers, the second `gap` after the first). Serves on
// a thread of its own until destroyed.
class UdpResponder {
 public:
  struct Request {
    std::string payload;
    std::string source;       // dotted decimal
    std::uint16_t source_port = 0;
    std::string destination;  // the address that the request was sent to
  };

  explicit UdpResponder(std::vector<std::string> replies, std::string reply_from = kServerAddress,
                        std::uint16_t port = 8201,
                        std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  // Empty while it serves; otherwise why it could not start.
  const std::string& error() const { return error_; }

  // The port that the replies come from.
  std::uint16_t replyPort() const { return reply_port_; }

  // The requests so far, once `count` have arrived or `timeout` has passed.
  std::vector<Request> waitForRequests(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void serve();

  const std::vector<std::string> replies_;
  const std::chrono::milliseconds gap_;
  std::string error_;
  std::uint16_t reply_port_ = 0;
  UniqueFd listener_;
  UniqueFd sender_;
  UniqueFd stop_;  // an eventfd; written once to end serve()
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace vorn::testing

#endif  // TESTING_UDP_RESPONDER_H_
