// The settings file "vorn_viewer.json": the server address that last worked
// and when it was saved. The user's own file lies beside the program or in
// the folder "VORNViewer" of the user's configuration folder; a preset that an
// administrator rolls out for every user lies in "VORNViewer" of a folder of
// XDG_CONFIG_DIRS (/etc/xdg by default). Presets are read, never written.
#ifndef VIEWER_SETTINGS_H_
#define VIEWER_SETTINGS_H_

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The settings record.
struct config {
  std::string Server;   // "server": the remembered Server address
  std::string Created;  // "created": Timestamp text of the save; left out when empty
};

// Where a settings location belongs.
enum class ConfigSource {
  kNone,    // no location: nothing usable was found
  kOwn,     // one of the user's own locations: read, and written by a save
  kPreset,  // a preset of the administrator's: read, never written
};

// One place where a settings file may lie, and whose it is.
struct ConfigCandidate {
  std::string path;
  ConfigSource source = ConfigSource::kOwn;

  bool operator==(const ConfigCandidate&) const = default;
};

// What loadConfig found. Server, created and path are empty and the source is
// kNone when no file was usable.
struct LoadedConfig {
  std::string server;
  std::string created;
  std::string path;                           // the candidate path that the record came from
  ConfigSource source = ConfigSource::kNone;  // whose location `path` is
  // Set only when the record is the user's own: the address and path of the
  // first usable preset, which the launch tries when the own address fails.
  // Both empty when no preset is usable.
  std::string preset_server{};
  std::string preset_path{};

  // Whether a usable file was found.
  bool found() const { return source != ConfigSource::kNone; }
  // The preferred path to hand to a save: `path` for the user's own file, the
  // empty text for a preset, so that a preset is never written, and when
  // nothing was found.
  std::string savePath() const { return source == ConfigSource::kPreset ? std::string() : path; }
};

// The places where the settings file may lie, in order of preference: beside
// the running program (the target of /proc/self/exe), then
// $XDG_CONFIG_HOME/VORNViewer or $HOME/.config/VORNViewer. Zero, one or two
// paths; cannot fail.
std::vector<std::string> configCandidates();

// The candidate rule itself, on given inputs. `program` is the target of
// /proc/self/exe, empty when the link could not be read; a trailing
// " (deleted)" is cut off. The configuration folder is `xdg_config_home`
// when it begins with "/"; when it is relative there is none and `home` is
// not looked at; when it is empty, `home` + "/.config" if `home` is not
// empty (a relative `home` gives a relative path).
std::vector<std::string> configCandidatesFor(std::string_view program,
                                             std::string_view xdg_config_home,
                                             std::string_view home);

// The folders that may hold a preset, in order: each absolute entry of
// `xdg_config_dirs` (a value of XDG_CONFIG_DIRS, entries separated by ":"),
// or "/etc/xdg" when it is empty. Entries that do not begin with "/" are
// ignored, so a value of only relative entries gives no folder.
std::vector<std::string> presetFolders(std::string_view xdg_config_dirs);

// The preset locations: "VORNViewer/vorn_viewer.json" in each of
// presetFolders(xdg_config_dirs), in that order.
std::vector<std::string> presetCandidatesFor(std::string_view xdg_config_dirs);

// Every place loadConfig reads, in the order it reads them: the user's own
// locations (configCandidatesFor(program, xdg_config_home, home), the only
// ones a save writes), then the presets of `xdg_config_dirs`. A preset
// location that is also an own location is listed once, as the user's own.
// Given the values of another user, it tells what that user's launcher reads.
std::vector<ConfigCandidate> settingsCandidatesFor(std::string_view program,
                                                   std::string_view xdg_config_home,
                                                   std::string_view home,
                                                   std::string_view xdg_config_dirs);

// settingsCandidatesFor over this process: /proc/self/exe, XDG_CONFIG_HOME,
// HOME and XDG_CONFIG_DIRS.
std::vector<ConfigCandidate> settingsCandidates();

// The largest settings file that is read. A record is well under a
// kilobyte; the bound keeps memory small whatever lies at a location.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// What one candidate location holds, as loadConfig judges it: usable, or
// why it is passed over.
enum class CandidateState {
  kUsable,      // a record with a non-empty "server": loadConfig takes it
  kMissing,     // nothing there, or a folder on the way is missing
  kUnreadable,  // could not be opened or read: permissions, a link loop, I/O
  kNotRegular,  // links followed, a folder, FIFO, device or socket: never read
  kTooLarge,    // a regular file over kMaxSettingsBytes: not read
  kMalformed,   // not exactly one JSON value that decodes into the record
  kNoServer,    // decoded, but "server" is missing, null or empty
};

// One candidate read.
struct CandidateRead {
  CandidateState state = CandidateState::kMissing;
  int error = 0;        // the errno of a failed open or read, else 0
  std::string content;  // the bytes read: set for kUsable, kMalformed, kNoServer
  config record;        // the decoded record: set for kUsable and kNoServer
};

// Reads and judges one candidate path the way loadConfig does, and is what
// loadConfig uses. The path is opened non-blocking and its open descriptor
// checked, so a FIFO or a device there never blocks or fills memory. Cannot
// fail: every failure is a state.
CandidateRead readConfigCandidate(const std::string& path);

// Reads the first usable settings file among settingsCandidates(). A location
// that is missing, unreadable, not a regular file (links followed), larger
// than kMaxSettingsBytes, malformed or whose "server" is empty is passed over.
// When that file is the user's own, the presets are read on to the first
// usable one, whose address is the fallback (preset_server, preset_path).
LoadedConfig loadConfig();

// loadConfig over a given candidate list.
LoadedConfig loadConfigFrom(const std::vector<ConfigCandidate>& candidates);

// Sees each candidate that loadConfigFrom reads, by its index in the list,
// as it was read; those it does not read are not seen.
using CandidateObserver = std::function<void(std::size_t index, const CandidateRead& read)>;

// loadConfigFrom, showing `observer` (when not empty) every read: what a
// report needs to tell each location's state without reading it again.
LoadedConfig loadConfigFrom(const std::vector<ConfigCandidate>& candidates,
                            const CandidateObserver& observer);

// loadConfig over a list of the user's own locations only.
LoadedConfig loadConfigFrom(const std::vector<std::string>& own);

// Writes the record to `preferred` (when not empty), then to each of the
// user's own locations (configCandidates()) in turn, until one write
// succeeds. No preset location is among them; `preferred` must not be one
// either (LoadedConfig::savePath() sees to that). Each file's folder is
// created with its parents first. The file is written in place: an
// existing file keeps its mode and owner, a new one is made with mode 0600
// (less the umask), since the address may carry a password. A location whose entry, links followed,
// is not a regular file (a folder, FIFO, device or socket) counts as
// unwritable; no open blocks. Failures are passed over in silence; a failed
// write can leave that file empty or partly written.
void saveConfig(const std::string& server, const std::string& created,
                const std::string& preferred);

// saveConfig over a given candidate list.
void saveConfigTo(const std::string& server, const std::string& created,
                  const std::string& preferred, const std::vector<std::string>& candidates);

// The paths that a save tries, in order: `preferred` when not empty, then
// every candidate. Repeats are kept, so a preferred path that is also a
// candidate is tried twice.
std::vector<std::string> savePaths(const std::string& preferred,
                                   const std::vector<std::string>& candidates);

// The exact bytes of a settings file holding `record`: two-space indented,
// "created" left out when empty, no final line feed. Strings escape only the
// quotation mark, the backslash, the characters below U+0020, "<", ">", "&",
// U+2028 and U+2029; each byte that is not valid UTF-8 becomes \ufffd.
std::string encodeConfig(const config& record);

// The Timestamp text of `when` in local time: RFC 3339 to the second, with
// the offset as +hh:mm / -hh:mm, or "Z" when the offset is zero. An offset
// with seconds (old local mean times) is cut to whole minutes. Empty when
// `when` has no local time.
std::string timestampText(std::time_t when);

}  // namespace vorn

#endif  // VIEWER_SETTINGS_H_
