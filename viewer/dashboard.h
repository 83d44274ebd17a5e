// The dashboard window's portable part: the browser's argument list and the
// profile folder that the launcher gives it.
#ifndef VIEWER_DASHBOARD_H_
#define VIEWER_DASHBOARD_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The Chromium-family browsers, in the order in which they are tried.
inline constexpr std::array<std::string_view, 4> kBrowserCandidates = {
    "google-chrome", "chromium", "chromium-browser", "microsoft-edge"};

// The desktop's default opener, used when no browser is found.
inline constexpr std::string_view kDesktopOpener = "xdg-open";

// The browser's nine arguments (argument zero not included): application mode
// on `address`, `profile` as the user data folder, a 1440x900 window, the
// address treated as a secure origin, and background throttling off.
std::vector<std::string> appArgs(std::string_view address, std::string_view profile);

// The names of a program's browser profile folders: `folder` inside
// $HOME/.vorn-viewer, and `snap_folder` inside a snap's common folder
// (browserProfile). The launcher and the kiosk each have their own.
struct ProfileNames {
  std::string_view folder;
  std::string_view snap_folder;
};
inline constexpr ProfileNames kLauncherProfile{"profile", "vorn-viewer-profile"};

// The browser profile folder: $HOME/.vorn-viewer/profile (names.folder in
// place of "profile"), or the relative ".vorn-viewer/profile" when HOME is
// unset or empty.
std::string profileFolder(const ProfileNames& names = kLauncherProfile);

}  // namespace vorn

#endif  // VIEWER_DASHBOARD_H_
