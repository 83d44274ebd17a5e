/*
 * Prints a diagnostic report on why the launcher can or cannot reach a server, and returns 0 when
 * one passed its health probe, else 1. runDoctor drives it: each section looks at one part of the
 * machine and appends Vietnamese text to a string, which is printed before the next section
 * starts. Discovery differs by writing to the output itself, since it has to listen for a while.
 * Only the settings and discovery sections hand back findings, and the conclusion is drawn from
 * those two. Addresses and file contents that may carry credentials pass through maskPassword on
 * their way into the settings, proxy and browser-independent text.
 */
#include "tools/doctor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "viewer/address.h"
#include "viewer/dashboard.h"
#include "viewer/discovery.h"
#include "viewer/fd.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"
#include "viewer/settings.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

using Verdict = ProbeOutcome::Verdict;
using Failure = ProbeOutcome::Failure;

// Used both as the file name looked for beside this program and as the name looked up on PATH.
constexpr std::string_view kLauncherName = "vorn-viewer";
// The most of a settings file that the report shows.
constexpr std::size_t kShownFileBytes = 2048;
// The most of a reply datagram that the report shows.
constexpr std::size_t kShownReplyBytes = 80;

// An unset variable and one set to nothing both come back as an empty string, so callers cannot
// tell them apart.
std::string envText(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset variable, and a std::string must not be built from a null
  // pointer.
  return value != nullptr ? value : "";
}

// stat follows symbolic links, so a link counts as whatever it points to and a dangling link
// counts as missing. Everything that is not a folder passes, including devices and pipes.
bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The isFile test is needed because folders normally carry the execute bit too, which would let
// access succeed on them.
bool isExecutableFile(const std::string& path) {
  return isFile(path) && ::access(path.c_str(), X_OK) == 0;
}

// The path with every symbolic link resolved, or nothing when it does not
// exist.
std::optional<std::string> resolvedPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free and not delete. The unique_ptr does that on both return paths, after the text has been
  // copied out.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The path of the running program as the kernel reports it, or an empty string when it cannot be
// read or may be cut short.
std::string ownProgram() {
  char buffer[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink neither ends the text with a null nor reports truncation. A result that fills the
  // whole buffer may therefore have lost its end, and is treated as a failure.
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(size));
}

// Up to `limit` bytes from the start of a file. Nothing when it cannot be
// opened or read.
std::optional<std::string> readStart(const std::string& path, std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[4096];
  // Reads go on until the limit or the end of the file, because one read may return less than was
  // asked for.
  while (content.size() < limit) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that arrives before any data makes read fail with EINTR. That is no fault of the
    // file, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  // Blocks of up to 4096 bytes can overshoot the limit: with a limit of 64, a 500 byte file is
  // first read whole and then cut to 64.
  if (content.size() > limit) content.resize(limit);
  return content;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Each line of `text` with `prefix` in front.
std::string indented(std::string_view text, std::string_view prefix) {
  std::string result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a newline; it then ends at the end of the text and still gets one in
    // the result.
    if (end == std::string_view::npos) end = text.size();
    result += prefix;
    result += text.substr(start, end - start);
    result += '\n';
    // Steps over the newline. Text that ends in one leaves start equal to the size, so no extra
    // prefixed line follows, while an empty line in the middle keeps its prefix.
    start = end + 1;
  }
  return result;
}

std::string hexByte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  // The high four bits pick the first digit and the low four the second: byte 0x1b becomes the
  // four characters \x1b.
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
}

// A datagram's bytes as a quoted, printable text, cut after `limit` bytes.
std::string quoted(std::string_view bytes, std::size_t limit) {
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Escaping the quote and the backslash keeps the result unambiguous: a literal backslash in
    // the data cannot be mistaken for the start of an escape.
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      text += hexByte(byte);
    }
  }
  text += '"';
  // The limit counts input bytes, not output characters. When something was left out, the full
  // size is added, so a 200 byte datagram with limit 80 ends in "… (200 byte)".
  if (bytes.size() > limit) text += "… (" + std::to_string(bytes.size()) + " byte)";
  return text;
}

std::string addressText(const NetworkInterface::Address& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = entry.address.size() == 4 ? AF_INET : AF_INET6;
  // The size test has to come first: inet_ntop reads 4 or 16 bytes depending on the family, and
  // would run past the end of a shorter vector.
  if ((entry.address.size() != 4 && entry.address.size() != 16) ||
      ::inet_ntop(family, entry.address.data(), text, sizeof text) == nullptr) {
    return "?";
  }
  return text;
}

int prefixLength(const std::vector<std::uint8_t>& mask) {
  int bits = 0;
  for (const std::uint8_t byte : mask) bits += std::popcount(byte);
  return bits;
}

// The program that the name stands for: on PATH by the launcher's own rule,
// else in one of `folders`.
std::string findTool(std::string_view name, const std::vector<std::string>& folders) {
  // PATH wins over the folders, which are then tried in their given order. An empty result means
  // the tool was not found, and callers test for that before running it.
  if (const LookupResult found = lookPath(name); found.found()) return found.path;
  for (const std::string& folder : folders) {
    const std::string path = joinPath({folder, name});
    if (isExecutableFile(path)) return path;
  }
  return {};
}

std::string rtrimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Runs of spaces and tabs count as one separator, so an indented "  chain input {" gives "chain",
// "input" and "{". A blank line gives no words.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    // After trailing blanks at and end are both at the end of the line, and this test keeps an
    // empty word from being added.
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The results are views into the given text, so that text must outlive them. A final newline does
// not produce an empty last line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The IPv4 base chains of an nft ruleset that filter incoming packets, as
// "family table chain".
std::vector<std::string> nftInputChains(std::string_view ruleset) {
  // family, table and chain remember the block that the current line is in. For "table inet filter
  // {", then "chain input {", then "type filter hook input priority 0;", the result is "inet
  // filter input", ready to be put into an nft command.
  std::vector<std::string> chains;
  std::string family;
  std::string table;
  std::string chain;
  for (const std::string_view line : lines(ruleset)) {
    const std::vector<std::string> words = splitWords(line);
    if (words.size() >= 3 && words[0] == "table") {
      family = words[1];
      table = words[2];
      // A new table forgets the previous chain, so a hook line is not credited to a chain from
      // another table.
      chain.clear();
    } else if (words.size() >= 2 && words[0] == "chain") {
      chain = words[1];
    } else if (contains(line, "hook input") && !chain.empty() &&
               (family == "inet" || family == "ip")) {
      chains.push_back(family + " " + table + " " + chain);
    }
  }
  return chains;
}

std::string failureText(Failure failure) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a newly added value. The return after the switch covers kNone and kOther.
  switch (failure) {
    case Failure::kBadAddress:
      return "địa chỉ không hợp lệ (cần http:// hoặc https://)";
    case Failure::kNameLookup:
      return "không phân giải được tên máy";
    case Failure::kRefused:
      return "kết nối bị từ chối: không có chương trình nào nghe ở cổng này";
    case Failure::kUnreachable:
      return "không tới được máy (không có đường đi, hoặc máy không trả lời)";
    case Failure::kTimedOut:
      return "hết thời gian 3 giây";
    case Failure::kTls:
      return "lỗi TLS (bắt tay hoặc chứng chỉ)";
    case Failure::kTooManyRedirects:
      return "chuyển hướng quá 10 lần";
    case Failure::kNone:
    case Failure::kOther:
      break;
  }
  return "yêu cầu thất bại";
}

// --- Settings -------------------------------------------------------------

struct SettingsFindings {
  LoadedConfig loaded;
  std::string address;  // normalised
  // Keeps its default value when no settings file was usable, because no probe is made then.
  ProbeOutcome outcome;
};

// The launcher whose settings are looked at, and how it was found; the
// path is empty when there is none.
std::pair<std::string, std::string> findLauncher(const Options& options) {
  // A path given in the options is taken without checking that it exists; settingsSection reports
  // it if it does not.
  if (!options.launcher.empty()) return {options.launcher, "theo --launcher"};
  if (const std::string own = ownProgram(); !own.empty()) {
    // A launcher in the same folder as this program is preferred to one on PATH, so that the
    // report describes the copy this program sits beside.
    const std::string beside = joinPath({folderOf(own), kLauncherName});
    if (isExecutableFile(beside)) return {beside, "cạnh chương trình này"};
  }
  if (const LookupResult found = lookPath(kLauncherName); found.found()) {
    return {found.path, "trên PATH"};
  }
  return {};
}

SettingsFindings settingsSection(const Options& options, std::string& text) {
  text += "== Tệp cài đặt ==\n";
  const auto [launcher, how] = findLauncher(options);
  // The launcher reads its own file's path from /proc/self/exe, where every
  // symbolic link is already resolved.
  std::string program;
  // With no launcher, program stays empty and is passed on that way, leaving the candidates to
  // come from the two environment values. A launcher that cannot be resolved is still used under
  // its given path.
  if (launcher.empty()) {
    text += "Không tìm thấy chương trình vorn-viewer: bỏ qua vị trí cạnh chương trình.\n";
  } else if (const std::optional<std::string> resolved = resolvedPath(launcher)) {
    program = *resolved;
    text += "Trình khởi chạy: " + program + " (" + how + ")\n";
  } else {
    program = launcher;
    text += "Trình khởi chạy: " + launcher + " (" + how + "; tệp này không có)\n";
  }

  const std::vector<std::string> candidates =
      configCandidatesFor(program, envText("XDG_CONFIG_HOME"), envText("HOME"));
  SettingsFindings findings;
  findings.loaded = loadConfigFrom(candidates);
  if (candidates.empty()) {
    text += "Không có vị trí nào cho tệp cài đặt.\n";
  } else {
    text += "Các vị trí, theo thứ tự ưu tiên:\n";
  }
  // loadConfigFrom reads the candidates in order and stops at the first
  // usable one: the files before it were passed over, those after it unread.
  const auto used = std::find(candidates.begin(), candidates.end(), findings.loaded.path);
  // The iterator serves as both the number shown and the position relative to used. If loaded.path
  // matches no candidate, used is end(), so each readable file falls under "passed over".
  for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
    const std::string& path = *candidate;
    text += "  " + std::to_string(candidate - candidates.begin() + 1) + ". " + path + ": ";
    if (!isFile(path)) {
      text += "không có\n";
      continue;
    }
    // One byte more than is shown is requested, to learn whether the file goes on: a 3000 byte
    // file yields 2049 bytes, of which 2048 are shown, followed by the "…" line.
    const std::optional<std::string> content = readStart(path, kShownFileBytes + 1);
    if (!content) {
      text += "không đọc được (" + std::string(std::strerror(errno)) + ")\n";
      continue;
    }
    if (candidate == used) {
      text += "ĐANG DÙNG\n";
    } else if (candidate < used) {
      text += "bị bỏ qua: không phải JSON hợp lệ, hoặc \"server\" trống\n";
    } else {
      text += "không đọc tới, vì tệp trước đã dùng được\n";
    }
    // Settings can hold an address with a password in it, so the text is masked before it is
    // indented into the report.
    text += indented(maskPassword(content->substr(0, kShownFileBytes)), "       | ");
    if (content->size() > kShownFileBytes) text += "       | …\n";
  }

  findings.address = normalize(findings.loaded.server);
  // An empty path means that no candidate was usable. Returning here skips the probe, and
  // runDoctor then relies on discovery alone.
  if (findings.loaded.path.empty()) {
    text += "Không có tệp cài đặt dùng được: trình khởi chạy không nhớ máy chủ nào.\n";
    return findings;
  }
  text += "Địa chỉ đã nhớ: \"" + maskPassword(findings.loaded.server) + "\"\n";
  text += "Sau khi chuẩn hoá: " + maskPassword(findings.address) + "\n";
  findings.outcome = probeHealth(findings.address);
  text += "Kiểm tra sức khoẻ (" + maskPassword(findings.address) +
          "/healthz): " + probeVerdictText(findings.outcome) + "\n";
  return findings;
}

// Lists the proxy variables that have a value, masked because a proxy address may carry a name and
// password. Both spellings are shown, since programs differ in which one they read.
std::string proxySection() {
  std::string text = "== Proxy ==\n";
  bool any = false;
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    const std::string value = envText(name);
    if (value.empty()) continue;
    text += "  " + std::string(name) + "=" + maskPassword(value) + "\n";
    any = true;
  }
  text += any ? "Kiểm tra sức khoẻ đi qua proxy trên (HTTP_PROXY cho http://, HTTPS_PROXY cho "
                "https://), trừ các máy có trong NO_PROXY. Máy chủ trong mạng nội bộ nên có "
                "trong NO_PROXY.\n"
              : "Không đặt proxy: kiểm tra sức khoẻ đi thẳng tới máy chủ.\n";
  return text;
}

// --- Interfaces -------------------------------------------------------------

std::string interfacesSection(const FirewallSetup& setup) {
  std::string text = "== Giao diện mạng ==\n";
  const std::vector<NetworkInterface> interfaces = listInterfaces();
  if (interfaces.empty()) text += "Không liệt kê được giao diện mạng nào.\n";
  for (const NetworkInterface& interface : interfaces) {
    text += interface.name + ": ";
    // The order of the tests decides the reason given: an interface that is down is reported as
    // down whatever its other flags, and loopback is named as such before the missing broadcast
    // flag is considered.
    if ((interface.flags & IFF_UP) == 0) {
      text += "đang tắt (down): không dùng";
    } else if ((interface.flags & IFF_LOOPBACK) != 0) {
      text += "loopback: không dùng";
    } else if ((interface.flags & IFF_BROADCAST) == 0) {
      text += "không có broadcast: không dùng";
    } else {
      text += "bật, có broadcast: dùng";
    }
    if (const std::string_view note = virtualInterfaceNote(interface.name); !note.empty()) {
      text += " — " + std::string(note);
    }
    text += "\n";
    for (const NetworkInterface::Address& entry : interface.addresses) {
      text += "    " + addressText(entry) + "/" + std::to_string(prefixLength(entry.mask));
      if (entry.address.size() == 4 && entry.mask.size() == 4) {
        // The mask is put in the place of the address so that addressText can format it, giving
        // text such as 255.255.255.0.
        text += ", mặt nạ " + addressText({entry.mask, entry.mask});
      }
      // The launcher's own rule, applied to this one address.
      NetworkInterface alone{interface.name, interface.flags, {entry}};
      // Passing a copy of the interface that holds just this address ties the answer to it. The
      // entry at index 1 is shown as its broadcast address, so the size is checked before it is
      // read.
      const std::vector<std::string> destinations = broadcastAddrsOf({alone});
      if (destinations.size() > 1) {
        text += ", broadcast " + destinations[1];
      } else if (entry.address.size() == 16) {
        text += " (IPv6: không dùng)";
      }
      text += "\n";
    }
  }

  // Only one interface carries the limited broadcast: the one its route names.
  const std::string ip = findTool("ip", setup.tool_folders);
  // Without the ip tool the route cannot be asked for, and the section ends after the interface
  // list.
  if (ip.empty()) return text;
  const RunResult route = runAndCapture(ip, {"ip", "route", "get", "255.255.255.255"});
  // These views point into route.output, so route has to stay alive while they are used.
  const std::vector<std::string_view> route_lines = lines(route.output);
  const std::vector<std::string> words =
      splitWords(route_lines.empty() ? std::string_view() : route_lines.front());
  std::string device;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "dev") device = words[i + 1];
  }
  if (route.succeeded() && !device.empty()) {
    text += "255.255.255.255 đi ra qua: " + device +
            " (chỉ một giao diện; các mạng khác nhận yêu cầu qua địa chỉ broadcast riêng)\n";
  } else {
    text += "255.255.255.255: không có đường đi, yêu cầu tới địa chỉ này không gửi được\n";
  }
  return text;
}

// --- Discovery --------------------------------------------------------------

struct DiscoveryFindings {
  // Empty when no announced server passed.
  std::string found;  // the first announced server that passed, in order of first reply
};

std::string datagramVerdictText(const DiscoveryDatagram& datagram) {
  using DatagramVerdict = DiscoveryDatagram::Verdict;
  switch (datagram.verdict) {
    case DatagramVerdict::kAccepted:
      return "cổng " + std::to_string(datagram.port) + ", hợp lệ → " + datagram.address;
    case DatagramVerdict::kMalformed:
      return "bị bỏ qua: không phải đúng một đối tượng JSON với \"vorn\" kiểu boolean và "
             "\"port\" số nguyên";
    case DatagramVerdict::kNotVorn:
      return "bị bỏ qua: \"vorn\" không phải true";
    case DatagramVerdict::kBadPort:
      return "bị bỏ qua: \"port\" không phải số dương";
  }
  return "bị bỏ qua";
}

// Writes to out directly instead of returning its text, so that the heading is visible while the
// replies are awaited.
DiscoveryFindings discoverySection(const Options& options, std::FILE* out) {
  std::string text = "== Dò tìm trong mạng nội bộ ==\n";
  text += "Gửi \"VORN_DISCOVER\" tới cổng UDP 8201 của:\n";
  std::fputs(text.c_str(), out);
  // Without the flush, buffered output could hold the heading back until the wait is over.
  std::fflush(out);
  text.clear();

  bool any_sent = false;
  // Replies are collected here and printed after the list of sent requests, which keeps the two
  // apart in the report even if they happen interleaved.
  std::vector<std::string> replies;
  std::vector<std::string> announced;
  DiscoveryObserver observer;
  // Both callbacks capture local variables by reference, so the observer must not be used after
  // this function returns.
  observer.sent = [&](const std::string& destination, const std::string& error) {
    // Set for a failed send as well: it records that a send was attempted, and the error text
    // tells the outcome.
    any_sent = true;
    text += "  " + destination + ": " + (error.empty() ? "đã gửi" : "không gửi được (" + error + ")") +
            "\n";
  };
  observer.received = [&](const DiscoveryDatagram& datagram) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(datagram.after).count();
    replies.push_back("  sau " + std::to_string(ms) + " ms, từ " + datagram.sender + ":" +
                      std::to_string(datagram.sender_port) + ": " + datagramVerdictText(datagram) +
                      "\n      " + quoted(datagram.bytes, kShownReplyBytes) + "\n");
    // A server that answers several requests is listed under each reply but added to announced
    // once. The linear search keeps the order of first reply, which a sorted set would lose.
    if (datagram.verdict == DiscoveryDatagram::Verdict::kAccepted &&
        std::find(announced.begin(), announced.end(), datagram.address) == announced.end()) {
      announced.push_back(datagram.address);
    }
  };
  // Each announced server is probed once, after listening: a probe inside
  // the loop would hold later replies back, and the same server answers each
  // request it hears.
  discoverWith(options.wait, [](std::string_view) { return false; }, observer);

  if (!any_sent) text += "  (không mở được ổ cắm UDP: không gửi được gì)\n";
  text += "Phản hồi trong " + std::to_string(options.wait.count()) + " ms sau lần gửi cuối:\n";
  for (const std::string& reply : replies) text += reply;
  if (replies.empty()) {
    text += "  không có phản hồi nào. Có thể: máy chủ không chạy, hoặc ở mạng con khác (broadcast "
            "không qua bộ định tuyến); tường lửa máy này chặn phản hồi (xem phần Tường lửa); "
            "tường lửa máy chủ chặn cổng UDP 8201.\n";
  }

  DiscoveryFindings findings;
  if (!announced.empty()) text += "Kiểm tra sức khoẻ các máy chủ đã thông báo:\n";
  for (const std::string& address : announced) {
    const ProbeOutcome outcome = probeHealth(address);
    text += "  " + address + ": " + probeVerdictText(outcome) + "\n";
    // All announced servers are probed for the report, but only the first that passes is kept, and
    // the conclusion names that one.
    if (outcome.passed() && findings.found.empty()) findings.found = address;
  }
  std::fputs(text.c_str(), out);
  return findings;
}

// --- Browser ----------------------------------------------------------------

std::string browserSection() {
  std::string text = "== Trình duyệt ==\n";
  std::string chosen;
  Confinement confinement = Confinement::kNone;
  for (const std::string_view candidate : kBrowserCandidates) {
    const LookupResult found = lookPath(candidate);
    text += "  " + std::string(candidate) + ": ";
    if (!found.found()) {
      text += "không có trên PATH\n";
      continue;
    }
    text += found.path;
    const Confinement kind = confinementOf(found.path);
    if (kind == Confinement::kSnap) text += " (bản snap)";
    if (kind == Confinement::kFlatpak) text += " (bản flatpak)";
    // chosen also serves as the flag for "already picked"; the confinement is stored with it so
    // that the notes at the end concern the chosen browser and not the last one found.
    if (chosen.empty()) {
      chosen = found.path;
      confinement = kind;
      text += " ← trình khởi chạy sẽ dùng";
    }
    text += "\n";
  }
  if (chosen.empty()) {
    const LookupResult opener = lookPath(kDesktopOpener);
    text += opener.found()
                ? "Không có trình duyệt họ Chromium: trình khởi chạy sẽ giao địa chỉ cho " +
                      opener.path + " (trình duyệt mặc định, không có cửa sổ riêng).\n"
                : "Không có trình duyệt họ Chromium, cũng không có xdg-open: trình khởi chạy sẽ "
                  "báo lỗi kèm địa chỉ để mở thủ công.\n";
    // With no browser chosen there is no profile folder to discuss, so the section ends with what
    // the launcher falls back on.
    return text;
  }
  const std::string profile = profileFolder();
  text += "Thư mục hồ sơ: " + profile + "\n";
  if (confinement == Confinement::kSnap) {
    text += "Trình duyệt bản snap không dùng được thư mục hồ sơ ẩn trong thư mục nhà (" + profile +
            "): snap chặn các thư mục bắt đầu bằng dấu chấm ngay trong thư mục nhà, nên cửa sổ "
            "có thể không mở. Hãy cài một trình duyệt không qua snap.\n";
  } else if (confinement == Confinement::kFlatpak) {
    text += "Trình duyệt bản flatpak chạy trong hộp cát: nó chỉ dùng được thư mục hồ sơ (" +
            profile + ") khi được cấp quyền truy cập thư mục đó.\n";
  }
  return text;
}

}  // namespace

std::string maskPassword(std::string_view text) {
  // Characters that end the host part. Quotes and white space are included so that an address
  // inside JSON or a sentence stops where it should.
  constexpr std::string_view kAuthorityEnds = "/?#\"' \t\r\n";
  std::string result;
  // copied marks how much of the input is already in the result, and search marks where to look
  // for the next "://". They move separately because an address without a password advances only
  // search.
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t scheme_end; (scheme_end = text.find("://", search)) != std::string_view::npos;) {
    const std::size_t start = scheme_end + 3;
    std::size_t end = start;
    while (end < text.size() && kAuthorityEnds.find(text[end]) == std::string_view::npos) ++end;
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    // A missing colon is npos, the largest value, so the comparison also fails then. In
    // "user@host:80" the colon comes after the @ and belongs to the port, so nothing is masked.
    if (at != std::string_view::npos && colon < at) {
      result += text.substr(copied, start + colon + 1 - copied);
      result += "***";
      copied = start + at;
    }
    // end lies beyond the "://" just found, so the search moves forward on each round and the loop
    // ends.
    search = end;
  }
  result += text.substr(copied);
  return result;
}

// Judged by the start of the name alone; other names give an empty view. The returned views refer
// to string literals and stay valid for the whole run.
std::string_view virtualInterfaceNote(std::string_view name) {
  if (name.starts_with("docker") || name.starts_with("br-")) {
    return "cầu nối ảo của Docker: chỉ các container trên máy này ở phía sau";
  }
  if (name.starts_with("veth")) return "đầu nối ảo của một container (veth)";
  if (name.starts_with("virbr")) return "cầu nối ảo của máy ảo (libvirt)";
  if (name.starts_with("tun") || name.starts_with("wg") || name.starts_with("tailscale")) {
    return "đường hầm VPN: máy chủ ở phía bên kia không nhận được broadcast";
  }
  return {};
}

// Works from the path first, then from the link target, and last from the content of a script,
// since a packaged browser may be reached through any of these.
Confinement confinementOf(const std::string& path) {
  // If the path cannot be resolved, the given path stands in for it, and the tests below still
  // run.
  const std::string resolved = resolvedPath(path).value_or(path);
  for (const std::string& form : {path, resolved}) {
    if (form.starts_with("/snap/")) return Confinement::kSnap;
    if (contains(form, "/flatpak/")) return Confinement::kFlatpak;
  }
  // /snap/bin/NAME is a link to the snap program, which then runs NAME.
  if (resolved.substr(resolved.rfind('/') + 1) == "snap") return Confinement::kSnap;
  // Wrappers: a distribution's transitional script, or a flatpak export.
  if (const std::optional<std::string> start = readStart(resolved, 4096);
      start && start->starts_with("#!")) {
    if (contains(*start, "flatpak run")) return Confinement::kFlatpak;
    if (contains(*start, "/snap/bin/") || contains(*start, "snap run")) return Confinement::kSnap;
  }
  return Confinement::kNone;
}

std::string probeVerdictText(const ProbeOutcome& outcome) {
  switch (outcome.verdict) {
    case Verdict::kPassed:
      return "ĐẠT";
    case Verdict::kNoAddress:
      return "không có địa chỉ, không kiểm tra";
    case Verdict::kRequestFailed:
      // The detail is masked because an error message may quote the address that was requested,
      // along with its password.
      return "KHÔNG ĐẠT: " + failureText(outcome.failure) +
             (outcome.detail.empty() ? "" : " [" + maskPassword(outcome.detail) + "]");
    case Verdict::kBadStatus:
      return "KHÔNG ĐẠT: trạng thái HTTP " + std::to_string(outcome.status) + " (cần 200)";
    case Verdict::kBadBody:
      return "KHÔNG ĐẠT: trạng thái 200 nhưng nội dung không phải JSON hợp lệ (cần {\"ok\":true})";
    case Verdict::kNotOk:
      return "KHÔNG ĐẠT: trạng thái 200 nhưng JSON không có \"ok\": true";
  }
  return "KHÔNG ĐẠT";
}

// Asks each firewall tool in turn and gathers in rules the commands that would let discovery
// replies in. The advice at the end depends on whether rules is empty, so a new check has to add
// its rule before that point.
std::string firewallSection(const FirewallSetup& setup) {
  std::string text = "== Tường lửa ==\n";
  std::vector<std::string> rules;

  // ufw
  bool ufw_active = false;
  std::string ufw_state;
  const std::string ufw = findTool("ufw", setup.tool_folders);
  const RunResult ufw_status =
      ufw.empty() ? RunResult{} : runAndCapture(ufw, {"ufw", "status"});
  // "Status: inactive" does not contain "Status: active", because the text before the word is part
  // of the match, so the two cases cannot be confused.
  if (ufw_status.succeeded() && contains(ufw_status.output, "Status: active")) {
    ufw_active = true;
    ufw_state = "đang bật";
  } else if (ufw_status.succeeded() && contains(ufw_status.output, "Status: inactive")) {
    ufw_state = "đang tắt";
  } else {
    // Not root, or not installed: its configuration says whether it starts.
    if (!ufw.empty()) ufw_state = "không đọc được trạng thái (cần quyền root: sudo ufw status)";
    if (const std::optional<std::string> conf = readStart(setup.ufw_conf, 65536)) {
      for (const std::string_view line : lines(*conf)) {
        const std::string_view setting = trim(line);
        if (setting != "ENABLED=yes" && setting != "ENABLED=no") continue;
        // When several such lines exist, the last one decides ufw_active, though each is added to
        // the text. A line with anything else on it, such as a trailing comment, is ignored.
        ufw_active = setting == "ENABLED=yes";
        ufw_state += std::string(ufw_state.empty() ? "" : "; ") +
                     (ufw_active ? "được bật khi khởi động" : "tắt") + " (" +
                     std::string(setting) + " trong " + setup.ufw_conf + ")";
      }
    }
    // Still empty only if the tool was not found and the configuration gave no setting either.
    if (ufw_state.empty()) ufw_state = "chưa cài";
  }
  text += "ufw: " + ufw_state + "\n";
  // The rule matches the sender's port, because a reply comes from port 8201 and arrives at a
  // temporary one.
  if (ufw_active) rules.push_back("sudo ufw allow proto udp from any port 8201");

  // firewalld
  std::string firewalld_state;
  if (const std::string command = findTool("firewall-cmd", setup.tool_folders); !command.empty()) {
    const RunResult state = runAndCapture(command, {"firewall-cmd", "--state"});
    firewalld_state = rtrimmed(state.output) == "running" ? "đang chạy" : "không chạy";
  } else if (const std::optional<std::string> pid = readStart(setup.firewalld_pid, 64)) {
    const std::string number = rtrimmed(*pid);
    // A pid file can outlive its process, so the number counts only if /proc has an entry for it.
    // The empty test avoids looking up "/proc//status".
    firewalld_state = !number.empty() && isFile("/proc/" + number + "/status")
                          ? "đang chạy (tiến trình " + number + ")"
                          : "không chạy";
  } else {
    firewalld_state = "không chạy hoặc chưa cài";
  }
  text += "firewalld: " + firewalld_state + "\n";
  // Matches both the plain "đang chạy" and the form with a process number; changing either text
  // above must keep this beginning.
  if (firewalld_state.starts_with("đang chạy")) {
    rules.push_back("sudo firewall-cmd --permanent --add-source-port=8201/udp && "
                    "sudo firewall-cmd --reload");
  }

  // nftables
  text += "nftables: ";
  // A variable declared in an if condition stays in scope in the else branches that follow, which
  // is how nft, ruleset and chains are passed down this ladder.
  if (const std::string nft = findTool("nft", setup.tool_folders); nft.empty()) {
    text += "chưa cài (nft)\n";
  } else if (const RunResult ruleset = runAndCapture(nft, {"nft", "list", "ruleset"});
             !ruleset.succeeded()) {
    text += "không đọc được bộ quy tắc (cần quyền root: sudo nft list ruleset)\n";
  } else if (trim(ruleset.output).empty()) {
    text += "không có quy tắc nào\n";
  } else if (const std::vector<std::string> chains = nftInputChains(ruleset.output);
             chains.empty()) {
    text += "có quy tắc, nhưng không chuỗi nào lọc gói đến (hook input)\n";
  } else {
    text += "có chuỗi lọc gói đến:";
    for (const std::string& chain : chains) {
      text += " " + chain + ";";
      // One rule is added for each chain found, with its family, table and name: "sudo nft insert
      // rule inet filter input udp sport 8201 accept".
      rules.push_back("sudo nft insert rule " + chain + " udp sport 8201 accept");
    }
    // Each chain ends in a semicolon, and chains is not empty here, so this turns the last
    // semicolon into the line end.
    text.back() = '\n';
  }

  // iptables
  text += "iptables: ";
  if (const std::string iptables = findTool("iptables", setup.tool_folders); iptables.empty()) {
    text += "chưa cài\n";
  } else if (const RunResult listing = runAndCapture(iptables, {"iptables", "-S", "INPUT"});
             !listing.succeeded()) {
    text += "không đọc được quy tắc (cần quyền root: sudo iptables -S INPUT)\n";
  } else {
    bool filters = false;
    for (const std::string_view line : lines(listing.output)) {
      // A lone "-P INPUT ACCEPT" lets everything through and does not count as filtering; any
      // appended rule does, whatever it says.
      if (line.starts_with("-A INPUT") || line == "-P INPUT DROP" || line == "-P INPUT REJECT") {
        filters = true;
      }
    }
    text += filters ? "chuỗi INPUT có quy tắc hoặc chặn mặc định\n" : "chuỗi INPUT không lọc gì\n";
    if (filters) rules.push_back("sudo iptables -I INPUT -p udp --sport 8201 -j ACCEPT");
  }

  if (rules.empty()) {
    text += "Không thấy tường lửa nào đang lọc gói đến trên máy này.\n";
  } else {
    text += "Phản hồi dò tìm đến TỪ cổng UDP 8201 của máy chủ, tới một cổng tạm của trình khởi "
            "chạy. Tường lửa không coi chúng là trả lời cho yêu cầu (yêu cầu gửi tới địa chỉ "
            "broadcast), nên chặn chúng nếu không có quy tắc. Quy tắc cho phép chúng vào "
            "(chỉ cần cho công cụ đang quản lý tường lửa):\n";
    for (const std::string& rule : rules) text += "  " + rule + "\n";
  }
  text += "Trên máy chủ, tường lửa phải mở cổng TCP 8200 (dashboard) và UDP 8201 (dò tìm).\n";
  return text;
}

// Runs the sections in report order and draws the conclusion from what settings and discovery
// found. The return value suits a process exit status.
int runDoctor(const Options& options, std::FILE* out) {
  const auto print = [out](const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputs("\n", out);
    // Flushing after each section shows progress while a later one waits for the network or for
    // another program.
    std::fflush(out);
  };
  print("VORN Viewer — chẩn đoán (vorn-viewer-doctor)\n"
        "Như trình khởi chạy, chương trình này gửi yêu cầu dò tìm (broadcast) trong mạng nội bộ.\n");

  std::string text;
  const SettingsFindings settings = settingsSection(options, text);
  print(text);
  print(proxySection());
  print(interfacesSection(options.firewall));
  print(firewallSection(options.firewall));
  const DiscoveryFindings discovery = discoverySection(options, out);
  // The discovery section prints its own text without the blank line that print adds, so it is
  // supplied here.
  print("");
  print(browserSection());

  std::string conclusion = "== Kết luận ==\n";
  // Starts as failure and becomes 0 only in a branch where a server passed.
  int status = 1;
  // The remembered server comes before a discovered one, so when both pass, the conclusion names
  // the remembered address.
  if (settings.outcome.passed()) {
    conclusion += "Trình khởi chạy sẽ dùng máy chủ đã nhớ: " + maskPassword(settings.address) + "\n";
    status = 0;
  } else if (!discovery.found.empty()) {
    conclusion += "Trình khởi chạy sẽ tìm thấy " + discovery.found +
                  " qua dò tìm và ghi nhớ địa chỉ này.\n";
    status = 0;
  } else {
    conclusion += "Không tìm thấy máy chủ VORN nào đạt: trình khởi chạy sẽ hỏi địa chỉ máy chủ "
                  "(tối đa ba lần).\n";
  }
  std::fputs(conclusion.c_str(), out);
  std::fflush(out);
  return status;
}

}  // namespace vorn::doctor
