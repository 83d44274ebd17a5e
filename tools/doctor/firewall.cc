#include "tools/doctor/firewall.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "tools/doctor/report.h"
#include "viewer/discovery.h"
#include "viewer/paths.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

const std::string kPort = std::to_string(kDiscoveryPort);

// The start of a small file: a configuration, a process id, a /proc entry.
std::optional<std::string> readSmallFile(const std::string& path) {
  constexpr std::size_t kLimit = 65536;
  FileRead read = readRegularFile(path, kLimit, ReadExtent::kStart);
  if (read.state != FileRead::State::kRead) return std::nullopt;
  return std::move(read.content);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` holds `item` whole, not as part of a longer number:
// "8201/udp" is not in "18201/udp".
bool names(std::string_view text, std::string_view item) {
  for (std::size_t at = text.find(item); at != std::string_view::npos;
       at = text.find(item, at + 1)) {
    const std::size_t end = at + item.size();
    if ((at == 0 || !isDigit(text[at - 1])) && (end == text.size() || !isDigit(text[end]))) {
      return true;
    }
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// A span of IPv4 addresses, first and last included, as host numbers.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

std::optional<std::uint32_t> ipv4(std::string_view text) {
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

// "10.7.0.0/16", "10.7.0.1-10.7.0.9" or "10.7.0.1" as a span; nothing for
// anything else.
std::optional<Span> spanOf(std::string_view text) {
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto first = ipv4(text.substr(0, dash));
    const auto last = ipv4(text.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return Span{*first, *last};
  }
  const std::size_t slash = text.find('/');
  const auto address = ipv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return Span{*address, *address};
  int length = -1;
  const std::string_view digits = text.substr(slash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size() || length < 0 || length > 32) {
    return std::nullopt;
  }
  const std::uint32_t host_bits = length == 0 ? 0xffffffffu : (1u << (32 - length)) - 1;
  return Span{*address & ~host_bits, *address | host_bits};
}

// Whether the addresses that `source` lists (prefixes, addresses and ranges,
// separated by blanks, commas, braces or quotes, as the tools list them)
// hold every address of the network `prefix`.
bool holds(std::string_view source, std::string_view prefix) {
  const std::optional<Span> network = spanOf(prefix);
  if (!network) return false;
  constexpr std::string_view kSeparators = " \t,{}\"";
  std::size_t at = 0;
  while (at < source.size()) {
    at = source.find_first_not_of(kSeparators, at);
    if (at == std::string_view::npos) break;
    std::size_t end = source.find_first_of(kSeparators, at);
    if (end == std::string_view::npos) end = source.size();
    const std::optional<Span> span = spanOf(source.substr(at, end - at));
    if (span && span->first <= network->first && network->last <= span->last) return true;
    at = end;
  }
  return false;
}

// What one tool's rules already do for the discovery replies.
struct Coverage {
  std::vector<std::string> in_place;   // the rules that let them in, as listed
  std::vector<std::string> uncovered;  // the networks whose replies no rule lets in
};

// Judges `rules` (as the tool lists them): those for which `lets_in` holds
// let replies in from the addresses that `source` gives for them, or from
// every address when it gives nothing (the rule names no source).
template <typename LetsIn, typename Source>
Coverage coverageOf(const std::vector<std::string_view>& rules,
                    const std::vector<std::string>& networks, LetsIn lets_in, Source source) {
  Coverage coverage;
  std::vector<bool> covered(networks.size(), false);
  for (const std::string_view rule : rules) {
    if (!lets_in(rule)) continue;
    std::string shown(trim(rule));
    const std::optional<std::string_view> from = source(rule);
    if (!from) shown += " (từ mọi mạng: rộng hơn cần thiết)";
    coverage.in_place.push_back(shown);
    for (std::size_t i = 0; i < networks.size(); ++i) {
      if (!from || holds(*from, networks[i])) covered[i] = true;
    }
  }
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (!covered[i]) coverage.uncovered.push_back(networks[i]);
  }
  return coverage;
}

// The word after `key` in `rule`, or a set "{ ... }" there whole; nothing
// when `key` is not in it. A negated match ("!= ...") holds no network.
std::optional<std::string_view> valueAfter(std::string_view rule, std::string_view key) {
  const std::size_t at = rule.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim(rule.substr(at + key.size()));
  if (rest.starts_with("!=")) return std::string_view();
  const std::size_t end = rest.starts_with('{') ? rest.find('}') : rest.find(' ');
  return rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
}

// The report of one tool: its state line, then the rules in place, indented.
void describe(std::string& text, std::string_view tool, std::string_view state,
              const Coverage& coverage) {
  text += std::string(tool) + ": " + std::string(state) + "\n";
  for (const std::string& rule : coverage.in_place) {
    text += "    đã có quy tắc cho phép phản hồi dò tìm: " + rule + "\n";
  }
}

// The output of a tool's listing command (`program` with `args`). When the
// tool is missing or the listing fails, nothing, and the tool's line in
// `text` says why.
std::optional<std::string> listing(const Commands& commands, std::string_view tool,
                                   std::string_view program, const std::vector<std::string>& args,
                                   std::string& text) {
  const CommandRun run = commands.run(program, args);
  if (run.ok()) return run.result.output;
  text += std::string(tool) + ": ";
  if (!run.result.started) {
    text += "chưa cài (" + std::string(program) + ")\n";
  } else if (run.result.timed_out) {
    text += run.line + ": " + run.problem + "\n";
  } else {
    text += "không đọc được quy tắc (cần quyền root: sudo " + run.line + ")\n";
  }
  return std::nullopt;
}

std::string portRange(const PortRange& range, std::string_view dash) {
  return std::to_string(range.low) + std::string(dash) + std::to_string(range.high);
}

// --- ufw ---------------------------------------------------------------------

void checkUfw(const Commands& commands, const FirewallSetup& setup,
              const std::vector<std::string>& networks, const PortRange& range, std::string& text,
              std::vector<std::string>& rules) {
  if (commands.find("ufw").empty() && !readSmallFile(setup.ufw_conf)) {
    text += "ufw: chưa cài\n";
    return;
  }
  const CommandRun status = commands.run("ufw", {"status"});
  std::string state;
  bool active = false;
  Coverage coverage{{}, networks};
  if (status.ok() && contains(status.result.output, "Status: active")) {
    active = true;
    state = "đang bật";
    // "32768:60999/udp   ALLOW   10.77.0.0/24 8201/udp": the source comes
    // after the action.
    const auto from = [](std::string_view line) {
      const std::size_t allow = line.find(" ALLOW ");
      return allow == std::string_view::npos ? std::string_view() : line.substr(allow + 7);
    };
    coverage = coverageOf(
        lines(status.result.output), networks,
        [&](std::string_view line) { return names(from(line), kPort + "/udp"); },
        [&](std::string_view line) -> std::optional<std::string_view> {
          const std::string_view source = trim(from(line));
          if (source.starts_with("Anywhere")) return std::nullopt;
          return source.substr(0, source.find(' '));
        });
  } else if (status.ok() && contains(status.result.output, "Status: inactive")) {
    state = "đang tắt";
  } else {
    // Not root, or the tool hangs: its configuration says whether it starts.
    if (status.result.timed_out) {
      state = status.line + ": " + status.problem;
    } else if (!status.result.started) {
      state = status.problem;
    } else {
      state = "không đọc được trạng thái (cần quyền root: sudo ufw status)";
    }
    if (const std::optional<std::string> conf = readSmallFile(setup.ufw_conf)) {
      for (const std::string_view line : lines(*conf)) {
        const std::string_view setting = trim(line);
        if (setting != "ENABLED=yes" && setting != "ENABLED=no") continue;
        active = setting == "ENABLED=yes";
        state += std::string("; ") + (active ? "được bật khi khởi động" : "tắt") + " (" +
                 std::string(setting) + " trong " + setup.ufw_conf + ")";
      }
    }
  }
  describe(text, "ufw", state, coverage);
  if (!active) return;
  for (const std::string& network : coverage.uncovered) {
    rules.push_back("sudo ufw allow proto udp from " + network + " port " + kPort +
                    " to any port " + portRange(range, ":"));
  }
}

// --- firewalld ---------------------------------------------------------------

void checkFirewalld(const Commands& commands, const FirewallSetup& setup,
                    const std::vector<std::string>& networks, std::string& text,
                    std::vector<std::string>& rules) {
  std::string state;
  bool running = false;
  Coverage coverage{{}, networks};
  if (!commands.find("firewall-cmd").empty()) {
    const CommandRun run = commands.run("firewall-cmd", {"--state"});
    running = trim(run.result.output) == "running";
    state = running ? "đang chạy" : run.result.timed_out ? run.line + ": " + run.problem
                                                         : "không chạy";
  } else if (const std::optional<std::string> pid = readSmallFile(setup.firewalld_pid)) {
    const std::string number(trim(*pid));
    running = !number.empty() && readSmallFile("/proc/" + number + "/status").has_value();
    state = running ? "đang chạy (tiến trình " + number + ")" : "không chạy";
  } else {
    state = "không chạy hoặc chưa cài";
  }
  if (running) {
    const CommandRun rich = commands.run("firewall-cmd", {"--list-rich-rules"});
    const CommandRun ports = commands.run("firewall-cmd", {"--list-source-ports"});
    std::vector<std::string_view> listed = lines(rich.result.output);
    // A source port opened for the whole zone lets in replies from anywhere.
    std::string zone_wide;
    if (ports.ok() && names(ports.result.output, kPort + "/udp")) {
      zone_wide = "--add-source-port=" + kPort + "/udp";
      listed.push_back(zone_wide);
    }
    coverage = coverageOf(
        listed, networks,
        [&](std::string_view rule) {
          return rule == zone_wide || (contains(rule, "source-port port=\"" + kPort + "\"") &&
                                       contains(rule, "protocol=\"udp\"") &&
                                       trim(rule).ends_with("accept"));
        },
        [](std::string_view rule) { return valueAfter(rule, "source address="); });
    if (!rich.ok()) state += " (" + rich.line + ": " + rich.problem + ")";
  }
  describe(text, "firewalld", state, coverage);
  if (!running || coverage.uncovered.empty()) return;
  // A rich rule holds one element only: with the source port as that
  // element, the destination port cannot be limited as well.
  for (const std::string& network : coverage.uncovered) {
    rules.push_back("sudo firewall-cmd --permanent --add-rich-rule='rule family=\"ipv4\" "
                    "source address=\"" + network + "\" source-port port=\"" + kPort +
                    "\" protocol=\"udp\" accept'");
  }
  rules.push_back("sudo firewall-cmd --reload");
}

// --- nftables ----------------------------------------------------------------

// One base chain of an nft ruleset that filters incoming IPv4 packets.
struct NftInputChain {
  std::string name;  // "family table chain"
  std::string policy = "accept";
  std::vector<std::string_view> rules;
};

std::vector<NftInputChain> nftInputChains(std::string_view ruleset) {
  std::vector<NftInputChain> chains;
  std::string family;
  std::string table;
  std::string chain;
  bool input = false;
  for (const std::string_view line : lines(ruleset)) {
    const std::vector<std::string_view> parts = words(line);
    if (parts.empty()) continue;
    if (parts.size() >= 3 && parts[0] == "table") {
      family = parts[1];
      table = parts[2];
      chain.clear();
      input = false;
    } else if (parts.size() >= 2 && parts[0] == "chain") {
      chain = parts[1];
      input = false;
    } else if (parts[0] == "type" && contains(line, "hook input") && !chain.empty() &&
               (family == "inet" || family == "ip")) {
      input = true;
      NftInputChain& found = chains.emplace_back();
      found.name = family + " " + table + " " + chain;
      if (const std::size_t at = line.find("policy "); at != std::string_view::npos) {
        found.policy = line.substr(at + 7, line.find(';', at) - at - 7);
      }
    } else if (input && parts[0] != "}") {
      chains.back().rules.push_back(line);
    }
  }
  return chains;
}

bool nftFilters(const NftInputChain& chain) {
  if (chain.policy != "accept") return true;
  return std::any_of(chain.rules.begin(), chain.rules.end(), [](std::string_view rule) {
    for (const std::string_view word : words(rule)) {
      if (word == "drop" || word == "reject" || word == "jump" || word == "goto") return true;
    }
    return false;
  });
}

void checkNftables(const Commands& commands, const std::vector<std::string>& networks,
                   const PortRange& range, std::string& text, std::vector<std::string>& rules) {
  const std::optional<std::string> ruleset =
      listing(commands, "nftables", "nft", {"list", "ruleset"}, text);
  if (!ruleset) return;
  if (trim(*ruleset).empty()) {
    text += "nftables: không có quy tắc nào\n";
    return;
  }
  const std::vector<NftInputChain> chains = nftInputChains(*ruleset);
  if (chains.empty()) {
    text += "nftables: có quy tắc, nhưng không chuỗi nào lọc gói đến (hook input)\n";
    return;
  }
  for (const NftInputChain& chain : chains) {
    if (!nftFilters(chain)) {
      text += "nftables: chuỗi " + chain.name + " không chặn gì (mặc định: accept)\n";
      continue;
    }
    const Coverage coverage = coverageOf(
        chain.rules, networks,
        [](std::string_view rule) {
          return contains(rule, "udp sport " + kPort) && trim(rule).ends_with("accept");
        },
        [](std::string_view rule) { return valueAfter(rule, "ip saddr "); });
    describe(text, "nftables",
             "chuỗi " + chain.name + " lọc gói đến (mặc định: " + chain.policy + ")", coverage);
    if (coverage.uncovered.empty()) continue;
    const std::string sources = coverage.uncovered.size() == 1
                                    ? coverage.uncovered.front()
                                    : "{ " + joined(coverage.uncovered, ", ") + " }";
    rules.push_back("sudo nft insert rule " + chain.name + " ip saddr " + sources +
                    " udp sport " + kPort + " udp dport " + portRange(range, "-") + " accept");
  }
}

// --- iptables ----------------------------------------------------------------

void checkIptables(const Commands& commands, const std::vector<std::string>& networks,
                   const PortRange& range, std::string& text, std::vector<std::string>& rules) {
  const std::optional<std::string> rules_listed =
      listing(commands, "iptables", "iptables", {"-S", "INPUT"}, text);
  if (!rules_listed) return;
  bool filters = false;
  std::vector<std::string_view> appended;
  for (const std::string_view line : lines(*rules_listed)) {
    if (line.starts_with("-P INPUT ") && line != "-P INPUT ACCEPT") filters = true;
    if (!line.starts_with("-A INPUT ")) continue;
    appended.push_back(line);
    if (!contains(line, "-j ACCEPT")) filters = true;
  }
  if (!filters) {
    text += "iptables: chuỗi INPUT không chặn gì\n";
    return;
  }
  const Coverage coverage = coverageOf(
      appended, networks,
      [](std::string_view rule) {
        return contains(rule, "-p udp") && contains(rule, "--sport " + kPort + " ") &&
               trim(rule).ends_with("-j ACCEPT");
      },
      [](std::string_view rule) -> std::optional<std::string_view> {
        if (contains(rule, "! -s ")) return std::string_view();
        return valueAfter(rule, " -s ");
      });
  describe(text, "iptables", "chuỗi INPUT có quy tắc chặn hoặc chặn mặc định", coverage);
  if (coverage.uncovered.empty()) return;
  rules.push_back("sudo iptables -I INPUT -s " + joined(coverage.uncovered, ",") +
                  " -p udp --sport " + kPort + " --dport " + portRange(range, ":") + " -j ACCEPT");
}

}  // namespace

std::optional<PortRange> readPortRange(const std::string& path) {
  const std::optional<std::string> content = readSmallFile(path);
  if (!content) return std::nullopt;
  const std::vector<std::string_view> parts = words(trim(*content));
  if (parts.size() != 2) return std::nullopt;
  PortRange range;
  for (auto [part, value] : {std::pair{parts[0], &range.low}, std::pair{parts[1], &range.high}}) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  if (range.low < 1 || range.low > range.high || range.high > 65535) return std::nullopt;
  return range;
}

std::string firewallSection(const Commands& commands, const FirewallSetup& setup,
                            const std::vector<std::string>& networks) {
  std::string text = "== Tường lửa ==\n";
  PortRange range;
  const std::optional<PortRange> read = readPortRange(setup.port_range);
  if (read) range = *read;

  std::vector<std::string> rules;
  checkUfw(commands, setup, networks, range, text, rules);
  checkFirewalld(commands, setup, networks, text, rules);
  checkNftables(commands, networks, range, text, rules);
  checkIptables(commands, networks, range, text, rules);

  text += "Phản hồi dò tìm đến TỪ cổng UDP " + kPort + " của máy chủ, tới một cổng tạm của " +
          "trình khởi chạy: " + portRange(range, "-") +
          (read ? " (" + setup.port_range + ")" : " (mặc định của Linux; không đọc được " +
                                                      setup.port_range + ")") +
          ". Tường lửa không coi chúng là trả lời cho yêu cầu (yêu cầu gửi tới địa chỉ "
          "broadcast), nên chặn chúng nếu không có quy tắc.\n";
  if (networks.empty()) {
    text += "Không có mạng nào để dò tìm (xem phần Giao diện mạng), nên không có quy tắc nào "
            "để đề xuất.\n";
  } else if (!rules.empty()) {
    text += "Quy tắc cho phép chúng vào, chỉ từ các mạng dò tìm (" + joined(networks, ", ") +
            ") (chỉ cần cho công cụ đang quản lý tường lửa):\n";
    for (const std::string& rule : rules) text += "  " + rule + "\n";
  } else {
    text += "Không cần thêm quy tắc nào trên máy này.\n";
  }
  text += "Trên máy chủ, tường lửa phải mở cổng TCP 8200 (dashboard) và UDP " + kPort +
          " (dò tìm).\n";
  return text;
}

}  // namespace vorn::doctor
