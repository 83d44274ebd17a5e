#include "kiosk/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace vorn::kiosk {
namespace {

// Whether one netlink message announces an IPv4 address or route.
bool isNewIpv4(const nlmsghdr& header) {
  if (header.nlmsg_type == RTM_NEWADDR && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
    return static_cast<const ifaddrmsg*>(NLMSG_DATA(&header))->ifa_family == AF_INET;
  }
  if (header.nlmsg_type == RTM_NEWROUTE && header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
    return static_cast<const rtmsg*>(NLMSG_DATA(&header))->rtm_family == AF_INET;
  }
  return false;
}

}  // namespace

NetworkWatch::NetworkWatch() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) {
    error_ = systemError("socket", errno);
    return;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error_ = systemError("bind", errno);
    return;
  }
  fd_ = std::move(fd);
}

NetworkChanges NetworkWatch::drain() {
  NetworkChanges seen;
  if (!valid()) return seen;
  for (std::size_t reads = 0; reads < kMaxReadsPerDrain; ++reads) {
    sockaddr_nl sender{};
    iovec piece{.iov_base = buffer_.data(), .iov_len = buffer_.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == ENOBUFS) {
        // The kernel dropped messages; reading on gets what came after.
        seen.changed = seen.overflowed = true;
        continue;
      }
      seen.error = systemError("recv", errno);
      break;
    }
    // Only the kernel speaks for the routing tables; a datagram from any
    // other socket is not read.
    if (message.msg_namelen != sizeof sender || sender.nl_pid != 0) continue;
    if (message.msg_flags & MSG_TRUNC) {
      seen.changed = true;
      continue;
    }
    auto length = static_cast<std::size_t>(got);
    for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer_.data());
         NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
      if (isNewIpv4(*header)) seen.changed = true;
    }
  }
  return seen;
}

ImmediateTries::Clock::time_point ImmediateTries::onChange(Clock::time_point now) {
  if (!last_ || now >= *last_ + spacing_) {
    last_ = now;
  } else if (now > *last_) {
    // Within the spacing of the last try: the next one is at its end.
    last_ = *last_ + spacing_;
  }
  // Otherwise a try is due at *last_ already, and this change rides on it.
  return *last_;
}

}  // namespace vorn::kiosk
