// How the browser section tells how a browser runs.
#include "tools/doctor/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

TEST(ConfinementTest, TellsSnapAndFlatpakBrowsers) {
  const TempDir dir;
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "flatpak").c_str(), 0755), 0);
  writeScript(dir / "snap", "exit 0");
  writeScript(dir / "plain", "exec /usr/lib/chromium/chromium \"$@\"");
  writeScript(dir / "transitional", "exec /snap/bin/chromium \"$@\"");
  writeScript(dir / "exported", "exec flatpak run --branch=stable org.chromium.Chromium \"$@\"");
  writeScript(dir / "flatpak/chromium", "exit 0");
  ASSERT_EQ(::symlink((dir / "snap").c_str(), (dir / "bin/via-snap").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "bin/via-plain").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "flatpak/chromium").c_str(), (dir / "bin/via-flatpak").c_str()), 0);
  writeFile(dir / "binary", std::string("\x7f" "ELF", 4) + "flatpak run /snap/bin/", 0755);

  const std::pair<std::string, Confinement> cases[] = {
      {dir / "plain", Confinement::kNone},
      {dir / "bin/via-plain", Confinement::kNone},
      {dir / "binary", Confinement::kNone},
      {dir / "bin/via-snap", Confinement::kSnap},
      {dir / "transitional", Confinement::kSnap},
      {dir / "exported", Confinement::kFlatpak},
      {dir / "bin/via-flatpak", Confinement::kFlatpak},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(confinementOf(path), want);
  }
}

// A snap browser gets the launcher's folder under ~/snap, and the report
// names it rather than warning that the browser cannot work.
TEST(BrowserSectionTest, NamesTheProfileFolderThatTheLauncherGives) {
  const TempDir dir;
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  const ScopedEnv path("PATH", dir / "bin");
  const ScopedEnv home("HOME", dir / "home");
  writeScript(dir / "bin/chromium", "exec /snap/bin/chromium.launcher \"$@\"");
  std::string text = browserSection(false).text;
  EXPECT_TRUE(has(text, "  chromium: " + (dir / "bin/chromium") +
                            " (bản snap \"chromium\") ← trình khởi chạy sẽ dùng\n"));
  EXPECT_TRUE(has(text, "Thư mục hồ sơ: " + (dir / "home/snap/chromium/common/vorn-viewer-profile") +
                            "\n"));
  EXPECT_TRUE(lacks(text, "Hãy cài"));

  // Another browser first on the list is the one used, with the usual folder.
  writeScript(dir / "bin/google-chrome", "exec /opt/google/chrome/chrome \"$@\"");
  text = browserSection(false).text;
  EXPECT_TRUE(has(text, "  google-chrome: " + (dir / "bin/google-chrome") +
                            " ← trình khởi chạy sẽ dùng\n"));
  EXPECT_TRUE(has(text, "Thư mục hồ sơ: " + (dir / "home/.vorn-viewer/profile") + "\n"));
  EXPECT_TRUE(lacks(text, "root"));

  // As root the browser is still the one started, and the report says that
  // it will refuse.
  text = browserSection(true).text;
  EXPECT_TRUE(has(text, "  google-chrome: " + (dir / "bin/google-chrome") +
                            " ← trình khởi chạy sẽ khởi động, nhưng trình duyệt sẽ từ chối chạy\n"));
  EXPECT_TRUE(has(text, "Đang chạy với quyền root: trình duyệt họ Chromium từ chối khởi động"));
  EXPECT_TRUE(lacks(text, "sẽ dùng"));
}

// Which display Chromium takes, and when it has none that works: a Wayland
// display outside a Wayland session makes it look for an X server.
TEST(DisplayUseTest, SaysWhichDisplayChromiumTakes) {
  struct Case {
    const char* name;
    const char* display;
    const char* wayland;
    const char* session;
    bool session_known;
    BrowserProblem problem;
    const char* says;
  };
  const Case cases[] = {
      {"Wayland session", ":0", "wayland-0", "wayland", true, BrowserProblem::kNone,
       "Wayland (WAYLAND_DISPLAY=wayland-0"},
      {"X session", ":0", nullptr, "x11", true, BrowserProblem::kNone, "máy chủ X của DISPLAY=:0"},
      {"X beside a Wayland display", ":1", "wayland-0", "x11", true, BrowserProblem::kNone,
       "DISPLAY=:1"},
      {"Wayland display outside a Wayland session", nullptr, "wayland-0", "tty", true,
       BrowserProblem::kWaylandNotSession, "XDG_SESSION_TYPE là \"tty\", không phải \"wayland\""},
      {"session type taken away by sudo", nullptr, "wayland-0", nullptr, false,
       BrowserProblem::kNone, "nếu phiên của người dùng là wayland"},
      {"no display", nullptr, nullptr, "wayland", true, BrowserProblem::kNoDisplay,
       "DISPLAY và WAYLAND_DISPLAY đều trống"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = [](const char* text) {
      return text ? std::optional<std::string>(text) : std::nullopt;
    };
    const ScopedEnv display("DISPLAY", value(c.display));
    const ScopedEnv wayland("WAYLAND_DISPLAY", value(c.wayland));
    const ScopedEnv session("XDG_SESSION_TYPE", value(c.session));
    const DisplayUse use = displayUse(c.session_known);
    EXPECT_EQ(use.problem, c.problem);
    EXPECT_TRUE(has(use.text, c.says));
  }
}

}  // namespace
}  // namespace vorn::doctor
