// The browser's memory, as the kiosk's own user can read it: the sum of the
// proportional set sizes (Pss, /proc/PID/smaps_rollup) of every process in
// the browser's process group, its sandboxed zygotes and renderers included.
// Pss counts a page shared by several processes once in all (the browser's
// code, the shared memory between renderers and the GPU process), and leaves
// out the page cache that the kernel can drop, so the sum grows with what
// the browser holds and not with what it has read or written. The same
// reading works however the kiosk was started (a user unit, cage from a
// system unit, an autostart entry): a cgroup of its own exists only under
// the unit, and its memory.current counts the page cache too.
#ifndef KIOSK_MEMORY_H_
#define KIOSK_MEMORY_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::kiosk {

// The limit that suits a board of 2 to 4 GiB, in MiB of Pss: Debian's
// Chromium holds about 420-440 MiB showing the dashboard, 1 and 5 minutes
// after its start; the limit leaves it room to more than double, and leaves
// half of a 2 GiB board to the system and the compositor.
inline constexpr std::uint64_t kDefaultMemoryLimitMib = 1024;

// One reading. A failed reading is never a figure: `ok` false, `error` says
// why, and the caller restarts nothing on it.
struct MemoryReading {
  bool ok = false;
  std::uint64_t bytes = 0;    // the sum of Pss, in bytes
  std::size_t processes = 0;  // the processes read
  std::string error;          // "what: why" when not ok
};

// Reads the memory of process group `group` (the browser's: the kiosk
// starts it as the leader of a group of its own) from `proc`, the proc file
// system's mount point. Every process whose /proc/PID/stat names that group
// is read; one that ends during the walk is left out. The reading fails when
// `proc` cannot be listed, when no process of the group is found, and when
// one that is still there cannot be read (permission: another user's, or a
// kernel without smaps_rollup) or holds no Pss line: a sum without it would
// be too low. Files are read with a bound, never blocking.
MemoryReading readGroupMemory(pid_t group, const std::string& proc = "/proc");

// Whether `reading` is past `limit_mib` (a limit of 0 is no limit; a failed
// reading is never past it).
bool overLimit(const MemoryReading& reading, std::uint64_t limit_mib);

// How often the kiosk reads the browser's memory. A browser grows over days;
// one reading costs a walk of /proc and a few smaps_rollup files (30 ms for
// Chromium's ten processes, measured here).
inline constexpr std::chrono::seconds kMemoryCheckInterval{30};

// What one reading asks of the kiosk.
struct MemoryVerdict {
  // Past the limit: the browser is to be restarted at its next healthy
  // moment, for `reason` (in words, for the state line and the local page).
  bool over_limit = false;
  std::string reason;
  // A line for the log, or empty: said once when readings start failing
  // (and so restart nothing) and once when they work again, not at every
  // reading.
  std::string line;
};

// Judges the periodic readings against a limit in MiB (0: none). Pure.
class MemoryWatch {
 public:
  explicit MemoryWatch(std::uint64_t limit_mib) : limit_mib_(limit_mib) {}

  MemoryVerdict check(const MemoryReading& reading);

  std::uint64_t limitMib() const { return limit_mib_; }

 private:
  std::uint64_t limit_mib_;
  bool failing_ = false;
};

}  // namespace vorn::kiosk

#endif  // KIOSK_MEMORY_H_
