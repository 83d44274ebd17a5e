// Whom a run as root describes, and that user's session. Run through sudo
// (or pkexec) by another user, the doctor describes that user: its user
// side runs as that user, in the environment that the user's own session
// gives the launcher, found again as scripts/run.sh finds it.
#ifndef TOOLS_DOCTOR_SESSION_H_
#define TOOLS_DOCTOR_SESSION_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "viewer/platform_other/process.h"

namespace vorn::doctor {

// A user of the password database, with the groups it belongs to.
struct CallingUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::vector<gid_t> groups;  // its primary group and every other, as initgroups would set them
};

// Whom a run describes: the calling user, or this process's own user, with
// the reason when a caller was named but cannot be described.
struct CallerLookup {
  std::optional<CallingUser> user;
  std::string problem;  // "SUDO_USER=x không có trong cơ sở dữ liệu mật khẩu"; else empty
};

// When this process runs as root: the user that SUDO_USER names, else the
// one of PKEXEC_UID, as the password database knows it. No user when this
// process is not root, when neither is set, or when it names root (or
// another account of uid 0); then also when it names nobody the database
// knows, with the reason in `problem`.
CallerLookup callingUser();

// Where scripts/run.sh looks for a user's session.
struct SessionPlaces {
  std::string run_user = "/run/user";  // holds the folder UID of each session
};

// The environment of `user`'s session, as scripts/run.sh recovers it under
// sudo, from `passed` (the environment that sudo passed, one "NAME=value"
// each): HOME, USER and LOGNAME from the password database; PATH,
// DISPLAY, XDG_SESSION_TYPE, XDG_CONFIG_HOME, XDG_CONFIG_DIRS and the proxy
// variables as passed; XDG_RUNTIME_DIR as passed unless it is empty or
// root's own, else the user's folder in `places`; XAUTHORITY,
// WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS as passed, else found in the
// home and the session's folder. Nothing else of `passed` is kept. It looks
// at those folders with this process's rights: it is called as `user`.
Environment sessionEnvironment(const CallingUser& user, const Environment& passed,
                               const SessionPlaces& places = {});

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_SESSION_H_
