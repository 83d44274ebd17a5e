#include "kiosk/kiosk_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "viewer/environment.h"
#include "viewer/paths.h"

namespace vorn::kiosk {
namespace {

constexpr std::size_t kMaxLockBytes = 4096;

long number(std::string_view text) {
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string encodeLockRecord(const LockRecord& record) {
  return "pid=" + std::to_string(record.pid) + "\nhost=" + record.host +
         "\nbrowser=" + std::to_string(record.browser) + "\nprofile=" + record.profile + "\n";
}

LockRecord decodeLockRecord(std::string_view text) {
  LockRecord record;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "pid") record.pid = number(value);
    if (key == "host") record.host = std::string(value);
    if (key == "browser") record.browser = number(value);
    if (key == "profile") record.profile = std::string(value);
  }
  return record;
}

std::string kioskLockPath() {
  return joinPath({environmentValue("HOME"), ".vorn-viewer", "kiosk.lock"});
}

KioskLock KioskLock::take(const std::string& path) {
  KioskLock lock;
  makeFolders(folderOf(path));
  lock.fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (!lock.fd_) {
    lock.error_ = systemError("open " + path, errno);
    return lock;
  }
  if (::fstat(lock.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    lock.error_ = path + ": not a regular file";
    return lock;
  }
  const bool taken = ::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) == 0;
  if (!taken && errno != EWOULDBLOCK) {
    lock.error_ = systemError("flock " + path, errno);
    return lock;
  }
  char buffer[kMaxLockBytes];
  const ssize_t n = ::pread(lock.fd_.get(), buffer, sizeof buffer, 0);
  if (n > 0) lock.record_ = decodeLockRecord(std::string_view(buffer, static_cast<std::size_t>(n)));
  lock.outcome_ = taken ? Outcome::kTaken : Outcome::kHeld;
  return lock;
}

bool KioskLock::write(const LockRecord& record) {
  if (outcome_ != Outcome::kTaken) return false;
  const std::string text = encodeLockRecord(record);
  if (::ftruncate(fd_.get(), 0) != 0) return false;
  const ssize_t n = ::pwrite(fd_.get(), text.data(), text.size(), 0);
  return n == static_cast<ssize_t>(text.size());
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vorn::kiosk
