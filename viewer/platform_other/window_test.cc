#include "viewer/platform_other/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "testing/emulator.h"
#include "testing/fake_program.h"
#include "testing/netns.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "viewer/dashboard.h"
#include "viewer/fd.h"
#include "viewer/platform_other/process.h"

namespace vorn {
namespace {

using testing::fakeArgs;
using testing::installFakeProgram;
using testing::ScopedEnv;
using Args = std::vector<std::string>;

constexpr char kAddress[] = "http://192.168.1.10:8200";

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a browser found at `path` is started with: the nine arguments of
// appArgs, then the window class.
Args browserArgs(const std::string& path, const std::string& profile) {
  Args args = {path};
  const Args nine = appArgs(kAddress, profile);
  args.insert(args.end(), nine.begin(), nine.end());
  args.push_back("--class=vorn-viewer");
  return args;
}

// The fakes under `folder` that ran, by path; waits for `expected` to run
// first.
std::set<std::string> ranIn(const std::string& folder, const std::string& expected) {
  EXPECT_TRUE(testing::waitForFakeRun(expected)) << expected << " did not run";
  std::set<std::string> ran;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (path.ends_with(".args")) ran.insert(path.substr(0, path.size() - 5));
  }
  return ran;
}

// A home folder, two PATH folders, "bin" and "bin2", and "snapd" for what
// snap links lead to, in a temporary folder; HOME and PATH point there while
// the test runs.
class OpenAppTest : public ::testing::Test {
 protected:
  OpenAppTest()
      : home_env_("HOME", dir_ / "home/"), path_env_("PATH", dir_ / "bin:" + dir_ / "bin2") {
    for (const char* folder : {"home", "bin", "bin2", "cwd", "snapd"}) {
      std::filesystem::create_directory(dir_ / folder);
    }
  }

  std::string profile() const { return dir_ / "home/.vorn-viewer/profile"; }

  std::set<std::string> ranAfter(const std::string& expected) const {
    return ranIn(dir_.path(), expected);
  }

  testing::TempDir dir_;
  ScopedEnv home_env_;
  ScopedEnv path_env_;
};

// The candidates' order counts, not the order of PATH entries.
TEST_F(OpenAppTest, StartsTheFirstCandidateWithItsPathAsArgumentZero) {
  for (const std::string_view name : kBrowserCandidates) {
    installFakeProgram(dir_ / ("bin/" + std::string(name)));
  }
  installFakeProgram(dir_ / "bin/xdg-open");
  const std::string chrome = dir_ / "bin2/google-chrome";
  std::filesystem::rename(dir_ / "bin/google-chrome", chrome);

  EXPECT_EQ(openApp(kAddress), "");
  EXPECT_EQ(ranAfter(chrome), std::set<std::string>{chrome});
  EXPECT_EQ(fakeArgs(chrome), browserArgs(chrome, profile()));
  EXPECT_EQ(fakeArgs(chrome)[2], "--user-data-dir=" + dir_.path() + "/home/.vorn-viewer/profile");
  // The tenth argument, after the nine of appArgs: the window's class on X11.
  EXPECT_EQ(fakeArgs(chrome).size(), 11u);
  EXPECT_EQ(fakeArgs(chrome).back(), "--class=vorn-viewer");
  EXPECT_TRUE(isFolder(profile()));
}

TEST_F(OpenAppTest, LaterCandidatesAndTheOpener) {
  const struct {
    std::vector<std::string> installed;
    std::string started;
  } cases[] = {
      {{"chromium", "chromium-browser", "microsoft-edge", "xdg-open"}, "chromium"},
      {{"chromium-browser", "microsoft-edge"}, "chromium-browser"},
      {{"microsoft-edge", "xdg-open"}, "microsoft-edge"},
      {{"xdg-open"}, "xdg-open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    testing::TempDir bin;
    ScopedEnv path("PATH", bin.path());
    for (const std::string& name : c.installed) installFakeProgram(bin / name);
    EXPECT_EQ(openApp(kAddress), "");
    const std::string started = bin / c.started;
    EXPECT_EQ(ranIn(bin.path(), started), std::set<std::string>{started});
    if (c.started == "xdg-open") {
      EXPECT_EQ(fakeArgs(started), (Args{"xdg-open", kAddress}));
    } else {
      EXPECT_EQ(fakeArgs(started), browserArgs(started, profile()));
    }
    EXPECT_TRUE(isFolder(profile()));
  }
}

// A browser reached through the current folder counts as not installed,
// even though an absolute entry further on holds it too.
TEST_F(OpenAppTest, CandidateInTheCurrentFolderIsSkipped) {
  installFakeProgram(dir_ / "cwd/google-chrome");
  installFakeProgram(dir_ / "bin/google-chrome");
  installFakeProgram(dir_ / "bin/chromium");
  testing::ScopedCwd cwd(dir_ / "cwd");
  for (const std::string& first : {std::string(""), std::string(".")}) {
    SCOPED_TRACE("PATH starts with \"" + first + "\"");
    std::filesystem::remove(dir_ / "bin/chromium.args");
    ScopedEnv path("PATH", first + ":" + dir_ / "bin");
    EXPECT_EQ(openApp(kAddress), "");
    const std::string chromium = dir_ / "bin/chromium";
    EXPECT_EQ(ranAfter(chromium), std::set<std::string>{chromium});
  }
}

TEST_F(OpenAppTest, NothingFoundStillCreatesTheProfileFolder) {
  for (const std::optional<std::string>& path_var :
       {std::optional<std::string>(), std::optional<std::string>(dir_ / "bin")}) {
    SCOPED_TRACE(path_var.value_or("(unset)"));
    std::filesystem::remove_all(dir_ / "home/.vorn-viewer");
    ScopedEnv path("PATH", path_var);
    EXPECT_EQ(openApp(kAddress), "exec: \"xdg-open\": executable file not found in $PATH");
    EXPECT_TRUE(isFolder(profile()));
  }
}

TEST_F(OpenAppTest, FirstBrowserNotStartableEndsTheSearch) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under emulation: qemu turns posix_spawn's vfork into a fork, so a failed "
                    "exec is seen as exit status 127, not as the error";
  }
  testing::writeFile(dir_ / "bin/google-chrome", "no program\n", 0755);
  installFakeProgram(dir_ / "bin/chromium");
  installFakeProgram(dir_ / "bin/xdg-open");
  EXPECT_EQ(openApp(kAddress), "fork/exec " + dir_ / "bin/google-chrome" + ": exec format error");
  EXPECT_TRUE(fakeArgs(dir_ / "bin/chromium").empty());
  EXPECT_TRUE(fakeArgs(dir_ / "bin/xdg-open").empty());
}

TEST_F(OpenAppTest, RelativeProfileWithoutHome) {
  installFakeProgram(dir_ / "bin/google-chrome");
  testing::ScopedCwd cwd(dir_ / "cwd");
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    std::filesystem::remove_all(dir_ / "cwd/.vorn-viewer");
    std::filesystem::remove(dir_ / "bin/google-chrome.args");
    ScopedEnv home_env("HOME", home);
    EXPECT_EQ(openApp(kAddress), "");
    ASSERT_TRUE(testing::waitForFakeRun(dir_ / "bin/google-chrome"));
    EXPECT_EQ(fakeArgs(dir_ / "bin/google-chrome")[2], "--user-data-dir=.vorn-viewer/profile");
    EXPECT_TRUE(isFolder(dir_ / "cwd/.vorn-viewer/profile"));
  }
}

// A profile folder that cannot be made changes nothing else.
TEST_F(OpenAppTest, ProfileFolderFailureIsIgnored) {
  installFakeProgram(dir_ / "bin/google-chrome");
  testing::writeFile(dir_ / "home-file", "");
  ScopedEnv home("HOME", dir_ / "home-file");
  EXPECT_EQ(openApp(kAddress), "");
  ASSERT_TRUE(testing::waitForFakeRun(dir_ / "bin/google-chrome"));
  EXPECT_EQ(fakeArgs(dir_ / "bin/google-chrome"),
            browserArgs(dir_ / "bin/google-chrome", dir_ / "home-file/.vorn-viewer/profile"));
}

// ---------------------------------------------------------------------------
// The watch after the start

// A program that ends within the watch: with status 0 it has done its work
// (handed the address on) and openApp returns at once; any other end is a
// failed start, named by the path found. No other program is tried then.
TEST_F(OpenAppTest, AProgramThatStopsAtOnceIsAFailedStart) {
  const struct {
    std::string program;  // "chromium" or "xdg-open"
    int status;           // what the fake exits with; -1: killed by SIGKILL
    std::string want;     // after the path found; empty for no error
  } cases[] = {
      {"chromium", 0, ""},
      {"chromium", 1, " dừng ngay sau khi khởi động (mã thoát 1)"},
      {"chromium", 21, " dừng ngay sau khi khởi động (mã thoát 21)"},
      {"chromium", -1, " dừng ngay sau khi khởi động (tín hiệu 9)"},
      {"xdg-open", 0, ""},
      {"xdg-open", 3, " dừng ngay sau khi khởi động (mã thoát 3)"},
      {"xdg-open", -1, " dừng ngay sau khi khởi động (tín hiệu 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + std::to_string(c.status));
    testing::TempDir bin, later;
    ScopedEnv path("PATH", bin.path() + ":" + later.path());
    const std::string started = bin / c.program;
    if (c.status < 0) {
      testing::writeScript(started, "kill -9 $$\n");
    } else {
      installFakeProgram(started, "", c.status);
    }
    // A later candidate and the opener, never tried after a browser.
    if (c.program != "xdg-open") {
      installFakeProgram(later / "microsoft-edge");
      installFakeProgram(later / "xdg-open");
    }

    const auto start = std::chrono::steady_clock::now();
    const std::string error = openApp(kAddress);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, c.want.empty() ? "" : started + c.want);
    EXPECT_LT(took, kStartWatch / 2);  // at once, not at the end of the watch
    EXPECT_EQ(testing::fakeRuns(later / "microsoft-edge"), 0);
    EXPECT_EQ(testing::fakeRuns(later / "xdg-open"), 0);
    if (c.status >= 0) {
      EXPECT_EQ(testing::fakeRuns(started), 1);
    }
  }
}

// A browser still running when the watch ends has started: it is left to
// run, also when it fails later.
TEST_F(OpenAppTest, ABrowserStillRunningAfterTheWatchHasStarted) {
  const std::string browser = dir_ / "bin/google-chrome";
  testing::writeScript(browser, "/bin/sleep 1\necho ended > \"$0.ended\"\nexit 1\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(openApp(kAddress, std::chrono::milliseconds(300)), "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  for (int i = 0; i < 500 && !std::filesystem::exists(browser + ".ended"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::readFile(browser + ".ended"), "ended\n");
}

// Debian's Chromium, started the launcher's way where it cannot open a
// window: with no display, and as root, which it refuses. It ends within the
// watch, and openApp reports it. Run in a test network, so that nothing it
// might send leaves the machine.
class RealChromiumTest : public testing::NetnsTest {};

// openApp as the user `uid` (-1: as we are), in a child process; its result.
std::string openAppAs(int uid, const std::string& home) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "(pipe2 failed)";
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return "(fork failed)";
  if (pid == 0) {
    read_end.reset();
    if (uid >= 0) {
      const auto id = static_cast<uid_t>(uid);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
          ::setresuid(id, id, id) != 0) {
        ::_exit(2);
      }
    }
    ScopedEnv home_env("HOME", home);
    const std::string error = openApp(kAddress);
    if (::write(write_end.get(), error.data(), error.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  write_end.reset();
  std::string said;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the child failed)";
  return said;
}

TEST_F(RealChromiumTest, FailsWithinTheWatchWithoutADisplayAndAsRoot) {
  const LookupResult chromium = lookPathIn("chromium", "/usr/bin:/bin");
  ASSERT_TRUE(chromium.found()) << "chromium is a test dependency: run scripts/deps.sh test";
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::create_symlink(chromium.path, dir / "bin/chromium");
  ScopedEnv path("PATH", dir / "bin:/usr/bin:/bin");
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv session("XDG_SESSION_TYPE", "tty");
  const std::string want = dir / "bin/chromium" + " dừng ngay sau khi khởi động (mã thoát 1)";

  std::vector<std::pair<std::string, int>> users = {{"as we are", -1}};
  constexpr int kNobody = 65534;
  // Root of the machine, not of a user namespace that maps one user alone.
  const bool real_root = testing::readFile("/proc/self/uid_map").find(" 0 4294967295") !=
                         std::string::npos;
  if (::geteuid() == 0 && real_root) {
    users.emplace_back("as nobody, without a display", kNobody);
  }
  for (const auto& [name, uid] : users) {
    SCOPED_TRACE(name);
    const std::string home = dir / ("home-" + std::to_string(uid));
    std::filesystem::create_directory(home);
    if (uid >= 0) {
      ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(uid), kNobody), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openAppAs(uid, home), want);
    const auto took = std::chrono::steady_clock::now() - start;
    std::cout << "[ chromium ] " << name << ": failed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_TRUE(isFolder(home + "/.vorn-viewer/profile"));
  }
}

// ---------------------------------------------------------------------------
// Snap-packaged browsers

std::string snapProfile(const std::string& home, const std::string& snap) {
  return home + "/snap/" + snap + "/common/vorn-viewer-profile";
}

// Which browsers count as snap-packaged, and the folder each one gets. The
// /snap/bin/ rule is lexical, so those paths need not exist here.
TEST_F(OpenAppTest, BrowserProfileRules) {
  const std::string home = dir_ / "home";
  installFakeProgram(dir_ / "plain");
  installFakeProgram(dir_ / "snapd/snap");
  std::filesystem::create_symlink(dir_ / "snapd/snap", dir_ / "bin/chromium");
  std::filesystem::create_symlink(dir_ / "bin/chromium", dir_ / "bin/via-two-links");
  std::filesystem::create_symlink(dir_ / "snapd/snap", dir_ / "bin/firefox.chromium");
  // Ubuntu's transitional package: a script that runs the snap.
  testing::writeScript(dir_ / "bin/chromium-browser",
                       "# the snap: see /snap/bin/ for all of them\n"
                       "exec /snap/bin/chromium.chromedriver \"$@\"\n");
  testing::writeFile(dir_ / "bin/no-hashbang", "exec /snap/bin/chromium\n", 0755);
  testing::writeScript(dir_ / "bin/late-mention",
                       std::string(4096, '#') + "\nexec /snap/bin/chromium\n");
  testing::writeScript(dir_ / "bin/no-name", "exec /snap/bin/ \"$@\"\n");
  ASSERT_EQ(::mkfifo((dir_ / "bin/fifo").c_str(), 0755), 0);

  const struct {
    std::string path;
    std::string snap;  // empty: not snap-packaged
  } cases[] = {
      {dir_ / "plain", ""},
      {"/snap/bin/chromium", "chromium"},
      {"/snap/bin/chromium.chromedriver", "chromium"},
      {"/snap/bin/.hidden", ""},
      {"/snap/binary/chromium", ""},
      {"/usr/snap/bin/chromium", ""},
      {dir_ / "bin/chromium", "chromium"},
      {dir_ / "bin/via-two-links", "via-two-links"},
      {dir_ / "bin/firefox.chromium", "firefox"},
      {dir_ / "bin/chromium-browser", "chromium"},
      {dir_ / "bin/no-hashbang", ""},
      {dir_ / "bin/late-mention", ""},
      {dir_ / "bin/no-name", ""},
      {dir_ / "bin/fifo", ""},  // never opened for long: nobody writes to it
      {dir_ / "bin/missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const BrowserProfile got = browserProfile(c.path);
    EXPECT_EQ(got.snap, !c.snap.empty());
    EXPECT_EQ(got.snap_name, c.snap);
    EXPECT_EQ(got.folder, c.snap.empty() ? profile() : snapProfile(home, c.snap));
  }

  for (const std::optional<std::string>& unset_or_empty :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv no_home("HOME", unset_or_empty);
    EXPECT_EQ(browserProfile("/snap/bin/chromium").folder,
              "snap/chromium/common/vorn-viewer-profile");
    EXPECT_EQ(browserProfile(dir_ / "plain").folder, ".vorn-viewer/profile");
  }
}

// Only the profile folder changes for a snap browser: argument zero and the
// other eight arguments stay, and the launcher's own folder is made as well.
TEST_F(OpenAppTest, SnapBrowserGetsAFolderItMayWrite) {
  installFakeProgram(dir_ / "snapd/snap");
  std::filesystem::create_symlink(dir_ / "snapd/snap", dir_ / "bin/chromium");
  const mode_t old_mask = ::umask(027);
  const std::string error = openApp(kAddress);
  ::umask(old_mask);
  EXPECT_EQ(error, "");

  ASSERT_TRUE(testing::waitForFakeRun(dir_ / "snapd/snap"));
  const std::string folder = snapProfile(dir_ / "home", "chromium");
  EXPECT_EQ(fakeArgs(dir_ / "snapd/snap"), browserArgs(dir_ / "bin/chromium", folder));
  EXPECT_TRUE(isFolder(profile()));
  for (const std::string& made : {folder, dir_ / "home/snap"}) {
    SCOPED_TRACE(made);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777u, 0750u);
  }
}

// Runs `body` in a child process that sees a /snap/bin of its own, holding a
// symbolic link NAME -> TARGET for each of `links`; the rest of the file
// system is the real one. The child's mount namespace is private: a tmpfs at
// `scratch` (an empty folder) becomes its root, with every entry of the real
// root bound into it, so nothing outside the child changes, even where /snap
// does not exist. Returns why that could not be made, or, once the child ran
// `body`, nothing; `body`'s text comes back in `*said`.
std::optional<std::string> withSnapBin(
    const std::string& scratch, const std::vector<std::pair<std::string, std::string>>& links,
    std::string (*body)(), std::string* said) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe2 failed";
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "getcwd failed";

  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    read_end.reset();
    const auto answer = [&](char kind, const std::string& text) {
      const std::string message = kind + text;
      if (::write(write_end.get(), message.data(), message.size()) < 0) ::_exit(2);
      ::_exit(0);
    };
    const auto cannot = [&](const std::string& what) {
      answer('S', what + ": " + std::strerror(errno));
    };
    if (::unshare(CLONE_NEWNS) != 0) cannot("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      cannot("making the mounts private");
    }
    if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0755") != 0) cannot("mount tmpfs");
    DIR* root = ::opendir("/");
    if (root == nullptr) cannot("opendir /");
    while (const dirent* entry = ::readdir(root)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == "snap") continue;
      const std::string real = "/" + name;
      const std::string copy = scratch + real;
      struct stat st {};
      if (::lstat(real.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(real.c_str(), target, sizeof target - 1);
        if (n < 0 || ::symlink(std::string(target, static_cast<std::size_t>(n)).c_str(),
                               copy.c_str()) != 0) {
          cannot("copying the link " + real);
        }
      } else if (S_ISDIR(st.st_mode)) {
        if (::mkdir(copy.c_str(), 0755) != 0 ||
            ::mount(real.c_str(), copy.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
          cannot("binding " + real);
        }
      }
      // Plain files at the top of the root are no concern of the tests.
    }
    ::closedir(root);
    const std::string bin = scratch + "/snap/bin";
    if (::mkdir((scratch + "/snap").c_str(), 0755) != 0 || ::mkdir(bin.c_str(), 0755) != 0) {
      cannot("mkdir /snap/bin");
    }
    for (const auto& [name, target] : links) {
      if (::symlink(target.c_str(), (bin + "/" + name).c_str()) != 0) cannot("link " + name);
    }
    if (::chroot(scratch.c_str()) != 0 || ::chdir(cwd) != 0) cannot("chroot");
    answer('R', body());
  }

  write_end.reset();
  std::string message;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (message.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the namespace child failed";
  }
  if (message[0] == 'S') return message.substr(1);
  *said = message.substr(1);
  return std::nullopt;
}

// The real layout: /snap/bin/chromium is what the lookup finds, directly or
// through Ubuntu's transitional script; the profile goes under ~/snap.
TEST_F(OpenAppTest, SnapBinBrowserInAPrivateMountNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a private mount namespace";
  installFakeProgram(dir_ / "snapd/chromium");
  testing::writeScript(dir_ / "bin2/chromium-browser", "exec /snap/bin/chromium \"$@\"\n");
  const struct {
    std::string path;
    std::string started;  // argument zero of the fake
  } cases[] = {
      {"/snap/bin:" + dir_ / "bin", "/snap/bin/chromium"},
      {dir_ / "bin2", "/snap/bin/chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    std::filesystem::remove(dir_ / "snapd/chromium.args");
    std::filesystem::remove_all(dir_ / "home");
    std::filesystem::create_directory(dir_ / "home");
    std::filesystem::create_directory(dir_ / "root");
    ScopedEnv path("PATH", c.path);
    std::string error = "(not run)";
    const std::optional<std::string> skipped = withSnapBin(
        dir_ / "root", {{"chromium", dir_ / "snapd/chromium"}}, [] { return openApp(kAddress); },
        &error);
    if (skipped) GTEST_SKIP() << "no private mount namespace with a /snap/bin: " << *skipped;
    EXPECT_EQ(error, "");
    ASSERT_TRUE(testing::waitForFakeRun(dir_ / "snapd/chromium"));
    const std::string folder = snapProfile(dir_ / "home", "chromium");
    const Args args = fakeArgs(dir_ / "snapd/chromium");
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[0], c.started);
    EXPECT_EQ(Args(args.begin() + 1, args.end() - 1), appArgs(kAddress, folder));
    EXPECT_EQ(args.back(), "--class=vorn-viewer");
    EXPECT_TRUE(isFolder(folder));
    EXPECT_TRUE(isFolder(profile()));
  }
}

}  // namespace
}  // namespace vorn
