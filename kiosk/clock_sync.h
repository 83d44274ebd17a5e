// Whether this machine's clock can be trusted to tell the time: a board
// without a real-time clock starts at 1970 or at its last shutdown, and its
// clock jumps when the network's time arrives. The kiosk's waits and probes
// run on the monotonic clock, which never jumps; only the times that the
// local page shows come from this clock, and it says when they may be wrong.
#ifndef KIOSK_CLOCK_SYNC_H_
#define KIOSK_CLOCK_SYNC_H_

#include <string_view>

namespace vorn::kiosk {

// The kernel's largest error estimate of a clock that nobody has set: it
// starts there at boot and grows back to it once a time service has stopped
// correcting the clock.
inline constexpr long kUnsyncedMaxErrorUs = 16'000'000;

// The rule on what adjtimex(2) answers (its return value, and the maximum
// error that it reports in microseconds), as systemd's timedatectl reads
// "System clock synchronized": set by a time service (timesyncd, chrony,
// ntpd) when the maximum error is below 16 s. A failed call (-1) is not
// synchronized.
bool synchronizedFrom(int adjtimex_result, long max_error_us);

// The rule on this machine's clock, asked of the kernel (reading only: no
// privilege is needed, nothing is changed).
bool clockSynchronized();

// What a time of day that the screen shows gets after it: nothing once the
// clock is synchronized, else a warning that it may be wrong.
std::string_view unsyncedNote(bool synchronized);

}  // namespace vorn::kiosk

#endif  // KIOSK_CLOCK_SYNC_H_
