// A run as root for another user splits in two, as a privilege-separated
// server does. The root side reads only what needs root: the firewall's
// rule set. The user side runs every section that describes the user's
// launcher (user_side.h) as that user: it is this program executed anew by
// a child that has become the user for good (groups, then gid, then uid,
// each checked, and checked that root cannot be taken back), in the user's
// recovered session (session.h) and nothing of root's. It writes one record
// (record.h) to a pipe and ends; the root side waits for it, bounded in
// time and size, and trusts nothing in it.
//
// The split happens before anything can start a thread: the child runs
// code of this process only between fork and exec.
#ifndef TOOLS_DOCTOR_SPLIT_H_
#define TOOLS_DOCTOR_SPLIT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/doctor/session.h"
#include "tools/doctor/user_side.h"

namespace vorn::doctor {

// The option that makes the doctor the user side, with the descriptor its
// record goes to: "--user-side=3". Not for people: see serveUserSide.
inline constexpr std::string_view kUserSideOption = "--user-side=";

// How long the root side waits for the user side's record: more than its
// sections' own bounds (each probe 3 s, the discovery window, 5 s a command).
inline constexpr std::chrono::seconds kUserSideLimit{30};

struct UserSideStart {
  // The doctor's program file, opened as root and executed from that
  // descriptor, so that the user need not reach it by its path (a build in
  // /root); empty: /proc/self/exe.
  std::string program;
  std::string launcher;  // --launcher, passed on to the user side
  SessionPlaces places;
  std::chrono::milliseconds limit = kUserSideLimit;
};

// What came back: the user side's findings, or why there are none.
struct UserSideOutcome {
  std::optional<UserFindings> findings;
  std::string missing;  // in words: "không trả lời trong 30 giây"
};

// Starts the user side as `user` and waits at most `start.limit` for its
// record, then ends it (SIGKILL) whatever it is doing and reaps it, waiting
// for that a second at most: a side whose end a tracer of the user's holds
// is left unreaped, so that the user cannot keep root waiting. The child
// keeps no descriptor of root's but the pipe: its standard descriptors are
// the null device, its working folder "/". Cannot fail: a side that cannot
// be started, cannot become the user, dies, hangs or sends something else
// than a record is `missing`, with the reason.
UserSideOutcome runUserSide(const CallingUser& user, const UserSideStart& start);

// The user side's own run, in the program executed as the user: runs the
// user's sections with `setup` (as the calling user) and writes the record
// to `fd`. Refuses, with a failure record, when any of this process's user
// or group ids is root's, so that a sudo rule for the doctor cannot run
// these sections as root. Returns the exit status.
int serveUserSide(int fd, UserSideSetup setup);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_SPLIT_H_
