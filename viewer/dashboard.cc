#include "viewer/dashboard.h"

#include "viewer/environment.h"
#include "viewer/paths.h"

namespace vorn {

std::vector<std::string> appArgs(std::string_view address, std::string_view profile) {
  const std::string server(address);
  return {
      "--app=" + server,
      "--user-data-dir=" + std::string(profile),
      "--no-first-run",
      "--no-default-browser-check",
      "--window-size=1440,900",
      "--unsafely-treat-insecure-origin-as-secure=" + server,
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
  };
}

std::string profileFolder(const ProfileNames& names) {
  return joinPath({environmentValue("HOME"), ".vorn-viewer", names.folder});
}

}  // namespace vorn
