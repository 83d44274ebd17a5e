#include "viewer/platform_other/window.h"

#include <vector>

#include "viewer/dashboard.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"

namespace vorn {

std::string openApp(const std::string& address) {
  const std::string profile = profileFolder();
  // Without the folder the browser makes it itself or fails on its own.
  makeFolders(profile);
  const std::vector<std::string> args = appArgs(address, profile);

  for (const std::string_view candidate : kBrowserCandidates) {
    const LookupResult browser = lookPath(candidate);
    if (!browser.found()) continue;
    std::vector<std::string> argv = {browser.path};
    argv.insert(argv.end(), args.begin(), args.end());
    // The first browser found is the one used, also when it cannot be
    // started: the user then sees why.
    return startDetached(browser.path, argv);
  }

  const LookupResult opener = lookPath(kDesktopOpener);
  if (!opener.found()) return opener.error;
  return startDetached(opener.path, {std::string(kDesktopOpener), address});
}

}  // namespace vorn
