#include "tools/doctor/browser.h"

#include <string_view>

#include "viewer/dashboard.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"
#include "viewer/platform_other/window.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// Whether the browser at `path` is a flatpak: an exported program lies in a
// flatpak folder, and a wrapper script runs "flatpak run".
bool isFlatpak(const std::string& path) {
  const std::string resolved = resolvedPath(path);
  if (contains(path, "/flatpak/") || contains(resolved, "/flatpak/")) return true;
  const FileRead start = readRegularFile(resolved.empty() ? path : resolved, kScriptStartBytes,
                                         ReadExtent::kStart);
  return start.state == FileRead::State::kRead && start.content.starts_with("#!") &&
         contains(start.content, "flatpak run");
}

}  // namespace

Confinement confinementOf(const std::string& path) {
  if (browserProfile(path).snap) return Confinement::kSnap;
  if (isFlatpak(path)) return Confinement::kFlatpak;
  return Confinement::kNone;
}

std::string browserSection(bool as_root) {
  std::string text = "== Trình duyệt ==\n";
  std::string chosen;
  for (const std::string_view candidate : kBrowserCandidates) {
    const LookupResult found = lookPath(candidate);
    text += "  " + std::string(candidate) + ": ";
    if (!found.found()) {
      text += "không có trên PATH\n";
      continue;
    }
    text += found.path;
    const Confinement kind = confinementOf(found.path);
    if (kind == Confinement::kSnap) {
      text += " (bản snap \"" + browserProfile(found.path).snap_name + "\")";
    }
    if (kind == Confinement::kFlatpak) text += " (bản flatpak)";
    if (chosen.empty()) {
      chosen = found.path;
      text += as_root ? " ← trình khởi chạy sẽ khởi động, nhưng trình duyệt sẽ từ chối chạy"
                      : " ← trình khởi chạy sẽ dùng";
    }
    text += "\n";
  }
  if (chosen.empty()) {
    const LookupResult opener = lookPath(kDesktopOpener);
    text += opener.found()
                ? "Không có trình duyệt họ Chromium: trình khởi chạy sẽ giao địa chỉ cho " +
                      opener.path + " (trình duyệt mặc định, không có cửa sổ riêng).\n"
                : "Không có trình duyệt họ Chromium, cũng không có xdg-open: trình khởi chạy sẽ "
                  "báo lỗi kèm địa chỉ để mở thủ công.\n";
    return text;
  }
  if (as_root) {
    text += "Đang chạy với quyền root: trình duyệt họ Chromium từ chối khởi động với quyền root "
            "khi không có --no-sandbox (\"Running as root without --no-sandbox is not "
            "supported\"), và trình khởi chạy không truyền cờ này, nên cửa sổ dashboard sẽ "
            "không mở. Hãy chạy vorn-viewer bằng tài khoản người dùng thường, không dùng sudo.\n";
  }
  // The folder that the launcher itself would pass, by its own rule.
  const BrowserProfile profile = browserProfile(chosen);
  text += "Thư mục hồ sơ: " + profile.folder + "\n";
  if (profile.snap) {
    text += "Trình duyệt bản snap không được ghi vào thư mục ẩn ngay trong thư mục nhà (" +
            profileFolder() + "), nên trình khởi chạy cho nó thư mục hồ sơ trên, trong thư mục "
            "của snap \"" + profile.snap_name + "\", nơi nó được phép ghi.\n";
  } else if (confinementOf(chosen) == Confinement::kFlatpak) {
    text += "Trình duyệt bản flatpak chạy trong hộp cát: nó chỉ dùng được thư mục hồ sơ (" +
            profile.folder + ") khi được cấp quyền truy cập thư mục đó.\n";
  }
  return text;
}

}  // namespace vorn::doctor
