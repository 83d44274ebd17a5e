#include "viewer/dashboard.h"

#include <optional>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace vorn {
namespace {

TEST(AppArgsTest, NineArgumentsInOrder) {
  EXPECT_EQ(appArgs("http://192.168.1.10:8200", "/home/an/.vorn-viewer/profile"),
            (std::vector<std::string>{
                "--app=http://192.168.1.10:8200",
                "--user-data-dir=/home/an/.vorn-viewer/profile",
                "--no-first-run",
                "--no-default-browser-check",
                "--window-size=1440,900",
                "--unsafely-treat-insecure-origin-as-secure=http://192.168.1.10:8200",
                "--disable-background-timer-throttling",
                "--disable-renderer-backgrounding",
                "--disable-backgrounding-occluded-windows",
            }));
  // Texts go in unchanged, blanks and quotes included.
  const std::vector<std::string> odd = appArgs("http://a b/\"x\"", "dir with space");
  EXPECT_EQ(odd[0], "--app=http://a b/\"x\"");
  EXPECT_EQ(odd[1], "--user-data-dir=dir with space");
  EXPECT_EQ(odd[5], "--unsafely-treat-insecure-origin-as-secure=http://a b/\"x\"");
}

TEST(ProfileFolderTest, FromHome) {
  const struct {
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"/home/an", "/home/an/.vorn-viewer/profile"},
      {"/home/an/", "/home/an/.vorn-viewer/profile"},
      {"/", "/.vorn-viewer/profile"},
      {"", ".vorn-viewer/profile"},
      {std::nullopt, ".vorn-viewer/profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    testing::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(profileFolder(), c.want);
  }
}

}  // namespace
}  // namespace vorn
