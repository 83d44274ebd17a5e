// The root side's start of the user side, and its wait: the child becomes
// the user for good and keeps nothing of root's; a side that hangs, dies or
// sends something else than a record is reported missing, with the reason,
// within the bound. The user side is a stand-in (user_side_stand_in.cc),
// executed as the user "nobody".
#include "tools/doctor/split.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testing/temp_dir.h"
#include "tools/doctor/record.h"
#include "tools/doctor/report_test_util.h"
#include "viewer/fd.h"

namespace vorn::doctor {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;

class UserSideStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" in the password database";
    nobody_ = {nobody->pw_name, nobody->pw_uid, nobody->pw_gid, nobody->pw_dir, {nobody->pw_gid}};
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);  // out of nobody's reach
  }

  // Runs the stand-in under the name `behaviour` as the user side.
  UserSideOutcome start(const std::string& behaviour, milliseconds limit = milliseconds(10000)) {
    const std::string program = dir_ / behaviour;
    std::filesystem::copy_file(VORN_USER_SIDE_STAND_IN, program,
                               std::filesystem::copy_options::overwrite_existing);
    UserSideStart start;
    start.program = program;
    start.limit = limit;
    return runUserSide(nobody_, start);
  }

  TempDir dir_;
  CallingUser nobody_;
};

// The child is the user in each of its ids and groups, in "/", with the null
// device for its standard descriptors and the pipe for its record: nothing
// else of root's, not even the folder of its own program, which it could
// not reach. It starts with no signal blocked, and with the session's
// variables only (HOME, USER, LOGNAME, and what sudo passed of PATH).
TEST_F(UserSideStartTest, TheUserSideIsTheUserAndHoldsNothingOfRoots) {
  const UserSideOutcome outcome = start("report");
  ASSERT_FALSE(outcome.findings);
  const std::string id = std::to_string(nobody_.uid);
  const std::string gid = std::to_string(nobody_.gid);
  const std::string& given = outcome.missing;
  EXPECT_TRUE(has(given, "báo lỗi: uid=" + id + "," + id + "," + id + " gid=" + gid + "," + gid +
                             "," + gid + " groups=" + gid +
                             " cwd=/ fds=0:/dev/null 1:/dev/null "
                             "2:/dev/null "));
  EXPECT_TRUE(has(given, ":pipe:["));
  EXPECT_TRUE(lacks(given, dir_.path()));
  EXPECT_TRUE(has(given, " blocked=0000000000000000 "));
  EXPECT_TRUE(has(given, " env=HOME,USER,LOGNAME"));
  EXPECT_TRUE(lacks(given, "SUDO_"));
}

TEST_F(UserSideStartTest, ASideThatGivesNoRecordIsMissingWithTheReason) {
  // A side that its user traces, and a FUSE mount of theirs that never
  // answers, can hold its end past SIGKILL: root reaps it within a second
  // or leaves it, rather than wait as long as the user likes.
  const struct {
    const char* behaviour;
    milliseconds limit;
    std::string missing;
  } cases[] = {
      {"hang", milliseconds(1000), "không trả lời trong 1 giây"},
      {"traced", milliseconds(1000), "không trả lời trong 1 giây"},
      {"die", milliseconds(10000), "kết thúc mà không gửi kết quả nào"},
      {"junk", milliseconds(10000), "kết quả gửi về không đúng dạng, không đọc"},
      {"huge", milliseconds(10000), "kết quả gửi về lớn hơn 1 MiB, không đọc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const auto began = std::chrono::steady_clock::now();
    const UserSideOutcome outcome = start(c.behaviour, c.limit);
    // The limit, a second to reap, and time to spare.
    EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + milliseconds(1000 + 2000));
    EXPECT_FALSE(outcome.findings);
    EXPECT_EQ(outcome.missing, c.missing);
  }
}

// Started as root, by hand or through a sudo rule for the doctor, the user
// side refuses to run the user's sections.
TEST_F(UserSideStartTest, TheUserSideRefusesToRunAsRoot) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  EXPECT_EQ(serveUserSide(ends[1], {}), 1);
  char buffer[512];
  const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const DecodedRecord record = decodeRecord(std::string_view(buffer, static_cast<std::size_t>(n)));
  EXPECT_FALSE(record.findings);
  EXPECT_EQ(record.problem, "báo lỗi: phần của người dùng không chạy với quyền root");
}

}  // namespace
}  // namespace vorn::doctor
