// Rules: each statement of a rule as a match, a verdict, or what the walk
// must know of it. A statement that the model does not know makes the rule
// one that the walk cannot follow.
#include <algorithm>

#include "tools/doctor/firewall/iptables_rules.h"
#include "tools/doctor/firewall/nft_parts.h"

namespace vorn::doctor::nft {
namespace {

// A verdict statement as the model's action; false for a statement that is
// no verdict.
bool nftVerdict(std::string_view kind, const json::value& body, Action& action, std::string& target) {
  if (kind == "accept") {
    action = Action::kAccept;
  } else if (kind == "drop") {
    action = Action::kDrop;
  } else if (kind == "reject") {
    action = Action::kReject;
  } else if (kind == "return") {
    action = Action::kReturn;
  } else if (kind == "continue") {
    action = Action::kContinue;
  } else if (kind == "jump" || kind == "goto") {
    action = kind == "jump" ? Action::kJump : Action::kGoto;
    target = body.is_object() ? field(body.get_object(), "target") : std::string();
  } else {
    return false;
  }
  return true;
}

void cannotFollow(Rule& rule, std::string why) {
  if (rule.action == Action::kUnknown) return;
  rule.action = Action::kUnknown;
  rule.why = std::move(why);
}

// The entries of a verdict map, into `rule`.
void readVerdictMap(const json::object& vmap, const TableContext& context, Rule& rule) {
  const Left what = leftOf(vmap.at("key"));
  const json::value& data = vmap.at("data");
  const json::array* entries = nullptr;
  if (const auto [kind, set] = single(data); kind == "set" && set->is_array()) {
    entries = &set->get_array();
  } else if (data.is_string() && text(data).starts_with("@")) {
    entries = context.sets.entries(context.table + " " + text(data).substr(1));
  }
  if (entries == nullptr) return cannotFollow(rule, "không đọc được bảng phán quyết " + text(data));
  rule.action = Action::kMap;
  for (const json::value& entry : *entries) {
    const json::array* pair = entry.if_array();
    const auto [verdict_kind, verdict_body] =
        pair && pair->size() == 2 ? single((*pair)[1]) : std::pair<std::string_view, const json::value*>();
    MapEntry mapped;
    if (verdict_body == nullptr || !nftVerdict(verdict_kind, *verdict_body, mapped.action, mapped.target)) {
      rule.map.clear();
      return cannotFollow(rule, "không đọc được bảng phán quyết");
    }
    if (what.always) {
      mapped.key = constantMatch(*what.always);
    } else if (!what.field) {
      mapped.key = undecidableMatch(what.why);
    } else if (std::optional<Values> values = rightValues((*pair)[0], what.kind, context)) {
      mapped.key = what.kind == ValueKind::kName ? namesMatch(*what.field, false, std::move(values->names))
                                                 : numbersMatch(*what.field, false, std::move(values->numbers));
    } else {
      mapped.key = undecidableMatch(what.why + ": không đọc được giá trị");
    }
    rule.map.push_back(std::move(mapped));
  }
}

// iptables-nft's match or target `xt`, with its options from iptables-save.
void readXt(const json::object& xt, const TableContext& context, Rule& rule) {
  const std::string name = field(xt, "name");
  const std::string type = field(xt, "type");
  if (type == "match" && context.saved == nullptr) {
    rule.matches.push_back(undecidableMatch("-m " + name + " (không có tùy chọn của nó)"));
  } else if (type == "match") {
    // iptables-nft lists "-m state" as conntrack's older revision.
    const auto& modules = context.saved->modules;
    const bool as_state = name == "conntrack" &&
                          std::find(modules.begin(), modules.end(), "conntrack") == modules.end() &&
                          std::find(modules.begin(), modules.end(), "state") != modules.end();
    std::vector<Match> more = iptablesMatches(*context.saved, as_state ? "state" : name);
    rule.matches.insert(rule.matches.end(), more.begin(), more.end());
  } else if (type == "target" && context.saved != nullptr) {
    const Rule whole = iptablesRule(*context.saved, *context.saved_table);
    rule.action = whole.action;
    rule.target = whole.target;
    rule.why = whole.why;
    rule.changes_conntrack = whole.changes_conntrack;
  } else {
    cannotFollow(rule, type == "target" ? "đích " + name + " của iptables, không rõ tùy chọn"
                                        : "xt " + type + " " + name + " của iptables");
  }
}

// Sets a mark or a priority that the walk never decides on, or a value of
// the connection: what a mangle statement changes.
bool changesNothingWalked(const json::value& key, bool& conntrack) {
  const auto [kind, body] = single(key);
  const std::string name = body && body->is_object() ? field(body->get_object(), "key") : "";
  if (kind == "meta") return name == "mark" || name == "priority" || name == "nftrace" || name == "secmark";
  if (kind == "ct" && name == "zone") conntrack = true;
  return kind == "ct" && (name == "mark" || name == "label" || name == "zone");
}

// One statement of `rule`, other than a match or a verdict.
void readStatement(std::string_view kind, const json::value& body, const TableContext& context,
                   Rule& rule) {
  const json::object* object = body.if_object();
  if (kind == "counter" || kind == "log") return;  // they decide nothing
  if (kind == "limit" || kind == "quota") {
    rule.matches.push_back(undecidableMatch(kind == "limit" ? "giới hạn tốc độ (limit)" : "hạn mức (quota)"));
  } else if (kind == "set" || kind == "map" || kind == "meter") {
    // An element added or updated as the packet passes: a meter's limit, or
    // a full set, stops the rule there, depending on the traffic before.
    const std::string name = !object ? "" : kind == "meter" ? "meter " + field(*object, "name")
                                                            : field(*object, "set");
    rule.matches.push_back(
        undecidableMatch("cập nhật tập " + name + " theo gói (kết quả tùy lưu lượng trước đó)"));
  } else if (kind == "notrack") {
    rule.changes_conntrack = true;
  } else if (kind == "queue") {
    cannotFollow(rule, "chuyển gói cho một chương trình (queue)");
  } else if (kind == "vmap" && object && object->if_contains("key") && object->if_contains("data")) {
    readVerdictMap(*object, context, rule);
  } else if (kind == "xt" && object) {
    readXt(*object, context, rule);
  } else if (bool conntrack = false; kind == "mangle" && object && object->if_contains("key") &&
                                      changesNothingWalked(object->at("key"), conntrack)) {
    rule.changes_conntrack = rule.changes_conntrack || conntrack;
  } else {
    cannotFollow(rule, "câu lệnh " + std::string(kind.empty() ? "?" : kind) + " chưa được mô hình hóa");
  }
}

}  // namespace

Rule nftRule(const json::array& expr, const std::string& comment, const TableContext& context) {
  Rule rule;
  rule.shown = context.saved ? context.saved->shown : shownRule(expr, comment);
  Action verdict = Action::kNone;
  std::string target;
  for (const json::value& statement : expr) {
    const auto [kind, body] = single(statement);
    const json::object* object = body ? body->if_object() : nullptr;
    if (body == nullptr) {
      cannotFollow(rule, "câu lệnh không đọc được");
    } else if (kind == "match" && object && object->if_contains("left") && object->if_contains("right")) {
      rule.matches.push_back(nftMatch(object->at("left"), field(*object, "op"), object->at("right"), context));
    } else if (!nftVerdict(kind, *body, verdict, target)) {
      readStatement(kind, *body, context, rule);
    }
  }
  // A rule that the walk cannot follow keeps that whatever its verdict.
  if (rule.action == Action::kNone) {
    rule.action = verdict;
    rule.target = std::move(target);
  }
  return rule;
}

}  // namespace vorn::doctor::nft
