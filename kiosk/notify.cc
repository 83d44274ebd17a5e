/*
 * Formats the kiosk's state for two readers: service notices passed to sd_notify, and one-line
 * records on standard error. statusText and stateLine both append the address and reason, but the
 * first words the state in Vietnamese while the second takes the fixed token of stateName.
 * writeStateLine adds the current time to stateLine's result and flushes it. No state is kept
 * between calls.
 */
#include "kiosk/notify.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <ctime>

#include "viewer/settings.h"

namespace vorn::kiosk {

std::string_view stateName(State state) {
  switch (state) {
    case State::kStarting:
      return "starting";
    case State::kSearching:
      return "searching";
    case State::kLocalPage:
      return "local-page";
    case State::kLoading:
      return "loading";
    case State::kDashboard:
      return "dashboard";
    case State::kStale:
      return "stale";
    case State::kBrowserWait:
      return "browser-wait";
    case State::kStopping:
      return "stopping";
  }
  // Reached only by a value that has no case above, since each case returns.
  return "unknown";
}

void notifyReady() { ::sd_notify(0, "READY=1"); }

// A string_view need not end in a NUL, so the text is copied; the temporary string lives until
// sd_notify has returned.
void notifyStatus(std::string_view status) {
  ::sd_notify(0, ("STATUS=" + std::string(status)).c_str());
}

void notifyWatchdog() { ::sd_notify(0, "WATCHDOG=1"); }

void notifyStopping() { ::sd_notify(0, "STOPPING=1"); }

std::string statusText(State state, std::string_view address, std::string_view reason) {
  std::string text;
  switch (state) {
    case State::kStarting:
      text = "Đang khởi động trình duyệt";
      break;
    case State::kSearching:
      text = "Đang tìm máy chủ";
      break;
    case State::kLocalPage:
      text = "Trang của kiosk: chưa kết nối được máy chủ";
      break;
    case State::kLoading:
      text = "Đang tải bảng điều khiển";
      break;
    case State::kDashboard:
      text = "Đang hiện bảng điều khiển";
      break;
    case State::kStale:
      text = "Biển báo mất kết nối trên bảng điều khiển";
      break;
    case State::kBrowserWait:
      text = "Chờ khởi động lại trình duyệt";
      break;
    case State::kStopping:
      text = "Đang dừng";
      break;
  }
  // For kLoading with address "A" and reason "R" this gives "Đang tải bảng điều khiển A: R"; an
  // empty part takes its separator with it.
  if (!address.empty()) text += " " + std::string(address);
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

std::string stateLine(std::string_view timestamp, State state, std::string_view address,
                      std::string_view reason) {
  std::string line = std::string(timestamp) + " " + std::string(stateName(state));
  if (!address.empty()) line += " " + std::string(address);
  if (!reason.empty()) line += ": " + std::string(reason);
  return line;
}

void writeStateLine(State state, std::string_view address, std::string_view reason) {
  const std::string line =
      stateLine(timestampText(std::time(nullptr)), state, address, reason) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace vorn::kiosk
