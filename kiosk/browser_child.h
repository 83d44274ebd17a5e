// The kiosk's browser as its child: started in a process group of its own
// with the DevTools pipe on its descriptors 3 and 4, and ended by that group.
#ifndef KIOSK_BROWSER_CHILD_H_
#define KIOSK_BROWSER_CHILD_H_

#include <chrono>
#include <string>
#include <vector>

#include "viewer/fd.h"

namespace vorn::kiosk {

class BrowserChild {
 public:
  BrowserChild() = default;
  // Kills the group and reaps the child, unless markReaped() said it is done.
  ~BrowserChild();
  BrowserChild(BrowserChild&& other) noexcept;
  BrowserChild& operator=(BrowserChild&& other) noexcept;
  BrowserChild(const BrowserChild&) = delete;
  BrowserChild& operator=(const BrowserChild&) = delete;

  // Starts `path` with `argv` (argv[0] included), its descriptor 3 reading
  // the commands that commandsFd() takes and its descriptor 4 writing what
  // eventsFd() gives; both of the kiosk's ends are non-blocking. Standard
  // output and error go to the null device. On failure the child is not
  // running() and `error` says why.
  static BrowserChild start(const std::string& path, const std::vector<std::string>& argv,
                            std::string* error);

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  int commandsFd() const { return commands_.get(); }
  int eventsFd() const { return events_.get(); }

  // SIGKILL to the whole group while the leader is unreaped, so that the
  // group's id cannot belong to anybody else yet.
  void killGroup() const;
  // After the leader has ended (unreaped): waits at most `limit` for the
  // rest of its group to end by itself, as a browser that was asked to close
  // finishes writing its cookies in its helper processes. True when none
  // is left.
  bool awaitGroup(std::chrono::milliseconds limit) const;
  // The child has been reaped by someone else (the loop's child source);
  // its pipes are closed.
  void markReaped();

 private:
  int pid_ = -1;
  UniqueFd commands_;
  UniqueFd events_;
};

}  // namespace vorn::kiosk

#endif  // KIOSK_BROWSER_CHILD_H_
