#include "viewer/dashboard.h"

namespace vorn {

std::vector<std::string> appArgs(std::string_view, std::string_view) { return {}; }

std::string profileFolder() { return {}; }

}  // namespace vorn
