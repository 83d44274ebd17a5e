#include "viewer/platform_other/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/emulator.h"
#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

// The waits' sigtimedwait, taken for this test binary instead of the C
// library's, which is the bare system call as well. Where a test asks, each
// call first sleeps while the signals it waits for are still blocked, as a
// thread that is slow to reach its sleep would: a child that ends meanwhile
// sends its SIGCHLD while no thread waits for it.
namespace {
std::atomic<int> slow_to_sleep_ms{0};
}  // namespace
extern "C" int sigtimedwait(const sigset_t* __restrict set, siginfo_t* __restrict info,
                            const struct timespec* __restrict timeout) {
  if (const int ms = slow_to_sleep_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return static_cast<int>(::syscall(SYS_rt_sigtimedwait, set, info, timeout, _NSIG / 8));
}

namespace vorn {
namespace {

using testing::fakeArgs;
using testing::fakeDescriptors;
using testing::installFakeProgram;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

std::string notFound(std::string_view name) {
  return "exec: \"" + std::string(name) + "\": executable file not found in $PATH";
}

std::string relativeFound(std::string_view name) {
  return "exec: \"" + std::string(name) +
         "\": cannot run executable found relative to current directory";
}

// Folders that each hold something named "prog", and a working folder
// whose "prog" and "rel/prog" are executable.
class LookPathTest : public ::testing::Test {
 protected:
  LookPathTest() {
    for (const char* folder : {"folder", "plain", "exec", "link", "empty", "cwd", "cwd/rel"}) {
      std::filesystem::create_directory(dir_ / folder);
    }
    std::filesystem::create_directory(dir_ / "folder/prog");
    testing::writeFile(dir_ / "plain/prog", "data", 0644);
    testing::writeScript(dir_ / "exec/prog", "exit 0\n");
    std::filesystem::create_symlink(dir_ / "exec/prog", dir_ / "link/prog");
    testing::writeScript(dir_ / "cwd/prog", "exit 0\n");
    testing::writeScript(dir_ / "cwd/rel/prog", "exit 0\n");
    cwd_.emplace(dir_ / "cwd");
  }

  TempDir dir_;
  std::optional<ScopedCwd> cwd_;
};

TEST_F(LookPathTest, FirstExecutableFileDecides) {
  const std::string d = dir_.path();
  const struct {
    std::optional<std::string> path_var;
    std::string want_path;
    std::string want_error;
  } cases[] = {
      {d + "/folder:" + d + "/plain:" + d + "/exec", d + "/exec/prog", ""},
      {d + "/empty:" + d + "/link:" + d + "/exec", d + "/link/prog", ""},
      {d + "//exec/", d + "/exec/prog", ""},
      // A relative entry without the program does not stop the search.
      {"nowhere:" + d + "/exec", d + "/exec/prog", ""},
      // The current folder, however written, is never used.
      {":" + d + "/exec", "", relativeFound("prog")},
      {d + "/plain::" + d + "/exec", "", relativeFound("prog")},
      {".:" + d + "/exec", "", relativeFound("prog")},
      {"rel:" + d + "/exec", "", relativeFound("prog")},
      {d + "/folder:" + d + "/plain", "", notFound("prog")},
      {"", "", notFound("prog")},
      {std::nullopt, "", notFound("prog")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_var.value_or("(unset)"));
    ScopedEnv path("PATH", c.path_var);
    const LookupResult got = lookPath("prog");
    EXPECT_EQ(got.path, c.want_path);
    EXPECT_EQ(got.error, c.want_error);
    EXPECT_EQ(got.found(), c.want_error.empty());
  }
}

TEST_F(LookPathTest, InAGivenListFollowsTheSameRule) {
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(lookPathIn("prog", dir_ / "plain:" + dir_ / "exec").path, dir_ / "exec/prog");
  EXPECT_EQ(lookPathIn("prog", ".:" + dir_ / "exec").error, relativeFound("prog"));
  EXPECT_EQ(lookPathIn("prog", dir_ / "folder").error, notFound("prog"));
}

TEST_F(LookPathTest, LooksAgainEveryTime) {
  ScopedEnv path("PATH", dir_ / "empty");
  EXPECT_FALSE(lookPath("prog").found());
  testing::writeScript(dir_ / "empty/prog", "exit 0\n");
  EXPECT_EQ(lookPath("prog").path, dir_ / "empty/prog");
  std::filesystem::remove(dir_ / "empty/prog");
  EXPECT_FALSE(lookPath("prog").found());
}

TEST(RunTest, CaptureGetsArgumentsOutputAndStatus) {
  TempDir dir;
  const std::string prog = dir / "prog";
  // More than a pipe holds, so that waiting before reading would hang.
  const std::string output = std::string(300000, 'x') + "\n end";
  installFakeProgram(prog, output, 3);

  const std::vector<std::string> argv = {"zero", "two words", "", "line\nfeed", "'$HOME'"};
  const RunResult got = runAndCapture(prog, argv);
  EXPECT_TRUE(got.started);
  EXPECT_EQ(got.exit_status, 3);
  EXPECT_FALSE(got.succeeded());
  EXPECT_EQ(got.output, output);  // the fake's standard error is not in it
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(fakeArgs(prog), argv);
}

// The child holds standard input and error on the null device, standard
// output as given, and not one descriptor more.
TEST(RunTest, ChildGetsOnlyItsThreeStandardDescriptors) {
  testing::keepInheritedDescriptorsFromChildren();
  TempDir dir;
  const std::string prog = dir / "prog";
  installFakeProgram(prog);

  ASSERT_TRUE(runAndWait(prog, {"prog"}).succeeded());
  EXPECT_EQ(fakeDescriptors(prog), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");

  ASSERT_TRUE(runAndCapture(prog, {"prog"}).succeeded());
  const std::string fds = fakeDescriptors(prog);
  EXPECT_TRUE(fds.starts_with("0 /dev/null\n1 pipe:[")) << fds;
  EXPECT_TRUE(fds.ends_with("]\n2 /dev/null\n")) << fds;

  std::filesystem::remove(prog + ".args");
  ASSERT_EQ(startWatched(prog, {"prog"}, std::chrono::seconds(10)).state,
            StartOutcome::State::kExited);
  EXPECT_EQ(fakeDescriptors(prog), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
}

TEST(RunTest, ChildInheritsEnvironmentAndWorkingFolder) {
  TempDir dir;
  const std::string script = dir / "show";
  testing::writeScript(script, "echo \"$VORN_PROCESS_TEST\"; pwd\n");
  ScopedEnv var("VORN_PROCESS_TEST", "inherited value");
  ScopedCwd cwd(dir.path());
  const RunResult got = runAndCapture(script, {"show"});
  EXPECT_EQ(got.output, "inherited value\n" + dir.path() + "\n");
}

TEST(RunTest, DeathBySignalIsNoSuccess) {
  TempDir dir;
  const std::string script = dir / "die";
  testing::writeScript(script, "echo partial\nkill -9 $$\n");
  for (const RunResult& got : {runAndWait(script, {"die"}), runAndCapture(script, {"die"})}) {
    EXPECT_TRUE(got.started);
    EXPECT_EQ(got.exit_status, -1);
    EXPECT_FALSE(got.succeeded());
  }
  EXPECT_EQ(runAndCapture(script, {"die"}).output, "partial\n");
}

TEST(RunTest, ExecFailuresNameThePathAndTheReason) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under emulation: qemu turns posix_spawn's vfork into a fork, so a failed "
                    "exec is seen as exit status 127, not as the error";
  }
  TempDir dir;
  testing::writeFile(dir / "garbage", "this is no program\n", 0755);
  testing::writeFile(dir / "private", "#!/bin/sh\n", 0644);
  const struct {
    std::string path, reason;
  } cases[] = {
      {dir / "garbage", "exec format error"},
      {dir / "missing", "no such file or directory"},
      {dir / "private", "permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string want = "fork/exec " + c.path + ": " + c.reason;
    for (const RunResult& got : {runAndWait(c.path, {"x"}), runAndCapture(c.path, {"x"})}) {
      EXPECT_FALSE(got.started);
      EXPECT_FALSE(got.succeeded());
      EXPECT_EQ(got.error, want);
    }
    const StartOutcome outcome = startWatched(c.path, {"x"}, std::chrono::seconds(10));
    EXPECT_EQ(outcome.state, StartOutcome::State::kNotStarted);
    EXPECT_EQ(outcome.error, want);
  }
}

// Whether process `pid` is gone or only a zombie waiting to be reaped.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && line.compare(paren, 3, ") Z") == 0;
}

TEST(RunTest, ALimitEndsAHangingChildAndWhatItStarted) {
  using std::chrono::milliseconds;
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // Each leaves a sleeping process behind, whose id it writes; none of them
  // outlives the call.
  const std::string started = "sleep 30 >/dev/null & echo $! >'" + pid_file + "'\n";
  const std::string holding = "sleep 30 & echo $! >'" + pid_file + "'\n";
  const struct {
    const char* name;
    std::string body;
    bool timed_out;
    int exit_status;
    std::string output;
    bool waits;      // until the limit
  } cases[] = {
      {"ends in time", started + "echo done; exit 4\n", false, 4, "done\n", false},
      {"hangs", started + "echo partial; exec sleep 30\n", true, -1, "partial\n", true},
      {"closes its output and hangs", started + "echo partial; exec >&-; sleep 30\n", true, -1,
       "partial\n", true},
      // Its status stands; what holds the output open is ended at the limit.
      {"ends, what it started keeps its output", holding + "echo done; exit 4\n", false, 4,
       "done\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = dir / "script";
    testing::writeScript(script, c.body);
    const auto start = std::chrono::steady_clock::now();
    const RunResult got = runAndCapture(script, {"script"}, milliseconds(2000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(got.started);
    EXPECT_EQ(got.timed_out, c.timed_out);
    EXPECT_EQ(got.exit_status, c.exit_status);
    EXPECT_EQ(got.output, c.output);
    // The limit is the behaviour here, so its time is checked, loosely.
    if (c.waits) {
      EXPECT_GE(took, milliseconds(2000));
      EXPECT_LT(took, milliseconds(4000));
    } else {
      EXPECT_LT(took, milliseconds(1800));
    }

    const auto left = static_cast<pid_t>(std::atoi(testing::readFile(pid_file).c_str()));
    ASSERT_GT(left, 0);
    for (int i = 0; i < 200 && !ended(left); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(ended(left));
  }
}

// When the launcher runs with standard descriptors closed, the null device
// and the pipe are opened in their places; the child must still get each of
// them where it belongs.
TEST(RunTest, WorksWithStandardDescriptorsClosed) {
  testing::keepInheritedDescriptorsFromChildren();
  TempDir dir;
  const std::string prog = dir / "prog";
  installFakeProgram(prog, "out\n");
  for (const std::vector<int>& closed : {std::vector<int>{0, 1, 2}, std::vector<int>{1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (const int fd : closed) ::close(fd);
      const RunResult run = runAndCapture(prog, {"prog"});
      _exit(run.succeeded() && run.output == "out\n" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string fds = fakeDescriptors(prog);
    EXPECT_TRUE(fds.starts_with("0 /dev/null\n1 pipe:[")) << fds;
    EXPECT_TRUE(fds.ends_with("]\n2 /dev/null\n")) << fds;
  }
}

// What the watch tells of a child that ends, or does not, within it. A
// child that ends is reported at once, not at the end of the watch.
TEST(StartWatchedTest, ReportsAnEndWithinTheWatchAtOnce) {
  using std::chrono::milliseconds;
  using State = StartOutcome::State;
  TempDir dir;
  const std::string prog = dir / "prog";
  const std::string script = dir / "script";
  const struct {
    const char* name;
    std::string script_body;  // empty: the fake at `prog`, exiting with `status`
    int status;
    State state;
    int code;
  } cases[] = {
      {"exits with 0", "", 0, State::kExited, 0},
      {"exits with 3", "", 3, State::kExited, 3},
      {"exits with 1 after a while", "sleep 0.2\nexit 1\n", 0, State::kExited, 1},
      {"killed", "kill -9 $$\n", 0, State::kSignalled, 9},
      {"terminated", "kill -TERM $$\n", 0, State::kSignalled, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = prog;
    if (c.script_body.empty()) {
      std::filesystem::remove(prog + ".status");
      installFakeProgram(prog, "", c.status);
    } else {
      testing::writeScript(script, c.script_body);
      path = script;
    }
    const auto start = std::chrono::steady_clock::now();
    const StartOutcome got = startWatched(path, {"x"}, std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.error, "");
    EXPECT_LT(took, milliseconds(10000));
  }
}

// Run in a child process, so that the test's own signal state is kept: the
// exit status of `body`, which returns true when all went as expected, or
// -1 when the child did not exit normally.
template <typename Body>
int inChildProcess(Body body) {
  const pid_t tester = ::fork();
  if (tester < 0) return -1;
  if (tester == 0) _exit(body() ? 0 : 1);
  int status = 0;
  while (::waitpid(tester, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every way of running a child, each on a fake of its own at `dir`/NAME, the
// fake exiting with 3; true when each one saw that status.
bool everyRunSeesStatus3(const TempDir& dir) {
  const struct {
    const char* name;
    bool (*run)(const std::string& prog);
  } runs[] = {
      {"wait", [](const std::string& prog) { return runAndWait(prog, {"p"}).exit_status == 3; }},
      {"capture",
       [](const std::string& prog) { return runAndCapture(prog, {"p"}).exit_status == 3; }},
      {"capture with a limit",
       [](const std::string& prog) {
         return runAndCapture(prog, {"p"}, std::chrono::seconds(20)).exit_status == 3;
       }},
      {"watch",
       [](const std::string& prog) {
         const StartOutcome got = startWatched(prog, {"p"}, std::chrono::seconds(20));
         return got.state == StartOutcome::State::kExited && got.code == 3;
       }},
  };
  bool all = true;
  for (const auto& run : runs) {
    const std::string prog = dir / run.name;
    installFakeProgram(prog, "", 3);
    all = run.run(prog) && all;
  }
  return all;
}

// A parent may leave SIGCHLD ignored: children are then reaped as they end
// and their status is lost, unless it is taken back first, as main does.
TEST(ChildSignalTest, EveryWaitSeesTheStatusOnceTakenBack) {
  TempDir dir;
  EXPECT_EQ(inChildProcess([&] {
              ::signal(SIGCHLD, SIG_IGN);
              takeBackChildSignal();
              struct sigaction now {};
              ::sigaction(SIGCHLD, nullptr, &now);
              return now.sa_handler == SIG_DFL && everyRunSeesStatus3(dir);
            }),
            0)
      << "a status was lost, or SIGCHLD is not at its default";
}

// A handler is the caller's own: only an ignored SIGCHLD is taken back.
TEST(ChildSignalTest, AHandlerIsLeftInPlace) {
  EXPECT_EQ(inChildProcess([] {
              struct sigaction handler {};
              handler.sa_handler = [](int) {};
              sigemptyset(&handler.sa_mask);
              ::sigaction(SIGCHLD, &handler, nullptr);
              takeBackChildSignal();
              struct sigaction now {};
              ::sigaction(SIGCHLD, nullptr, &now);
              return now.sa_handler == handler.sa_handler;
            }),
            0);
}

// Every child starts with no signal blocked, whatever the caller blocked
// (these are the signals of a parent measured in the field); a signal that
// the caller ignores stays ignored (nohup's SIGHUP).
TEST(ChildSignalTest, ChildrenStartWithNoSignalBlocked) {
  TempDir dir;
  ASSERT_EQ(inChildProcess([&] {
              sigset_t blocked;
              sigemptyset(&blocked);
              for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGALRM}) {
                sigaddset(&blocked, number);
              }
              ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
              ::signal(SIGHUP, SIG_IGN);
              everyRunSeesStatus3(dir);
              return true;
            }),
            0);
  for (const char* run : {"wait", "capture", "capture with a limit", "watch"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(testing::fakeSignals(dir / run, "SigBlk"), "0000000000000000");
    const std::string ignored = testing::fakeSignals(dir / run, "SigIgn");
    ASSERT_FALSE(ignored.empty());
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1u << (SIGHUP - 1)), 1u << (SIGHUP - 1))
        << ignored;
  }
}

// The waits sleep until SIGCHLD is pending; a thread that does not block it
// (one that a library such as libcurl starts) may be handed the signal and
// discard it, and the wait would then last to its limit. Blocked first, as
// main does, before the thread starts, the signal stays pending for the wait:
// each wait ends with its child while the other thread runs. The children
// close their output first, so that the wait, not the read, sees the end,
// and end while the waiting thread is slow to reach its sleep, when the
// signal would go to the other thread if that did not block it. (Under
// emulation the emulator hands signals to threads itself: there the child
// ends during the sleep.)
TEST(ChildSignalTest, AWaitEndsWithItsChildWhileAnotherThreadRuns) {
  using std::chrono::milliseconds;
  TempDir dir;
  const std::string script = dir / "late";
  testing::writeScript(script, "exec >&-\nsleep 0.05\nexit 3\n");
  EXPECT_EQ(inChildProcess([&] {
              if (!testing::underEmulator()) slow_to_sleep_ms = 500;
              blockChildSignal();
              std::atomic<bool> stop{false};
              std::thread other([&] {
                while (!stop) std::this_thread::sleep_for(milliseconds(1));
              });
              bool all = true;
              for (int round = 0; round < 3; ++round) {
                auto start = std::chrono::steady_clock::now();
                const RunResult run = runAndCapture(script, {"late"}, std::chrono::seconds(4));
                all = all && run.exit_status == 3 &&
                      std::chrono::steady_clock::now() - start < milliseconds(3000);
                start = std::chrono::steady_clock::now();
                const StartOutcome watched = startWatched(script, {"late"}, std::chrono::seconds(4));
                all = all && watched.state == StartOutcome::State::kExited && watched.code == 3 &&
                      std::chrono::steady_clock::now() - start < milliseconds(3000);
              }
              stop = true;
              other.join();
              return all;
            }),
            0);
}

// Each of 0, 1 and 2 that is closed is opened on the null device; open ones
// stay as they are, and nothing else is left open.
TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnTheNullDevice) {
  const struct {
    std::vector<int> closed;
    const char* after;  // what 0, 1 and 2 are then
  } cases[] = {
      {{0, 1, 2}, "null null null"}, {{0}, "null kept kept"}, {{1}, "kept null kept"},
      {{2}, "kept kept null"},       {{0, 2}, "null kept null"}, {{}, "kept kept kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 0, 1 and 2 become a marker, the read end of a pipe, unless closed.
      const int marker = ::fcntl(ends[0], F_DUPFD, 10);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(marker, fd);
      for (const int fd : c.closed) ::close(fd);
      const auto count = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
      };
      const auto before = count();
      openStandardDescriptors();
      const auto opened = count() - before;
      struct stat marker_st {};
      ::fstat(marker, &marker_st);
      std::string text;
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
          text += "closed";
        } else if (st.st_ino == marker_st.st_ino && st.st_dev == marker_st.st_dev) {
          text += "kept";
        } else {
          char target[64];
          const std::string link = "/proc/self/fd/" + std::to_string(fd);
          const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
          const bool null = n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/dev/null";
          text += null ? "null" : "other";
        }
        text += fd < 2 ? " " : "";
      }
      text += "; " + std::to_string(opened) + " opened";
      const ssize_t written = ::write(ends[1], text.data(), text.size());
      _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char buffer[256];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              std::string(c.after) + "; " + std::to_string(c.closed.size()) + " opened");
  }
}

// A child still running when the watch ends is left running, in our process
// group, and never signalled: it ends in its own time, whatever its status.
TEST(StartWatchedTest, AChildThatOutlivesTheWatchIsLeftAlone) {
  using std::chrono::milliseconds;
  TempDir dir;
  const std::string script = dir / "slow";
  const std::string pid_file = dir / "pid";
  const std::string done = dir / "done";
  testing::writeScript(script,
                       "trap 'echo signalled >\"$0.signal\"' HUP INT TERM\n"
                       "echo $$ > '" + pid_file + ".tmp'\nmv '" + pid_file + ".tmp' '" +
                           pid_file + "'\nsleep 1.5\necho done > '" + done + "'\nexit 1\n");
  const auto start = std::chrono::steady_clock::now();
  const StartOutcome got = startWatched(script, {"slow"}, milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.state, StartOutcome::State::kRunning);
  EXPECT_EQ(got.error, "");
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(1500));

  pid_t pid = 0;
  for (int i = 0; i < 1000 && pid == 0; ++i) {
    pid = static_cast<pid_t>(std::atoi(testing::readFile(pid_file).c_str()));
    if (pid == 0) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getpgid(pid), ::getpgrp());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(testing::readFile(done), "done\n");
  EXPECT_FALSE(std::filesystem::exists(script + ".signal"));
}

TEST(StartWatchedTest, ChildOutlivesItsParent) {
  TempDir dir;
  const std::string script = dir / "late";
  const std::string prog = dir / "prog";
  installFakeProgram(prog);
  // Runs the fake only after the parent below has ended.
  testing::writeScript(script, "sleep 0.3\nexec '" + prog + "'\n");
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const StartOutcome outcome = startWatched(script, {"late"}, std::chrono::milliseconds(50));
    _exit(outcome.state == StartOutcome::State::kRunning ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(testing::fakeArgs(prog).empty());
  EXPECT_TRUE(testing::waitForFakeRun(prog));
}

}  // namespace
}  // namespace vorn
