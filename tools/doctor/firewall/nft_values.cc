// The values of matches: a match's right side, and the named sets, each
// read once, collected and then sorted and joined once.
#include "tools/doctor/firewall/nft_parts.h"
#include "tools/doctor/firewall/protocols.h"

namespace vorn::doctor::nft {
namespace {

// A name is kept as written, a protocol name becomes a span of one number, and an address goes
// through addressSpan. For another kind no span gets set, so the string is refused.
bool collectString(const std::string& value, ValueKind kind, ValueCollector& into) {
  // A set holds values, never another set.
  if (value.starts_with("@")) return false;
  if (kind == ValueKind::kName) {
    into.names.push_back(value);
    return true;
  }
  std::optional<NumberSet::Span> span;
  if (kind == ValueKind::kProtocol) {
    if (const auto number = protocolNumber(value)) span = NumberSet::Span{*number, *number};
  } else if (kind == ValueKind::kAddress) {
    span = addressSpan(value);
  }
  if (!span) return false;
  into.spans.push_back(*span);
  return true;
}

bool collectNumber(const json::value& value, ValueKind kind, ValueCollector& into) {
  if (kind == ValueKind::kName || kind == ValueKind::kAddress) return false;
  // Boost.JSON's parser uses uint64 only for what int64 cannot hold, so such a number becomes -1
  // and is refused with the negative ones, before the casts could cut it to 32 bits.
  const std::int64_t number = value.is_int64() ? value.get_int64() : -1;
  if (number < 0 || number > 0xffffffff) return false;
  into.spans.emplace_back(static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(number));
  return true;
}

bool collectRange(const json::array& ends, ValueKind kind, ValueCollector& into) {
  ValueCollector first, last;
  if (ends.size() != 2 || kind == ValueKind::kName || !collectValues(ends[0], kind, first) ||
      !collectValues(ends[1], kind, last) || first.spans.size() != 1 || last.spans.size() != 1) {
    return false;
  }
  into.spans.emplace_back(first.spans.front().first, last.spans.front().second);
  return true;
}

}  // namespace

Values ValueCollector::done() && {
  return {NumberSet::from(std::move(spans)), std::move(names)};
}

// Goes down through lists, sets and elements to the single values. One unreadable part fails the
// whole, but `into` keeps what was collected before it, so a caller must discard the collector on
// false.
bool collectValues(const json::value& value, ValueKind kind, ValueCollector& into) {
  if (value.is_string()) return collectString(std::string(value.get_string()), kind, into);
  if (value.is_int64() || value.is_uint64()) return collectNumber(value, kind, into);
  if (const json::array* array = value.if_array()) {
    for (const json::value& item : *array) {
      if (!collectValues(item, kind, into)) return false;
    }
    return true;
  }
  const auto [what, body] = single(value);
  if (body == nullptr) return false;
  if (what == "set") return collectValues(*body, kind, into);
  if (what == "elem") {
    const json::object* object = body->if_object();
    return object && object->if_contains("val") && collectValues(object->at("val"), kind, into);
  }
  if (what == "prefix" && kind == ValueKind::kAddress && body->is_object()) {
    const std::optional<NumberSet::Span> span =
        addressSpan(field(body->get_object(), "addr") + "/" + field(body->get_object(), "len"));
    if (!span) return false;
    into.spans.push_back(*span);
    return true;
  }
  if (what == "range" && body->is_array()) return collectRange(body->get_array(), kind, into);
  return false;
}

// Only the pointer is kept: the array must outlive this object and must not be null, since
// values() reads through it.
void NamedSets::add(std::string key, const json::array* elements) {
  elements_[std::move(key)] = elements;
}

const Values* NamedSets::values(const std::string& key, ValueKind kind) const {
  const auto found = elements_.find(key);
  if (found == elements_.end()) return nullptr;
  // The kind is part of the cache's key, as the same elements read differently as names and as
  // numbers. An unreadable set leaves its entry empty, so later calls return null without reading
  // it again.
  auto [at, added] = read_.try_emplace({key, kind});
  if (added) {
    ValueCollector collector;
    bool readable = true;
    for (const json::value& element : *found->second) {
      readable = readable && collectValues(element, kind, collector);
    }
    if (readable) at->second = std::move(collector).done();
  }
  return at->second ? &*at->second : nullptr;
}

const json::array* NamedSets::entries(const std::string& key) const {
  const auto found = elements_.find(key);
  return found == elements_.end() ? nullptr : found->second;
}

std::optional<Values> rightValues(const json::value& right, ValueKind kind, const TableContext& context) {
  if (right.is_string() && right.get_string().starts_with("@")) {
    const Values* named =
        context.sets.values(context.table + " " + std::string(right.get_string()).substr(1), kind);
    if (named == nullptr) return std::nullopt;
    return *named;
  }
  ValueCollector collector;
  if (!collectValues(right, kind, collector)) return std::nullopt;
  return std::move(collector).done();
}

}  // namespace vorn::doctor::nft
