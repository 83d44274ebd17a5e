/*
 * Keeps a set of 32-bit numbers, such as IPv4 addresses or ports, as ordered spans, each stored as
 * its first number mapped to its last. Spans neither overlap nor touch, so a run of numbers lies
 * in a single span, which lookups and comparison rely on. Copies share one map until a change,
 * which has to go through edit() to leave the other copies alone. The operations also count the
 * spans they handle in a counter of the calling thread.
 */
#include "tools/doctor/firewall/number_set.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace vorn::doctor {
namespace {

constexpr std::uint32_t kLast = 0xffffffffu;

thread_local std::uint64_t work_done = 0;

// The copy gives inet_pton the terminated string it needs. Host byte order makes neighbouring
// addresses neighbouring numbers, as spans require.
std::optional<std::uint32_t> ipv4(std::string_view text) {
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

}  // namespace

const NumberSet::Map& NumberSet::map() const {
  static const Map kEmpty;
  return spans_ ? *spans_ : kEmpty;
}

// A map that another set shares is copied before it is handed out for writing. That copy costs a
// step for each span, hence the count; an empty set may have no map at all until here.
NumberSet::Map& NumberSet::edit() {
  if (!spans_) {
    spans_ = std::make_shared<Map>();
  } else if (spans_.use_count() > 1) {
    work_done += spans_->size();
    spans_ = std::make_shared<Map>(*spans_);
  }
  return *spans_;
}

NumberSet NumberSet::of(std::uint32_t first, std::uint32_t last) {
  NumberSet set;
  set.add(first, last);
  return set;
}

std::uint64_t NumberSet::work() { return work_done; }

NumberSet NumberSet::from(std::vector<Span> spans) {
  work_done += spans.size();
  std::sort(spans.begin(), spans.end());
  NumberSet set;
  for (const auto& [first, last] : spans) {
    if (first > last) continue;
    // Overlapping or adjacent to the span before: one span.
    if (!set.empty()) {
      auto& previous = set.edit().rbegin()->second;
      // The test for kLast comes first because previous + 1 would wrap to 0 there. Spans 80-80 and
      // 81-90 become 80-90.
      if (previous == kLast || first <= previous + 1) {
        previous = std::max(previous, last);
        continue;
      }
    }
    set.edit().emplace_hint(set.edit().end(), first, last);
  }
  return set;
}

bool NumberSet::operator==(const NumberSet& other) const {
  if (spans_ == other.spans_) return true;
  if (spanCount() != other.spanCount()) return false;
  // As far as they agree: parts of a walk that differ differ early.
  for (auto a = map().begin(), b = other.map().begin(); a != map().end(); ++a, ++b) {
    ++work_done;
    if (*a != *b) return false;
  }
  return true;
}

// The first span that ends at or after `number`, whether or not it holds it. With 1-5 and 10-20,
// both 7 and 15 give 10-20: for 15 the step back is taken, for 7 the span before ends too early.
NumberSet::Map::const_iterator NumberSet::firstEndingFrom(const Map& spans, std::uint32_t number) {
  auto at = spans.upper_bound(number);
  if (at != spans.begin() && std::prev(at)->second >= number) --at;
  return at;
}

bool NumberSet::has(std::uint32_t number) const { return covers(number, number); }

bool NumberSet::covers(std::uint32_t first, std::uint32_t last) const {
  ++work_done;
  const auto at = firstEndingFrom(map(), first);
  return at != map().end() && at->first <= first && last <= at->second;
}

bool NumberSet::meets(std::uint32_t first, std::uint32_t last) const {
  ++work_done;
  const auto at = firstEndingFrom(map(), first);
  return at != map().end() && at->first <= last;
}

NumberSet NumberSet::intersected(const NumberSet& other) const {
  // Each span of the smaller set looked up in the larger one.
  const Map& small = spanCount() <= other.spanCount() ? map() : other.map();
  const Map& large = &small == &map() ? other.map() : map();
  NumberSet result;
  work_done += small.size();
  for (const auto& [first, last] : small) {
    for (auto at = firstEndingFrom(large, first); at != large.end() && at->first <= last; ++at) {
      // Both sets are walked in rising order, so each piece belongs at the end of the result and
      // the hint holds.
      result.edit().emplace_hint(result.edit().end(), std::max(first, at->first),
                                 std::min(last, at->second));
    }
  }
  work_done += result.spanCount();
  return result;
}

void NumberSet::remove(const NumberSet& part) {
  if (part.empty()) return;
  work_done += part.spanCount();
  Map& spans = edit();
  for (const auto& [first, last] : part.map()) {
    const auto at = firstEndingFrom(spans, first);
    if (at == spans.end() || at->first > first || at->second < last) continue;
    const Span whole = *at;
    auto hint = spans.erase(at);
    // What is left above goes in first, so that it can serve as the hint for what is left below:
    // 5-6 taken out of 1-10 leaves 7-10, then 1-4. The comparisons also keep last + 1 and first -
    // 1 from wrapping.
    if (last < whole.second) hint = spans.emplace_hint(hint, last + 1, whole.second);
    if (whole.first < first) spans.emplace_hint(hint, whole.first, first - 1);
  }
}

void NumberSet::add(std::uint32_t first, std::uint32_t last) {
  if (first > last) return;
  ++work_done;
  Map& spans = edit();
  // Joins every span that overlaps [first, last] or touches it.
  auto at = firstEndingFrom(spans, first == 0 ? 0 : first - 1);
  // With 10-20 and 30-40, adding 21-29 takes in 10-20, then 30-40 because it starts at 29 + 1, and
  // leaves 10-40. The search from first - 1 is what finds a span that ends just before.
  while (at != spans.end() && (last == kLast || at->first <= last + 1)) {
    first = std::min(first, at->first);
    last = std::max(last, at->second);
    at = spans.erase(at);
    ++work_done;
  }
  spans.emplace_hint(at, first, last);
}

void NumberSet::add(const NumberSet& other) {
  if (other.empty() || spans_ == other.spans_) return;
  if (empty()) {
    spans_ = other.spans_;
    return;
  }
  // The smaller set is added to the larger, so the loop runs over fewer spans. The copy shares the
  // other's map until its first change, and `other` stays as it was.
  if (other.spanCount() > spanCount()) {
    NumberSet larger = other;
    larger.add(*this);
    *this = std::move(larger);
    return;
  }
  for (const auto& [first, last] : other.map()) add(first, last);
}

void NumberSet::add(NumberSet&& other) {
  // Swapping the maps gives the same choice without a copy, as `other` may be changed here.
  if (other.spanCount() > spanCount()) std::swap(spans_, other.spans_);
  add(std::as_const(other));
}

std::vector<NumberSet::Span> NumberSet::spans() const { return {map().begin(), map().end()}; }

std::string dottedAddress(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::optional<NumberSet::Span> addressSpan(std::string_view text) {
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto first = ipv4(text.substr(0, dash));
    const auto last = ipv4(text.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return NumberSet::Span{*first, *last};
  }
  const std::size_t slash = text.find('/');
  const auto address = ipv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return NumberSet::Span{*address, *address};
  int length = -1;
  const std::string_view digits = text.substr(slash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The length must be all digits to the end: "/24x" and a bare "/" are refused.
  if (error != std::errc() || end != digits.data() + digits.size() || length < 0 || length > 32) {
    return std::nullopt;
  }
  const std::uint32_t host_bits = length == 0 ? kLast : (1u << (32 - length)) - 1;
  return NumberSet::Span{*address & ~host_bits, *address | host_bits};
}

std::string NumberSet::listed(std::size_t most, bool addresses) const {
  const auto number = [&](std::uint32_t value) {
    return addresses ? dottedAddress(value) : std::to_string(value);
  };
  std::string result;
  std::size_t shown = 0;
  // Counts numbers, not spans, in 64 bits because the full range holds 2^32. With `most` 1, ports
  // 22 and 80-82 show 22 and a rest of 3.
  std::uint64_t rest = 0;
  for (const auto& [first, last] : map()) {
    if (shown == most) {
      rest += std::uint64_t{last} - first + 1;
      continue;
    }
    if (!result.empty()) result += ", ";
    result += number(first) + (first == last ? "" : "-" + number(last));
    ++shown;
  }
  if (rest > 0) {
    result += " và " + std::to_string(rest) + (addresses ? " địa chỉ khác" : " cổng khác");
  }
  return result;
}

std::string NumberSet::addressText(std::size_t most) const { return listed(most, true); }

std::string NumberSet::portText(std::size_t most) const { return listed(most, false); }

}  // namespace vorn::doctor
