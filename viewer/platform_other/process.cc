#include "viewer/platform_other/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "viewer/environment.h"
#include "viewer/fd.h"
#include "viewer/paths.h"

extern char** environ;

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Moves a descriptor above 0, 1 and 2. When the launcher was started with
// one of those closed, a pipe or the null device may land there, and the
// child's dup2 onto 0, 1 and 2 would then overwrite one source with another.
UniqueFd aboveStdio(UniqueFd fd) {
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

UniqueFd openNullDevice(std::string* error) {
  UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!fd) {
    *error = systemError("open /dev/null", errno);
    return fd;
  }
  fd = aboveStdio(std::move(fd));
  if (!fd) *error = systemError("fcntl /dev/null", errno);
  return fd;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Makes `fd` the child's descriptor `target`. Our descriptors are all
  // close-on-exec; dup2 gives the copy a flag of its own, so only 0, 1 and 2
  // reach the program.
  void dup2(int fd, int target) {
    if (ok_) ok_ = ::posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0;
  }
  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Spawn attributes: the child starts with no signal blocked, whatever mask
// the launcher's parent left it, as a program started from the desktop does;
// a program that keeps the mask it inherits would otherwise never see the
// SIGTERM of the session's end. Dispositions stay as inherited: an ignored
// SIGHUP (nohup) or SIGINT (a background job) is the caller's choice. With
// `own_group` the child also leads a process group of its own.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool own_group) {
    ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    initialised_ = true;
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
    ok_ = ::posix_spawnattr_setflags(&attr_, flags) == 0 &&
          ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          (!own_group || ::posix_spawnattr_setpgroup(&attr_, 0) == 0);
  }
  ~SpawnAttributes() {
    if (initialised_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool initialised_ = false;
  bool ok_ = false;
};

struct Spawned {
  pid_t pid = -1;
  std::string error;  // empty when the program was executed
};

// The descriptors that a child gets: 0, 1 and 2, and `extra` as 3, 4, ...
// in order. Every `extra` descriptor must lie above the last of those
// numbers, so that no copy overwrites a source still to be copied.
struct ChildDescriptors {
  int in = -1;
  int out = -1;
  int err = -1;
  std::vector<int> extra{};
};

// The texts of `list` as the null-terminated array that exec takes; valid
// while `list` is.
std::vector<char*> pointersTo(const std::vector<std::string>& list) {
  std::vector<char*> pointers;
  pointers.reserve(list.size() + 1);
  for (const std::string& text : list) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `path` with the descriptors `fds`, in `env` or else the launcher's
// own environment. glibc's posix_spawn waits until the child has executed
// the program, so an exec failure (ENOENT, EACCES, ENOEXEC for a file that
// is no program) comes back here as its error number; it never falls back
// to a shell. The child starts with an empty signal mask (SpawnAttributes);
// with `own_group` it leads a new process group.
Spawned spawn(const std::string& path, const std::vector<std::string>& argv,
              const ChildDescriptors& fds, const std::optional<Environment>& env = std::nullopt,
              bool own_group = false) {
  std::vector<char*> args = pointersTo(argv);
  std::vector<char*> env_pointers;
  if (env) env_pointers = pointersTo(*env);

  FileActions actions;
  actions.dup2(fds.in, STDIN_FILENO);
  actions.dup2(fds.out, STDOUT_FILENO);
  actions.dup2(fds.err, STDERR_FILENO);
  for (std::size_t i = 0; i < fds.extra.size(); ++i) {
    actions.dup2(fds.extra[i], STDERR_FILENO + 1 + static_cast<int>(i));
  }
  if (!actions.ok()) return {-1, systemError("posix_spawn_file_actions", ENOMEM)};
  const SpawnAttributes attributes(own_group);
  if (!attributes.ok()) return {-1, systemError("posix_spawnattr", ENOMEM)};

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), args.data(),
                                env ? env_pointers.data() : environ);
  if (err != 0) return {-1, systemError("fork/exec " + path, err)};
  return {pid, ""};
}

// Waits for `pid` and reaps it. Returns the exit status, or -1 when the
// child died by a signal.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;  // ECHILD: somebody else reaped it
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `pid` has ended, leaving it unreaped; true too when it is no
// child of ours any more (ECHILD: somebody else reaped it).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

// Waits until `pid` has ended or `deadline` has passed, and says whether it
// ended. The child is left unreaped, so that its process id, and with it
// the id of the group that it leads, cannot be taken by another process yet.
// It sleeps on SIGCHLD, held blocked meanwhile and taken by sigtimedwait:
// no handler is installed, and nothing polls. (A pidfd would do as well, but
// valgrind, which the tests run the launcher under, does not know it yet.)
// The signal goes to any thread that does not block it: main blocks it in
// every thread (blockChildSignal), or a thread of a library could take it.
// Where SIGCHLD is ignored, a child is reaped as it ends and sends no
// signal: the wait then lasts until the deadline, and the child counts as
// ended.
bool endsBefore(pid_t pid, Clock::time_point deadline) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &child_signal, &old_mask);
  // A child that ended before the signal was blocked is seen by the first
  // check; one that ends later leaves its signal pending until taken.
  bool ended = hasEnded(pid);
  for (Clock::time_point now = Clock::now(); !ended && now < deadline; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(deadline - now).count();
    const timespec wait{.tv_sec = static_cast<time_t>(left / 1'000'000'000),
                        .tv_nsec = static_cast<long>(left % 1'000'000'000)};
    ::sigtimedwait(&child_signal, nullptr, &wait);  // a signal, the time, or EINTR
    ended = hasEnded(pid);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ended;
}

// runAndCapture, with or without a deadline.
RunResult capture(const std::string& path, const std::vector<std::string>& argv,
                  const std::optional<Environment>& env,
                  std::optional<Clock::time_point> deadline) {
  RunResult result;
  const UniqueFd null_fd = openNullDevice(&result.error);
  if (!null_fd) return result;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.error = systemError("pipe2", errno);
    return result;
  }
  UniqueFd read_end = aboveStdio(UniqueFd(ends[0]));
  UniqueFd write_end = aboveStdio(UniqueFd(ends[1]));
  if (!read_end || !write_end) {
    result.error = systemError("fcntl pipe", errno);
    return result;
  }

  const Spawned child = spawn(path, argv, {null_fd.get(), write_end.get(), null_fd.get()}, env,
                              deadline.has_value());
  // Only the child may hold the write end now, so that the read below ends
  // when the child's output does.
  write_end.reset();
  if (child.pid < 0) {
    result.error = child.error;
    return result;
  }
  result.started = true;

  // Read everything before waiting: a child whose output fills the pipe would
  // otherwise never end.
  char buffer[4096];
  for (;;) {
    // At the deadline, or when poll fails, the child is ended below.
    if (deadline && !readableBefore(read_end.get(), *deadline)) break;
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // After a read error the child may still be writing; closing our end lets
  // its writes fail instead of blocking, so the wait below ends.
  read_end.reset();
  if (!deadline) {
    result.exit_status = waitFor(child.pid);
    return result;
  }
  // A child that ended in time keeps its status, even when something it
  // started held the output open until the limit.
  result.timed_out = !endsBefore(child.pid, *deadline);
  // The group is ours alone: the child leads it and, until it is reaped,
  // keeps its id from being reused. What it left running ends with it.
  ::kill(-child.pid, SIGKILL);
  result.exit_status = waitFor(child.pid);
  if (result.timed_out) result.exit_status = -1;
  return result;
}

}  // namespace

LookupResult lookPath(std::string_view name) { return lookPathIn(name, environmentValue("PATH")); }

LookupResult lookPathIn(std::string_view name, std::string_view path_list) {
  const std::string not_found =
      "exec: \"" + std::string(name) + "\": executable file not found in $PATH";
  if (path_list.empty()) return {"", not_found};

  std::size_t pos = 0;
  while (pos <= path_list.size()) {
    std::size_t end = path_list.find(':', pos);
    if (end == std::string_view::npos) end = path_list.size();
    const std::string_view entry = path_list.substr(pos, end - pos);
    pos = end + 1;

    // The empty entry is the current folder; joining drops it, leaving the
    // bare name, which the file system resolves against that folder.
    const std::string candidate = joinPath({entry, name});
    if (!isExecutableFile(candidate)) continue;
    if (!entry.starts_with('/')) {
      return {"", "exec: \"" + std::string(name) +
                      "\": cannot run executable found relative to current directory"};
    }
    return {candidate, ""};
  }
  return {"", not_found};
}

Environment environmentWith(std::string_view name, std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with(prefix)) env.emplace_back(text);
  }
  env.push_back(prefix + std::string(value));
  return env;
}

std::string programPath() {
  // The kernel gives no length up front: grow until the target fits, within
  // a bound no real path reaches.
  std::string target(256, '\0');
  while (target.size() <= 65536) {
    const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) return {};
    const auto length = static_cast<std::size_t>(n);
    if (length < target.size()) {
      target.resize(length);
      return target;
    }
    target.resize(target.size() * 2);
  }
  return {};
}

RunResult runAndWait(const std::string& path, const std::vector<std::string>& argv,
                     const std::optional<Environment>& env) {
  RunResult result;
  const UniqueFd null_fd = openNullDevice(&result.error);
  if (!null_fd) return result;

  const Spawned child = spawn(path, argv, {null_fd.get(), null_fd.get(), null_fd.get()}, env);
  if (child.pid < 0) {
    result.error = child.error;
    return result;
  }
  result.started = true;
  result.exit_status = waitFor(child.pid);
  return result;
}

RunResult runAndCapture(const std::string& path, const std::vector<std::string>& argv,
                        const std::optional<Environment>& env) {
  return capture(path, argv, env, std::nullopt);
}

RunResult runAndCapture(const std::string& path, const std::vector<std::string>& argv,
                        std::chrono::milliseconds limit, const std::optional<Environment>& env) {
  return capture(path, argv, env, Clock::now() + limit);
}

StartedChild startChild(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<int>& extra, int output) {
  StartedChild started;
  const UniqueFd null_fd = openNullDevice(&started.error);
  if (!null_fd) return started;
  // Copies above 2 + extra.size(), so that the child's copies onto 3, 4, ...
  // never overwrite a descriptor that is still to be copied.
  ChildDescriptors fds{null_fd.get(), output >= 0 ? output : null_fd.get(),
                       output >= 0 ? output : null_fd.get()};
  std::vector<UniqueFd> copies;
  const int lowest = STDERR_FILENO + 1 + static_cast<int>(extra.size());
  for (const int fd : extra) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, lowest));
    if (!copies.back()) {
      started.error = systemError("fcntl", errno);
      return started;
    }
    fds.extra.push_back(copies.back().get());
  }
  const Spawned child = spawn(path, argv, fds, std::nullopt, /*own_group=*/true);
  started.pid = child.pid;
  started.error = child.error;
  return started;
}

void takeBackChildSignal() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) return;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGCHLD, &fallback, nullptr);
}

void blockChildSignal() {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child_signal, nullptr);
}

void openStandardDescriptors() {
  // As OpenSSH's sanitise_stdfd: open takes the lowest free number, so a
  // closed 0 is filled at once, and a closed 1 or 2 gets a copy.
  int null_fd = ::open("/dev/null", O_RDWR);  // no CLOEXEC: 0, 1 and 2 are inherited
  if (null_fd < 0) return;
  for (int fd = null_fd + 1; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::dup2(null_fd, fd);
  }
  if (null_fd > STDERR_FILENO) ::close(null_fd);
}

bool reapWithin(int pid, std::chrono::milliseconds limit) {
  if (!endsBefore(pid, Clock::now() + limit)) return false;
  waitFor(pid);
  return true;
}

StartOutcome startWatched(const std::string& path, const std::vector<std::string>& argv,
                          std::chrono::milliseconds watch) {
  StartOutcome outcome;
  const UniqueFd null_fd = openNullDevice(&outcome.error);
  if (!null_fd) return outcome;
  // A child that outlives the watch is let go: the launcher ends right after,
  // and the child, orphaned, is reaped by init. Until then it is an ordinary
  // child in the launcher's process group; a double fork would only buy a
  // reaper for a parent that is about to exit, and would hide its end.
  const Spawned child = spawn(path, argv, {null_fd.get(), null_fd.get(), null_fd.get()});
  if (child.pid < 0) {
    outcome.error = child.error;
    return outcome;
  }
  outcome.state = StartOutcome::State::kRunning;
  const Clock::time_point deadline = Clock::now() + watch;

  // Until it is reaped, its id names the child, a zombie at worst.
  if (!endsBefore(child.pid, deadline)) return outcome;

  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED) != 0) {
    if (errno != EINTR) return outcome;  // ECHILD: somebody else reaped it
  }
  if (info.si_code == CLD_EXITED) {
    outcome.state = StartOutcome::State::kExited;
  } else {
    outcome.state = StartOutcome::State::kSignalled;  // CLD_KILLED or CLD_DUMPED
  }
  outcome.code = info.si_status;
  return outcome;
}

}  // namespace vorn
