// Whom the report describes. Run as an ordinary user, the doctor describes
// itself. Run as root through sudo (SUDO_USER names another user), the
// firewall part needs root, but the settings, browser and display parts are
// about the user who called sudo: the doctor then takes on that user's home
// and session as scripts/run.sh recovers them, and says what sudo took away
// that it cannot recover.
#ifndef TOOLS_DOCTOR_USER_H_
#define TOOLS_DOCTOR_USER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::doctor {

struct DescribedUser {
  bool calling = false;  // the user who called sudo, not this process's own
  std::string name;      // the calling user's name; empty when not `calling`
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::vector<std::string> recovered;  // "NAME=value", each variable set from the session
  std::vector<std::string> assumed;    // what could not be recovered, and what stands for it
  std::string problem;  // SUDO_USER named a user not in the password database
};

// Where scripts/run.sh looks for a user's session.
struct SessionPlaces {
  std::string run_user = "/run/user";  // holds the folder UID of each session
};

// When this process is root and SUDO_USER names another user found in the
// password database: sets this process's environment to that user's as
// scripts/run.sh does (HOME from the password database; XDG_RUNTIME_DIR,
// XAUTHORITY, WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS kept when sudo
// kept them, else found in the session's folder and home; XDG_CONFIG_HOME
// unset, so that the default folder under HOME is used) and returns whom it
// describes. Otherwise it changes nothing and describes this process's user.
DescribedUser adoptCallingUser(const SessionPlaces& places = {});

// The section that says whom the report describes, and under sudo what
// stands in for what sudo did not pass on.
std::string userSection(const DescribedUser& user);

// Whether `user` may write the file at `path` (its owner, group or other
// write permission, with the user's groups); false when it is missing.
bool writableBy(const DescribedUser& user, const std::string& path);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_USER_H_
