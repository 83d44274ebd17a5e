/*
 * Helpers that the firewall tools and the report share for wording ports, lists, read failures and
 * nft rules, so that the same port and rule text appear wherever they are used.
 */
#include "tools/doctor/firewall/tools.h"

#include "viewer/discovery.h"
#include "viewer/paths.h"

namespace vorn::doctor {

std::string discoveryPortText() { return std::to_string(kDiscoveryPort); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    // Tests the text so far, not the position, so leading empty parts bring no separator: {"",
    // "a"} gives "a".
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
  // Order matters: a program that never started has no output or timeout to judge, and only what
  // remains is put down to missing root rights.
  if (!run.result.started) return "chưa cài (" + std::string(program) + ")";
  if (run.result.timed_out) return run.line + ": " + run.problem;
  return "không đọc được quy tắc (cần quyền root: sudo " + run.line + ")";
}

std::string nftRuleText(const FirewallQuery& query, const std::vector<std::string>& sources) {
  const std::string addresses =
      sources.size() == 1 ? sources.front() : "{ " + joined(sources, ", ") + " }";
  return "ip saddr " + addresses + " udp sport " + discoveryPortText() + " udp dport " +
         std::to_string(query.range.low) + "-" + std::to_string(query.range.high) + " accept";
}

}  // namespace vorn::doctor
