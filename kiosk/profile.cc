/*
 * Finds and ends browsers left running on a profile, removes the profile's singleton links and
 * turns off the translation offer in its preferences. clearProfile gathers candidate pids, the one
 * from singletonPid included, and lets runsOnProfile confirm each against /proc before it kills
 * and waits. State lives in /proc and in the profile's folder, not in memory. offerNoTranslation
 * works apart from these and rewrites the preferences through a temporary file, so it belongs
 * after clearProfile, once no browser holds the profile.
 */
#include "kiosk/profile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "kiosk/proc_stat.h"
#include "viewer/fd.h"
#include "viewer/paths.h"

namespace vorn::kiosk {
namespace {

constexpr std::size_t kMaxCommandLine = 256 * 1024;

std::string procPath(long pid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

// Whether `pid` is gone: no such process, or a zombie that its parent has
// yet to reap.
bool isGone(long pid) {
  // Signal 0 sends nothing and only tests the pid. An error other than ESRCH, such as EPERM, means
  // that a process exists, so its stat decides.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  const FileRead stat = readRegularFile(procPath(pid, "stat"), 4096, ReadExtent::kStart);
  if (stat.state != FileRead::State::kRead) return true;
  const std::optional<ProcStat> parsed = parseProcStat(stat.content);
  return !parsed || parsed->state == 'Z';
}

// Polls, because waitpid only works for one's own children and the browser may be somebody else's.
// Returns without a word when the limit passes.
void waitGone(long pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!isGone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A profile's preferences are a few hundred kilobytes at most.
constexpr std::size_t kMaxPreferences = std::size_t{16} << 20;

}  // namespace

bool runsOnProfile(long pid, const std::string& profile) {
  // Also guards the kills in clearProfile: there a pid of 0 or below would address a whole group,
  // or with -1 nearly all of the user's processes.
  if (pid <= 1) return false;
  // The real user from the status: /proc/PID itself belongs to root for a
  // process that made itself undumpable, as the browser's sandbox does.
  const FileRead status = readRegularFile(procPath(pid, "status"), 64 * 1024, ReadExtent::kStart);
  // The newline ties the match to the start of a line. The text sought is 6 characters long, hence
  // the 6 below; the real user is the first number, and from_chars stops at the tab after it.
  const std::size_t uid = status.content.find("\nUid:\t");
  if (status.state != FileRead::State::kRead || uid == std::string::npos) return false;
  long real_uid = -1;
  const char* digits = status.content.data() + uid + 6;
  std::from_chars(digits, status.content.data() + status.content.size(), real_uid);
  if (real_uid != static_cast<long>(::getuid())) return false;
  const FileRead cmdline = readRegularFile(procPath(pid, "cmdline"), kMaxCommandLine,
                                           ReadExtent::kStart);
  if (cmdline.state != FileRead::State::kRead) return false;
  // The browser sets its own title over its arguments, one text with
  // spaces between them: either form names the profile.
  std::string args = cmdline.content;
  // /proc/PID/cmdline ends each argument with a NUL; as spaces, both forms can be searched alike.
  std::replace(args.begin(), args.end(), '\0', ' ');
  const std::string wanted = " --user-data-dir=" + profile;
  for (std::size_t at = args.find(wanted); at != std::string::npos; at = args.find(wanted, at + 1)) {
    // The match must end where the argument does: for the profile "/p/kiosk", an argument naming
    // "/p/kiosk-profile" goes on with "-", so the search continues.
    const std::size_t end = at + wanted.size();
    if (end == args.size() || args[end] == ' ') return true;
  }
  return false;
}

std::optional<long> singletonPid(const std::string& profile, const std::string& host) {
  char target[512];
  const std::string link = joinPath({profile, "SingletonLock"});
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0) return std::nullopt;
  // readlink adds no terminating NUL, so the length comes from its result.
  const std::string_view text(target, static_cast<std::size_t>(n));
  // A host name may hold dashes itself: "my-host-123" splits into "my-host" and 123.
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
  // Must come before the links are removed below. A pid that is also among the suspects does no
  // harm: once dead, it no longer passes runsOnProfile.
  if (const std::optional<long> pid = singletonPid(profile, host)) candidates.push_back(*pid);
  std::vector<long> ended;
  for (const long pid : candidates) {
    if (!runsOnProfile(pid, profile)) continue;
    // Its renderers and helpers share its group; a browser that the kiosk
    // started leads one. One that somebody else started is ended alone.
    if (::getpgid(static_cast<pid_t>(pid)) == pid) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL is only sent, not finished, when kill returns. The pid is listed even if the wait
    // runs out.
    waitGone(pid, std::chrono::seconds(2));
    ended.push_back(pid);
  }
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    ::unlink(joinPath({profile, name}).c_str());
  }
  return ended;
}

bool offerNoTranslation(const std::string& profile) {
  const std::string folder = joinPath({profile, "Default"});
  const std::string path = joinPath({folder, "Preferences"});
  boost::json::object preferences;
  const FileRead read = readRegularFile(path, kMaxPreferences, ReadExtent::kWhole);
  if (read.state == FileRead::State::kRead) {
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(read.content, error);
    if (!error && value.is_object()) preferences = std::move(value.as_object());
  }
  // The [] adds a null member when there is none; that, or a value such as "odd", then becomes an
  // empty object.
  boost::json::value& translate = preferences["translate"];
  if (!translate.is_object()) translate = boost::json::object();
  const boost::json::value* enabled = translate.as_object().if_contains("enabled");
  // Already off: the file is left untouched.
  if (read.state == FileRead::State::kRead && enabled && enabled->is_bool() && !enabled->as_bool()) {
    return true;
  }
  translate.as_object()["enabled"] = false;

  if (!makeFolders(folder)) return false;
  const std::string text = boost::json::serialize(preferences);
  // Beside the real file, so that the rename stays within one file system and swaps old for new in
  // one step.
  const std::string temporary = path + ".vorn-kiosk";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the text, so the loop goes on from there; a result of 0 counts
    // as a failure, or it could spin forever.
    if (n <= 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The rename is reached only when reset returned 0, so a failure there leaves the old
  // preferences in place.
  if (fd.reset() != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vorn::kiosk
