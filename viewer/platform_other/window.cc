#include "viewer/platform_other/window.h"

namespace vorn {

std::string openApp(const std::string&) { return "not built yet"; }

}  // namespace vorn
