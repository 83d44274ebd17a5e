// How the browser section tells how a browser runs.
#include "tools/doctor/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace vorn::doctor {
namespace {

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

}  // namespace
}  // namespace vorn::doctor
