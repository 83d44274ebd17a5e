// An owned file descriptor, a bounded wait for one to become readable, and
// the words of a failed system call.
#ifndef VIEWER_FD_H_
#define VIEWER_FD_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// Owns one descriptor and closes it once. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and takes `fd`. Returns the result of
  // close(2) for the old one (0 when there was none). Close is not retried on
  // EINTR: on Linux the descriptor is gone whatever close reports.
  int reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Waits until `fd` has something to read (or its other end is closed).
// False once `deadline` has passed, checked before every wait, so that data
// already queued is not taken after it; false too when poll itself fails.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline);

// "what: why", with the system's reason for the error number `err` in the
// lower case that the other error texts use: "open /x: no such file or
// directory".
std::string systemError(std::string_view what, int err);

}  // namespace vorn

#endif  // VIEWER_FD_H_
