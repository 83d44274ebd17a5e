/*
 * Answers each datagram that reaches one UDP port with a fixed list of replies from a second
 * socket, and records the requests for the test. The constructor opens the sockets and an eventfd
 * and starts the serving thread last, so a failure leaves a text in error_ and no thread. That
 * thread alone reads the listener; the recorded requests are shared under the mutex, with a
 * condition variable to wake waiters. The destructor signals the eventfd, which the thread polls
 * beside the listener, and joins.
 */
#include "testing/udp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::testing {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Returns an empty descriptor and fills `error` on failure; on success `error` is left alone. Port
// 0 lets the kernel choose one.
UniqueFd boundSocket(const std::string& address, std::uint16_t port, std::string* error) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = systemError("socket");
    return fd;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return UniqueFd();
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    *error = systemError("bind " + address + ":" + std::to_string(port));
    return UniqueFd();
  }
  return fd;
}

}  // namespace

sockaddr_in ipv4(const char* address, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &at.sin_addr);
  return at;
}

UdpResponder::UdpResponder(std::vector<std::string> replies, std::string reply_from,
                           std::uint16_t port, std::chrono::milliseconds gap)
    : replies_(std::move(replies)), gap_(gap) {
  // The wildcard address is needed for broadcasts: a socket bound to one unicast address does not
  // receive them.
  listener_ = boundSocket("0.0.0.0", port, &error_);
  if (!listener_) return;
  const int on = 1;
  // The destination address of each request, so that a test can tell the
  // limited broadcast from a directed one.
  if (::setsockopt(listener_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    error_ = systemError("setsockopt IP_PKTINFO");
    return;
  }
  // A separate socket gives replies their own source address and an ephemeral port, which
  // getsockname then reads back.
  sender_ = boundSocket(reply_from, 0, &error_);
  if (!sender_) return;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(sender_.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    error_ = systemError("getsockname");
    return;
  }
  reply_port_ = ntohs(bound.sin_port);
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!stop_) {
    error_ = systemError("eventfd");
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

UdpResponder::~UdpResponder() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Nothing reads the eventfd, so it stays readable and stops whichever of the two polls in
  // serve() comes next.
  while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

std::vector<UdpResponder::Request> UdpResponder::waitForRequests(
    std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns at once if enough requests are already there. After a timeout the copy may hold fewer
  // than `count`, and it can also hold more.
  arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

void UdpResponder::serve() {
  char payload[2048];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  for (;;) {
    pollfd entries[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                         {.fd = stop_.get(), .events = POLLIN, .revents = 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping is checked first, so datagrams still queued then are neither answered nor recorded.
    if (entries[1].revents != 0) return;
    if (entries[0].revents == 0) continue;

    sockaddr_in source{};
    iovec data{.iov_base = payload, .iov_len = sizeof payload};
    // Rebuilt for each datagram, because recvmsg overwrites the name and control lengths.
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Linux can report a datagram as readable and then drop it for a bad checksum. A blocking call
    // would wait there and miss the stop signal.
    const ssize_t got = ::recvmsg(listener_.get(), &message, MSG_DONTWAIT);
    if (got < 0) continue;

    Request request;
    request.payload.assign(payload, static_cast<std::size_t>(got));
    request.source = dotted(source.sin_addr);
    request.source_port = ntohs(source.sin_port);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        request.destination = dotted(info.ipi_addr);
      }
    }
    for (const std::string& reply : replies_) {
      // The pause comes between replies, not before the first: three replies with a gap of 50 ms
      // leave at about 0, 50 and 100 ms. Polling the eventfd serves as a sleep that the destructor
      // can cut short.
      if (&reply != &replies_.front() && gap_.count() > 0) {
        pollfd stop = {.fd = stop_.get(), .events = POLLIN, .revents = 0};
        if (::poll(&stop, 1, static_cast<int>(gap_.count())) > 0) return;
      }
      ::sendto(sender_.get(), reply.data(), reply.size(), 0,
               reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    {
      // Recorded after the replies were sent, so a test that sees a request knows that its replies
      // are already out.
      const std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
  }
}

}  // namespace vorn::testing
