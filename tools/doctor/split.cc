#include "tools/doctor/split.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/doctor/record.h"
#include "tools/doctor/report.h"
#include "viewer/fd.h"
#include "viewer/platform_other/process.h"

extern char** environ;

namespace vorn::doctor {
namespace {

using Clock = std::chrono::steady_clock;

// How long the root side waits for the user side to be reaped once killed.
constexpr std::chrono::seconds kReapLimit{1};

// Writes all of `text` to `fd`, retrying short writes and EINTR.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<char*> pointersTo(const std::vector<std::string>& list) {
  std::vector<char*> pointers;
  for (const std::string& text : list) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: sends why it cannot go on, and ends.
[[noreturn]] void fail(int out, const std::string& what, int error) {
  writeAll(out, encodeFailure(what + ": " + std::strerror(error)));
  ::_exit(127);
}

// In the child: becomes `user` for good, each step checked, then checks
// that no id of root's is left and that root cannot be taken back.
void becomeUser(const CallingUser& user, int out) {
  if (::setgroups(user.groups.size(), user.groups.data()) != 0) fail(out, "setgroups", errno);
  if (::setgid(user.gid) != 0) fail(out, "setgid " + std::to_string(user.gid), errno);
  if (::setuid(user.uid) != 0) fail(out, "setuid " + std::to_string(user.uid), errno);
  uid_t uids[3];
  gid_t gids[3];
  if (::getresuid(&uids[0], &uids[1], &uids[2]) != 0) fail(out, "getresuid", errno);
  if (::getresgid(&gids[0], &gids[1], &gids[2]) != 0) fail(out, "getresgid", errno);
  std::vector<gid_t> groups(user.groups.size() + 1);
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  std::vector<gid_t> wanted = user.groups;
  std::sort(groups.begin(), groups.end());
  std::sort(wanted.begin(), wanted.end());
  const bool dropped =
      std::all_of(std::begin(uids), std::end(uids), [&](uid_t id) { return id == user.uid; }) &&
      std::all_of(std::begin(gids), std::end(gids), [&](gid_t id) { return id == user.gid; }) &&
      groups == wanted;
  if (!dropped) fail(out, "đổi sang " + user.name, EPERM);
  if (::setuid(0) == 0 || ::setgid(0) == 0) fail(out, "vẫn lấy lại được quyền root", EPERM);
}

// In the child, right after fork: becomes the user, then executes the
// doctor from `program` as the user side, in the user's session, with no
// descriptor of root's but `out`.
[[noreturn]] void startUserSide(const CallingUser& user, int program, int out,
                                const std::vector<std::string>& argv, const Environment& passed,
                                const SessionPlaces& places) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the mask main set is the root side's
  becomeUser(user, out);
  // Root's working folder may lie where the user could not go.
  if (::chdir("/") != 0) fail(out, "chdir /", errno);
  const Environment env = sessionEnvironment(user, passed, places);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) fail(out, "open /dev/null", errno);
  for (const int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(null_fd, target) < 0) fail(out, "dup2", errno);
  }
  // Whatever this process was given stays behind; only `out` goes on.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  if (::fcntl(out, F_SETFD, 0) != 0) fail(out, "fcntl", errno);
  std::vector<char*> args = pointersTo(argv);
  std::vector<char*> envp = pointersTo(env);
  ::fexecve(program, args.data(), envp.data());
  fail(out, "fexecve", errno);
}

// Reads the record from `fd` until its end, `deadline` or one byte past
// the largest record; `timed_out` tells the deadline.
std::string readRecord(int fd, Clock::time_point deadline, bool& timed_out) {
  std::string bytes;
  char buffer[65536];
  timed_out = false;
  while (bytes.size() <= kMaxRecordBytes) {
    if (!readableBefore(fd, deadline)) {
      timed_out = Clock::now() >= deadline;
      break;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return bytes;
}

}  // namespace

UserSideOutcome runUserSide(const CallingUser& user, const UserSideStart& start) {
  const std::string path = start.program.empty() ? "/proc/self/exe" : start.program;
  const UniqueFd program(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!program) return {std::nullopt, "không mở được " + path + ": " + std::strerror(errno)};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {std::nullopt, std::string("pipe2: ") + std::strerror(errno)};
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  // Everything the child needs is made before the fork.
  std::vector<std::string> argv = {"vorn-viewer-doctor",
                                   std::string(kUserSideOption) + std::to_string(write_end.get())};
  if (!start.launcher.empty()) argv.insert(argv.end(), {"--launcher", start.launcher});
  Environment passed;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    passed.emplace_back(*entry);

  const pid_t child = ::fork();
  if (child < 0) return {std::nullopt, std::string("fork: ") + std::strerror(errno)};
  if (child == 0) startUserSide(user, program.get(), write_end.get(), argv, passed, start.places);
  write_end.reset();

  bool timed_out = false;
  const std::string bytes = readRecord(read_end.get(), Clock::now() + start.limit, timed_out);
  // Its record is in, or it is too late: the side has nothing more to do.
  // Its end may be held past SIGKILL for as long as the user likes: by a
  // tracer of theirs (the side runs as them, so they may trace it), or by a
  // FUSE mount in their home that never answers. Root does not wait for
  // that: a side not reaped within the limit is left, a zombie until the
  // doctor ends, soon after; until then its id names no other process.
  ::kill(child, SIGKILL);
  reapWithin(child, kReapLimit);
  if (timed_out) return {std::nullopt, "không trả lời trong " + secondsText(start.limit)};
  DecodedRecord record = decodeRecord(bytes);
  return {std::move(record.findings), std::move(record.problem)};
}

int serveUserSide(int fd, UserSideSetup setup) {
  const UniqueFd out(fd);
  // Nothing that this side starts inherits it.
  if (::fcntl(out.get(), F_SETFD, FD_CLOEXEC) != 0) return 2;
  uid_t uids[3];
  gid_t gids[3];
  if (::getresuid(&uids[0], &uids[1], &uids[2]) != 0 ||
      ::getresgid(&gids[0], &gids[1], &gids[2]) != 0 ||
      std::find(std::begin(uids), std::end(uids), 0) != std::end(uids) ||
      std::find(std::begin(gids), std::end(gids), 0) != std::end(gids)) {
    writeAll(out.get(), encodeFailure("phần của người dùng không chạy với quyền root"));
    return 1;
  }
  setup.calling = true;
  return writeAll(out.get(), encodeRecord(runUserSections(setup))) ? 0 : 1;
}

}  // namespace vorn::doctor
