// One kiosk per user: the lock file ~/.vorn-viewer/kiosk.lock, beside the
// kiosk's profile, held with flock(2) for as long as the kiosk runs. The
// kernel lets the lock go when the kiosk ends however it ends, so a lock
// left by a killed kiosk is taken over at once; what the file still says
// then names the browser that kiosk may have left running.
//
// The file is text, one "key=value" a line, rewritten whole at each change:
//   pid=1234          the kiosk's process id
//   host=screen-01    the host name it runs on
//   browser=5678      its browser's process id (the leader of its group), 0 when none
//   profile=/home/an/.vorn-viewer/kiosk-profile
// A reader (the doctor) tells whether a kiosk runs, and which, from the
// kernel's list of locks (/proc/locks) and the holder's open descriptors,
// never by taking the lock, not even a shared one for a moment: a kiosk
// starting at that moment would find it held and exit 4, for good under
// its unit. Nor by the pid alone.
#ifndef KIOSK_KIOSK_LOCK_H_
#define KIOSK_KIOSK_LOCK_H_

#include <optional>
#include <string>
#include <string_view>

#include "viewer/fd.h"

namespace vorn::kiosk {

// What the lock file says.
struct LockRecord {
  long pid = 0;
  std::string host;
  long browser = 0;
  std::string profile;

  bool operator==(const LockRecord&) const = default;
};

// The file's text for `record`, and the record of a text (unknown keys and
// malformed lines passed over; numbers that do not parse stay 0).
std::string encodeLockRecord(const LockRecord& record);
LockRecord decodeLockRecord(std::string_view text);

// $HOME/.vorn-viewer/kiosk.lock (relative without HOME, as the profile).
std::string kioskLockPath();

class KioskLock {
 public:
  enum class Outcome {
    kTaken,   // this kiosk holds it now
    kHeld,    // another kiosk holds it: `record()` is what it wrote
    kFailed,  // it could not be opened or locked: `error()`
  };

  // Opens (creating it with its folder, mode 0600; never through a final
  // symbolic link) and locks `path` without waiting. The record found in
  // the file is kept: when taken, it is the previous kiosk's.
  static KioskLock take(const std::string& path);

  Outcome outcome() const { return outcome_; }
  const std::string& error() const { return error_; }
  const LockRecord& record() const { return record_; }

  // Rewrites the file with `record` (taken locks only). Returns false and
  // leaves the file as it may be when the write fails.
  bool write(const LockRecord& record);

 private:
  Outcome outcome_ = Outcome::kFailed;
  std::string error_;
  LockRecord record_;
  UniqueFd fd_;
};

// This machine's host name, as Chromium writes it into SingletonLock.
std::string hostName();

}  // namespace vorn::kiosk

#endif  // KIOSK_KIOSK_LOCK_H_
