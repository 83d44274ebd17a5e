// The network coming: the kernel's routing messages say when an IPv4 address
// or route appears, so that a kiosk waiting for its server tries again at
// once instead of at the end of its back-off (a board that boots before its
// network, a cable plugged in, a DHCP lease that arrives late). A rate rule
// keeps a flapping link from turning that into a storm of tries.
#ifndef KIOSK_NETWORK_WATCH_H_
#define KIOSK_NETWORK_WATCH_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "viewer/fd.h"

namespace vorn::kiosk {

// What one drain of the watch saw.
struct NetworkChanges {
  bool changed = false;     // an IPv4 address or route appeared, or messages were lost
  bool overflowed = false;  // the socket's queue overflowed (ENOBUFS) since the last drain
  std::string error;        // a failed read: "recv: reason"; the watch stays usable
};

// A netlink route socket joined to the kernel's IPv4 address and route
// groups (RTMGRP_IPV4_IFADDR, RTMGRP_IPV4_ROUTE). Move-only; the socket is
// non-blocking and close-on-exec, and is closed with the watch.
class NetworkWatch {
 public:
  // Opens the socket. On failure the watch is not valid() and error() reads
  // "what: reason" (socket or bind, as refused by the kernel).
  NetworkWatch();

  bool valid() const { return fd_.valid(); }
  const std::string& error() const { return error_; }

  // The descriptor for a loop to poll for reading; -1 when not valid().
  int fd() const { return fd_.get(); }

  // Reads what is queued without blocking, at most kMaxReadsPerDrain
  // datagrams, so that a storm cannot hold the caller: what is left keeps
  // the descriptor readable for the loop's next turn. `changed` is true when
  // a message announced a new IPv4 address (RTM_NEWADDR) or route
  // (RTM_NEWROUTE), when the queue overflowed (ENOBUFS: the kernel dropped
  // messages, and a change may have been among them), or when a datagram
  // was larger than the buffer (it cannot be read whole). Removals, other
  // families and messages not sent by the kernel are not changes. An error
  // other than "nothing queued" or an overflow is returned in `error`, with
  // whatever was seen before it. A watch that is not valid() returns nothing.
  NetworkChanges drain();

  static constexpr std::size_t kMaxReadsPerDrain = 64;

 private:
  UniqueFd fd_;
  std::string error_;
  // One datagram at a time, the buffer reused; the kernel's route messages
  // are far smaller, and a larger one is reported as truncated.
  std::array<char, 16384> buffer_{};
};

// The rate rule for the tries that network changes bring forward: at most
// one per `spacing` (5 s) on the monotonic clock, however often the network
// changes. Pure: the caller passes the time.
class ImmediateTries {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ImmediateTries(Clock::duration spacing = std::chrono::seconds(5)) : spacing_(spacing) {}

  // A change seen at `now`, when the caller wants a try for it: returns when
  // that try should happen. `now` when no try brought forward by a change
  // lies within the spacing before it; otherwise the end of that spacing,
  // which becomes the next brought-forward try. Changes before that try is
  // due return the same moment, so a storm of changes costs one try per
  // spacing and the last change is never lost.
  Clock::time_point onChange(Clock::time_point now);

 private:
  Clock::duration spacing_;
  std::optional<Clock::time_point> last_;  // the latest try given out
};

}  // namespace vorn::kiosk

#endif  // KIOSK_NETWORK_WATCH_H_
