// The report's settings section: which launcher is looked at, the places of
// its settings file in the order in which it reads them, what each holds,
// the remembered address and its health probe.
#ifndef TOOLS_DOCTOR_SETTINGS_H_
#define TOOLS_DOCTOR_SETTINGS_H_

#include <string>

#include "viewer/probe.h"
#include "viewer/settings.h"

namespace vorn::doctor {

struct SettingsFindings {
  std::string text;  // the section, heading included
  LoadedConfig loaded;
  std::string address;   // the remembered address, normalised
  ProbeOutcome outcome;  // its health probe; not run when nothing is remembered
  // The preset's address, normalised, that the launcher tries after its own
  // failed, and that probe; the probe not run when the own address passed or
  // the preset adds nothing.
  std::string preset_address;
  ProbeOutcome preset_outcome;
};

// Reads the settings as the launcher at `launcher` would: its settings
// places are those of that program file, with every symbolic link resolved
// as /proc/self/exe would show it. An empty `launcher` means "vorn-viewer"
// beside this program, else on PATH. Everything is read with this process's
// rights, which on the user side of a run as root are the user's. Nothing
// here fails: what cannot be read is reported as such, with no byte of it.
SettingsFindings settingsSection(const std::string& launcher);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_SETTINGS_H_
