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
  std::string text = browserSection(false);
  EXPECT_TRUE(has(text, "  chromium: " + (dir / "bin/chromium") +
                            " (bản snap \"chromium\") ← trình khởi chạy sẽ dùng\n"));
  EXPECT_TRUE(has(text, "Thư mục hồ sơ: " + (dir / "home/snap/chromium/common/vorn-viewer-profile") +
                            "\n"));
  EXPECT_TRUE(lacks(text, "Hãy cài"));

  // Another browser first on the list is the one used, with the usual folder.
  writeScript(dir / "bin/google-chrome", "exec /opt/google/chrome/chrome \"$@\"");
  text = browserSection(false);
  EXPECT_TRUE(has(text, "  google-chrome: " + (dir / "bin/google-chrome") +
                            " ← trình khởi chạy sẽ dùng\n"));
  EXPECT_TRUE(has(text, "Thư mục hồ sơ: " + (dir / "home/.vorn-viewer/profile") + "\n"));
  EXPECT_TRUE(lacks(text, "root"));

  // As root the browser is still the one started, and the report says that
  // it will refuse.
  text = browserSection(true);
  EXPECT_TRUE(has(text, "  google-chrome: " + (dir / "bin/google-chrome") +
                            " ← trình khởi chạy sẽ khởi động, nhưng trình duyệt sẽ từ chối chạy\n"));
  EXPECT_TRUE(has(text, "Đang chạy với quyền root: trình duyệt họ Chromium từ chối khởi động"));
  EXPECT_TRUE(lacks(text, "sẽ dùng"));
}

}  // namespace
}  // namespace vorn::doctor
