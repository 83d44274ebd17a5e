#include "tools/doctor/kiosk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/fake_program.h"
#include "testing/paused_child.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorn::doctor {
namespace {

using testing::fakeArgs;
using testing::installFakeProgram;
using testing::ScopedEnv;
using testing::TempDir;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A child that holds an exclusive flock on `path` until the test ends.
class LockHolder : public testing::PausedChild {
 public:
  explicit LockHolder(const std::string& path)
      : PausedChild([&path] {
          const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
          return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }) {}
};

// The name of process `pid`, as /proc gives it (its comm).
std::string commandOf(pid_t pid) {
  std::string name = testing::readFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Writes `text` over the file at `path` in place, as the kiosk rewrites its
// lock: the same inode, the lock on it kept.
void rewrite(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(KioskLockTest, FindsWhoHoldsTheLockWithoutTakingIt) {
  TempDir dir;
  const std::string path = dir / "kiosk.lock";
  EXPECT_FALSE(readKioskLock(path).exists);

  testing::writeFile(path, "");
  KioskLockState lock = readKioskLock(path);
  EXPECT_TRUE(lock.exists);
  EXPECT_EQ(lock.holder.pid, 0);

  {
    LockHolder holder(path);
    ASSERT_GT(holder.pid(), 0);
    // A second file with a lock of its own is not the kiosk's.
    LockHolder other(dir / "other.lock");
    ASSERT_GT(other.pid(), 0);
    lock = readKioskLock(path);
    EXPECT_EQ(lock.error, "");
    EXPECT_EQ(lock.holder.pid, holder.pid());
    EXPECT_EQ(lock.browser, 0) << "the file names no browser of the holder's";
    // The record that the kiosk writes in it (kiosk/kiosk_lock.h): its own
    // pid and its browser's; a record of another pid is an old kiosk's.
    rewrite(path, "pid=" + std::to_string(holder.pid()) + "\nbrowser=4321\n");
    EXPECT_EQ(readKioskLock(path).browser, 4321);
    rewrite(path, "pid=1\nbrowser=4321\n");
    EXPECT_EQ(readKioskLock(path).browser, 0);
    // The child is a copy of this program (under an emulator, of the emulator).
    EXPECT_EQ(lock.holder.command, commandOf(holder.pid()));
    EXPECT_EQ(lock.holder.parent, commandOf(holder.pid()));
    EXPECT_FALSE(lock.holder.cgroup.empty());
    // Looking did not take it: another exclusive lock is still refused.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  EXPECT_EQ(readKioskLock(path).holder.pid, 0);
}

// A proc folder whose /proc/locks names the lock's inode for a process that
// does not have the file open (another file system's inode of the same
// number): not a holder.
TEST(KioskLockTest, AnInodeNumberAloneIsNoHolder) {
  TempDir dir;
  const std::string path = dir / "kiosk.lock";
  testing::writeFile(path, "");
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  TempDir proc;
  ASSERT_EQ(::mkdir((proc / "4242").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((proc / "4242/fd").c_str(), 0755), 0);
  testing::writeFile(proc / "locks",
                     "1: FLOCK  ADVISORY  WRITE 4242 fe:07:" + std::to_string(file.st_ino) +
                         " 0 EOF\n"
                         "2: -> FLOCK  ADVISORY  WRITE 4243 00:00:" +
                         std::to_string(file.st_ino) + " 0 EOF\n");
  EXPECT_EQ(readKioskLock(path, proc.path()).holder.pid, 0);
}

// The section with stand-ins for systemctl and journalctl, each giving its
// answer and exit status, alone on PATH in `dir` (a fresh one for each, since
// a stand-in keeps what it was given).
std::string sectionWith(const TempDir& dir, const std::string& show, int show_status,
                        const std::string& journal, int journal_status,
                        const std::string& lock_path) {
  installFakeProgram(dir / "systemctl", show, show_status);
  installFakeProgram(dir / "journalctl", journal, journal_status);
  const ScopedEnv path("PATH", dir.path());
  Commands commands;
  commands.folders = {};
  return kioskSection(commands, lock_path);
}

constexpr char kRunning[] =
    "LoadState=loaded\nUnitFileState=enabled\nActiveState=active\nSubState=running\n"
    "StatusText=dashboard http://10.0.0.5:8200\nFragmentPath=/usr/lib/systemd/user/"
    "vorn-viewer-kiosk.service\nMainPID=4242\n";

// What journalctl -o json --output-fields=MESSAGE writes: one object a line,
// with its cursor and times; a message that is not UTF-8 comes as its bytes.
constexpr char kJournal[] =
    "{\"__CURSOR\":\"s=1;i=1\",\"__REALTIME_TIMESTAMP\":\"1\",\"MESSAGE\":"
    "\"2026-12-18T04:00:00+00:00 tìm máy chủ\"}\n"
    "{\"__CURSOR\":\"s=1;i=2\",\"MESSAGE\":[50,48,50,54,32,255,10,98]}\n"
    "not json\n"
    "{\"__CURSOR\":\"s=1;i=3\",\"MESSAGE\":\"2026-12-18T04:00:05+00:00 dashboard "
    "http://u:secret@10.0.0.5:8200\"}\n";

// One row of the section's table: the stand-ins' answers and exit
// statuses, and parts of the text that the section must hold.
struct SectionCase {
  const char* what;
  std::string show;
  int show_status;
  std::string journal;
  int journal_status;
  std::vector<std::string> parts;
};

TEST(KioskSectionTest, SaysWhatSystemdKnowsOfTheUnitAndItsLastLines) {
  const SectionCase cases[] = {
      {"no user manager",
       "",
       1,
       "",
       0,
       {"Đơn vị người dùng vorn-viewer-kiosk.service: không hỏi được systemd của người dùng "
        "(systemctl --user show: kết thúc với mã 1).\n"}},
      {"not installed",
       "LoadState=not-found\nUnitFileState=\nActiveState=inactive\nSubState=dead\nMainPID=0\n",
       0,
       "",
       0,
       {"chưa được cài (systemd của người dùng không tìm thấy nó: LoadState=not-found).\n"}},
      {"installed, disabled, failed, nothing in the journal",
       "LoadState=loaded\nUnitFileState=disabled\nActiveState=failed\nSubState=failed\n"
       "FragmentPath=/usr/lib/systemd/user/vorn-viewer-kiosk.service\nMainPID=0\n",
       0,
       "",
       0,
       {"đã cài (/usr/lib/systemd/user/vorn-viewer-kiosk.service); chưa bật (UnitFileState="
        "disabled; bật bằng: systemctl --user enable --now vorn-viewer-kiosk); không chạy "
        "(failed/failed).\n",
        "Nhật ký: không có dòng nào của vorn-viewer-kiosk.service.\n"}},
      {"running, with its status line and last lines",
       kRunning,
       0,
       kJournal,
       0,
       {"; đã bật; đang chạy (PID 4242).\nDòng trạng thái: dashboard http://10.0.0.5:8200\n",
        "Các dòng cuối trong nhật ký (journalctl --user -u vorn-viewer-kiosk.service -t "
        "vorn-viewer-kiosk -n 5):\n"
        "  2026-12-18T04:00:00+00:00 tìm máy chủ\n"
        "  2026 \xef\xbf\xbd?b\n"
        "  2026-12-18T04:00:05+00:00 dashboard http://u:***@10.0.0.5:8200\n"}},
      {"a journal that cannot be read",
       kRunning,
       0,
       "",
       1,
       {"Nhật ký: không đọc được (journalctl --user -u vorn-viewer-kiosk.service -t "
        "vorn-viewer-kiosk -n 5: kết thúc với mã 1).\n"}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string lock = dir / "no-such.lock";
    const std::string text =
        sectionWith(dir, c.show, c.show_status, c.journal, c.journal_status, lock);
    EXPECT_TRUE(text.starts_with("== Màn hình treo tường (vorn-viewer-kiosk) ==\n")) << text;
    for (const std::string& part : c.parts) EXPECT_TRUE(has(text, part)) << text;
    EXPECT_TRUE(has(
        text, "Khoá của kiosk (" + lock + "): chưa có: kiosk chưa từng chạy cho người dùng này.\n"))
        << text;
    EXPECT_FALSE(has(text, "secret")) << text;
  }
}

// systemctl and journalctl are asked as the user's manager answers them:
// the unit's properties, and the kiosk's own last lines (not the manager's
// about the unit, kiosk_journal_test.cc proves it with the real journalctl).
TEST(KioskSectionTest, AsksTheUsersSystemdForTheUnitAndTheKiosksOwnLines) {
  TempDir last;
  sectionWith(last, kRunning, 0, kJournal, 0, last / "no-such.lock");
  EXPECT_EQ(fakeArgs(last / "systemctl"),
            (std::vector<std::string>{
                "systemctl", "--user", "show",
                "--property=LoadState,UnitFileState,ActiveState,SubState,StatusText,"
                "FragmentPath,MainPID",
                "vorn-viewer-kiosk.service"}));
  EXPECT_EQ(
      fakeArgs(last / "journalctl"),
      (std::vector<std::string>{"journalctl", "--user", "--unit=vorn-viewer-kiosk.service",
                                "--identifier=vorn-viewer-kiosk", "--lines=5", "--output=json",
                                "--output-fields=MESSAGE", "--no-pager", "--quiet"}));
}

// The lock tells a kiosk of the unit from one started otherwise (under cage,
// from an autostart entry), which a unit that is also enabled would meet.
TEST(KioskSectionTest, TellsTheUnitsKioskFromOneRunningOutsideIt) {
  TempDir dir;
  const std::string lock_path = dir / "kiosk.lock";
  LockHolder holder(lock_path);
  ASSERT_GT(holder.pid(), 0);
  const std::string pid = std::to_string(holder.pid());

  std::string running = kRunning;
  running.replace(running.find("4242"), 4, pid);
  TempDir first;
  std::string text = sectionWith(first, running, 0, "", 0, lock_path);
  EXPECT_TRUE(has(text, "Khoá của kiosk (" + lock_path +
                            "): do kiosk của đơn vị người dùng giữ, PID " + pid + " (" +
                            commandOf(holder.pid()) + ").\n"))
      << text;

  TempDir second;
  text = sectionWith(second,
                     "LoadState=loaded\nUnitFileState=enabled\nActiveState=inactive\n"
                     "SubState=dead\nMainPID=0\n",
                     0, "", 0, lock_path);
  EXPECT_TRUE(has(text, "): do PID " + pid + " (" + commandOf(holder.pid()) +
                            ") giữ, chạy ngoài đơn vị người dùng; tiến trình cha: " +
                            commandOf(holder.pid()) + "; nhóm điều khiển: "))
      << text;
  EXPECT_TRUE(has(text, "Đơn vị người dùng đã bật sẽ thoát ngay với mã 4 khi khởi động")) << text;
}

}  // namespace
}  // namespace vorn::doctor
