// The document's JSON read without throwing, and nft's own words for what
// it holds.
#include "tools/doctor/firewall/nft_parts.h"

namespace vorn::doctor::nft {
namespace {

// Calls shownOf on each item, which calls back here for nested lists, so the depth follows that of
// the document.
std::string joinedShown(const json::array& items, std::string_view separator) {
  std::string result;
  for (const json::value& item : items) {
    if (!result.empty()) result += separator;
    result += shownOf(item);
  }
  return result;
}

std::string shownFib(const json::object& object) {
  std::string flags;
  if (const json::value* list = object.if_contains("flags"); list && list->is_array()) {
    // nft joins the flags with dots: ["saddr", "iif"] with result "oif" reads "fib saddr . iif
    // oif".
    for (const json::value& flag : list->get_array()) flags += (flags.empty() ? "" : " . ") + text(flag);
  } else if (list) {
    flags = text(*list);
  }
  return "fib " + flags + " " + field(object, "result");
}

std::string shownVmap(const json::object& object) {
  // at() throws when the member is missing. The caller has checked both "key" and "data", and any
  // new caller must do the same.
  const json::value& data = object.at("data");
  std::string entries;
  // The kind is "set" only when single() found a body, so `set` is not null when it is
  // dereferenced.
  if (const auto [set_kind, set] = single(data); set_kind == "set" && set->is_array()) {
    for (const json::value& entry : set->get_array()) {
      const json::array* pair = entry.if_array();
      if (pair == nullptr || pair->size() != 2) continue;
      // The verdict is wrapped in an array of one so that shownRule can word it like a statement:
      // the pair [53, {"jump": {"target": "dns"}}] becomes "53 : jump dns".
      entries += (entries.empty() ? "" : ", ") + shownOf((*pair)[0]) + " : " +
                 shownRule(json::array{(*pair)[1]}, {});
    }
    entries = "{ " + entries + " }";
  } else {
    // A named map is given as a string such as "@ports", which is shown as it stands.
    entries = text(data);
  }
  return shownOf(object.at("key")) + " vmap " + entries;
}

// One statement in nft's words; empty for one that nft does not show (a
// counter).
std::string shownStatement(std::string_view kind, const json::value& body) {
  const json::object* object = body.if_object();
  // Also false when the body is no object, as in {"accept": null}. The `has` tests therefore guard
  // each dereference of `object` and each at() below.
  const auto has = [&](std::string_view name) { return object && object->if_contains(name); };
  if (kind == "match" && has("left") && has("right")) {
    const std::string op = field(*object, "op");
    // nft leaves equality unwritten, so "==" gives "udp sport 53", while other operators are
    // shown, as in "udp dport != 22".
    return shownOf(object->at("left")) + (op == "==" || op == "in" || op.empty() ? "" : " " + op) +
           " " + shownOf(object->at("right"));
  }
  if ((kind == "jump" || kind == "goto") && object) return std::string(kind) + " " + field(*object, "target");
  if (kind == "vmap" && has("key") && has("data")) return shownVmap(*object);
  if (kind == "xt" && object) return "xt " + field(*object, "type") + " " + field(*object, "name");
  if (kind == "mangle" && has("key") && has("value")) {
    return shownOf(object->at("key")) + " set " + shownOf(object->at("value"));
  }
  // nft leaves its default out: a bare "reject".
  if (kind == "reject" && has("type") &&
      !(field(*object, "type") == "icmpx" && field(*object, "expr") == "port-unreachable")) {
    return "reject with " + field(*object, "type") + (has("expr") ? " " + field(*object, "expr") : "");
  }
  // A set updated from the packet: "add @flood { ip saddr limit }".
  if (kind == "set" && has("elem")) {
    std::string statements;
    if (const json::value* list = object->if_contains("stmt"); list && list->is_array()) {
      // The statements attached to the element are worded by shownRule, which calls this function
      // again for each of them.
      statements = " " + shownRule(list->get_array(), {});
    }
    return field(*object, "op") + " " + field(*object, "set") + " { " + shownOf(object->at("elem")) +
           statements + " }";
  }
  if (kind == "counter") return {};
  // Other statements are shown by their name alone, which is the whole wording for "accept" and
  // "drop" and a shortened one for those with options.
  return std::string(kind);
}

}  // namespace

std::string text(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  // Boost.JSON stores a parsed integer as int64 when it fits and as uint64 only above that, so
  // both must be handled.
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  if (value.is_bool()) return value.get_bool() ? "exists" : "missing";
  return {};
}

std::string field(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value ? text(*value) : std::string();
}

std::pair<std::string_view, const json::value*> single(const json::value& value) {
  const json::object* object = value.if_object();
  if (object == nullptr || object->size() != 1) return {{}, nullptr};
  // The name and the pointer both refer into `value`, so they may be used only while it lives and
  // is not changed.
  return {object->begin()->key(), &object->begin()->value()};
}

std::string shownOf(const json::value& value) {
  // Lists are taken first, because single() gives no body for anything but an object of one
  // member.
  if (const json::array* array = value.if_array()) return joinedShown(*array, ", ");
  const auto [kind, body] = single(value);
  // What is left here is a scalar, a null or an object without exactly one member; the last two
  // come out empty.
  if (body == nullptr) return value.is_null() ? std::string() : text(value);
  const json::object* object = body->if_object();
  if (kind == "payload" && object) return field(*object, "protocol") + " " + field(*object, "field");
  if (kind == "meta" && object) {
    const std::string key = field(*object, "key");
    // nft writes the interface keys without the word "meta": "iifname", but "meta l4proto".
    return key == "iifname" || key == "iif" ? key : "meta " + key;
  }
  if (kind == "ct" && object) return "ct " + field(*object, "key");
  if (kind == "fib" && object) return shownFib(*object);
  if (kind == "prefix" && object) return field(*object, "addr") + "/" + field(*object, "len");
  // The size is checked before the two ends are indexed: [1024, 65535] reads "1024-65535".
  if (kind == "range" && body->is_array() && body->get_array().size() == 2) {
    return text(body->get_array()[0]) + "-" + text(body->get_array()[1]);
  }
  if (kind == "set" && body->is_array()) return "{ " + shownOf(*body) + " }";
  // An element can carry extras beside its value, such as a timeout. Only the value is shown.
  if (kind == "elem" && object && object->if_contains("val")) return shownOf(object->at("val"));
  if (kind == "concat" && body->is_array()) return joinedShown(body->get_array(), " . ");
  return std::string(kind);
}

std::string shownRule(const json::array& expr, const std::string& comment) {
  std::string result;
  for (const json::value& statement : expr) {
    const auto [kind, body] = single(statement);
    // A statement that is not an object of one member still leaves a "?", so the reader of the
    // report sees that something stood there.
    const std::string part = body == nullptr ? std::string("?") : shownStatement(kind, *body);
    // An empty part, as a counter gives, is skipped together with its space, so the words stay
    // separated by single spaces.
    if (!part.empty()) result += (result.empty() ? "" : " ") + part;
  }
  if (!comment.empty()) result += " comment \"" + comment + "\"";
  return result;
}

}  // namespace vorn::doctor::nft
