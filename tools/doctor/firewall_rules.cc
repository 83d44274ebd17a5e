/*
 * Turns IPv4 address text into numeric spans and builds wording that the firewall units share: nft
 * rules, joined lists and the state line of a failed listing. Malformed address text yields
 * nothing, not a partial span. Rule text takes its sources as given, without parsing them.
 */
#include "tools/doctor/firewall_rules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "viewer/discovery.h"
#include "viewer/paths.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

std::optional<std::uint32_t> ipv4(std::string_view text) {
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  // Host order makes numeric comparison follow address order, which the range check and the masks
  // in spanOf rely on.
  return ntohl(address.s_addr);
}

}  // namespace

std::string discoveryPortText() { return std::to_string(kDiscoveryPort); }

std::optional<Span> spanOf(std::string_view text) {
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto first = ipv4(text.substr(0, dash));
    const auto last = ipv4(text.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return Span{*first, *last};
  }
  const std::size_t slash = text.find('/');
  // Without a slash, substr(0, npos) takes the whole text, so a single address is parsed here too.
  const auto address = ipv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return Span{*address, *address};
  int length = -1;
  const std::string_view digits = text.substr(slash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The end check refuses trailing characters, as in "24x"; an empty length already fails in
  // from_chars.
  if (error != std::errc() || end != digits.data() + digits.size() || length < 0 || length > 32) {
    return std::nullopt;
  }
  const std::uint32_t host_bits = length == 0 ? 0xffffffffu : (1u << (32 - length)) - 1;
  return Span{*address & ~host_bits, *address | host_bits};
}

std::string nftRuleText(const FirewallQuery& query, const std::vector<std::string>& sources) {
  const std::string addresses =
      sources.size() == 1 ? sources.front() : "{ " + joined(sources, ", ") + " }";
  return "ip saddr " + addresses + " udp sport " + discoveryPortText() + " udp dport " +
         std::to_string(query.range.low) + "-" + std::to_string(query.range.high) + " accept";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  constexpr std::size_t kLimit = 65536;
  FileRead read = readRegularFile(path, kLimit, ReadExtent::kStart);
  if (read.state != FileRead::State::kRead) return std::nullopt;
  return std::move(read.content);
}

std::string listingProblem(const CommandRun& run, std::string_view program) {
  // Order matters: any run that started and did not time out falls through to the root message, so
  // call this only for a failed listing.
  if (!run.result.started) return "chưa cài (" + std::string(program) + ")";
  if (run.result.timed_out) return run.line + ": " + run.problem;
  return "không đọc được quy tắc (cần quyền root: sudo " + run.line + ")";
}

}  // namespace vorn::doctor
