// Under sudo the report describes the calling user: that user is found in
// the password database, the user side gets that user's session as
// scripts/run.sh recovers it and nothing else of what sudo passed, and the
// first section says whom it describes and what it assumed.
#include "tools/doctor/session.h"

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
#include "tools/doctor/user.h"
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

Environment sorted(Environment env) {
  std::sort(env.begin(), env.end());
  return env;
}

TEST(SessionTest, RecoversTheSessionAsTheRunScriptDoesAndKeepsNothingElse) {
  const TempDir dir;
  const CallingUser an{"an", 4321, 4321, dir / "home", {4321}};
  ASSERT_EQ(::mkdir(an.home.c_str(), 0755), 0);
  testing::writeFile(an.home + "/.Xauthority", "");
  const std::string runtime = dir / "4321";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const UniqueFd wayland = socketAt(runtime + "/wayland-1");
  const UniqueFd decoy = socketAt(runtime + "/wayland-x");
  const UniqueFd bus = socketAt(runtime + "/bus");
  ASSERT_TRUE(wayland && bus);
  // What sudo leaves: root's own home and session folder, its own
  // variables, and whatever the caller's sudo rule kept.
  const Environment passed = {"HOME=/root",           "XDG_RUNTIME_DIR=" + (dir / "0"),
                              "DISPLAY=:3",           "PATH=/usr/sbin:/usr/bin",
                              "NO_PROXY=10.0.0.0/8",  "SUDO_USER=an",
                              "SUDO_UID=4321",        "PYTHONPATH=/tmp/x",
                              "LD_PRELOAD=/tmp/x.so", "LANG=vi_VN.UTF-8",
                              "SHELL=/bin/bash",      "XDG_CONFIG_DIRS="};

  EXPECT_EQ(sorted(sessionEnvironment(an, passed, {.run_user = dir.path()})),
            sorted({"HOME=" + an.home, "USER=an", "LOGNAME=an", "PATH=/usr/sbin:/usr/bin",
                    "DISPLAY=:3", "NO_PROXY=10.0.0.0/8", "XDG_RUNTIME_DIR=" + runtime,
                    "XAUTHORITY=" + an.home + "/.Xauthority", "WAYLAND_DISPLAY=wayland-1",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"}));

  // What sudo passed of the session is the caller's own, and kept as it is.
  const Environment kept = {
      "XDG_RUNTIME_DIR=/run/user/4321", "XAUTHORITY=/tmp/xauth",
      "WAYLAND_DISPLAY=wayland-7",      "DBUS_SESSION_BUS_ADDRESS=unix:path=/b",
      "XDG_SESSION_TYPE=wayland",       "XDG_CONFIG_HOME=/c"};
  EXPECT_EQ(sorted(sessionEnvironment(an, kept, {.run_user = dir.path()})),
            sorted({"HOME=" + an.home, "USER=an", "LOGNAME=an", "XDG_SESSION_TYPE=wayland",
                    "XDG_CONFIG_HOME=/c", "XDG_RUNTIME_DIR=/run/user/4321", "XAUTHORITY=/tmp/xauth",
                    "WAYLAND_DISPLAY=wayland-7", "DBUS_SESSION_BUS_ADDRESS=unix:path=/b"}));
}

// The caller is found only by root, and only when it is somebody else.
TEST(CallingUserTest, NamesTheCallerOnlyWhenItIsAnotherKnownUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as under sudo";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" in the password database";
  const uid_t uid = nobody->pw_uid;
  const struct {
    std::optional<std::string> sudo_user, pkexec_uid;
    bool found;
    std::string problem;
  } cases[] = {
      {"nobody", std::nullopt, true, ""},
      {std::nullopt, std::to_string(uid), true, ""},
      {"root", std::nullopt, false, ""},
      {std::nullopt, std::nullopt, false, ""},
      {"no-such-user-here", std::nullopt, false,
       "SUDO_USER=no-such-user-here không có trong cơ sở dữ liệu mật khẩu"},
      {std::nullopt, "12x", false, "PKEXEC_UID=12x không có trong cơ sở dữ liệu mật khẩu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sudo_user.value_or("-") + " " + c.pkexec_uid.value_or("-"));
    const ScopedEnv sudo_user("SUDO_USER", c.sudo_user);
    const ScopedEnv pkexec_uid("PKEXEC_UID", c.pkexec_uid);
    const CallerLookup caller = callingUser();
    EXPECT_EQ(caller.user.has_value(), c.found);
    EXPECT_EQ(caller.problem, c.problem);
    if (!caller.user) continue;
    EXPECT_EQ(caller.user->name, "nobody");
    EXPECT_EQ(caller.user->uid, uid);
    EXPECT_NE(std::find(caller.user->groups.begin(), caller.user->groups.end(), nobody->pw_gid),
              caller.user->groups.end());
  }
}

// The user side names its user and session, and what sudo took away.
TEST(UserSectionTest, SaysWhomItDescribesAndWhatItAssumed) {
  const ScopedEnv saved[] = {{"HOME", "/home/an"},
                             {"DISPLAY", ":3"},
                             {"XDG_RUNTIME_DIR", "/run/user/4321"},
                             {"PATH", "/usr/bin:/bin"},
                             {"XAUTHORITY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                             {"XDG_CONFIG_HOME", std::nullopt},
                             {"XDG_CONFIG_DIRS", std::nullopt},
                             {"XDG_SESSION_TYPE", std::nullopt},
                             {"HTTP_PROXY", std::nullopt},
                             {"http_proxy", std::nullopt},
                             {"NO_PROXY", "10.0.0.0/8"}};
  const DescribedUser user = describeUser(true);
  EXPECT_EQ(user.uid, ::getuid());
  const std::string text = userSection(user);
  EXPECT_TRUE(has(text, "Chạy với quyền root cho người đã gọi sudo: "));
  EXPECT_TRUE(has(text, "Chỉ phần tường lửa đọc quy tắc với quyền root"));
  for (const char* line :
       {"  HOME=/home/an (từ cơ sở dữ liệu mật khẩu)\n", "  XDG_RUNTIME_DIR=/run/user/4321\n",
        "  DISPLAY=:3\n", "  XDG_CONFIG_HOME: sudo không truyền biến này",
        "  Biến proxy: chỉ có NO_PROXY do sudo truyền", "  XDG_SESSION_TYPE: sudo không truyền",
        "  PATH: của sudo (/usr/bin:/bin)"}) {
    EXPECT_TRUE(has(text, line));
  }
  EXPECT_TRUE(lacks(text, "XAUTHORITY"));

  EXPECT_TRUE(has(userSection(describeUser(false)), "thư mục nhà /home/an"));
  const std::string problem = userSection(describeUser(false, "SUDO_USER=x không có"));
  EXPECT_TRUE(has(problem, "SUDO_USER=x không có: "));
}

}  // namespace
}  // namespace vorn::doctor
