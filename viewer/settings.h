// The settings file "vorn_viewer.json": the server address that last worked
// and when it was saved. It lies beside the program or in the folder
// "VORNViewer" of the user's configuration folder.
#ifndef VIEWER_SETTINGS_H_
#define VIEWER_SETTINGS_H_

#include <ctime>
#include <string>
#include <vector>

namespace vorn {

// The settings record.
struct config {
  std::string Server;   // "server": the remembered Server address
  std::string Created;  // "created": Timestamp text of the save; left out when empty
};

// What loadConfig found: all three empty when no file was usable.
struct LoadedConfig {
  std::string server;
  std::string created;
  std::string path;  // the candidate path that the record came from
};

// The places where the settings file may lie, in order of preference: beside
// the running program (the target of /proc/self/exe), then
// $XDG_CONFIG_HOME/VORNViewer or $HOME/.config/VORNViewer. Zero, one or two
// paths; cannot fail.
std::vector<std::string> configCandidates();

// Reads the first usable settings file among the candidates. A file that is
// missing, unreadable, malformed or whose "server" is empty is passed over.
LoadedConfig loadConfig();

// Writes the record to `preferred` (when not empty), else to each candidate
// in turn, until one write succeeds. Failures are passed over in silence.
void saveConfig(const std::string& server, const std::string& created,
                const std::string& preferred);

// The Timestamp text of `when` in local time: RFC 3339 to the second, with
// the offset as +hh:mm / -hh:mm, or "Z" when the offset is zero.
std::string timestampText(std::time_t when);

}  // namespace vorn

#endif  // VIEWER_SETTINGS_H_
