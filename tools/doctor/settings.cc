#include "tools/doctor/settings.h"

#include <cstring>
#include <utility>
#include <vector>

#include "tools/doctor/report.h"
#include "viewer/address.h"
#include "viewer/environment.h"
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

}  // namespace

SettingsFindings settingsSection(const std::string& launcher_option) {
  SettingsFindings findings;
  std::string& text = findings.text;
  text += "== Tệp cài đặt ==\n";
  const auto [launcher, how] = findLauncher(launcher_option);
  // The launcher reads its own file's path from /proc/self/exe, where every
  // symbolic link is already resolved.
  std::string program;
  if (launcher.empty()) {
    text += "Không tìm thấy chương trình vorn-viewer: bỏ qua vị trí cạnh chương trình.\n";
  } else if (const std::string resolved = resolvedPath(launcher); !resolved.empty()) {
    program = resolved;
    text += "Trình khởi chạy: " + program + " (" + how + ")\n";
  } else {
    program = launcher;
    text += "Trình khởi chạy: " + launcher + " (" + how + "; tệp này không có)\n";
  }

  const std::vector<std::string> candidates = configCandidatesFor(
      program, environmentValue("XDG_CONFIG_HOME"), environmentValue("HOME"));
  text += candidates.empty() ? "Không có vị trí nào cho tệp cài đặt.\n"
                             : "Các vị trí, theo thứ tự ưu tiên:\n";
  // Each candidate is judged by the launcher's own reader; like loadConfig,
  // the first usable one is taken and those after it are not read.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    text += "  " + std::to_string(i + 1) + ". " + path + ": ";
    if (!findings.loaded.path.empty()) {
      text += "không đọc tới, vì tệp trước đã dùng được\n";
      continue;
    }
    const CandidateRead read = readConfigCandidate(path);
    if (read.state == CandidateState::kUsable) {
      findings.loaded = {read.record.Server, read.record.Created, path};
      text += "ĐANG DÙNG\n";
    } else {
      text += passedOverText(read) + "\n";
    }
    if (read.content.empty()) continue;
    text += indented(maskPassword(read.content.substr(0, kShownFileBytes)), "       | ");
    if (read.content.size() > kShownFileBytes) text += "       | …\n";
  }

  findings.address = normalize(findings.loaded.server);
  if (findings.loaded.path.empty()) {
    text += "Không có tệp cài đặt dùng được: trình khởi chạy không nhớ máy chủ nào.\n";
    return findings;
  }
  text += "Địa chỉ đã nhớ: \"" + maskPassword(findings.loaded.server) + "\"\n";
  text += "Sau khi chuẩn hoá: " + maskPassword(findings.address) + "\n";
  findings.outcome = probeHealth(findings.address);
  text += "Kiểm tra sức khoẻ (" + maskPassword(findings.address) +
          "/healthz): " + probeVerdictText(findings.outcome) + "\n";
  return findings;
}

}  // namespace vorn::doctor
