// Opening the dashboard window.
#ifndef VIEWER_PLATFORM_OTHER_WINDOW_H_
#define VIEWER_PLATFORM_OTHER_WINDOW_H_

#include <string>

namespace vorn {

// Creates the profile folder (failures ignored), then starts the first
// Chromium-family browser found on PATH (kBrowserCandidates, in order) at the
// path found, with that path as argument zero and appArgs after it, or else
// "xdg-open" with the address alone. Returns at once, without waiting for
// the window: empty once a program has been started; else the start error
// of the browser found (no other program is tried then), or the failed
// lookup of "xdg-open".
std::string openApp(const std::string& address);

}  // namespace vorn

#endif  // VIEWER_PLATFORM_OTHER_WINDOW_H_
