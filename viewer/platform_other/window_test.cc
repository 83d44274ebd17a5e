#include "viewer/platform_other/window.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "viewer/dashboard.h"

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

Args browserArgs(const std::string& path, const std::string& profile) {
  Args args = {path};
  const Args nine = appArgs(kAddress, profile);
  args.insert(args.end(), nine.begin(), nine.end());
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

// A home folder and two PATH folders, "bin" and "bin2", in a temporary
// folder; HOME and PATH point there while the test runs.
class OpenAppTest : public ::testing::Test {
 protected:
  OpenAppTest()
      : home_env_("HOME", dir_ / "home/"), path_env_("PATH", dir_ / "bin:" + dir_ / "bin2") {
    for (const char* folder : {"home", "bin", "bin2", "cwd"}) {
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

}  // namespace
}  // namespace vorn
