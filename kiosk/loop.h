// The kiosk's one loop (systemd's sd-event, on one thread): every source is
// set up in one place (the browser's pipe, its child process, one timer,
// SIGTERM, SIGINT and SIGHUP, the watchdog, the network's changes, the
// memory check), each turns what happened into
// an event for the decisions (kiosk/decisions.h), and the loop carries out
// the actions that come back: the browser, the protocol, the search, the
// probe, the log and the status line. The search and the probe block the
// loop for their bounded time (at most about 12 s, within the watchdog's
// 30 s); a signal that comes meanwhile is taken when they return.
#ifndef KIOSK_LOOP_H_
#define KIOSK_LOOP_H_

#include <string>

#include "kiosk/browser_args.h"
#include "kiosk/kiosk_lock.h"
#include "kiosk/kiosk_settings.h"
#include "kiosk/search.h"

namespace vorn::kiosk {

// What main decided before the loop starts.
struct KioskSetup {
  std::string browser;  // the browser's path, as the lookup found it
  std::string profile;  // its profile folder
  Display display = Display::kNone;
  std::string address;  // the address that the settings name, for the first start's flags
  SearchOps search;     // the world that a search sees
  KioskSettings settings;  // kiosk.json
};

// Runs the kiosk until it is stopped. SIGCHLD, SIGTERM, SIGINT and SIGHUP
// must be blocked in every thread (main does it first). `lock` is taken;
// the loop writes the browser's pid into it at each start. Returns the
// exit status: 0 once stopped, 1 when the loop itself failed.
int runKiosk(const KioskSetup& setup, KioskLock& lock);

}  // namespace vorn::kiosk

#endif  // KIOSK_LOOP_H_
