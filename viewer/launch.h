// The launch sequence: find a VORN server that answers (remembered, then
// discovered, then typed by the user) and open its dashboard.
#ifndef VIEWER_LAUNCH_H_
#define VIEWER_LAUNCH_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "viewer/platform_other/dialogs.h"
#include "viewer/settings.h"

namespace vorn {

// The error of a run in which the user gave no answer. main() recognises it
// by its whole text and ends the run without a message.
inline constexpr std::string_view kCancelled = "đã huỷ";

// The title of every dialog.
inline constexpr std::string_view kTitle = "VORN Viewer";

// How long discovery listens for replies after its last request.
inline constexpr std::chrono::milliseconds kDiscoveryWait{2500};

// The operations that the launch sequence is made of. The program wires in
// the real ones (launchOps()); tests pass fakes.
struct LaunchOps {
  std::function<LoadedConfig()> loadConfig;
  std::function<bool(std::string_view address)> healthy;
  std::function<std::string(std::chrono::milliseconds wait)> discover;
  std::function<TextAnswer(const std::string& title, const std::string& message,
                           const std::string& default_answer)>
      askText;
  std::function<void(const std::string& server, const std::string& created,
                     const std::string& preferred)>
      saveConfig;
  std::function<std::string()> timestamp;  // Timestamp text of the current time
  std::function<std::string(const std::string& address)> openApp;
  std::function<void(const std::string& title, const std::string& message)> showError;
};

// The real operations.
LaunchOps launchOps();

// The outcome of resolveServer: exactly one of the two is set.
struct Resolution {
  std::string address;
  std::string error;
};

// Finds a server that passes the health probe: the remembered address; when
// that was the user's own and failed, the first usable preset's address if it
// differs; then discovery; then at most three answers of the user. A preset,
// discovered or typed address is saved to the settings file, never to a
// preset (LoadedConfig::savePath()). The error is kCancelled when a
// prompt brought no usable answer, and "không kết nối được " followed by the
// normalised third answer when three answers led to no server.
Resolution resolveServer(const LaunchOps& ops);

// The sources that need nobody, in resolveServer's order: the remembered
// address; when that was the user's own and failed, the first usable
// preset's address if it differs; then, with `discovery`, discovery. A
// preset or discovered address is saved (saveFound). Returns the address
// that passed, or empty. resolveServer is this, then the user's answers;
// the kiosk calls it for each of its tries, never asking anybody.
std::string findServer(const LaunchOps& ops, const LoadedConfig& remembered, bool discovery);

// Saves an address that a source other than the remembered one found: with
// the time of now (ops.timestamp()), to the file that `remembered` came from
// when it is the user's own, never to a preset (LoadedConfig::savePath()).
void saveFound(const LaunchOps& ops, const LoadedConfig& remembered, const std::string& address);

// The address that resolveServer tries after the remembered one failed:
// the first usable preset's, normalised, when the remembered address came
// from the user's own file; empty when there is none or it is the
// remembered address itself.
std::string presetFallback(const LoadedConfig& remembered);

// The whole run: resolve a server, open its dashboard, report a failure
// through ops.showError. Returns the process's exit status: 0 once the window
// was started, 1 on every failure and on a cancelled prompt.
int runLauncher(const LaunchOps& ops);

}  // namespace vorn

#endif  // VIEWER_LAUNCH_H_
