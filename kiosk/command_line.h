// The kiosk's command line and its exit statuses. It takes no option but
// --help and --version: everything else comes from the launcher's settings
// file and the kiosk's own (kiosk/kiosk_settings.h).
#ifndef KIOSK_COMMAND_LINE_H_
#define KIOSK_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorn::kiosk {

// The exit statuses. The systemd unit restarts the kiosk after any but 3
// and 4 (RestartPreventExitStatus), which no restart would change.
inline constexpr int kExitStopped = 0;    // stopped (SIGTERM, SIGINT, SIGHUP)
inline constexpr int kExitFailure = 1;    // failed; to be restarted
inline constexpr int kExitUsage = 2;      // an argument other than --help or --version
inline constexpr int kExitCannotWork = 3;  // no Chromium-family browser, no display, run as root
inline constexpr int kExitRunning = 4;    // another kiosk runs for this user

// What the command line asks for.
struct CommandLine {
  enum class Request { kRun, kHelp, kVersion, kUsageError };
  Request request = Request::kRun;
  std::string error;  // for kUsageError: which argument, in words
};

// Reads the arguments (argument zero not included). A lone --help or
// --version, or nothing; anything else, extra words included, is an error.
CommandLine parseCommandLine(const std::vector<std::string_view>& args);

// The text of --help.
std::string helpText();

}  // namespace vorn::kiosk

#endif  // KIOSK_COMMAND_LINE_H_
