// Sets of numbers as the firewall's rules name them: IPv4 addresses (as
// host numbers), ports, protocol numbers. A set is kept as sorted, disjoint
// closed spans, adjacent ones joined, so that a set of 100,000 banned
// addresses and the class of replies that it splits stay as small as their
// spans. Every operation costs the smaller operand's spans times the
// logarithm of the larger's: one host against a large set is one lookup.
// Copies share their spans until one of them changes, so that a set of
// 100,000 addresses named by many rules, or carried by many parts of a
// walk, is held once. Each operation adds the spans that it visited or
// copied to work(), so that a walk can hold what its sets cost to a budget.
#ifndef TOOLS_DOCTOR_FIREWALL_NUMBER_SET_H_
#define TOOLS_DOCTOR_FIREWALL_NUMBER_SET_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::doctor {

class NumberSet {
 public:
  // A closed span, first and last included.
  using Span = std::pair<std::uint32_t, std::uint32_t>;

  NumberSet() = default;
  static NumberSet of(std::uint32_t first, std::uint32_t last);
  static NumberSet all() { return of(0, 0xffffffffu); }
  // The set of `spans`, given in any order, overlapping or not: sorted and
  // joined once.
  static NumberSet from(std::vector<Span> spans);

  bool empty() const { return map().empty(); }
  std::size_t spanCount() const { return map().size(); }
  bool has(std::uint32_t number) const;
  // Whether one span of this set holds every number from `first` to `last`;
  // whether any of them is in this set. One lookup each.
  bool covers(std::uint32_t first, std::uint32_t last) const;
  bool meets(std::uint32_t first, std::uint32_t last) const;
  // The first and last spans; the set must not be empty.
  Span front() const { return *map().begin(); }
  Span back() const { return *map().rbegin(); }

  // What this set and `other` share.
  NumberSet intersected(const NumberSet& other) const;
  // Removes `part` from this set; `part` must lie within it (as the result
  // of intersected() does).
  void remove(const NumberSet& part);
  void add(std::uint32_t first, std::uint32_t last);
  void add(const NumberSet& other);
  // The same, taking `other`'s spans where it has more, so that a large set
  // joined with a small one is not copied.
  void add(NumberSet&& other);
  bool operator==(const NumberSet& other) const;

  // The spans, in order.
  std::vector<Span> spans() const;

  // "10.0.0.1, 10.0.0.8-10.0.0.9" for addresses; "40000-50000" for ports.
  // Past `most` spans the rest is counted: "…, 10.0.0.9 và 17 địa chỉ khác".
  std::string addressText(std::size_t most = kMostShown) const;
  std::string portText(std::size_t most = kMostShown) const;

  static constexpr std::size_t kMostShown = 16;

  // The spans that this thread's operations on sets have visited or copied
  // so far (a lookup counts one): the work that they did.
  static std::uint64_t work();

 private:
  using Map = std::map<std::uint32_t, std::uint32_t>;  // first -> last

  const Map& map() const;
  // The spans to change: this set's own, copied first where shared.
  Map& edit();
  // The first span of `spans` that ends at or after `number`.
  static Map::const_iterator firstEndingFrom(const Map& spans, std::uint32_t number);
  std::string listed(std::size_t most, bool addresses) const;

  std::shared_ptr<Map> spans_;  // null for the empty set
};

// "10.1.0.1" for a host number.
std::string dottedAddress(std::uint32_t address);

// "10.7.0.0/16", "10.7.0.1-10.7.0.9" or "10.7.0.1" as its span of host
// numbers; nothing for anything else.
std::optional<NumberSet::Span> addressSpan(std::string_view text);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_NUMBER_SET_H_
