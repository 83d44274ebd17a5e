// Under sudo the report describes the calling user: that user's home and
// session, recovered as scripts/run.sh recovers them.
#include "tools/doctor/user.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/report_test_util.h"
#include "viewer/environment.h"
#include "viewer/fd.h"

namespace vorn::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A listening Unix socket at `path`, as a session's bus or display has.
UniqueFd socketAt(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// The variables that adoptCallingUser may set, restored after each test.
class CallingUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as under sudo";
    passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" in the password database";
    uid_ = nobody->pw_uid;
    home_ = nobody->pw_dir;
  }

  uid_t uid_ = 0;
  std::string home_;
  ScopedEnv saved_[9] = {{"HOME", "/root"},
                         {"SUDO_USER", "nobody"},
                         {"XDG_RUNTIME_DIR", "/run/user/0"},
                         {"DISPLAY", ":3"},
                         {"XAUTHORITY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                         {"XDG_CONFIG_HOME", std::nullopt},
                         {"XDG_SESSION_TYPE", std::nullopt}};
};

TEST_F(CallingUserTest, RecoversTheSessionAsTheRunScriptDoes) {
  const TempDir run_user;
  const std::string runtime = run_user / std::to_string(uid_);
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const UniqueFd wayland = socketAt(runtime + "/wayland-1");
  const UniqueFd decoy = socketAt(runtime + "/wayland-x");
  const UniqueFd bus = socketAt(runtime + "/bus");
  ASSERT_TRUE(wayland && bus);
  // What sudo leaves behind: root's own session folder.
  const ScopedEnv root_runtime("XDG_RUNTIME_DIR", run_user / "0");

  const DescribedUser user = adoptCallingUser({.run_user = run_user.path()});
  ASSERT_TRUE(user.calling) << user.problem;
  EXPECT_EQ(user.name, "nobody");
  EXPECT_EQ(user.uid, uid_);
  EXPECT_EQ(environmentValue("HOME"), home_);
  EXPECT_EQ(environmentValue("XDG_RUNTIME_DIR"), runtime);
  EXPECT_EQ(environmentValue("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_EQ(environmentValue("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + runtime + "/bus");
  EXPECT_EQ(environmentValue("DISPLAY"), ":3");

  const std::string text = userSection(user);
  EXPECT_TRUE(has(text, "sudo: nobody (uid " + std::to_string(uid_) + "), thư mục nhà " + home_));
  EXPECT_TRUE(has(text, "  XDG_RUNTIME_DIR=" + runtime + "\n"));
  EXPECT_TRUE(has(text, "  DISPLAY=:3\n"));
  for (const char* assumed : {"  XDG_CONFIG_HOME: sudo không truyền", "  Biến proxy (",
                              "  XDG_SESSION_TYPE: sudo không truyền", "  PATH: của sudo"}) {
    EXPECT_TRUE(has(text, assumed));
  }
}

TEST_F(CallingUserTest, DescribesRootWhenSudoNamesNoOtherKnownUser) {
  for (const char* name : {"root", "no-such-user-here"}) {
    SCOPED_TRACE(name);
    const ScopedEnv sudo_user("SUDO_USER", name);
    const DescribedUser user = adoptCallingUser();
    EXPECT_FALSE(user.calling);
    EXPECT_EQ(environmentValue("HOME"), "/root");
    EXPECT_TRUE(has(userSection(user), "Chạy với quyền root"));
  }
}

// Whether the calling user may write a file: owner, group or other bits,
// as that user, not as root.
TEST_F(CallingUserTest, TellsWhetherTheCallingUserMayWriteAFile) {
  const DescribedUser user = adoptCallingUser({.run_user = "/nonexistent"});
  ASSERT_TRUE(user.calling);
  const TempDir dir;
  struct Case {
    const char* name;
    bool own;
    mode_t mode;
    bool writable;
  };
  const Case cases[] = {
      {"own, writable", true, 0644, true},
      {"own, read-only", true, 0444, false},
      {"root's, 0644", false, 0644, false},
      {"root's, writable by all", false, 0666, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    testing::writeFile(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.own) {
      ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
    }
    EXPECT_EQ(writableBy(user, path), c.writable);
  }
  EXPECT_FALSE(writableBy(user, dir / "missing"));
}

}  // namespace
}  // namespace vorn::doctor
