#include "kiosk/kiosk_settings.h"

#include <array>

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
    std::int64_t limit = kDefaultMemoryLimitMib;
    const std::array<JsonField, 1> fields{{{"memory_limit_mib", &limit}}};
    if (!decodeJsonDocument(read.content, fields) || limit < 0) continue;
    return {limit, candidate.path};
  }
  return {};
}

}  // namespace vorn::kiosk
