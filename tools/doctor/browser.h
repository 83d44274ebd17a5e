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

// The browser section: each of the launcher's browser candidates as its
// own lookup finds it on PATH, the one that it would start (or the desktop
// opener), and the profile folder that the launcher would give it. With
// `as_root` (the doctor runs as root, so the launcher would too) it says
// that a Chromium-family browser refuses to start without --no-sandbox,
// which the launcher never passes.
std::string browserSection(bool as_root);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_BROWSER_H_
