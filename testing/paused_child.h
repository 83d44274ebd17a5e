// A child process that holds something (memory of its own, a lock) while a
// test looks at it from outside, and is ended with the test.
#ifndef TESTING_PAUSED_CHILD_H_
#define TESTING_PAUSED_CHILD_H_

#include <sys/types.h>

#include <functional>

namespace vorn::testing {

class PausedChild {
 public:
  // Forks a child that joins process group `group` (0: a new one that it
  // leads; -1: the test's), runs `hold` and, when it returns true, waits
  // until it is killed; when it returns false the child exits at once.
  // `hold` runs in a forked copy of the test: it may only do what a child
  // may do before exec (system calls, no allocation that a lock could
  // block). The constructor returns once `hold` has returned.
  explicit PausedChild(const std::function<bool()>& hold, pid_t group = -1);
  // Kills the child (SIGKILL) and reaps it.
  ~PausedChild();
  PausedChild(const PausedChild&) = delete;
  PausedChild& operator=(const PausedChild&) = delete;

  // The child's id; -1 when it could not be started or `hold` failed.
  pid_t pid() const { return held_ ? pid_ : -1; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace vorn::testing

#endif  // TESTING_PAUSED_CHILD_H_
