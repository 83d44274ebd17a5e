#include "kiosk/clock_sync.h"

#include <sys/timex.h>

namespace vorn::kiosk {

bool synchronizedFrom(int adjtimex_result, long max_error_us) {
  // The kernel's STA_UNSYNC flag (TIME_ERROR) is not looked at: a time
  // service may leave it set so that the kernel does not write the real-time
  // clock, and systemd ignores it for the same reason.
  return adjtimex_result != -1 && max_error_us < kUnsyncedMaxErrorUs;
}

bool clockSynchronized() {
  timex reading{};  // modes 0: read only
  const int result = ::adjtimex(&reading);
  return synchronizedFrom(result, reading.maxerror);
}

std::string_view unsyncedNote(bool synchronized) {
  return synchronized ? "" : " (giờ của máy này chưa được đồng bộ qua mạng, có thể sai)";
}

}  // namespace vorn::kiosk
