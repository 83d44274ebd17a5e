/*
 * Builds the command line of a kiosk browser steered over the DevTools pipe, where the address
 * decides only whether the flags for a plain http origin are added.
 */
#include "kiosk/browser_args.h"

#include "viewer/url.h"

namespace vorn::kiosk {

// Wayland wins when both are set, as they are in a Wayland session with XWayland.
Display displayFor(std::string_view wayland_display, std::string_view display) {
  if (!wayland_display.empty()) return Display::kWayland;
  if (!display.empty()) return Display::kX11;
  return Display::kNone;
}

// Empty for an https origin, which browsers treat as secure already.
std::string secureOriginFlagFor(std::string_view address) {
  const std::string origin = originOf(address);
  return origin.starts_with("http://") ? origin : std::string();
}

// Display::kNone gets the x11 flag too, since only kWayland is tested for.
std::vector<std::string> kioskArgs(std::string_view address, std::string_view profile,
                                   Display display) {
  std::vector<std::string> args = {
      "--user-data-dir=" + std::string(profile),
      "--remote-debugging-pipe",
      "--no-first-run",
      "--no-default-browser-check",
      "--noerrdialogs",
      "--password-store=basic",
      "--kiosk",
      "--class=" + std::string(kKioskWindowClass),
      display == Display::kWayland ? "--ozone-platform=wayland" : "--ozone-platform=x11",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
  };
  if (const std::string origin = secureOriginFlagFor(address); !origin.empty()) {
    // The origin alone: no password, no path. Without a port an http
    // address would first be tried over https on 443.
    args.push_back("--unsafely-treat-insecure-origin-as-secure=" + origin);
    args.push_back("--disable-features=HttpsUpgrades");
  }
  // A password in the address thus stays out of the process list.
  args.push_back("about:blank");
  return args;
}

}  // namespace vorn::kiosk
