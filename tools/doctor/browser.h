// The report's browser section: the browsers that the launcher tries, the
// one that it would start, and how that one runs.
#ifndef TOOLS_DOCTOR_BROWSER_H_
#define TOOLS_DOCTOR_BROWSER_H_

#include <string>

namespace vorn::doctor {

// How a browser found at `path` runs.
enum class Confinement {
  kNone,
  kSnap,     // snap-packaged, by the launcher's own rule (browserProfile)
  kFlatpak,  // under a flatpak folder, links followed, or a script calling "flatpak run"
};
Confinement confinementOf(const std::string& path);

// Why the browser that the launcher would start cannot open its window.
enum class BrowserProblem {
  kNone,
  kRoot,                // run as root: Chromium refuses without --no-sandbox
  kWaylandNotSession,   // only WAYLAND_DISPLAY, while XDG_SESSION_TYPE is not "wayland"
  kNoDisplay,           // neither DISPLAY nor WAYLAND_DISPLAY
};

struct BrowserFindings {
  std::string text;  // the section, heading included
  BrowserProblem problem = BrowserProblem::kNone;
};

// The display that a Chromium-family browser uses, from DISPLAY,
// WAYLAND_DISPLAY and XDG_SESSION_TYPE: Wayland only in a session whose type
// is "wayland", else the X server of DISPLAY. `session_type_known` is false
// when XDG_SESSION_TYPE may have been taken away (under sudo): a lone
// WAYLAND_DISPLAY is then not held against it. The text is one line.
struct DisplayUse {
  std::string text;
  BrowserProblem problem = BrowserProblem::kNone;
};
DisplayUse displayUse(bool session_type_known);

// The browser section: each of the launcher's browser candidates as its
// own lookup finds it on PATH, the one that the launcher's own choice
// (chooseApp) would start, or the desktop opener, the display that it would
// use and the profile folder that the launcher would give it. With
// `as_root` (the launcher would run as root) it says that a Chromium-family
// browser refuses to start without --no-sandbox, which the launcher never
// passes.
BrowserFindings browserSection(bool as_root, bool session_type_known = true);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_BROWSER_H_
