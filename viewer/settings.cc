#include "viewer/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "viewer/environment.h"
#include "viewer/fd.h"
#include "viewer/json_reader.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"
#include "viewer/text.h"

namespace vorn {
namespace {

constexpr std::string_view kFileName = "vorn_viewer.json";
constexpr std::string_view kFolderName = "VORNViewer";
// What the kernel appends to /proc/self/exe once the program file is gone.
constexpr std::string_view kDeletedMark = " (deleted)";
// The XDG Base Directory default for XDG_CONFIG_DIRS.
constexpr std::string_view kDefaultConfigDirs = "/etc/xdg";

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens in place rather than writing a temporary file and renaming it, so
// that an existing file keeps its mode and owner. A new file gets 0600: the
// address may hold a password in its user information.
bool writeInPlace(const std::string& path, std::string_view bytes) {
  // Non-blocking, so that a FIFO with a reader, or a device, cannot hold the
  // open; the descriptor is then checked before anything is cut or written,
  // which is why the truncation comes after the open rather than with it.
  UniqueFd fd(openRetrying(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::ftruncate(fd.get(), 0) != 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Delayed write errors (a full disk, NFS) surface only here.
  return fd.reset() == 0;
}

// Characters written as an escape of their own. "<", ">" and "&" are among
// them so that the text stays inert when pasted into HTML or a script.
struct Escape {
  char32_t code;
  std::string_view text;
};
constexpr Escape kEscapes[] = {
    {U'"', "\\\""},    {U'\\', "\\\\"},   {U'\b', "\\b"},         {U'\f', "\\f"},
    {U'\n', "\\n"},    {U'\r', "\\r"},    {U'\t', "\\t"},         {U'<', "\\u003c"},
    {U'>', "\\u003e"}, {U'&', "\\u0026"}, {U'\u2028', "\\u2028"}, {U'\u2029', "\\u2029"},
};

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char c = decodeUtf8(text, pos);
    if (!c.valid) {
      out += "\\ufffd";
      pos += c.size;
      continue;
    }
    const Escape* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [&](const Escape& e) { return e.code == c.code; });
    if (escape != std::end(kEscapes)) {
      out += escape->text;
    } else if (c.code < 0x20) {
      out += "\\u00";
      out += kHex[c.code >> 4];
      out += kHex[c.code & 0xf];
    } else {
      out += text.substr(pos, c.size);
    }
    pos += c.size;
  }
  out += '"';
}

}  // namespace

std::vector<std::string> configCandidatesFor(std::string_view program,
                                             std::string_view xdg_config_home,
                                             std::string_view home) {
  std::vector<std::string> candidates;
  if (!program.empty()) {
    if (program.ends_with(kDeletedMark)) program.remove_suffix(kDeletedMark.size());
    candidates.push_back(joinPath({folderOf(program), kFileName}));
  }

  std::string config_home;
  if (!xdg_config_home.empty()) {
    // A relative XDG_CONFIG_HOME is invalid, and then HOME is not a fallback.
    if (xdg_config_home.starts_with('/')) config_home = xdg_config_home;
  } else if (!home.empty()) {
    config_home = std::string(home) + "/.config";
  }
  if (!config_home.empty()) candidates.push_back(joinPath({config_home, kFolderName, kFileName}));
  return candidates;
}

std::vector<std::string> configCandidates() {
  return configCandidatesFor(programPath(), environmentValue("XDG_CONFIG_HOME"),
                             environmentValue("HOME"));
}

std::vector<std::string> presetFolders(std::string_view xdg_config_dirs) {
  if (xdg_config_dirs.empty()) xdg_config_dirs = kDefaultConfigDirs;
  std::vector<std::string> folders;
  while (true) {
    const std::size_t colon = xdg_config_dirs.find(':');
    const std::string_view entry = xdg_config_dirs.substr(0, colon);
    // The XDG Base Directory specification has relative entries ignored.
    if (entry.starts_with('/')) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    xdg_config_dirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<std::string> presetCandidatesFor(std::string_view xdg_config_dirs) {
  std::vector<std::string> candidates;
  for (const std::string& folder : presetFolders(xdg_config_dirs)) {
    candidates.push_back(joinPath({folder, kFolderName, kFileName}));
  }
  return candidates;
}

std::vector<ConfigCandidate> settingsCandidatesFor(std::string_view program,
                                                   std::string_view xdg_config_home,
                                                   std::string_view home,
                                                   std::string_view xdg_config_dirs) {
  std::vector<ConfigCandidate> candidates;
  const std::vector<std::string> own = configCandidatesFor(program, xdg_config_home, home);
  for (const std::string& path : own) candidates.push_back({path, ConfigSource::kOwn});
  for (std::string& path : presetCandidatesFor(xdg_config_dirs)) {
    // A session that lists its own configuration folder among the shared
    // ones must still be able to save there.
    if (std::find(own.begin(), own.end(), path) != own.end()) continue;
    candidates.push_back({std::move(path), ConfigSource::kPreset});
  }
  return candidates;
}

std::vector<ConfigCandidate> settingsCandidates() {
  return settingsCandidatesFor(programPath(), environmentValue("XDG_CONFIG_HOME"),
                               environmentValue("HOME"), environmentValue("XDG_CONFIG_DIRS"));
}

CandidateRead readConfigCandidate(const std::string& path) {
  CandidateRead result;
  FileRead file = readRegularFile(path, kMaxSettingsBytes, ReadExtent::kWhole);
  result.error = file.error;
  switch (file.state) {
    case FileRead::State::kMissing:
      result.state = CandidateState::kMissing;
      return result;
    case FileRead::State::kUnreadable:
      result.state = CandidateState::kUnreadable;
      return result;
    case FileRead::State::kNotRegular:
      result.state = CandidateState::kNotRegular;
      return result;
    case FileRead::State::kTooLarge:
      result.state = CandidateState::kTooLarge;
      return result;
    case FileRead::State::kRead:
      break;
  }
  result.content = std::move(file.content);
  config record;
  const JsonField fields[] = {{"server", &record.Server}, {"created", &record.Created}};
  if (!decodeJsonDocument(result.content, fields)) {
    result.state = CandidateState::kMalformed;
    return result;
  }
  result.record = std::move(record);
  // Blanks count as an address here; normalising it is the caller's job.
  result.state = result.record.Server.empty() ? CandidateState::kNoServer : CandidateState::kUsable;
  return result;
}

LoadedConfig loadConfigFrom(const std::vector<ConfigCandidate>& candidates) {
  return loadConfigFrom(candidates, {});
}

LoadedConfig loadConfigFrom(const std::vector<ConfigCandidate>& candidates,
                            const CandidateObserver& observer) {
  LoadedConfig loaded;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ConfigCandidate& candidate = candidates[i];
    // Once the user's own file is found, only a preset is still of use: the
    // fallback for an own address that fails.
    if (loaded.found() && candidate.source != ConfigSource::kPreset) continue;
    CandidateRead read = readConfigCandidate(candidate.path);
    if (observer) observer(i, read);
    if (read.state != CandidateState::kUsable) continue;
    if (loaded.found()) {
      loaded.preset_server = std::move(read.record.Server);
      loaded.preset_path = candidate.path;
      break;
    }
    loaded.server = std::move(read.record.Server);
    loaded.created = std::move(read.record.Created);
    loaded.path = candidate.path;
    loaded.source = candidate.source;
    if (candidate.source == ConfigSource::kPreset) break;
  }
  return loaded;
}

LoadedConfig loadConfigFrom(const std::vector<std::string>& own) {
  std::vector<ConfigCandidate> candidates;
  for (const std::string& path : own) candidates.push_back({path, ConfigSource::kOwn});
  return loadConfigFrom(candidates);
}

LoadedConfig loadConfig() { return loadConfigFrom(settingsCandidates()); }

std::string encodeConfig(const config& record) {
  std::string out = "{\n  \"server\": ";
  appendJsonString(out, record.Server);
  if (!record.Created.empty()) {
    out += ",\n  \"created\": ";
    appendJsonString(out, record.Created);
  }
  out += "\n}";
  return out;
}

std::vector<std::string> savePaths(const std::string& preferred,
                                   const std::vector<std::string>& candidates) {
  std::vector<std::string> paths;
  if (!preferred.empty()) paths.push_back(preferred);
  paths.insert(paths.end(), candidates.begin(), candidates.end());
  return paths;
}

void saveConfigTo(const std::string& server, const std::string& created,
                  const std::string& preferred, const std::vector<std::string>& candidates) {
  const std::string bytes = encodeConfig({server, created});
  for (const std::string& path : savePaths(preferred, candidates)) {
    // A folder that cannot be made shows up as a failed open just below.
    makeFolders(folderOf(path));
    if (writeInPlace(path, bytes)) return;
  }
}

void saveConfig(const std::string& server, const std::string& created,
                const std::string& preferred) {
  saveConfigTo(server, created, preferred, configCandidates());
}

std::string timestampText(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return {};

  std::array<char, 64> text;
  const int length = std::snprintf(text.data(), text.size(), "%04lld-%02d-%02dT%02d:%02d:%02d",
                                   static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (length < 0) return {};
  std::string stamp(text.data(), static_cast<std::size_t>(length));

  const long offset = local.tm_gmtoff;
  if (offset == 0) return stamp + "Z";
  // Work on the magnitude so that -03:30 does not come out as -03:-30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text.data(), text.size(), "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return stamp + text.data();
}

}  // namespace vorn
