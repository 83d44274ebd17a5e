// Opening the dashboard window.
#ifndef VIEWER_PLATFORM_OTHER_WINDOW_H_
#define VIEWER_PLATFORM_OTHER_WINDOW_H_

#include <string>

namespace vorn {

// Creates the profile folder (failures ignored), then starts the first
// Chromium-family browser found on PATH in application mode on `address`, or
// else "xdg-open" with the address alone. Returns at once, without waiting
// for the window: an error text when nothing could be started, else empty.
std::string openApp(const std::string& address);

}  // namespace vorn

#endif  // VIEWER_PLATFORM_OTHER_WINDOW_H_
