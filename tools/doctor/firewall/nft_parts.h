// What the pieces of the `nft -j` reader (nft_reader.h) share: the
// document's JSON as Boost.JSON gives it, the named sets read once, and the
// reading of expressions (nft_expressions.cc) and statements
// (nft_statements.cc).
#ifndef TOOLS_DOCTOR_FIREWALL_NFT_PARTS_H_
#define TOOLS_DOCTOR_FIREWALL_NFT_PARTS_H_

#include <boost/json.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/doctor/firewall/iptables_save.h"
#include "tools/doctor/firewall/model.h"

namespace vorn::doctor::nft {

namespace json = boost::json;

// A scalar in words: a string as it is, a number in decimal, true and false
// as nft's "exists" and "missing"; empty for anything else.
std::string text(const json::value& value);
// The text of `object`'s member `name`, empty when there is none: nothing
// here throws on a document of another shape.
std::string field(const json::object& object, std::string_view name);
// An object of one member, as nft writes expressions and statements:
// {"payload": {...}}; an empty name and no body for anything else.
std::pair<std::string_view, const json::value*> single(const json::value& value);

// An expression or a value in nft's own words, shortened.
std::string shownOf(const json::value& value);
// A rule in nft's own words: "ip saddr 10.0.0.0/8 udp sport 8201 accept".
std::string shownRule(const json::array& expr, const std::string& comment);

// What the values of a match's right side are taken as.
enum class ValueKind { kAddress, kPort, kProtocol, kName };

// Values read: numbers, or names.
struct Values {
  NumberSet numbers;
  std::vector<std::string> names;
};
// Collects values as they are read, then makes them a set once.
struct ValueCollector {
  std::vector<NumberSet::Span> spans;
  std::vector<std::string> names;
  Values done() &&;
};
// Reads one value or a list of them (an anonymous set, a prefix, a range;
// not a named set) into `into`; false for what the model cannot read.
bool collectValues(const json::value& value, ValueKind kind, ValueCollector& into);

// The rule set's named sets and maps, by "family table name", each read
// once for each kind of value that a rule takes it as.
class NamedSets {
 public:
  void add(std::string key, const json::array* elements);
  // The values of set `key` as `kind`; nothing when there is no such set
  // or the model cannot read it.
  const Values* values(const std::string& key, ValueKind kind) const;
  // The entries of map `key` ([key, verdict] pairs); nothing when there is
  // no such map.
  const json::array* entries(const std::string& key) const;

 private:
  std::map<std::string, const json::array*> elements_;
  mutable std::map<std::pair<std::string, ValueKind>, std::optional<Values>> read_;
};

// Where a rule is read.
struct TableContext {
  const NamedSets& sets;
  std::string table;               // "family table"
  const IptablesRule* saved;       // the same rule as iptables-save wrote it, if any
  const IptablesTable* saved_table;  // its table there
};

// What a match's left side looks at, and how its values read; no field
// when the model cannot say, `always` when it holds or not for every IPv4
// UDP reply.
struct Left {
  std::optional<MatchField> field;
  ValueKind kind = ValueKind::kName;
  std::optional<bool> always{};
  std::string why{};
};
Left leftOf(const json::value& left);

// The match of `left` against the values of `right` with `op`.
Match nftMatch(const json::value& left, const std::string& op, const json::value& right,
               const TableContext& context);
// The values of a match's right side: a value, an anonymous set or "@name".
std::optional<Values> rightValues(const json::value& right, ValueKind kind, const TableContext& context);

// The rule of the statements `expr`.
Rule nftRule(const json::array& expr, const std::string& comment, const TableContext& context);

}  // namespace vorn::doctor::nft

#endif  // TOOLS_DOCTOR_FIREWALL_NFT_PARTS_H_
