// The kiosk's browser command line: full screen with no browser interface,
// driven over a pipe, on X11 or Wayland, and never naming the address.
#ifndef KIOSK_BROWSER_ARGS_H_
#define KIOSK_BROWSER_ARGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "viewer/dashboard.h"

namespace vorn::kiosk {

// The kiosk's profile folders, beside the launcher's: ~/.vorn-viewer/kiosk-profile,
// or ~/snap/NAME/common/vorn-viewer-kiosk-profile for a snap browser.
inline constexpr ProfileNames kKioskProfile{"kiosk-profile", "vorn-viewer-kiosk-profile"};

// The window class of the kiosk's browser window on X11 (and its app id on
// Wayland, where the browser takes --class for it).
inline constexpr std::string_view kKioskWindowClass = "vorn-viewer-kiosk";

// Which display the browser is to use.
enum class Display {
  kNone,     // neither WAYLAND_DISPLAY nor DISPLAY: the kiosk cannot work here
  kX11,      // DISPLAY alone
  kWayland,  // WAYLAND_DISPLAY, also when DISPLAY is set too (Xwayland)
};

// The display for these values of WAYLAND_DISPLAY and DISPLAY: Wayland
// whenever WAYLAND_DISPLAY is set, since a compositor that also runs
// Xwayland sets both and its own protocol is the one that fills its output.
Display displayFor(std::string_view wayland_display, std::string_view display);

// The browser's arguments (argument zero not included), the blank page last:
// the profile, the protocol on descriptors 3 and 4 (--remote-debugging-pipe,
// no port), kiosk mode, the window class, the display's platform, no
// first-run, default-browser or crash dialogs, no keyring (whose unlock
// dialog nobody could answer), background throttling off (no flag keeps
// the translation offer away: the profile's preference does, see
// kiosk/profile.h). For an http `address`, also the treat-as-secure flag for its origin
// (originOf) and no upgrade to https; `address` itself never appears.
std::vector<std::string> kioskArgs(std::string_view address, std::string_view profile,
                                   Display display);

// The origin that kioskArgs names for `address`; empty when it names none.
std::string secureOriginFlagFor(std::string_view address);

}  // namespace vorn::kiosk

#endif  // KIOSK_BROWSER_ARGS_H_
