// The kiosk's browser as its child: started in a process group of its own
// with the DevTools pipe on its descriptors 3 and 4, ended by that group,
// and the profile cleared before each start of what a killed kiosk or a
// power cut left on it.
#ifndef KIOSK_BROWSER_CHILD_H_
#define KIOSK_BROWSER_CHILD_H_

#include <optional>
#include <string>
#include <vector>

#include "viewer/fd.h"

namespace vorn::kiosk {

// Whether process `pid` belongs to this user and runs with the argument
// "--user-data-dir=" + `profile`: a browser on the kiosk's profile.
bool runsOnProfile(long pid, const std::string& profile);

// The process id in the profile's SingletonLock ("HOST-PID") when it names
// `host`; nothing when the link is missing or names another host.
std::optional<long> singletonPid(const std::string& profile, const std::string& host);

// Ends every browser still running on `profile` among `suspects` and the
// pid of its SingletonLock (when it names this host): each that runs on the
// profile (runsOnProfile) is killed with its process group, and waited for,
// at most 2 s. Then the profile's SingletonLock, SingletonSocket and
// SingletonCookie links go: one naming another host (a host name changed,
// a home folder shared) would make the browser ask, in a dialog nobody
// answers, whether the profile is in use. Returns the pids that were ended.
std::vector<long> clearProfile(const std::string& profile, const std::vector<long>& suspects,
                               const std::string& host);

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
