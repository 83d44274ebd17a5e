#include "tools/doctor/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

// The path with every symbolic link resolved, or nothing when it does not
// exist.
std::optional<std::string> resolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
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
  } else if (const std::optional<std::string> resolved = resolvedPath(launcher)) {
    program = *resolved;
    text += "Trình khởi chạy: " + program + " (" + how + ")\n";
  } else {
    program = launcher;
    text += "Trình khởi chạy: " + launcher + " (" + how + "; tệp này không có)\n";
  }

  const std::vector<std::string> candidates = configCandidatesFor(
      program, environmentValue("XDG_CONFIG_HOME"), environmentValue("HOME"));
  findings.loaded = loadConfigFrom(candidates);
  if (candidates.empty()) {
    text += "Không có vị trí nào cho tệp cài đặt.\n";
  } else {
    text += "Các vị trí, theo thứ tự ưu tiên:\n";
  }
  // loadConfigFrom reads the candidates in order and stops at the first
  // usable one: the files before it were passed over, those after it unread.
  const auto used = std::find(candidates.begin(), candidates.end(), findings.loaded.path);
  for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
    const std::string& path = *candidate;
    text += "  " + std::to_string(candidate - candidates.begin() + 1) + ". " + path + ": ";
    if (!exists(path)) {
      text += "không có\n";
      continue;
    }
    const std::optional<std::string> content = readStart(path, kShownFileBytes + 1);
    if (!content) {
      text += "không đọc được (" + std::string(std::strerror(errno)) + ")\n";
      continue;
    }
    if (candidate == used) {
      text += "ĐANG DÙNG\n";
    } else if (candidate < used) {
      text += "bị bỏ qua: không phải JSON hợp lệ, hoặc \"server\" trống\n";
    } else {
      text += "không đọc tới, vì tệp trước đã dùng được\n";
    }
    text += indented(maskPassword(content->substr(0, kShownFileBytes)), "       | ");
    if (content->size() > kShownFileBytes) text += "       | …\n";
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
