/*
 * Closes owned descriptors, polls one against a steady-clock deadline and words error numbers; the
 * three share no state.
 */
#include "viewer/fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace vorn {

int UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  return old >= 0 ? ::close(old) : 0;
}

bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Rounded up, so that the last fraction of a millisecond is slept rather
    // than spun.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    // poll takes an int, so a longer wait is cut to INT_MAX milliseconds and the loop polls again
    // for the rest.
    const int ready = ::poll(&entry, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
    if (ready > 0) return true;
    // A signal starts the loop over, with the time left worked out afresh.
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string systemError(std::string_view what, int err) {
  std::string reason = std::generic_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return std::string(what) + ": " + reason;
}

}  // namespace vorn
