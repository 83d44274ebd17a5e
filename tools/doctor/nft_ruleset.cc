#include "tools/doctor/nft_ruleset.h"

#include <boost/json.hpp>

#include "tools/doctor/firewall_rules.h"

namespace vorn::doctor {
namespace {

namespace json = boost::json;

std::string text(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  return {};
}

// The text of `object`'s member `name`, empty when there is none: nothing
// here throws on a document of another shape.
std::string field(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value ? text(*value) : std::string();
}

std::string key(const json::object& object, std::string_view table_field) {
  return field(object, "family") + " " + field(object, table_field) + " " + field(object, "name");
}

// A match's right side as holds() reads it: "10.0.0.0/8", "a-b", "a,b".
std::string sourcesOf(const json::value& right) {
  if (const json::object* object = right.if_object()) {
    if (const json::value* prefix = object->if_contains("prefix"); prefix && prefix->is_object()) {
      const json::object& p = prefix->get_object();
      const json::value* addr = p.if_contains("addr");
      const json::value* len = p.if_contains("len");
      return addr && len ? text(*addr) + "/" + text(*len) : std::string();
    }
    if (const json::value* range = object->if_contains("range"); range && range->is_array() &&
                                                                  range->get_array().size() == 2) {
      return text(range->get_array()[0]) + "-" + text(range->get_array()[1]);
    }
    if (const json::value* set = object->if_contains("set"); set && set->is_array()) {
      std::vector<std::string> parts;
      for (const json::value& item : set->get_array()) parts.push_back(sourcesOf(item));
      return joined(parts, ",");
    }
    return {};
  }
  return text(right);
}

// Whether a match's right side holds the port.
bool holdsPort(const json::value& right, std::int64_t port) {
  if (right.is_int64()) return right.get_int64() == port;
  const json::object* object = right.if_object();
  if (object == nullptr) return false;
  if (const json::value* set = object->if_contains("set"); set && set->is_array()) {
    for (const json::value& item : set->get_array()) {
      if (holdsPort(item, port)) return true;
    }
  }
  if (const json::value* range = object->if_contains("range"); range && range->is_array() &&
                                                                range->get_array().size() == 2) {
    const json::array& r = range->get_array();
    return r[0].is_int64() && r[1].is_int64() && r[0].get_int64() <= port &&
           port <= r[1].get_int64();
  }
  return false;
}

NftRule meaningOf(const json::array& expr, std::int64_t port) {
  NftRule meaning;
  for (const json::value& statement : expr) {
    const json::object* object = statement.if_object();
    if (object == nullptr || object->empty()) continue;
    const std::string_view kind = object->begin()->key();
    const json::value& body = object->begin()->value();
    if (kind == "match" && body.is_object()) {
      const json::object& match = body.get_object();
      const json::value* left = match.if_contains("left");
      const json::value* right = match.if_contains("right");
      const json::value* op = match.if_contains("op");
      if (!left || !right || !left->is_object()) continue;
      const bool negated = op && text(*op) == "!=";
      const json::value* payload = left->get_object().if_contains("payload");
      if (payload == nullptr || !payload->is_object()) continue;
      const std::string protocol = field(payload->get_object(), "protocol");
      const std::string member = field(payload->get_object(), "field");
      meaning.shown += protocol + " " + member + (negated ? " != " : " ") + sourcesOf(*right) + " ";
      if (protocol == "ip" && member == "saddr") {
        meaning.sources = negated ? std::string() : sourcesOf(*right);
      }
      if (protocol == "udp" && member == "sport" && !negated &&
          holdsPort(*right, port)) {
        meaning.from_port = true;
      }
    } else if (kind == "accept" || kind == "drop" || kind == "reject") {
      meaning.verdict = std::string(kind);
    } else if ((kind == "jump" || kind == "goto") && body.is_object()) {
      meaning.verdict = std::string(kind);
      if (const json::value* target = body.get_object().if_contains("target")) {
        meaning.target = text(*target);
      }
    }
  }
  meaning.shown += meaning.verdict + (meaning.target.empty() ? "" : " " + meaning.target);
  return meaning;
}

}  // namespace

std::optional<std::map<std::string, NftChain>> readNftRuleset(std::string_view json_text,
                                                              std::int64_t port) {
  boost::system::error_code error;
  const json::value document = json::parse(json_text, error);
  const json::value* items = document.is_object() ? document.get_object().if_contains("nftables")
                                                  : nullptr;
  if (error || items == nullptr || !items->is_array()) {
    return std::nullopt;
  }
  std::map<std::string, NftChain> chains;
  for (const json::value& item : items->get_array()) {
    const json::object* object = item.if_object();
    if (object == nullptr) continue;
    if (const json::value* chain = object->if_contains("chain"); chain && chain->is_object()) {
      NftChain& entry = chains[key(chain->get_object(), "table")];
      if (const json::value* hook = chain->get_object().if_contains("hook")) entry.hook = text(*hook);
      if (const json::value* policy = chain->get_object().if_contains("policy")) {
        entry.policy = text(*policy);
      }
    } else if (const json::value* rule = object->if_contains("rule"); rule && rule->is_object()) {
      const json::object& r = rule->get_object();
      const json::value* expr = r.if_contains("expr");
      const json::value* in_chain = r.if_contains("chain");
      if (expr == nullptr || !expr->is_array() || in_chain == nullptr) continue;
      const std::string name = field(r, "family") + " " + field(r, "table") + " " + text(*in_chain);
      chains[name].rules.push_back(meaningOf(expr->get_array(), port));
    }
  }

  return chains;
}

}  // namespace vorn::doctor
