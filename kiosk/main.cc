// vorn-viewer-kiosk: keeps an unattended wall screen showing the VORN
// dashboard, full screen, and recovers from every fault it can see. It
// takes --help and --version only; see kiosk/command_line.h for its exit
// statuses.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/browser_args.h"
#include "kiosk/command_line.h"
#include "kiosk/kiosk_lock.h"
#include "kiosk/loop.h"
#include "viewer/address.h"
#include "viewer/environment.h"
#include "viewer/launch.h"
#include "viewer/platform_other/process.h"
#include "viewer/platform_other/window.h"

namespace {

int say(int status, const std::string& message) {
  std::fputs(("vorn-viewer-kiosk: " + message + "\n").c_str(), stderr);
  return status;
}

int runKiosk(const std::vector<std::string_view>& args) {
  using namespace vorn::kiosk;
  const CommandLine line = parseCommandLine(args);
  switch (line.request) {
    case CommandLine::Request::kHelp:
      std::fputs(helpText().c_str(), stdout);
      return kExitStopped;
    case CommandLine::Request::kVersion:
      std::fputs("vorn-viewer-kiosk " VORN_VERSION "\n", stdout);
      return kExitStopped;
    case CommandLine::Request::kUsageError:
      std::fputs(helpText().c_str(), stderr);
      return say(kExitUsage, line.error);
    case CommandLine::Request::kRun:
      break;
  }
  KioskSetup setup;
  setup.display = displayFor(vorn::environmentValue("WAYLAND_DISPLAY"),
                             vorn::environmentValue("DISPLAY"));
  if (setup.display == Display::kNone) {
    return say(kExitCannotWork, "không có màn hình: cả WAYLAND_DISPLAY lẫn DISPLAY đều trống");
  }
  if (::geteuid() == 0) {
    return say(kExitCannotWork, "không chạy bằng root: trình duyệt họ Chromium từ chối chạy bằng root");
  }
  const vorn::AppChoice browser = vorn::chooseBrowser(kKioskProfile);
  if (!browser.browser) {
    return say(kExitCannotWork,
               "không tìm thấy trình duyệt họ Chromium (google-chrome, chromium, "
               "chromium-browser, microsoft-edge) trong PATH");
  }
  KioskLock lock = KioskLock::take(kioskLockPath());
  if (lock.outcome() == KioskLock::Outcome::kHeld) {
    return say(kExitRunning, "một kiosk khác đang chạy cho người dùng này (pid " +
                                 std::to_string(lock.record().pid) + ")");
  }
  if (lock.outcome() == KioskLock::Outcome::kFailed) return say(kExitFailure, lock.error());

  setup.browser = browser.path;
  setup.profile = browser.profile.folder;
  setup.search = searchOps();
  setup.settings = loadKioskSettings(kioskSettingsCandidates());
  const vorn::LoadedConfig remembered = setup.search.loadConfig();
  setup.address = vorn::normalize(remembered.server);
  if (setup.address.empty()) setup.address = vorn::presetFallback(remembered);
  return vorn::kiosk::runKiosk(setup, lock);
}

}  // namespace

int main(int argc, char** argv) {
  // First thing, before libcurl can start a thread: the loop takes these
  // signals from a signalfd and the browser's end from SIGCHLD, which works
  // only while every thread has them blocked. The browser starts with an
  // empty mask of its own.
  sigset_t loop_signals;
  sigemptyset(&loop_signals);
  for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&loop_signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &loop_signals, nullptr);
  // A browser gone away makes a write to its pipe fail (EPIPE), not end us.
  ::signal(SIGPIPE, SIG_IGN);
  vorn::openStandardDescriptors();
  vorn::takeBackChildSignal();
  return runKiosk(std::vector<std::string_view>(argv + 1, argv + argc));
}
