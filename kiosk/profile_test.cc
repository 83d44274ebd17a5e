#include "kiosk/profile.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "testing/temp_dir.h"

extern char** environ;

namespace vorn::kiosk {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A process whose arguments name a profile, as a browser's do: a shell
// sleeping with "--user-data-dir=PROFILE" among its arguments, in a group of
// its own.
class StandIn {
 public:
  explicit StandIn(const std::string& profile) {
    std::string arg = "--user-data-dir=" + profile;
    char sh[] = "/bin/sh", c[] = "-c", script[] = "sleep 60; :", zero[] = "browser";
    char* argv[] = {sh, c, script, zero, arg.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    EXPECT_EQ(::posix_spawn(&pid, sh, nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns once the exec has begun, or under emulation (where
    // qemu makes it a fork) before: until the exec, the child shows its
    // parent's arguments. Wait for its own.
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int i = 0; i < 400 && readFile(cmdline).find(arg) == std::string::npos; ++i) {
      ::usleep(5'000);
    }
  }
  ~StandIn() {
    ::kill(-pid, SIGKILL);  // its sleep too, which holds the test's output open
    ::waitpid(pid, nullptr, 0);
  }
  // Whether it was killed (it is reaped here).
  bool killed() {
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(20'000);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  pid_t pid = -1;
};

TEST(ProfileTest, TellsABrowserOnTheProfileByItsArguments) {
  StandIn browser("/home/an/.vorn-viewer/kiosk-profile");
  EXPECT_TRUE(runsOnProfile(browser.pid, "/home/an/.vorn-viewer/kiosk-profile"));
  EXPECT_FALSE(runsOnProfile(browser.pid, "/home/an/.vorn-viewer/kiosk"));
  EXPECT_FALSE(runsOnProfile(browser.pid, "/home/an/.vorn-viewer/kiosk-profile/Default"));
  EXPECT_FALSE(runsOnProfile(::getpid(), "/home/an/.vorn-viewer/kiosk-profile"));
  EXPECT_FALSE(runsOnProfile(1, "/"));
  EXPECT_FALSE(runsOnProfile(0, "/"));
}

TEST(ProfileTest, EndsAnOrphanOfThisHostAndClearsTheSingletonLinks) {
  TempDir dir;
  const std::string profile = dir.path();
  StandIn orphan(profile);
  const struct {
    std::string target;  // of SingletonLock
    bool ended;
  } cases[] = {
      {"otherhost-" + std::to_string(orphan.pid), false},  // another host's pid is nobody here
      {"thishost-" + std::to_string(orphan.pid), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(::symlink(c.target.c_str(), (dir / "SingletonLock").c_str()), 0);
    ASSERT_EQ(::symlink("thishost-1", (dir / "SingletonSocket").c_str()), 0);
    writeFile(dir / "Local State", "{}");
    EXPECT_EQ(singletonPid(profile, "thishost").has_value(), c.ended);
    const std::vector<long> ended = clearProfile(profile, {}, "thishost");
    EXPECT_EQ(ended, c.ended ? std::vector<long>{orphan.pid} : std::vector<long>{});
    struct stat st {};
    EXPECT_NE(::lstat((dir / "SingletonLock").c_str(), &st), 0);
    EXPECT_NE(::lstat((dir / "SingletonSocket").c_str(), &st), 0);
    EXPECT_EQ(readFile(dir / "Local State"), "{}") << "the profile itself is kept";
  }
  EXPECT_TRUE(orphan.killed());
}

TEST(ProfileTest, AnOrphanNamedByTheLockRecordIsEndedOnlyWhenItRunsOnTheProfile) {
  TempDir dir;
  StandIn other("/somewhere/else");
  StandIn orphan(dir.path());
  EXPECT_EQ(clearProfile(dir.path(), {other.pid, orphan.pid, 0, -5}, "h"),
            std::vector<long>{orphan.pid});
  EXPECT_TRUE(orphan.killed());
  EXPECT_EQ(::kill(other.pid, 0), 0) << "a process on another profile is left alone";
}

TEST(ProfileTest, TheTranslationOfferIsTurnedOffKeepingEveryOtherPreference) {
  TempDir dir;
  const std::string preferences = dir / "Default/Preferences";
  const struct {
    const char* before;  // nullptr: no file
    const char* kept;    // a member that must survive, or nullptr
  } cases[] = {
      {nullptr, nullptr},
      {R"({"browser":{"x":1},"translate":{"enabled":true,"blocked":["fr"]}})", "browser"},
      {R"({"translate":"odd"})", nullptr},
      {"not json {", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "no file");
    ::unlink(preferences.c_str());
    if (c.before) {
      ::mkdir((dir / "Default").c_str(), 0700);
      writeFile(preferences, c.before, 0600);
    }
    ASSERT_TRUE(offerNoTranslation(dir.path()));
    const boost::json::value got = boost::json::parse(readFile(preferences));
    EXPECT_EQ(got.at("translate").at("enabled"), false);
    if (c.kept) {
      EXPECT_TRUE(got.as_object().contains(c.kept));
    }
    struct stat st {};
    ASSERT_EQ(::stat(preferences.c_str(), &st), 0);
    if (!c.before) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  // Already off: the file is not written again.
  struct stat before {}, after {};
  ::stat(preferences.c_str(), &before);
  ASSERT_TRUE(offerNoTranslation(dir.path()));
  ::stat(preferences.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
}  // namespace vorn::kiosk
