#include "kiosk/kiosk_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vorn::kiosk {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(KioskLockTest, OneHolderAtATimeTheNextReadsWhatTheLastWrote) {
  TempDir dir;
  const std::string path = dir / "sub/kiosk.lock";
  const LockRecord record{4242, "screen-01", 4343, "/home/an/.vorn-viewer/kiosk-profile"};
  {
    KioskLock first = KioskLock::take(path);
    ASSERT_EQ(first.outcome(), KioskLock::Outcome::kTaken) << first.error();
    EXPECT_EQ(first.record(), LockRecord{});
    ASSERT_TRUE(first.write(record));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path), "pid=4242\nhost=screen-01\nbrowser=4343\n"
                              "profile=/home/an/.vorn-viewer/kiosk-profile\n");

    // flock holds per open file: a second open is another kiosk.
    KioskLock second = KioskLock::take(path);
    EXPECT_EQ(second.outcome(), KioskLock::Outcome::kHeld);
    EXPECT_EQ(second.record(), record);
    EXPECT_FALSE(second.write(LockRecord{}));
    EXPECT_EQ(readFile(path).substr(0, 9), "pid=4242\n") << "the held lock's file is untouched";
  }
  // The holder is gone, as a killed kiosk's lock goes with it.
  KioskLock next = KioskLock::take(path);
  ASSERT_EQ(next.outcome(), KioskLock::Outcome::kTaken);
  EXPECT_EQ(next.record(), record) << "what the previous kiosk left is read";
  ASSERT_TRUE(next.write(LockRecord{1, "h", 0, "p"}));
  EXPECT_EQ(readFile(path), "pid=1\nhost=h\nbrowser=0\nprofile=p\n") << "rewritten whole";
}

TEST(KioskLockTest, ALinkOrAFolderInItsPlaceIsNoLock) {
  TempDir dir;
  writeFile(dir / "target", "pid=1\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.lock").c_str()), 0);
  EXPECT_EQ(KioskLock::take(dir / "link.lock").outcome(), KioskLock::Outcome::kFailed);
  ASSERT_EQ(::mkdir((dir / "folder.lock").c_str(), 0755), 0);
  EXPECT_EQ(KioskLock::take(dir / "folder.lock").outcome(), KioskLock::Outcome::kFailed);
  EXPECT_EQ(readFile(dir / "target"), "pid=1\n");
}

TEST(KioskLockTest, RecordsDecodeLeniently) {
  EXPECT_EQ(decodeLockRecord("host=a=b\nbrowser=x\njunk\npid=7"), (LockRecord{7, "a=b", 0, ""}));
  EXPECT_EQ(decodeLockRecord(""), LockRecord{});
}

}  // namespace
}  // namespace vorn::kiosk
