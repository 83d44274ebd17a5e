#include "tools/doctor/settings.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "tools/doctor/report.h"
#include "viewer/address.h"
#include "viewer/environment.h"
#include "viewer/launch.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"

namespace vorn::doctor {
namespace {

constexpr std::string_view kLauncherName = "vorn-viewer";
// The most of a settings file that the report shows.
constexpr std::size_t kShownFileBytes = 2048;

// Why the launcher passed a candidate over, in words.
std::string passedOverText(const CandidateRead& read) {
  switch (read.state) {
    case CandidateState::kUsable:
      break;
    case CandidateState::kMissing:
      return "không có";
    case CandidateState::kUnreadable:
      return "không đọc được (" + std::string(std::strerror(read.error)) + ")";
    case CandidateState::kNotRegular:
      return "bị bỏ qua: không phải tệp thường (thư mục, FIFO, thiết bị hoặc socket)";
    case CandidateState::kTooLarge:
      return "bị bỏ qua: lớn hơn " + std::to_string(kMaxSettingsBytes / 1024) + " KiB, không đọc";
    case CandidateState::kMalformed:
      return "bị bỏ qua: không phải JSON hợp lệ cho bản ghi cài đặt";
    case CandidateState::kNoServer:
      return "bị bỏ qua: \"server\" thiếu, null hoặc trống";
  }
  return {};
}

// A text from the settings, for the terminal: passwords masked, then every
// byte that is not printable ASCII escaped.
std::string shown(std::string_view text) { return quoted(maskedValue(text), kShownFileBytes); }

// What a candidate holds: the decoded record when it decoded (what the
// launcher reads), else its bytes line by line, escaped; passwords masked
// either way.
std::string contentText(const CandidateRead& read) {
  constexpr std::string_view kMargin = "       | ";
  std::string text;
  if (read.state == CandidateState::kUsable || read.state == CandidateState::kNoServer) {
    text += std::string(kMargin) + "\"server\": " + shown(read.record.Server) + "\n";
    if (!read.record.Created.empty()) {
      text += std::string(kMargin) + "\"created\": " + shown(read.record.Created) + "\n";
    }
    return text;
  }
  if (read.content.empty()) return text;
  // Masked whole before it is cut, so that a cut never leaves part of a
  // password without the "@" that marks it.
  const std::string masked = maskedBytes(read.content);
  for (const std::string_view line : lines(std::string_view(masked).substr(0, kShownFileBytes))) {
    text += std::string(kMargin) + quoted(line, kShownFileBytes) + "\n";
  }
  if (masked.size() > kShownFileBytes) text += std::string(kMargin) + "…\n";
  return text;
}

// The launcher whose settings are looked at, and how it was found; the
// path is empty when there is none.
std::pair<std::string, std::string> findLauncher(const std::string& given) {
  if (!given.empty()) return {given, "theo --launcher"};
  if (const std::string own = programPath(); !own.empty()) {
    if (const LookupResult beside = lookPathIn(kLauncherName, folderOf(own)); beside.found()) {
      return {beside.path, "cạnh chương trình này"};
    }
  }
  if (const LookupResult found = lookPath(kLauncherName); found.found()) {
    return {found.path, "trên PATH"};
  }
  return {};
}

// The launcher's line: which program is looked at, and how it was found.
// The launcher reads its own file's path from /proc/self/exe, where every
// symbolic link is already resolved; the path is empty when there is none.
std::string launcherPart(const std::string& option, std::string& text) {
  const auto [launcher, how] = findLauncher(option);
  if (launcher.empty()) {
    text += "Không tìm thấy chương trình vorn-viewer: bỏ qua vị trí cạnh chương trình.\n";
    return {};
  }
  const std::string resolved = resolvedPath(launcher);
  const int error = errno;
  if (!resolved.empty()) {
    text += "Trình khởi chạy: " + resolved + " (" + how + ")\n";
    return resolved;
  }
  text += "Trình khởi chạy: " + launcher + " (" + how + "; " +
          (error == ENOENT ? std::string("tệp này không có")
                           : "không tới được tệp này: " + std::string(std::strerror(error))) +
          ")\n";
  return launcher;
}

// Each place in the launcher's order, with what the launcher's own reading
// (loadConfigFrom) found there, each file read once: what it read is shown,
// and what it did not read was passed over because an earlier file served.
LoadedConfig placesPart(const std::string& program, std::string& text) {
  const std::vector<ConfigCandidate> candidates =
      settingsCandidatesFor(program, environmentValue("XDG_CONFIG_HOME"),
                            environmentValue("HOME"), environmentValue("XDG_CONFIG_DIRS"));
  text += candidates.empty() ? "Không có vị trí nào cho tệp cài đặt.\n"
                             : "Các vị trí, theo thứ tự ưu tiên:\n";
  std::vector<std::optional<CandidateRead>> reads(candidates.size());
  const LoadedConfig loaded = loadConfigFrom(candidates, [&](std::size_t i, const CandidateRead& read) {
    reads[i] = read;
  });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool preset = candidates[i].source == ConfigSource::kPreset;
    const std::string& path = candidates[i].path;
    text += "  " + std::to_string(i + 1) + ". " + path + (preset ? " (cài sẵn, chỉ đọc)" : "") + ": ";
    if (!reads[i]) {
      text += "không đọc tới, vì tệp trước đã dùng được\n";
      continue;
    }
    if (path == loaded.path) {
      text += "ĐANG DÙNG\n";
    } else if (path == loaded.preset_path) {
      text += "DỰ PHÒNG: thử khi địa chỉ đã nhớ không trả lời\n";
    } else {
      text += passedOverText(*reads[i]) + "\n";
    }
    text += contentText(*reads[i]);
  }
  return loaded;
}

// The launcher's probe of `address`, with its verdict.
ProbeOutcome probePart(const std::string& address, std::string& text) {
  // healthy() is probeHealth(...).passed(): the launcher's verdict, with its reason.
  const ProbeOutcome outcome = probeHealth(address);
  text += "Kiểm tra sức khoẻ (" + shown(address + "/healthz") + "): " + probeVerdictText(outcome) +
          "\n";
  return outcome;
}

}  // namespace

SettingsFindings settingsSection(const std::string& launcher_option) {
  SettingsFindings findings;
  std::string& text = findings.text;
  text += "== Tệp cài đặt ==\n";
  const std::string program = launcherPart(launcher_option, text);
  findings.loaded = placesPart(program, text);
  findings.address = normalize(findings.loaded.server);
  if (!findings.loaded.found()) {
    text += "Không có tệp cài đặt dùng được: trình khởi chạy không nhớ máy chủ nào.\n";
    return findings;
  }
  text += "Địa chỉ đã nhớ: " + shown(findings.loaded.server) + " (từ " + findings.loaded.path +
          (findings.loaded.source == ConfigSource::kPreset ? ", tệp cài sẵn" : "") + ")\n";
  text += "Sau khi chuẩn hoá: " + shown(findings.address) + "\n";
  findings.outcome = probePart(findings.address, text);
  // The launcher's next step when its own address fails.
  findings.preset_address = presetFallback(findings.loaded);
  if (findings.outcome.passed() || findings.preset_address.empty()) return findings;
  text += "Địa chỉ cài sẵn: " + shown(findings.preset_address) + "\n";
  findings.preset_outcome = probePart(findings.preset_address, text);
  return findings;
}

}  // namespace vorn::doctor
