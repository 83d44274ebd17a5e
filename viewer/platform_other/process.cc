#include "viewer/platform_other/process.h"

namespace vorn {

LookupResult lookPath(std::string_view name) {
  return {"", "exec: \"" + std::string(name) + "\": executable file not found in $PATH"};
}

RunResult runAndWait(const std::string&, const std::vector<std::string>&) { return {}; }

RunResult runAndCapture(const std::string&, const std::vector<std::string>&) { return {}; }

std::string startDetached(const std::string& path, const std::vector<std::string>&) {
  return "cannot start " + path;
}

}  // namespace vorn
