#include "tools/doctor/browser.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "tools/doctor/report.h"
#include "viewer/dashboard.h"
#include "viewer/platform_other/process.h"

namespace vorn::doctor {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The path with every symbolic link resolved, or `path` itself when it
// cannot be resolved.
std::string resolvedOrGiven(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

Confinement confinementOf(const std::string& path) {
  const std::string resolved = resolvedOrGiven(path);
  for (const std::string& form : {path, resolved}) {
    if (form.starts_with("/snap/")) return Confinement::kSnap;
    if (contains(form, "/flatpak/")) return Confinement::kFlatpak;
  }
  // /snap/bin/NAME is a link to the snap program, which then runs NAME.
  if (resolved.substr(resolved.rfind('/') + 1) == "snap") return Confinement::kSnap;
  // Wrappers: a distribution's transitional script, or a flatpak export.
  if (const std::optional<std::string> start = readStart(resolved, 4096);
      start && start->starts_with("#!")) {
    if (contains(*start, "flatpak run")) return Confinement::kFlatpak;
    if (contains(*start, "/snap/bin/") || contains(*start, "snap run")) return Confinement::kSnap;
  }
  return Confinement::kNone;
}

std::string browserSection() {
  std::string text = "== Trình duyệt ==\n";
  std::string chosen;
  Confinement confinement = Confinement::kNone;
  for (const std::string_view candidate : kBrowserCandidates) {
    const LookupResult found = lookPath(candidate);
    text += "  " + std::string(candidate) + ": ";
    if (!found.found()) {
      text += "không có trên PATH\n";
      continue;
    }
    text += found.path;
    const Confinement kind = confinementOf(found.path);
    if (kind == Confinement::kSnap) text += " (bản snap)";
    if (kind == Confinement::kFlatpak) text += " (bản flatpak)";
    if (chosen.empty()) {
      chosen = found.path;
      confinement = kind;
      text += " ← trình khởi chạy sẽ dùng";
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
  const std::string profile = profileFolder();
  text += "Thư mục hồ sơ: " + profile + "\n";
  if (confinement == Confinement::kSnap) {
    text += "Trình duyệt bản snap không dùng được thư mục hồ sơ ẩn trong thư mục nhà (" + profile +
            "): snap chặn các thư mục bắt đầu bằng dấu chấm ngay trong thư mục nhà, nên cửa sổ "
            "có thể không mở. Hãy cài một trình duyệt không qua snap.\n";
  } else if (confinement == Confinement::kFlatpak) {
    text += "Trình duyệt bản flatpak chạy trong hộp cát: nó chỉ dùng được thư mục hồ sơ (" +
            profile + ") khi được cấp quyền truy cập thư mục đó.\n";
  }
  return text;
}

}  // namespace vorn::doctor
