#include "viewer/platform_other/dialogs.h"

namespace vorn {

void showError(const std::string&, const std::string&) {}

TextAnswer askText(const std::string&, const std::string&, const std::string&) { return {}; }

}  // namespace vorn
