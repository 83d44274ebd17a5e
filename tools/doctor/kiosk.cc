/*
 * Builds the report's text about the kiosk from three sources: systemctl's answer about the user
 * unit, the journal's last entries and the lock file checked against /proc. kioskSection drives it
 * in that order, and the unit state parsed first decides whether the journal is asked at all and
 * how the lock's holder is described. For the lock, readKioskLock gathers facts into a
 * KioskLockState and lockLine turns them into Vietnamese sentences. A source that fails becomes a
 * sentence or an empty field, so the rest of the section still appears. Journal messages and the
 * status line pass through shownLine before they are shown.
 */
#include "tools/doctor/kiosk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "kiosk/kiosk_lock.h"
#include "kiosk/proc_stat.h"
#include "tools/doctor/report.h"
#include "viewer/paths.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// The proc files read here are far smaller.
constexpr std::size_t kMaxProcFileBytes = 64 * 1024;
// A journal line or status line longer than this is cut.
constexpr std::size_t kMaxShownLine = 300;

// Takes the text only when all of it is one number in range: "12" gives 12, while "", "12a", " 12"
// and a value too large for Number give nothing.
template <typename Number>
std::optional<Number> numberOf(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A failed read gives the same empty string as an empty file, so callers treat "" as unknown.
// Trailing newlines go, which lets a name from comm stand inside a sentence.
std::string procText(const std::string& path) {
  FileRead read = readRegularFile(path, kMaxProcFileBytes, ReadExtent::kWhole);
  std::string text = read.state == FileRead::State::kRead ? std::move(read.content) : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Whether one of the process's descriptors is the file of `lock`.
bool holdsOpen(const std::string& folder, const struct stat& lock) {
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((folder + "/fd").c_str()), ::closedir);
  // The folder cannot be opened when the process has ended or its descriptors are closed to this
  // user; such a process is not counted as a holder.
  if (!fds) return false;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    // stat follows the link in fd to the opened file itself. Inode numbers repeat across file
    // systems, so the device must match too.
    if (::stat((folder + "/fd/" + entry->d_name).c_str(), &info) == 0 &&
        info.st_dev == lock.st_dev && info.st_ino == lock.st_ino) {
      return true;
    }
  }
  return false;
}

// The process's control group: the unified hierarchy's line ("0::PATH"),
// else systemd's own ("N:name=systemd:PATH").
std::string cgroupOf(const std::string& folder) {
  std::string fallback;
  const std::string text = procText(folder + "/cgroup");
  for (const std::string_view line : lines(text)) {
    // Returns at once, so the unified line wins wherever it stands; a systemd line met earlier is
    // only kept as the fallback.
    if (line.starts_with("0::")) return std::string(line.substr(3));
    const std::size_t named = line.find(":name=systemd:");
    // 14 is the length of ":name=systemd:". In "1:name=systemd:/user.slice" the match is at 1, so
    // the path starts at 15.
    if (named != std::string_view::npos) fallback = line.substr(named + 14);
  }
  return fallback;
}

// The process may end between these reads. What could not be read stays empty, and lockLine leaves
// the empty parts out of its sentence.
KioskLockHolder describe(const std::string& proc, pid_t pid) {
  KioskLockHolder holder;
  const std::string folder = proc + "/" + std::to_string(pid);
  holder.pid = pid;
  holder.command = procText(folder + "/comm");
  holder.cgroup = cgroupOf(folder);
  const std::optional<kiosk::ProcStat> stat = kiosk::parseProcStat(procText(folder + "/stat"));
  // A parent of 0 means that no parent is visible here, so there is no comm file to read.
  if (stat && stat->parent > 0) {
    holder.parent = procText(proc + "/" + std::to_string(stat->parent) + "/comm");
  }
  return holder;
}

// A line of the journal or the status line, as the report may show it:
// the passwords of its addresses masked, control characters as "?", bytes that are not UTF-8 as
// U+FFFD, cut after kMaxShownLine bytes.
std::string shownLine(std::string_view line) {
  // Only addresses can hold a password here; the launcher's URL parser
  // finds it (maskedValue). The rest, times with their colons included, is
  // kept.
  std::string masked;
  std::size_t from = 0;
  // The bound includes line.size() so that an empty last word is handled: for "a " the passes
  // start at 0 and 2, and from then becomes 3 and ends the loop. Runs of spaces are kept.
  while (from <= line.size()) {
    std::size_t end = line.find(' ', from);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(from, end - from);
    // Masking works on whole words and comes before the cut below, so maskedValue sees each
    // address in full.
    masked += contains(word, "://") ? maskedValue(word) : std::string(word);
    if (end < line.size()) masked += ' ';
    from = end + 1;
  }
  std::string shown;
  for (std::size_t at = 0; at < masked.size();) {
    const Utf8Char c = decodeUtf8(masked, at);
    // The cut falls between characters, never inside one: with 299 bytes shown, a two-byte
    // character would make 301, so the ellipsis takes its place.
    if (shown.size() + c.size > kMaxShownLine) return shown + "…";
    if (!c.valid) {
      shown += "\xef\xbf\xbd";
    } else if (c.code < 0x20 || c.code == 0x7f) {
      shown += '?';
    } else {
      shown.append(masked, at, c.size);
    }
    at += c.size;
  }
  return shown;
}

std::string unitLine(const CommandRun& show, const KioskUnitState& unit) {
  const std::string head = "Đơn vị người dùng " + std::string(kKioskUnit) + ": ";
  // Must come before the LoadState test: after a failed query `unit` holds only defaults, and its
  // empty load_state would read as a unit that is not installed.
  if (!show.ok()) {
    return head + "không hỏi được systemd của người dùng (systemctl --user show: " + show.problem +
           ").\n";
  }
  if (unit.load_state != "loaded") {
    return head +
           "chưa được cài (systemd của người dùng không tìm thấy nó: LoadState=" + unit.load_state +
           ").\n";
  }
  std::string text = head + "đã cài (" + unit.fragment_path + "); ";
  if (unit.unit_file_state == "enabled") {
    text += "đã bật";
  } else {
    text += "chưa bật (UnitFileState=" + unit.unit_file_state +
            "; bật bằng: systemctl --user enable --now vorn-viewer-kiosk)";
  }
  if (unit.active_state == "active") {
    text += "; đang chạy (PID " + std::to_string(unit.main_pid) + ").\n";
  } else {
    // Both states are shown because a unit between restarts is not plainly stopped:
    // "activating/auto-restart" tells of a restart loop.
    text += "; không chạy (" + unit.active_state + "/" + unit.sub_state + ").\n";
  }
  if (!unit.status_text.empty()) text += "Dòng trạng thái: " + shownLine(unit.status_text) + "\n";
  return text;
}

// The MESSAGE of one entry of journalctl's JSON output: a string, or, when
// it is not UTF-8, an array of its bytes. Nothing for anything else.
std::optional<std::string> messageOf(std::string_view entry) {
  boost::system::error_code error;
  const boost::json::value document = boost::json::parse(entry, error);
  const boost::json::object* object = error ? nullptr : document.if_object();
  const boost::json::value* message = object ? object->if_contains("MESSAGE") : nullptr;
  // One test covers a parse error, a document that is not an object and a missing MESSAGE, since
  // each leaves the pointer null.
  if (message == nullptr) return std::nullopt;
  if (const boost::json::string* text = message->if_string()) return std::string(*text);
  const boost::json::array* bytes = message->if_array();
  if (bytes == nullptr) return std::nullopt;
  std::string text;
  for (const boost::json::value& byte : *bytes) {
    const std::int64_t* value = byte.if_int64();
    // One element that is not a byte rejects the whole message. Otherwise the bytes are joined as
    // they are, [104,105] giving "hi"; shownLine later replaces what is not valid UTF-8.
    if (value == nullptr || *value < 0 || *value > 255) return std::nullopt;
    text += static_cast<char>(*value);
  }
  return text;
}

std::string journalLines(const CommandRun& journal) {
  // This is the command as the reader sees it, in short options. kioskSection runs the long form,
  // so a change to the filters or the count belongs in both.
  const std::string command = "journalctl --user -u " + std::string(kKioskUnit) + " -t " +
                              std::string(kKioskIdentifier) + " -n " +
                              std::to_string(kKioskJournalLines);
  if (!journal.ok()) return "Nhật ký: không đọc được (" + command + ": " + journal.problem + ").\n";
  std::string shown;
  // journalctl's JSON output has one entry per line, with line breaks inside a message escaped, so
  // splitting at lines cannot split an entry.
  for (const std::string_view entry : lines(journal.result.output)) {
    if (const std::optional<std::string> message = messageOf(entry)) {
      shown += "  " + shownLine(*message) + "\n";
    }
  }
  if (shown.empty()) return "Nhật ký: không có dòng nào của " + std::string(kKioskUnit) + ".\n";
  return "Các dòng cuối trong nhật ký (" + command + "):\n" + shown;
}

std::string lockLine(const std::string& path, const KioskLockState& lock,
                     const KioskUnitState& unit) {
  const std::string head = "Khoá của kiosk (" + path + "): ";
  // An error leaves `exists` false, so it has to be reported before the test for a missing file.
  if (!lock.error.empty()) return head + "không xem được (" + lock.error + ").\n";
  if (!lock.exists) return head + "chưa có: kiosk chưa từng chạy cho người dùng này.\n";
  const KioskLockHolder& holder = lock.holder;
  if (holder.pid == 0) {
    return head + "không ai giữ: không có kiosk nào đang chạy cho người dùng này.\n";
  }
  const std::string who = "PID " + std::to_string(holder.pid) +
                          (holder.command.empty() ? "" : " (" + holder.command + ")");
  const std::string browser =
      lock.browser != 0 ? "; trình duyệt của nó: PID " + std::to_string(lock.browser) : "";
  // Both conditions are needed to call the holder the unit's own process. A main_pid of 0 cannot
  // match, because a holder of 0 has already returned above.
  if (unit.active_state == "active" && holder.pid == unit.main_pid) {
    return head + "do kiosk của đơn vị người dùng giữ, " + who + browser + ".\n";
  }
  std::string text = head + "do " + who + " giữ, chạy ngoài đơn vị người dùng";
  if (!holder.parent.empty()) text += "; tiến trình cha: " + holder.parent;
  if (!holder.cgroup.empty()) text += "; nhóm điều khiển: " + holder.cgroup;
  text += browser + ".\n";
  if (unit.unit_file_state == "enabled") {
    text +=
        "Đơn vị người dùng đã bật sẽ thoát ngay với mã 4 khi khởi động, vì kiosk này đang "
        "chạy.\n";
  }
  return text;
}

}  // namespace

KioskUnitState parseUnitShow(std::string_view output) {
  KioskUnitState unit;
  for (const std::string_view line : lines(output)) {
    // Splits at the first "=", so a value may contain more of them: "StatusText=a=b" gives "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "LoadState") unit.load_state = value;
    if (key == "UnitFileState") unit.unit_file_state = value;
    if (key == "ActiveState") unit.active_state = value;
    if (key == "SubState") unit.sub_state = value;
    if (key == "StatusText") unit.status_text = value;
    if (key == "FragmentPath") unit.fragment_path = value;
    if (key == "MainPID") unit.main_pid = numberOf<pid_t>(value).value_or(0);
  }
  return unit;
}

KioskLockState readKioskLock(const std::string& path, const std::string& proc) {
  KioskLockState lock;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    // A missing file is an ordinary answer, told by `exists` staying false; other failures are
    // recorded as errors.
    if (errno != ENOENT) lock.error = std::string("stat: ") + std::strerror(errno);
    return lock;
  }
  lock.exists = true;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131099 0 EOF"; a waiter's line has
  // "->" after the number.
  const std::string locks = procText(proc + "/locks");
  for (const std::string_view line : lines(locks)) {
    const std::vector<std::string_view> fields = words(line);
    if (fields.size() < 6 || fields[1] == "->") continue;
    const std::string_view device = fields[5];
    // In the line above, field 4 is the process, 1234, and field 5 the device and inode; what
    // follows the last colon is 131099.
    const std::size_t colon = device.rfind(':');
    const auto pid = numberOf<pid_t>(fields[4]);
    // Linux lists -1 for locks that belong to an open file description, and such a value names no
    // folder under `proc`.
    if (!pid || *pid <= 0 || colon == std::string_view::npos) continue;
    // The inode alone is a first filter; an unreadable number compares unequal and is skipped too.
    // holdsOpen then settles whether it is the same file on the same device.
    if (numberOf<ino_t>(device.substr(colon + 1)) != file.st_ino) continue;
    if (holdsOpen(proc + "/" + std::to_string(*pid), file)) {
      lock.holder = describe(proc, *pid);
      const kiosk::LockRecord record = kiosk::decodeLockRecord(procText(path));
      // A record with another process's number does not describe this holder, so the browser stays
      // 0 and lockLine omits it.
      if (record.pid == *pid) lock.browser = record.browser;
      break;
    }
  }
  return lock;
}

std::string kioskSection(const Commands& commands, const std::string& lock_path) {
  std::string text = "== Màn hình treo tường (vorn-viewer-kiosk) ==\n";
  const CommandRun show = commands.run(
      "systemctl", {"--user", "show",
                    "--property=LoadState,UnitFileState,ActiveState,SubState,StatusText,"
                    "FragmentPath,MainPID",
                    std::string(kKioskUnit)});
  const KioskUnitState unit = show.ok() ? parseUnitShow(show.result.output) : KioskUnitState{};
  text += unitLine(show, unit);
  // The journal is asked only about a loaded unit; for the others unitLine has already said why
  // there is nothing to ask.
  if (show.ok() && unit.load_state == "loaded") {
    text += journalLines(commands.run(
        "journalctl", {"--user", "--unit=" + std::string(kKioskUnit),
                       "--identifier=" + std::string(kKioskIdentifier),
                       "--lines=" + std::to_string(kKioskJournalLines), "--output=json",
                       "--output-fields=MESSAGE", "--no-pager", "--quiet"}));
  }
  // Runs whatever systemctl answered, since a kiosk started outside the unit shows up only through
  // its lock.
  text += lockLine(lock_path, readKioskLock(lock_path), unit);
  return text;
}

}  // namespace vorn::doctor
