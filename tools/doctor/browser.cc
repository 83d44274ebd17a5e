#include "tools/doctor/browser.h"

#include <string_view>

#include "viewer/dashboard.h"
#include "viewer/environment.h"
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

DisplayUse displayUse(bool session_type_known) {
  const std::string x11(environmentValue("DISPLAY"));
  const std::string wayland(environmentValue("WAYLAND_DISPLAY"));
  const std::string type(environmentValue("XDG_SESSION_TYPE"));
  if (type == "wayland" && !wayland.empty()) {
    return {"Wayland (WAYLAND_DISPLAY=" + wayland + ", XDG_SESSION_TYPE=wayland)"};
  }
  if (!x11.empty()) return {"máy chủ X của DISPLAY=" + x11};
  if (!wayland.empty() && !session_type_known) {
    return {"Wayland (WAYLAND_DISPLAY=" + wayland + ") nếu phiên của người dùng là wayland; nếu "
            "không, trình duyệt tìm máy chủ X, không có, và dừng ngay"};
  }
  if (!wayland.empty()) {
    return {"không có: WAYLAND_DISPLAY=" + wayland + " được đặt nhưng XDG_SESSION_TYPE là \"" +
                type + "\", không phải \"wayland\", nên trình duyệt tìm máy chủ X (DISPLAY "
                "trống), không có, và dừng ngay sau khi khởi động",
            BrowserProblem::kWaylandNotSession};
  }
  return {"không có: DISPLAY và WAYLAND_DISPLAY đều trống, trình duyệt không mở được cửa sổ và "
          "dừng ngay sau khi khởi động",
          BrowserProblem::kNoDisplay};
}

BrowserFindings browserSection(bool as_root, bool session_type_known) {
  BrowserFindings findings;
  std::string& text = findings.text;
  text = "== Trình duyệt ==\n";
  // The launcher's own choice; the list shows every candidate around it.
  const AppChoice choice = chooseApp();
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
    if (choice.browser && found.path == choice.path) {
      text += as_root ? " ← trình khởi chạy sẽ khởi động, nhưng trình duyệt sẽ từ chối chạy"
                      : " ← trình khởi chạy sẽ dùng";
    }
    text += "\n";
  }
  if (!choice.browser) {
    text += !choice.path.empty()
                ? "Không có trình duyệt họ Chromium: trình khởi chạy sẽ giao địa chỉ cho " +
                      choice.path + " (trình duyệt mặc định, không có cửa sổ riêng).\n"
                : "Không có trình duyệt họ Chromium, cũng không có xdg-open: trình khởi chạy sẽ "
                  "báo lỗi kèm địa chỉ để mở thủ công.\n";
    return findings;
  }
  const DisplayUse display = displayUse(session_type_known);
  text += "Màn hình cho trình duyệt: " + display.text + ".\n";
  findings.problem = display.problem;
  if (as_root) {
    findings.problem = BrowserProblem::kRoot;
    text += "Đang chạy với quyền root: trình duyệt họ Chromium từ chối khởi động với quyền root "
            "khi không có --no-sandbox (\"Running as root without --no-sandbox is not "
            "supported\"), và trình khởi chạy không truyền cờ này, nên cửa sổ dashboard sẽ "
            "không mở. Hãy chạy vorn-viewer bằng tài khoản người dùng thường, không dùng sudo.\n";
  }
  // The folder that the launcher itself would pass, by its own rule.
  const BrowserProfile& profile = choice.profile;
  text += "Thư mục hồ sơ: " + profile.folder + "\n";
  if (profile.snap) {
    text += "Trình duyệt bản snap không được ghi vào thư mục ẩn ngay trong thư mục nhà (" +
            profileFolder() + "), nên trình khởi chạy cho nó thư mục hồ sơ trên, trong thư mục "
            "của snap \"" + profile.snap_name + "\", nơi nó được phép ghi.\n";
  } else if (confinementOf(choice.path) == Confinement::kFlatpak) {
    text += "Trình duyệt bản flatpak chạy trong hộp cát: nó chỉ dùng được thư mục hồ sơ (" +
            profile.folder + ") khi được cấp quyền truy cập thư mục đó.\n";
  }
  return findings;
}

}  // namespace vorn::doctor
