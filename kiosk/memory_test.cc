#include "kiosk/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testing/paused_child.h"
#include "testing/temp_dir.h"

namespace vorn::kiosk {
namespace {

using vorn::testing::TempDir;
using vorn::testing::writeFile;

constexpr std::size_t kMib = 1024 * 1024;

// A child that holds `mib` MiB of memory of its own, written to, in process
// group `group` (0: a new group that it leads), until the test ends.
class MemoryHolder : public vorn::testing::PausedChild {
 public:
  MemoryHolder(std::size_t mib, pid_t group)
      : PausedChild(
            [mib] {
              if (mib == 0) return true;
              void* memory = ::mmap(nullptr, mib * kMib, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
              if (memory == MAP_FAILED) return false;
              std::memset(memory, 1, mib * kMib);
              return true;
            },
            group) {}
};

TEST(MemoryTest, SumsTheProportionalMemoryOfTheWholeGroup) {
  // What a child holds without memory of its own: its share of the pages
  // that it still shares with this process (more under the sanitizers).
  std::uint64_t baseline = 0;
  {
    MemoryHolder empty(0, 0);
    ASSERT_GT(empty.pid(), 0);
    const MemoryReading reading = readGroupMemory(empty.pid());
    ASSERT_TRUE(reading.ok) << reading.error;
    baseline = reading.bytes;
  }
  MemoryHolder leader(48, 0);
  ASSERT_GT(leader.pid(), 0);
  MemoryReading reading = readGroupMemory(leader.pid());
  ASSERT_TRUE(reading.ok) << reading.error;
  EXPECT_EQ(reading.processes, 1u);
  EXPECT_GE(reading.bytes, 48 * kMib);
  EXPECT_LT(reading.bytes, baseline + 52 * kMib);

  MemoryHolder member(32, leader.pid());
  ASSERT_GT(member.pid(), 0);
  reading = readGroupMemory(leader.pid());
  ASSERT_TRUE(reading.ok) << reading.error;
  EXPECT_EQ(reading.processes, 2u);
  EXPECT_GE(reading.bytes, 80 * kMib);
  EXPECT_LT(reading.bytes, 2 * baseline + 86 * kMib);

  EXPECT_TRUE(overLimit(reading, 64));
  EXPECT_FALSE(overLimit(reading, reading.bytes / kMib + 1));
  EXPECT_FALSE(overLimit(reading, 0));
}

// A proc folder of stand-ins: PID → its stat line and smaps_rollup text
// (none when `rollup` is null).
struct FakeProcess {
  const char* pid;
  const char* stat;
  const char* rollup;
};

constexpr char kRollup100[] =
    "55d0-7ffe ---p 00000000 00:00 0 [rollup]\nRss: 2000 kB\nPss: 1000 kB\n";
constexpr char kRollup101[] = "Rss: 900 kB\nPss:     500 kB\nPss_Anon: 400 kB\n";

void makeProc(const TempDir& proc, const std::vector<FakeProcess>& processes) {
  for (const FakeProcess& process : processes) {
    ASSERT_EQ(::mkdir((proc / process.pid).c_str(), 0755), 0);
    writeFile(proc / process.pid + "/stat", process.stat);
    if (process.rollup) writeFile(proc / process.pid + "/smaps_rollup", process.rollup);
  }
  // Not a process: skipped.
  ASSERT_EQ(::mkdir((proc / "sys").c_str(), 0755), 0);
}

TEST(MemoryTest, ReadsOnlyTheGroupAndFailsRatherThanUnderCount) {
  const std::vector<FakeProcess> group = {
      {"100", "100 (chromium) S 1 100 100 0", kRollup100},
      {"101", "101 (chromium) S 100 100 100 0", kRollup101},
      // Another group, whose name holds what looks like the group's fields.
      {"102", "102 (x) S 1 100) S 1 777 777 0", "Pss: 9999 kB\n"},
      // An ended member: a zombie has no memory left.
      {"103", "103 (chromium) Z 100 100 100 0", nullptr},
  };
  struct Case {
    const char* what;
    std::vector<FakeProcess> extra;
    pid_t group;
    bool ok;
    std::uint64_t kib;
    const char* error;  // a part of the error text
  };
  const Case cases[] = {
      {"the group's two live processes", {}, 100, true, 1500, ""},
      {"the other group", {}, 777, true, 9999, ""},
      {"no process in the group", {}, 555, false, 0, "process group 555: no process found in /"},
      {"a member without smaps_rollup",
       {{"104", "104 (chromium) S 100 100 100 0", nullptr}},
       100,
       false,
       0,
       "/104/smaps_rollup: no such file or directory"},
      {"a member whose rollup has no Pss",
       {{"105", "105 (chromium) S 100 100 100 0", "Rss: 10 kB\n"}},
       100,
       false,
       0,
       "/105/smaps_rollup: no Pss line"},
      {"a damaged Pss line",
       {{"106", "106 (chromium) S 100 100 100 0", "Pss: many kB\n"}},
       100,
       false,
       0,
       "/106/smaps_rollup: no Pss line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir proc;
    std::vector<FakeProcess> processes = group;
    processes.insert(processes.end(), c.extra.begin(), c.extra.end());
    makeProc(proc, processes);
    const MemoryReading reading = readGroupMemory(c.group, proc.path());
    EXPECT_EQ(reading.ok, c.ok);
    EXPECT_EQ(reading.bytes, c.kib * 1024);
    EXPECT_NE(reading.error.find(c.error), std::string::npos) << reading.error;
  }
}

TEST(MemoryTest, AProcFolderThatCannotBeListedFails) {
  const MemoryReading reading = readGroupMemory(1, "/nonexistent/proc");
  EXPECT_FALSE(reading.ok);
  EXPECT_EQ(reading.error, "/nonexistent/proc: no such file or directory");
}

TEST(MemoryTest, AFailedReadingIsNeverOverTheLimit) {
  MemoryReading failed;
  failed.bytes = std::uint64_t{8} << 30;
  failed.error = "smaps_rollup: permission denied";
  EXPECT_FALSE(overLimit(failed, 1));
}

MemoryReading readingOf(std::uint64_t mib) {
  MemoryReading reading;
  reading.ok = true;
  reading.bytes = mib * kMib;
  reading.processes = 10;
  return reading;
}

// The readings of a browser that grows, whose memory then cannot be read
// for a while: a restart past the limit only, and one line each time the
// readings stop and start working.
TEST(MemoryWatchTest, AsksForARestartPastTheLimitAndSaysOnceWhenReadingsFail) {
  MemoryReading failed;
  failed.error = "/proc/4242/smaps_rollup: permission denied";
  struct Step {
    MemoryReading reading;
    bool over_limit;
    const char* reason;
    const char* line;
  };
  const Step steps[] = {
      {readingOf(430), false, "", ""},
      {readingOf(1024), false, "", ""},
      {readingOf(1025), true, "trình duyệt dùng 1025 MiB bộ nhớ, quá giới hạn 1024 MiB", ""},
      {failed, false, "",
       "không đọc được bộ nhớ của trình duyệt (/proc/4242/smaps_rollup: permission denied): "
       "không khởi động lại vì bộ nhớ"},
      {failed, false, "", ""},
      {readingOf(2000), true, "trình duyệt dùng 2000 MiB bộ nhớ, quá giới hạn 1024 MiB",
       "đọc được bộ nhớ của trình duyệt trở lại"},
  };
  MemoryWatch watch(kDefaultMemoryLimitMib);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const MemoryVerdict verdict = watch.check(steps[i].reading);
    EXPECT_EQ(verdict.over_limit, steps[i].over_limit);
    EXPECT_EQ(verdict.reason, steps[i].reason);
    EXPECT_EQ(verdict.line, steps[i].line);
  }
  EXPECT_FALSE(MemoryWatch(0).check(readingOf(100000)).over_limit);
  // Limits too large for bytes in 64 bits (kiosk.json takes any
  // non-negative number) are never passed.
  for (const std::uint64_t huge : {std::uint64_t{1} << 44, std::uint64_t{1} << 63,
                                   std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(huge);
    EXPECT_FALSE(MemoryWatch(huge).check(readingOf(2000)).over_limit);
  }
  EXPECT_TRUE(overLimit(readingOf(2000), 1999));
}

}  // namespace
}  // namespace vorn::kiosk
