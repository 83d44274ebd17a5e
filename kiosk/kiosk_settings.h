// The kiosk's own settings: "kiosk.json" beside the launcher's settings
// file, in each place where that file may lie (beside the program, the
// user's configuration folder, the presets of XDG_CONFIG_DIRS), the first
// usable one counting. A separate file, so that a save of the launcher's
// record, which writes the server and the time alone, never drops them.
//
//   { "memory_limit_mib": 1536 }
//
// memory_limit_mib: the browser's memory, in MiB, above which the kiosk
// renews it, at the next moment its server answers; 0 or absent: the
// kiosk's default (kDefaultMemoryLimitMib, 1024 MiB).
#ifndef KIOSK_KIOSK_SETTINGS_H_
#define KIOSK_KIOSK_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/settings.h"

namespace vorn::kiosk {

struct KioskSettings {
  std::int64_t memory_limit_mib = 0;  // as the file gives it; 0 when absent
  std::string path;  // the file read; empty when none was usable
};

// The limit in force: the file's, or kDefaultMemoryLimitMib (kiosk/memory.h)
// when it gives none or 0.
std::uint64_t memoryLimitMib(const KioskSettings& settings);

// The places of kiosk.json, in order: the launcher's settings candidates
// with the file name changed.
std::vector<ConfigCandidate> kioskSettingsCandidates();

// The first usable kiosk.json among `candidates`: a regular file of at most
// kMaxSettingsBytes that is exactly one JSON object whose
// "memory_limit_mib", when given, is a non-negative integer. Others are
// passed over, as the launcher passes over a damaged settings file.
KioskSettings loadKioskSettings(const std::vector<ConfigCandidate>& candidates);

}  // namespace vorn::kiosk

#endif  // KIOSK_KIOSK_SETTINGS_H_
