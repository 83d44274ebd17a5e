/*
 * Cuts the state, parent and process group out of a /proc/PID/stat text. parseProcStat drops what
 * stands up to the command's name, then nextField takes fields off the front of one shared view,
 * so the order of its calls decides which field is which. A missing or malformed field refuses the
 * whole text.
 */
#include "kiosk/proc_stat.h"

#include <algorithm>
#include <charconv>

namespace vorn::kiosk {
namespace {

// The next field of `rest`, which loses it and the white space before it.
std::string_view nextField(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(" \n");
  if (start == std::string_view::npos) return {};
  rest.remove_prefix(start);
  const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

std::optional<long> number(std::string_view field) {
  long value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops without an error at the first character it can't use, so "12x" is caught by
  // comparing the end.
  if (field.empty() || error != std::errc() || end != field.data() + field.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcStat> parseProcStat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  const std::string_view state = nextField(rest);
  const std::optional<long> parent = number(nextField(rest));
  const std::optional<long> group = number(nextField(rest));
  if (state.size() != 1 || !parent || !group) return std::nullopt;
  return ProcStat{state[0], *parent, *group};
}

}  // namespace vorn::kiosk
