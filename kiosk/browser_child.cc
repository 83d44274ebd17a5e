#include "kiosk/browser_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "kiosk/proc_stat.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"

namespace vorn::kiosk {
namespace {

// Whether a process other than `leader` (a zombie now) is left in the group
// that `leader` leads; processes not yet reaped count as left.
bool groupHasOthers(int leader) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] < '0' || name[0] > '9' || name == std::to_string(leader)) continue;
    const FileRead stat = readRegularFile("/proc/" + std::string(name) + "/stat", 4096,
                                          ReadExtent::kStart);
    if (stat.state != FileRead::State::kRead) continue;
    const std::optional<ProcStat> parsed = parseProcStat(stat.content);
    if (parsed && parsed->group == leader) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

BrowserChild::~BrowserChild() {
  if (pid_ <= 0) return;
  killGroup();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

BrowserChild::BrowserChild(BrowserChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      commands_(std::move(other.commands_)),
      events_(std::move(other.events_)) {}

BrowserChild& BrowserChild::operator=(BrowserChild&& other) noexcept {
  if (this != &other) {
    BrowserChild old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    commands_ = std::move(other.commands_);
    events_ = std::move(other.events_);
  }
  return *this;
}

BrowserChild BrowserChild::start(const std::string& path, const std::vector<std::string>& argv,
                                 std::string* error) {
  BrowserChild child;
  int to_browser[2];
  int from_browser[2];
  if (::pipe2(to_browser, O_CLOEXEC) != 0) {
    *error = systemError("pipe2", errno);
    return child;
  }
  UniqueFd commands_read(to_browser[0]);
  child.commands_.reset(to_browser[1]);
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    *error = systemError("pipe2", errno);
    return child;
  }
  child.events_.reset(from_browser[0]);
  UniqueFd events_write(from_browser[1]);
  ::fcntl(child.commands_.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(child.events_.get(), F_SETFL, O_NONBLOCK);

  const StartedChild started =
      startChild(path, argv, {commands_read.get(), events_write.get()});
  if (started.pid < 0) {
    *error = started.error;
    child.commands_.reset();
    child.events_.reset();
    return child;
  }
  child.pid_ = started.pid;
  return child;
}

void BrowserChild::killGroup() const {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

bool BrowserChild::awaitGroup(std::chrono::milliseconds limit) const {
  if (pid_ <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!groupHasOthers(pid_)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void BrowserChild::markReaped() {
  pid_ = -1;
  commands_.reset();
  events_.reset();
}

}  // namespace vorn::kiosk
