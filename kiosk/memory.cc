/*
 * Adds up the Pss of one process group by walking the proc folder, then judges the sum against a
 * limit. readGroupMemory picks the group's live processes by their stat files and adds the figure
 * that parsePssKib finds in each rollup; one live member without a figure fails the whole reading.
 * MemoryWatch::check passes a good reading to overLimit, and remembers between calls only whether
 * the last reading failed, so its calls must come in the order of the readings.
 */
#include "kiosk/memory.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kiosk/proc_stat.h"
#include "viewer/fd.h"
#include "viewer/paths.h"

namespace vorn::kiosk {
namespace {

// /proc/PID/stat and smaps_rollup are well under this.
constexpr std::size_t kMaxProcFileBytes = 64 * 1024;

// The Pss line's figure in kB, of a smaps_rollup text.
std::optional<std::uint64_t> parsePssKib(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The colon keeps out longer names such as "Pss_Anon:".
    if (!line.starts_with("Pss:")) continue;
    line.remove_prefix(4);
    // When only blanks follow, find_first_not_of gives npos; min cuts that to the line's length,
    // and the empty rest then fails in from_chars.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::uint64_t kib = 0;
    const auto [number_end, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
    // The unit must follow the digits exactly: "Pss:     500 kB" gives 500, while "many kB" or a
    // number too big for 64 bits gives nullopt.
    if (error != std::errc() || std::string_view(number_end, line.data() + line.size()) != " kB") {
      return std::nullopt;
    }
    return kib;
  }
  return std::nullopt;
}

// Whether the process whose folder is `folder` has ended (gone, or a zombie
// whose memory is already freed).
bool ended(const std::string& folder) {
  const FileRead stat = readRegularFile(folder + "/stat", kMaxProcFileBytes, ReadExtent::kWhole);
  if (stat.state == FileRead::State::kMissing || stat.error == ESRCH) return true;
  // A stat that does not parse counts as not ended, so the caller fails the reading instead of
  // leaving a process out.
  const std::optional<ProcStat> parsed = parseProcStat(stat.content);
  return parsed && (parsed->state == 'Z' || parsed->state == 'X');
}

std::string readFailure(const std::string& path, const FileRead& read) {
  if (read.state == FileRead::State::kRead) return path + ": no Pss line";
  return read.error != 0 ? systemError(path, read.error) : path + ": not readable";
}

// The process ids listed in `proc`, or nullopt when it cannot be listed.
std::optional<std::vector<std::string>> processFolders(const std::string& proc) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(proc.c_str()), ::closedir);
  if (!listing) return std::nullopt;
  std::vector<std::string> pids;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
      pids.emplace_back(name);
    }
  }
  return pids;
}

}  // namespace

MemoryReading readGroupMemory(pid_t group, const std::string& proc) {
  MemoryReading reading;
  const std::optional<std::vector<std::string>> pids = processFolders(proc);
  if (!pids) {
    // errno is still opendir's here: a null DIR is never passed to closedir.
    reading.error = systemError(proc, errno);
    return reading;
  }
  std::uint64_t kib = 0;
  for (const std::string& pid : *pids) {
    const std::string folder = proc + "/" + pid;
    const FileRead stat = readRegularFile(folder + "/stat", kMaxProcFileBytes, ReadExtent::kWhole);
    const std::optional<ProcStat> parsed = parseProcStat(stat.content);
    // A process of another group, or one that ended since the listing.
    if (!parsed || parsed->group != group || parsed->state == 'Z' || parsed->state == 'X') {
      continue;
    }
    // Opened only after the group matches, so another user's unreadable process cannot fail the
    // reading.
    const std::string path = folder + "/smaps_rollup";
    const FileRead rollup = readRegularFile(path, kMaxProcFileBytes, ReadExtent::kWhole);
    const std::optional<std::uint64_t> pss =
        rollup.state == FileRead::State::kRead ? parsePssKib(rollup.content) : std::nullopt;
    if (!pss) {
      // The process was alive at the first stat but may have exited before its rollup was read, so
      // stat is read again.
      if (ended(folder)) continue;
      reading.error = readFailure(path, rollup);
      return reading;
    }
    kib += *pss;
    ++reading.processes;
  }
  if (reading.processes == 0) {
    reading.error = "process group " + std::to_string(group) + ": no process found in " + proc;
    return reading;
  }
  reading.ok = true;
  // Set only on success: 1000 kB and 500 kB give 1536000 bytes, and a failed reading keeps 0.
  reading.bytes = kib * 1024;
  return reading;
}

bool overLimit(const MemoryReading& reading, std::uint64_t limit_mib) {
  // The largest limit that can be multiplied is 2^44 - 1 MiB; 2^44 would wrap to 0 bytes and put
  // any non-zero reading past it.
  constexpr std::uint64_t kMib = 1024 * 1024;
  // A limit past what 64 bits hold in bytes is never passed; nor is one
  // that is no limit.
  if (!reading.ok || limit_mib == 0 ||
      limit_mib > std::numeric_limits<std::uint64_t>::max() / kMib) {
    return false;
  }
  return reading.bytes > limit_mib * kMib;
}

MemoryVerdict MemoryWatch::check(const MemoryReading& reading) {
  MemoryVerdict verdict;
  if (!reading.ok) {
    // Tested before failing_ is set, so only the first failure in a row gives a line.
    if (!failing_) {
      verdict.line = "không đọc được bộ nhớ của trình duyệt (" + reading.error +
                     "): không khởi động lại vì bộ nhớ";
    }
    failing_ = true;
    return verdict;
  }
  // This line and an over-limit verdict can come from the same reading.
  if (failing_) verdict.line = "đọc được bộ nhớ của trình duyệt trở lại";
  failing_ = false;
  if (overLimit(reading, limit_mib_)) {
    verdict.over_limit = true;
    verdict.reason = "trình duyệt dùng " + std::to_string(reading.bytes / (1024 * 1024)) +
                     " MiB bộ nhớ, quá giới hạn " + std::to_string(limit_mib_) + " MiB";
  }
  return verdict;
}

}  // namespace vorn::kiosk
