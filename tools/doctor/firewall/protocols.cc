/*
 * Turns protocol words or decimal text into IP protocol numbers, matching names in lower case
 * through the ASCII-only helper, which leaves other bytes as they are.
 */
#include "tools/doctor/firewall/protocols.h"

#include <charconv>
#include <utility>

namespace vorn::doctor {

std::optional<std::uint32_t> protocolNumber(std::string_view name) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"icmp", 1},  {"igmp", 2},    {"tcp", 6},        {"udp", 17},        {"dccp", 33},
      {"gre", 47},  {"esp", 50},    {"ah", 51},        {"ipv6-icmp", 58},  {"icmpv6", 58},
      {"sctp", 132}, {"udplite", 136}};
  const std::string lower = lowerCase(name);
  for (const auto& [word, number] : kNames) {
    if (lower == word) return number;
  }
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  // The whole text must be a number: "17" gives 17, while "17x" stops early, "-1" and an
  // overflowing number fail to parse, and 256 exceeds the 8-bit protocol field.
  if (name.empty() || error != std::errc() || end != name.data() + name.size() || number > 255) {
    return std::nullopt;
  }
  return number;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace vorn::doctor
