#include "kiosk/browser_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "viewer/paths.h"
#include "viewer/platform_other/process.h"

namespace vorn::kiosk {
namespace {

constexpr std::size_t kMaxCommandLine = 256 * 1024;

std::string procPath(long pid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

// Whether `pid` is gone: no such process, or a zombie that its parent has
// yet to reap.
bool isGone(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  const FileRead stat = readRegularFile(procPath(pid, "stat"), 4096, ReadExtent::kStart);
  if (stat.state != FileRead::State::kRead) return true;
  const std::size_t paren = stat.content.rfind(')');
  return paren == std::string::npos || stat.content.substr(paren + 2, 1) == "Z";
}

void waitGone(long pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!isGone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string systemError(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

bool runsOnProfile(long pid, const std::string& profile) {
  if (pid <= 1) return false;
  struct stat st {};
  if (::stat(procPath(pid, "").c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  const FileRead cmdline = readRegularFile(procPath(pid, "cmdline"), kMaxCommandLine,
                                           ReadExtent::kStart);
  if (cmdline.state != FileRead::State::kRead) return false;
  const std::string wanted = "--user-data-dir=" + profile;
  std::string_view args = cmdline.content;
  while (!args.empty()) {
    const std::size_t end = args.find('\0');
    if (args.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    args.remove_prefix(end + 1);
  }
  return false;
}

std::optional<long> singletonPid(const std::string& profile, const std::string& host) {
  char target[512];
  const std::string link = joinPath({profile, "SingletonLock"});
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0) return std::nullopt;
  const std::string_view text(target, static_cast<std::size_t>(n));
  const std::size_t dash = text.rfind('-');
  if (dash == std::string_view::npos || text.substr(0, dash) != host) return std::nullopt;
  long pid = 0;
  const std::string_view digits = text.substr(dash + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

std::vector<long> clearProfile(const std::string& profile, const std::vector<long>& suspects,
                               const std::string& host) {
  std::vector<long> candidates = suspects;
  if (const std::optional<long> pid = singletonPid(profile, host)) candidates.push_back(*pid);
  std::vector<long> ended;
  for (const long pid : candidates) {
    if (!runsOnProfile(pid, profile)) continue;
    // Its renderers and helpers share its group; a browser that the kiosk
    // started leads one. One that somebody else started is ended alone.
    if (::getpgid(static_cast<pid_t>(pid)) == pid) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    waitGone(pid, std::chrono::seconds(2));
    ended.push_back(pid);
  }
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    ::unlink(joinPath({profile, name}).c_str());
  }
  return ended;
}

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

void BrowserChild::markReaped() {
  pid_ = -1;
  commands_.reset();
  events_.reset();
}

}  // namespace vorn::kiosk
