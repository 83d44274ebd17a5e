#include "viewer/launch.h"

#include "viewer/address.h"
#include "viewer/discovery.h"
#include "viewer/platform_other/window.h"
#include "viewer/probe.h"

namespace vorn {
namespace {

constexpr int kMaxPrompts = 3;

std::string promptText(const std::string& current) {
  std::string text = "Không kết nối được máy chủ VORN";
  if (!current.empty()) text += " (" + current + ")";
  text += ".\nNhập địa chỉ máy chủ, ví dụ 192.168.1.10:8200";
  return text;
}

std::string prefilledAnswer(const std::string& current) {
  constexpr std::string_view kHttp = "http://";
  return current.starts_with(kHttp) ? current.substr(kHttp.size()) : current;
}

}  // namespace

// The save takes its time after the probe that passed, not at the start. A
// preset's path is never handed on: presets stay as the administrator wrote
// them.
void saveFound(const LaunchOps& ops, const LoadedConfig& remembered, const std::string& address) {
  ops.saveConfig(address, ops.timestamp(), remembered.savePath());
}

LaunchOps launchOps() {
  return LaunchOps{
      .loadConfig = loadConfig,
      .healthy = healthy,
      .discover = discover,
      .askText = askText,
      .saveConfig = saveConfig,
      .timestamp = [] { return timestampText(std::time(nullptr)); },
      .openApp = [](const std::string& address) { return openApp(address); },
      .showError = showError,
  };
}

std::string presetFallback(const LoadedConfig& remembered) {
  std::string preset = normalize(remembered.preset_server);
  return preset == normalize(remembered.server) ? std::string() : preset;
}

std::string findServer(const LaunchOps& ops, const LoadedConfig& remembered, bool discovery) {
  const std::string own = normalize(remembered.server);
  // A remembered address that still answers is not written again, so the
  // file keeps the time of the save that found it.
  if (ops.healthy(own)) return own;

  // The user's own address failed: the administrator's preset may name the
  // server's new place, and following it saves the move into the own file.
  if (const std::string preset = presetFallback(remembered);
      !preset.empty() && ops.healthy(preset)) {
    saveFound(ops, remembered, preset);
    return preset;
  }

  if (!discovery) return {};
  std::string found = ops.discover(kDiscoveryWait);
  if (!found.empty()) saveFound(ops, remembered, found);
  return found;
}

Resolution resolveServer(const LaunchOps& ops) {
  const LoadedConfig remembered = ops.loadConfig();
  if (std::string found = findServer(ops, remembered, /*discovery=*/true); !found.empty()) {
    return {found, ""};
  }

  std::string current = normalize(remembered.server);
  for (int prompt = 1; prompt <= kMaxPrompts; ++prompt) {
    const TextAnswer answer =
        ops.askText(std::string(kTitle), promptText(current), prefilledAnswer(current));
    if (!answer.ok) return {"", std::string(kCancelled)};
    current = normalize(answer.text);
    if (ops.healthy(current)) {
      saveFound(ops, remembered, current);
      return {current, ""};
    }
  }
  return {"", "không kết nối được " + current};
}

int runLauncher(const LaunchOps& ops) {
  const Resolution resolved = resolveServer(ops);
  if (!resolved.error.empty()) {
    if (resolved.error == kCancelled) return 1;
    ops.showError(std::string(kTitle),
                  "Không mở được dashboard: " + resolved.error +
                      "\n\nKiểm tra: máy chủ VORN đang chạy (VORN_MAY_CHU.bat), hai máy cùng "
                      "mạng, tường lửa máy chủ đã mở cổng 8200.");
    return 1;
  }
  if (std::string error = ops.openApp(resolved.address); !error.empty()) {
    ops.showError(std::string(kTitle), "Không mở được cửa sổ dashboard: " + error +
                                           "\nMở thủ công: " + resolved.address);
    return 1;
  }
  return 0;
}

}  // namespace vorn
