// The doctor's outside commands: where they are looked for, and the time
// limit that ends one that hangs.
#include "tools/doctor/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorn::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() : path_("PATH", dir_ / "bin") {
    for (const char* folder : {"bin", "sbin"}) ::mkdir((dir_ / folder).c_str(), 0755);
    commands_.folders = {dir_ / "sbin"};
    // Long enough for a fake that answers to start on a loaded machine.
    commands_.limit = std::chrono::milliseconds(2000);
  }

  TempDir dir_;
  ScopedEnv path_;
  Commands commands_;
};

TEST_F(CommandsTest, FoundOnPathFirstThenInTheSystemFolders) {
  testing::installFakeProgram(dir_ / "sbin/tool", "from sbin\n");
  EXPECT_EQ(commands_.find("tool"), dir_ / "sbin/tool");
  testing::installFakeProgram(dir_ / "bin/tool", "from PATH\n");
  EXPECT_EQ(commands_.find("tool"), dir_ / "bin/tool");
  // Only what the user may execute counts, as in the launcher's lookup.
  testing::writeFile(dir_ / "sbin/data", "#!/bin/sh\n", 0644);
  EXPECT_EQ(commands_.find("data"), "");
  EXPECT_EQ(commands_.find("missing"), "");
}

TEST_F(CommandsTest, ProblemsInWords) {
  testing::installFakeProgram(dir_ / "bin/fine", "out\n");
  testing::installFakeProgram(dir_ / "bin/fails", "", 4);
  testing::writeScript(dir_ / "bin/hangs", "echo partial; exec /bin/sleep 30");
  const struct {
    const char* name;
    std::string problem;
    std::string output;
  } cases[] = {
      {"fine", "", "out\n"},
      {"fails", "kết thúc với mã 4", ""},
      {"hangs", "không trả lời sau 2 giây, đã dừng", "partial\n"},
      {"missing", "không tìm thấy chương trình missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run = commands_.run(c.name, {"status", "--all"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run.line, std::string(c.name) + " status --all");
    EXPECT_EQ(run.problem, c.problem);
    EXPECT_EQ(run.ok(), c.problem.empty());
    EXPECT_EQ(run.result.output, c.output);
  }
  EXPECT_EQ(testing::fakeArgs(dir_ / "bin/fine"),
            (std::vector<std::string>{"fine", "status", "--all"}));
}

// Tools are parsed in English: each runs with LC_ALL=C, whatever the
// user's locale, and keeps the rest of the environment.
TEST_F(CommandsTest, RunInTheCLocale) {
  const ScopedEnv lc_all("LC_ALL", "vi_VN.UTF-8");
  const ScopedEnv lang("LANG", "vi_VN.UTF-8");
  testing::writeScript(dir_ / "bin/locale-echo", "echo \"$LC_ALL $LANG\"");
  const CommandRun run = commands_.run("locale-echo", {});
  EXPECT_EQ(run.problem, "");
  EXPECT_EQ(run.result.output, "C vi_VN.UTF-8\n");
}

// Run as root, a program is looked up on sudo's secure path alone, whatever
// the caller's PATH holds, and gets root's fixed environment, whatever this
// process's holds.
TEST_F(CommandsTest, AsRootOnTheSecurePathWithTheFixedEnvironment) {
  testing::installFakeProgram(dir_ / "bin/env", "from the caller's PATH\n");
  const ScopedEnv python("PYTHONPATH", dir_.path());
  const ScopedEnv home("HOME", dir_.path());
  const Commands commands = Commands::asRoot();
  EXPECT_EQ(commands.find("tool"), "");
  const std::string env = commands.find("env");
  EXPECT_TRUE(env == "/usr/bin/env" || env == "/bin/env") << env;
  const CommandRun run = commands.run("env", {});
  EXPECT_EQ(run.problem, "");
  std::string expected;
  for (const std::string& variable : rootEnvironment()) expected += variable + "\n";
  EXPECT_EQ(run.result.output, expected);
  EXPECT_TRUE(expected.starts_with(std::string("PATH=") + kRootPath + "\nLC_ALL=C\n")) << expected;
}

}  // namespace
}  // namespace vorn::doctor
