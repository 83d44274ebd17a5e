#include "kiosk/clock_sync.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

namespace vorn::kiosk {
namespace {

TEST(ClockSyncTest, TrustsTheClockOnlyOnceATimeServiceSetsIt) {
  struct Case {
    int result;
    long max_error_us;
    bool synchronized;
  };
  const Case cases[] = {
      {TIME_ERROR, kUnsyncedMaxErrorUs, false},  // at boot, nobody has set it (seen here)
      {TIME_OK, 250'000, true},                  // a time service corrects it
      {TIME_ERROR, 250'000, true},               // ... leaving STA_UNSYNC set
      {TIME_OK, kUnsyncedMaxErrorUs, false},     // the service stopped long ago
      {-1, 0, false},                            // adjtimex failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.max_error_us);
    EXPECT_EQ(synchronizedFrom(c.result, c.max_error_us), c.synchronized);
  }
}

TEST(ClockSyncTest, TheScreensTimesSayWhenTheyMayBeWrong) {
  EXPECT_EQ(unsyncedNote(true), "");
  EXPECT_EQ(unsyncedNote(false), " (giờ của máy này chưa được đồng bộ qua mạng, có thể sai)");
}

}  // namespace
}  // namespace vorn::kiosk
