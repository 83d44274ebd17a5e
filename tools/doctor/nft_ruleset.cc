#include "tools/doctor/nft_ruleset.h"

#include <algorithm>
#include <boost/json.hpp>
#include <map>

#include "tools/doctor/firewall_rules.h"

namespace vorn::doctor {
namespace {

namespace json = boost::json;

std::string text(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  if (value.is_bool()) return value.get_bool() ? "exists" : "missing";
  return {};
}

// The text of `object`'s member `name`, empty when there is none: nothing
// here throws on a document of another shape.
std::string field(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value ? text(*value) : std::string();
}

// An object of one member, as nft writes expressions: {"payload": {...}}.
std::pair<std::string_view, const json::value*> single(const json::value& value) {
  const json::object* object = value.if_object();
  if (object == nullptr || object->size() != 1) return {{}, nullptr};
  return {object->begin()->key(), &object->begin()->value()};
}

// An expression or a value in nft's own words, shortened.
std::string shownOf(const json::value& value) {
  if (const json::array* array = value.if_array()) {
    std::string result;
    for (const json::value& item : *array) result += (result.empty() ? "" : ", ") + shownOf(item);
    return result;
  }
  const auto [kind, body] = single(value);
  if (body == nullptr) return value.is_null() ? std::string() : text(value);
  const json::object* object = body->if_object();
  if (kind == "payload" && object) return field(*object, "protocol") + " " + field(*object, "field");
  if (kind == "meta" && object) {
    const std::string key = field(*object, "key");
    return key == "iifname" || key == "iif" ? key : "meta " + key;
  }
  if (kind == "ct" && object) return "ct " + field(*object, "key");
  if (kind == "fib" && object) {
    std::string flags;
    if (const json::value* list = object->if_contains("flags"); list && list->is_array()) {
      for (const json::value& flag : list->get_array()) {
        flags += (flags.empty() ? "" : " . ") + text(flag);
      }
    } else if (list) {
      flags = text(*list);
    }
    return "fib " + flags + " " + field(*object, "result");
  }
  if (kind == "prefix" && object) return field(*object, "addr") + "/" + field(*object, "len");
  if (kind == "range" && body->is_array() && body->get_array().size() == 2) {
    return text(body->get_array()[0]) + "-" + text(body->get_array()[1]);
  }
  if (kind == "set" && body->is_array()) return "{ " + shownOf(*body) + " }";
  if (kind == "elem" && object && object->if_contains("val")) return shownOf(object->at("val"));
  if (kind == "concat" && body->is_array()) {
    std::string result;
    for (const json::value& item : body->get_array()) {
      result += (result.empty() ? "" : " . ") + shownOf(item);
    }
    return result;
  }
  return std::string(kind);
}

// A rule in nft's own words: "ip saddr 10.0.0.0/8 udp sport 8201 accept".
std::string shownRule(const json::array& expr, const std::string& comment) {
  std::string result;
  for (const json::value& statement : expr) {
    const auto [kind, body] = single(statement);
    if (body == nullptr) continue;
    std::string part;
    const json::object* object = body->if_object();
    if (kind == "match" && object && object->if_contains("left") && object->if_contains("right")) {
      const std::string op = field(*object, "op");
      part = shownOf(object->at("left")) + (op == "==" || op == "in" || op.empty() ? "" : " " + op) +
             " " + shownOf(object->at("right"));
    } else if ((kind == "jump" || kind == "goto") && object) {
      part = std::string(kind) + " " + field(*object, "target");
    } else if (kind == "vmap" && object && object->if_contains("key") &&
               object->if_contains("data")) {
      const json::value& data = object->at("data");
      std::string entries;
      if (const auto [set_kind, set] = single(data); set_kind == "set" && set->is_array()) {
        for (const json::value& entry : set->get_array()) {
          const json::array* pair = entry.if_array();
          if (pair == nullptr || pair->size() != 2) continue;
          entries += (entries.empty() ? "" : ", ") + shownOf((*pair)[0]) + " : " +
                     shownRule(json::array{(*pair)[1]}, {});
        }
        entries = "{ " + entries + " }";
      } else {
        entries = text(data);
      }
      part = shownOf(object->at("key")) + " vmap " + entries;
    } else if (kind == "xt" && object) {
      part = "xt " + field(*object, "type") + " " + field(*object, "name");
    } else if (kind == "mangle" && object && object->if_contains("key")) {
      part = shownOf(object->at("key")) + " set " + shownOf(object->at("value"));
    } else if (kind == "reject" && object && object->if_contains("type") &&
               !(field(*object, "type") == "icmpx" && field(*object, "expr") == "port-unreachable")) {
      // nft leaves its default out: a bare "reject".
      part = "reject with " + field(*object, "type") +
             (object->if_contains("expr") ? " " + field(*object, "expr") : std::string());
    } else if (kind == "counter") {
      continue;
    } else {
      part = std::string(kind);
    }
    result += (result.empty() ? "" : " ") + part;
  }
  if (!comment.empty()) result += " comment \"" + comment + "\"";
  return result;
}

// The rule set's named sets and maps, by "family table name".
using NamedSets = std::map<std::string, const json::array*>;

std::optional<std::uint32_t> protocolNumber(const std::string& name) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"icmp", 1}, {"igmp", 2}, {"tcp", 6}, {"udp", 17}, {"gre", 47}, {"esp", 50},
      {"ah", 51},  {"sctp", 132}, {"udplite", 136}, {"dccp", 33}, {"ipv6-icmp", 58},
      {"icmpv6", 58}};
  for (const auto& [word, number] : kNames) {
    if (name == word) return number;
  }
  return std::nullopt;
}

// What the values of a match's right side are taken as.
enum class ValueKind { kAddress, kPort, kProtocol, kName };

// Reads the right side of a match into `into` (numbers) or `names`; false
// when it holds something the model cannot read (a concatenation, a set
// that is not there).
bool readValues(const json::value& right, ValueKind kind, const NamedSets& sets,
                const std::string& table, NumberSet& into, std::vector<std::string>& names) {
  if (right.is_string()) {
    const std::string value(right.get_string());
    if (value.starts_with("@")) {
      const auto found = sets.find(table + " " + value.substr(1));
      if (found == sets.end()) return false;
      for (const json::value& item : *found->second) {
        if (!readValues(item, kind, sets, table, into, names)) return false;
      }
      return true;
    }
    if (kind == ValueKind::kName) {
      names.push_back(value);
      return true;
    }
    if (kind == ValueKind::kProtocol) {
      const auto number = protocolNumber(value);
      if (!number) return false;
      into.add(*number, *number);
      return true;
    }
    if (kind != ValueKind::kAddress) return false;
    const std::optional<Span> span = spanOf(value);
    if (!span) return false;
    into.add(span->first, span->last);
    return true;
  }
  if (right.is_int64() || right.is_uint64()) {
    if (kind == ValueKind::kName || kind == ValueKind::kAddress) return false;
    const std::int64_t number = right.is_int64() ? right.get_int64() : 0;
    if (number < 0 || number > 0xffffffff) return false;
    into.add(static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(number));
    return true;
  }
  if (const json::array* array = right.if_array()) {
    for (const json::value& item : *array) {
      if (!readValues(item, kind, sets, table, into, names)) return false;
    }
    return true;
  }
  const auto [what, body] = single(right);
  if (body == nullptr) return false;
  if (what == "set" || what == "elem") {
    if (what == "elem" && body->is_object() && body->get_object().if_contains("val")) {
      return readValues(body->get_object().at("val"), kind, sets, table, into, names);
    }
    return readValues(*body, kind, sets, table, into, names);
  }
  if (what == "prefix" && kind == ValueKind::kAddress && body->is_object()) {
    const std::optional<Span> span =
        spanOf(field(body->get_object(), "addr") + "/" + field(body->get_object(), "len"));
    if (!span) return false;
    into.add(span->first, span->last);
    return true;
  }
  if (what == "range" && body->is_array() && body->get_array().size() == 2) {
    NumberSet first, last;
    std::vector<std::string> unused;
    if (!readValues(body->get_array()[0], kind, sets, table, first, unused) ||
        !readValues(body->get_array()[1], kind, sets, table, last, unused) || first.empty() ||
        last.empty()) {
      return false;
    }
    into.add(first.spans().front().first, last.spans().back().second);
    return true;
  }
  return false;
}

Match undecidable(std::string why) {
  Match match;
  match.field = MatchField::kUndecidable;
  match.why = std::move(why);
  return match;
}

Match constant(bool value) {
  Match match;
  match.constant = value;
  return match;
}

// What a match's left side looks at, and how its values read; nothing
// when the model cannot say, a constant when it holds or not for every
// IPv4 UDP reply.
struct Left {
  std::optional<MatchField> field;
  ValueKind kind = ValueKind::kName;
  std::optional<bool> always;  // a match that the packet decides alone
  std::string why;
};

Left leftOf(const json::value& left) {
  const auto [kind, body] = single(left);
  const json::object* object = body ? body->if_object() : nullptr;
  Left result;
  result.why = shownOf(left);
  if (object == nullptr) return result;
  if (kind == "payload") {
    const std::string protocol = field(*object, "protocol");
    const std::string name = field(*object, "field");
    if (protocol == "ip" && name == "saddr") return {MatchField::kSourceAddress, ValueKind::kAddress, {}, {}};
    if (protocol == "ip" && name == "daddr") {
      return {MatchField::kDestinationAddress, ValueKind::kAddress, {}, {}};
    }
    if (protocol == "ip" && name == "protocol") return {MatchField::kProtocol, ValueKind::kProtocol, {}, {}};
    if ((protocol == "udp" || protocol == "th") && name == "sport") {
      return {MatchField::kSourcePort, ValueKind::kPort, {}, {}};
    }
    if ((protocol == "udp" || protocol == "th") && name == "dport") {
      return {MatchField::kDestinationPort, ValueKind::kPort, {}, {}};
    }
    // A header that a UDP reply over IPv4 does not have: nft makes the
    // match depend on the protocol, so it holds for none.
    static const char* const kOtherHeaders[] = {"ip6", "tcp", "icmp", "icmpv6", "sctp",
                                                "dccp", "esp", "ah", "arp", "udplite"};
    for (const char* other : kOtherHeaders) {
      if (protocol == other) {
        result.always = false;
        return result;
      }
    }
    return result;
  }
  if (kind == "meta") {
    const std::string key = field(*object, "key");
    if (key == "l4proto") return {MatchField::kProtocol, ValueKind::kProtocol, {}, {}};
    if (key == "iifname" || key == "iif") return {MatchField::kInInterface, ValueKind::kName, {}, {}};
    return result;
  }
  if (kind == "ct" && field(*object, "key") == "state") {
    return {MatchField::kCtState, ValueKind::kName, {}, {}};
  }
  if (kind == "ct" && field(*object, "key") == "status") {
    return {MatchField::kCtStatus, ValueKind::kName, {}, {}};
  }
  if (kind == "fib" && field(*object, "result") == "type") {
    const json::value* flags = object->if_contains("flags");
    const std::string which = flags ? shownOf(*flags) : std::string();
    if (which == "daddr") return {MatchField::kDestinationType, ValueKind::kName, {}, {}};
    if (which == "saddr") return {MatchField::kSourceType, ValueKind::kName, {}, {}};
  }
  return result;
}

// The match of `left` against the values of `right` with `op`.
Match matchOf(const json::value& left, const std::string& op, const json::value& right,
              const NamedSets& sets, const std::string& table) {
  // Meta keys whose values are words that the packet decides alone.
  if (const auto [kind, body] = single(left); kind == "meta" && body && body->is_object()) {
    const std::string key = field(body->get_object(), "key");
    const std::string value = text(right);
    const bool equal = op == "==" || op.empty();
    if (!value.empty() && (op == "!=" || equal)) {
      if (key == "nfproto") return constant((value == "ipv4") == equal);
      if (key == "protocol") return constant((value == "ip") == equal);
      if (key == "pkttype") return constant((value == "host") == equal);
    }
  }
  // Reverse path filtering ("fib saddr . iif oif missing drop"): the
  // reply's source lies in the network of the interface it arrives on, so
  // a route back through that interface exists.
  if (const auto [kind, body] = single(left);
      kind == "fib" && body && body->is_object() && field(body->get_object(), "result") == "oif" &&
      (right.is_bool() || text(right) == "missing") && (op == "==" || op == "!=")) {
    // nft -j writes "missing" as false, "exists" as true.
    const bool exists = right.is_bool() && right.get_bool();
    return constant(exists == (op == "=="));
  }
  const Left what = leftOf(left);
  if (what.always) return constant(*what.always);
  if (!what.field) return undecidable(what.why);
  Match match;
  match.field = *what.field;
  if (!readValues(right, what.kind, sets, table, match.numbers, match.names)) {
    return undecidable(what.why + " " + shownOf(right) + ": không đọc được giá trị");
  }
  for (std::string& name : match.names) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (*what.field == MatchField::kInInterface) {
    // nft writes a prefix as "eth*", a literal star as "eth\*".
    for (std::string& name : match.names) {
      if (name.ends_with("\\*")) name.erase(name.size() - 2, 1);
    }
  }
  if (op == "==" || op == "in" || op.empty()) return match;
  if (op == "!=") {
    match.negated = true;
    return match;
  }
  // Comparisons of numbers: "udp dport < 1024".
  if (match.numbers.spans().size() != 1 || match.numbers.spans()[0].first !=
                                               match.numbers.spans()[0].second) {
    return undecidable(what.why + " " + op + " " + shownOf(right));
  }
  const std::uint32_t value = match.numbers.spans()[0].first;
  const std::uint32_t top = *what.field == MatchField::kSourceAddress ||
                                    *what.field == MatchField::kDestinationAddress
                                ? 0xffffffffu
                                : 65535u;
  NumberSet range;
  if (op == "<" && value > 0) range = NumberSet::of(0, value - 1);
  if (op == "<=") range = NumberSet::of(0, value);
  if (op == ">" && value < top) range = NumberSet::of(value + 1, top);
  if (op == ">=") range = NumberSet::of(value, top);
  if (op != "<" && op != "<=" && op != ">" && op != ">=") {
    return undecidable(what.why + " " + op + " " + shownOf(right));
  }
  match.numbers = range;
  return match;
}

// A verdict statement as the model's action; false for a statement that
// is no verdict.
bool verdictOf(std::string_view kind, const json::value& body, Action& action,
               std::string& target) {
  if (kind == "accept") action = Action::kAccept;
  else if (kind == "drop") action = Action::kDrop;
  else if (kind == "reject") action = Action::kReject;
  else if (kind == "return") action = Action::kReturn;
  else if (kind == "continue") action = Action::kContinue;
  else if (kind == "jump" || kind == "goto") {
    action = kind == "jump" ? Action::kJump : Action::kGoto;
    target = body.is_object() ? field(body.get_object(), "target") : std::string();
  } else {
    return false;
  }
  return true;
}

struct TableContext {
  const NamedSets& sets;
  std::string table;  // "family table"
  const IptablesRule* saved;  // the same rule as iptables-save wrote it, if any
};

Rule ruleOf(const json::array& expr, const std::string& comment, const TableContext& context) {
  Rule rule;
  rule.shown = context.saved ? context.saved->shown : shownRule(expr, comment);
  for (const json::value& statement : expr) {
    const auto [kind, body] = single(statement);
    if (body == nullptr) continue;
    const json::object* object = body->if_object();
    if (kind == "match" && object && object->if_contains("left") && object->if_contains("right")) {
      rule.matches.push_back(matchOf(object->at("left"), field(*object, "op"),
                                     object->at("right"), context.sets, context.table));
    } else if (verdictOf(kind, *body, rule.action, rule.target)) {
    } else if (kind == "vmap" && object && object->if_contains("key") &&
               object->if_contains("data")) {
      rule.action = Action::kMap;
      const Left what = leftOf(object->at("key"));
      const json::value& data = object->at("data");
      const json::array* entries = nullptr;
      if (const auto [set_kind, set] = single(data); set_kind == "set" && set->is_array()) {
        entries = &set->get_array();
      } else if (data.is_string() && text(data).starts_with("@")) {
        const auto found = context.sets.find(context.table + " " + text(data).substr(1));
        if (found != context.sets.end()) entries = found->second;
      }
      if (entries == nullptr) {
        rule.action = Action::kUnknown;
        rule.why = "không đọc được bảng phán quyết " + text(data);
      }
      for (const json::value& entry : entries ? *entries : json::array()) {
        const json::array* pair = entry.if_array();
        const json::value* verdict = pair && pair->size() == 2 ? &(*pair)[1] : nullptr;
        const auto [verdict_kind, verdict_body] =
            verdict ? single(*verdict) : std::pair<std::string_view, const json::value*>();
        MapEntry mapped;
        if (verdict_body == nullptr ||
            !verdictOf(verdict_kind, *verdict_body, mapped.action, mapped.target)) {
          rule.action = Action::kUnknown;
          rule.why = "không đọc được bảng phán quyết";
          break;
        }
        if (what.always) {
          mapped.key = constant(*what.always);
        } else if (!what.field) {
          mapped.key = undecidable(what.why);
        } else {
          mapped.key.field = *what.field;
          if (!readValues((*pair)[0], what.kind, context.sets, context.table, mapped.key.numbers,
                          mapped.key.names)) {
            mapped.key = undecidable(what.why + ": không đọc được giá trị");
          }
        }
        rule.map.push_back(std::move(mapped));
      }
    } else if (kind == "xt" && object) {
      const std::string name = field(*object, "name");
      if (field(*object, "type") == "match") {
        if (context.saved == nullptr) {
          rule.matches.push_back(undecidable("-m " + name + " (không có tùy chọn của nó)"));
        } else {
          // iptables-nft lists "-m state" as conntrack's older revision.
          const auto& modules = context.saved->modules;
          const bool as_state = name == "conntrack" &&
                                std::find(modules.begin(), modules.end(), "conntrack") == modules.end() &&
                                std::find(modules.begin(), modules.end(), "state") != modules.end();
          std::vector<Match> more = iptablesMatches(*context.saved, as_state ? "state" : name);
          rule.matches.insert(rule.matches.end(), more.begin(), more.end());
        }
      } else if (context.saved == nullptr) {
        rule.action = Action::kUnknown;
        rule.why = "đích " + name + " của iptables, không rõ tùy chọn";
      } else {
        const Rule whole = iptablesRule(*context.saved);
        rule.action = whole.action;
        rule.target = whole.target;
        rule.why = whole.why;
        rule.changes_conntrack = whole.changes_conntrack;
      }
    } else if (kind == "limit" || kind == "quota") {
      rule.matches.push_back(undecidable(std::string(kind) == "limit" ? "giới hạn tốc độ (limit)"
                                                                        : "hạn mức (quota)"));
    } else if (kind == "notrack") {
      rule.changes_conntrack = true;
    } else if (kind == "queue") {
      rule.action = Action::kUnknown;
      rule.why = "chuyển gói cho một chương trình (queue)";
    }
    // Counters, logs, set updates and the like decide nothing; a mark set
    // changes nothing that the walk decides (it never decides a mark).
  }
  return rule;
}

bool isIptablesTable(const std::string& family, const std::string& table,
                     const std::vector<std::string>& chain_names) {
  if (family != "ip") return false;
  if (table != "filter" && table != "mangle" && table != "raw" && table != "security" &&
      table != "nat") {
    return false;
  }
  return std::any_of(chain_names.begin(), chain_names.end(), [](const std::string& name) {
    return name == "INPUT" || name == "PREROUTING" || name == "FORWARD" || name == "OUTPUT" ||
           name == "POSTROUTING";
  });
}

}  // namespace

std::optional<Ruleset> readNftRuleset(std::string_view json_text, const IptablesSave* iptables) {
  boost::system::error_code error;
  const json::value document = json::parse(json_text, error);
  const json::value* items = document.is_object() ? document.get_object().if_contains("nftables")
                                                  : nullptr;
  if (error || items == nullptr || !items->is_array()) return std::nullopt;

  NamedSets sets;
  Ruleset ruleset;
  // The rules of each chain, before they are read, by the chain's place.
  std::map<std::string, std::size_t> place;
  std::vector<std::vector<std::pair<const json::array*, std::string>>> pending;
  std::map<std::string, std::vector<std::string>> table_chains;
  for (const json::value& item : items->get_array()) {
    const auto [kind, body] = single(item);
    const json::object* object = body ? body->if_object() : nullptr;
    if (object == nullptr) continue;
    const std::string table = field(*object, "family") + " " + field(*object, "table");
    if ((kind == "set" || kind == "map")) {
      if (const json::value* elements = object->if_contains("elem"); elements && elements->is_array()) {
        sets[table + " " + field(*object, "name")] = &elements->get_array();
      } else {
        static const json::array kEmpty;
        sets[table + " " + field(*object, "name")] = &kEmpty;
      }
    } else if (kind == "chain") {
      Chain chain;
      chain.family = field(*object, "family");
      chain.table = field(*object, "table");
      chain.name = field(*object, "name");
      chain.base = object->if_contains("hook") != nullptr;
      chain.hook = field(*object, "hook");
      chain.type = field(*object, "type");
      if (const json::value* prio = object->if_contains("prio"); prio && prio->is_int64()) {
        chain.priority = static_cast<int>(prio->get_int64());
      }
      if (chain.base) chain.policy = field(*object, "policy");
      if (chain.policy.empty()) chain.policy = "accept";
      place[chain.key()] = ruleset.chains.size();
      table_chains[table].push_back(chain.name);
      ruleset.chains.push_back(std::move(chain));
      pending.emplace_back();
    } else if (kind == "rule") {
      const json::value* expr = object->if_contains("expr");
      const auto found = place.find(table + " " + field(*object, "chain"));
      if (expr == nullptr || !expr->is_array() || found == place.end()) continue;
      pending[found->second].emplace_back(&expr->get_array(), field(*object, "comment"));
    }
  }

  for (std::size_t i = 0; i < ruleset.chains.size(); ++i) {
    Chain& chain = ruleset.chains[i];
    const std::string table = chain.family + " " + chain.table;
    if (isIptablesTable(chain.family, chain.table, table_chains[table])) {
      chain.source = RuleSource::kIptablesNft;
    }
    // iptables-save lists the same rules in the same order: the rule at the
    // same position is the same rule, when the counts agree.
    const IptablesChain* saved = nullptr;
    if (chain.source == RuleSource::kIptablesNft && iptables != nullptr) {
      if (const IptablesTable* saved_table = iptables->find(chain.table)) {
        saved = saved_table->find(chain.name);
        if (saved && saved->rules.size() != pending[i].size()) saved = nullptr;
      }
    }
    for (std::size_t r = 0; r < pending[i].size(); ++r) {
      const TableContext context{sets, table, saved ? &saved->rules[r] : nullptr};
      chain.rules.push_back(ruleOf(*pending[i][r].first, pending[i][r].second, context));
    }
  }

  // Base chains that see the reply before or outside the walk: they could
  // drop it, and the model does not judge them.
  for (const Chain& chain : ruleset.chains) {
    if (!chain.base) continue;
    const bool other_family = chain.family == "netdev" || chain.family == "bridge";
    const bool other_hook = (chain.family == "ip" || chain.family == "inet") &&
                            (chain.hook == "ingress" ||
                             ((chain.hook == "prerouting" || chain.hook == "input") &&
                              chain.type != "filter"));
    if (!other_family && !other_hook) continue;
    bool drops = chain.policy == "drop";
    // The chain and every chain that it jumps or goes to, each once.
    std::vector<const Chain*> reached{&chain};
    for (std::size_t at = 0; at < reached.size() && !drops; ++at) {
      for (const Rule& rule : reached[at]->rules) {
        drops = drops || rule.action == Action::kDrop || rule.action == Action::kReject ||
                rule.action == Action::kMap || rule.action == Action::kUnknown;
        const Chain* next = rule.target.empty() ? nullptr : ruleset.find(chain, rule.target);
        if (next && std::find(reached.begin(), reached.end(), next) == reached.end()) {
          reached.push_back(next);
        }
      }
    }
    if (drops) ruleset.not_judged.push_back(chain.key());
  }
  return ruleset;
}

}  // namespace vorn::doctor
