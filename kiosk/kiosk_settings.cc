#include "kiosk/kiosk_settings.h"

#include <array>

#include "kiosk/memory.h"
#include "viewer/json_reader.h"
#include "viewer/paths.h"

namespace vorn::kiosk {

std::vector<ConfigCandidate> kioskSettingsCandidates() {
  std::vector<ConfigCandidate> candidates = settingsCandidates();
  for (ConfigCandidate& candidate : candidates) {
    candidate.path = joinPath({folderOf(candidate.path), "kiosk.json"});
  }
  return candidates;
}

KioskSettings loadKioskSettings(const std::vector<ConfigCandidate>& candidates) {
  for (const ConfigCandidate& candidate : candidates) {
    const FileRead read = readRegularFile(candidate.path, kMaxSettingsBytes, ReadExtent::kWhole);
    if (read.state != FileRead::State::kRead) continue;
    std::int64_t limit = 0;
    const std::array<JsonField, 1> fields{{{"memory_limit_mib", &limit}}};
    if (!decodeJsonDocument(read.content, fields) || limit < 0) continue;
    return {limit, candidate.path};
  }
  return {};
}

std::uint64_t memoryLimitMib(const KioskSettings& settings) {
  return settings.memory_limit_mib > 0 ? static_cast<std::uint64_t>(settings.memory_limit_mib)
                                       : kDefaultMemoryLimitMib;
}

}  // namespace vorn::kiosk
