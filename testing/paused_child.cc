#include "testing/paused_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::testing {

PausedChild::PausedChild(const std::function<bool()>& hold, pid_t group) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    if (group >= 0) ::setpgid(0, group);
    if (!hold() || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ssize_t got;
  while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  held_ = got == 1;
  // The parent sets the group too, so that it is in place once the
  // constructor returns, whichever of the two ran first.
  if (held_ && group >= 0) ::setpgid(pid_, group);
}

PausedChild::~PausedChild() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vorn::testing
