#include "viewer/settings.h"

namespace vorn {

std::vector<std::string> configCandidates() { return {}; }

LoadedConfig loadConfig() { return {}; }

void saveConfig(const std::string&, const std::string&, const std::string&) {}

std::string timestampText(std::time_t) { return {}; }

}  // namespace vorn
