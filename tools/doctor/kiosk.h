// The report's kiosk section, on the user's side: whether the user's wall
// screen program (vorn-viewer-kiosk) is installed as a systemd user unit,
// enabled and running, what its status line says, its last state lines in
// the journal, and who holds the kiosk's lock, which also finds a kiosk
// running outside the unit (under cage from a system unit, from an
// autostart entry). systemctl --user answers the user alone, so this runs
// with the user's rights and the user's session.
#ifndef TOOLS_DOCTOR_KIOSK_H_
#define TOOLS_DOCTOR_KIOSK_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/doctor/commands.h"

namespace vorn::doctor {

// The kiosk's user unit, as the package installs it.
inline constexpr std::string_view kKioskUnit = "vorn-viewer-kiosk.service";
// The name of the kiosk's own lines in the journal (the unit's
// SyslogIdentifier): the user manager's lines about the unit (started,
// exited, restart scheduled) have another.
inline constexpr std::string_view kKioskIdentifier = "vorn-viewer-kiosk";

// How many of the kiosk's last journal lines the section shows.
inline constexpr std::size_t kKioskJournalLines = 5;

// What the user's systemd says of the unit (systemctl --user show).
struct KioskUnitState {
  std::string load_state;       // LoadState: "loaded", "not-found", ...
  std::string unit_file_state;  // UnitFileState: "enabled", "disabled", ...
  std::string active_state;     // ActiveState: "active", "inactive", "failed", ...
  std::string sub_state;        // SubState: "running", "dead", "auto-restart", ...
  std::string status_text;      // StatusText: the kiosk's own status line
  std::string fragment_path;    // FragmentPath: the unit file
  pid_t main_pid = 0;           // MainPID; 0 when none runs
};

// Reads the "KEY=VALUE" lines of systemctl show's answer. Unknown keys are
// ignored; a MainPID that is not a number counts as 0.
KioskUnitState parseUnitShow(std::string_view output);

// Who holds the kiosk's lock.
struct KioskLockHolder {
  pid_t pid = 0;        // 0 when nobody holds it
  std::string command;  // its name (/proc/PID/comm)
  std::string parent;   // its parent's name: "cage", "lxsession", "systemd", ...
  std::string cgroup;   // its control group: "/user.slice/.../vorn-viewer-kiosk.service"
};

// What the lock file at `path` tells.
struct KioskLockState {
  bool exists = false;  // the file is there: a kiosk has run for this user
  std::string error;    // it could not be looked at ("stat: reason"), else empty
  KioskLockHolder holder;
  long browser = 0;  // the browser that the holder wrote in the file, 0 when none
};

// Looks at the lock without ever taking it, so that a kiosk starting at the
// same moment is not turned away: a process holds it when /proc/locks (under
// `proc`) lists a lock on an inode of that number by that process, and one
// of the process's open descriptors is that very file (same device and
// inode). Waiters are not holders.
// The holder's browser is what the file's record (kiosk/kiosk_lock.h) names,
// when that record is the holder's.
KioskLockState readKioskLock(const std::string& path, const std::string& proc = "/proc");

// The section: the unit asked of `systemctl --user show`, the kiosk's own
// last lines of `journalctl --user`, both run by `commands`, and the lock at
// `lock_path`. Lines from the journal and the status line are shown with
// passwords masked and control bytes replaced.
std::string kioskSection(const Commands& commands, const std::string& lock_path);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_KIOSK_H_
