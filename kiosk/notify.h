// What the kiosk tells the world about itself: systemd, through sd_notify
// (READY, WATCHDOG, STATUS, STOPPING), and the journal, through one line on
// standard error for each change of state. Outside a unit of Type=notify
// (no NOTIFY_SOCKET) the notices do nothing; the lines are written anyway.
#ifndef KIOSK_NOTIFY_H_
#define KIOSK_NOTIFY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "kiosk/decisions.h"

namespace vorn::kiosk {

// The kiosk is up: its lock taken, its loop running.
void notifyReady();
// What the screen shows, as `systemctl --user status` shows it.
void notifyStatus(std::string_view status);
// One feed of the watchdog, outside the loop's own (before a long call).
void notifyWatchdog();
// The kiosk is stopping.
void notifyStopping();

// The status line for a state: "Đang hiện bảng điều khiển http://...".
// `address` has its password hidden already.
std::string statusText(State state, std::string_view address, std::string_view reason);

// The journal's line: "TIMESTAMP STATE ADDRESS: REASON", the address and
// the reason left out when empty.
std::string stateLine(std::string_view timestamp, State state, std::string_view address,
                      std::string_view reason);

// Writes the state line of now on standard error, at once.
void writeStateLine(State state, std::string_view address, std::string_view reason);

}  // namespace vorn::kiosk

#endif  // KIOSK_NOTIFY_H_
