// nftables: the ruleset read as `nft -j list ruleset` gives it, from each
// input base chain through every chain that it jumps or goes to. Tables
// that iptables-nft made (ufw's included) belong to the iptables unit.
#include <boost/json.hpp>

#include <map>
#include <set>

#include "tools/doctor/firewall_rules.h"
#include "viewer/discovery.h"

namespace vorn::doctor {
namespace {

namespace json = boost::json;

// A chain's rules, each an "expr" array, by "family table chain".
struct Ruleset {
  struct Chain {
    std::string policy;  // for a base chain: "accept" or "drop"
    std::string hook;
    std::vector<const json::array*> rules;
  };
  std::map<std::string, Chain> chains;
};

std::string text(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  return {};
}

std::string key(const json::object& object, std::string_view table_field) {
  const auto field = [&](std::string_view name) {
    const json::value* value = object.if_contains(name);
    return value ? text(*value) : std::string();
  };
  return field("family") + " " + field(table_field) + " " + field("name");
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

// What one rule does, read from its statements.
struct RuleMeaning {
  std::string verdict;  // "accept", "drop", "reject", "jump", "goto", or empty
  std::string target;   // the chain of a jump or goto
  bool from_discovery_port = false;
  std::optional<std::string> sources;  // from "ip saddr"; empty text when negated
  std::string shown;
};

RuleMeaning meaningOf(const json::array& expr) {
  RuleMeaning meaning;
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
      const std::string protocol = text(payload->get_object().at("protocol"));
      const std::string field = text(payload->get_object().at("field"));
      meaning.shown += protocol + " " + field + (negated ? " != " : " ") + sourcesOf(*right) + " ";
      if (protocol == "ip" && field == "saddr") {
        meaning.sources = negated ? std::string() : sourcesOf(*right);
      }
      if (protocol == "udp" && field == "sport" && !negated &&
          holdsPort(*right, static_cast<std::int64_t>(kDiscoveryPort))) {
        meaning.from_discovery_port = true;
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

ToolFindings inspectNftables(const FirewallQuery& query) {
  ToolFindings findings;
  const CommandRun run = query.commands.run("nft", {"-j", "list", "ruleset"});
  if (!run.ok()) {
    findings.text = "nftables: " + listingProblem(run, "nft") + "\n";
    return findings;
  }
  boost::system::error_code error;
  const json::value document = json::parse(run.result.output, error);
  const json::value* items = document.is_object() ? document.get_object().if_contains("nftables")
                                                  : nullptr;
  if (error || items == nullptr || !items->is_array()) {
    findings.text = "nftables: không đọc được kết quả của " + run.line + "\n";
    return findings;
  }
  Ruleset ruleset;
  for (const json::value& item : items->get_array()) {
    const json::object* object = item.if_object();
    if (object == nullptr) continue;
    if (const json::value* chain = object->if_contains("chain"); chain && chain->is_object()) {
      Ruleset::Chain& entry = ruleset.chains[key(chain->get_object(), "table")];
      if (const json::value* hook = chain->get_object().if_contains("hook")) entry.hook = text(*hook);
      if (const json::value* policy = chain->get_object().if_contains("policy")) {
        entry.policy = text(*policy);
      }
    } else if (const json::value* rule = object->if_contains("rule"); rule && rule->is_object()) {
      const json::object& r = rule->get_object();
      const json::value* expr = r.if_contains("expr");
      const json::value* in_chain = r.if_contains("chain");
      if (expr == nullptr || !expr->is_array() || in_chain == nullptr) continue;
      const std::string name =
          text(r.at("family")) + " " + text(r.at("table")) + " " + text(*in_chain);
      ruleset.chains[name].rules.push_back(&expr->get_array());
    }
  }

  std::vector<AcceptRule> accepting;
  std::vector<std::string> filtering;
  for (const auto& [name, chain] : ruleset.chains) {
    const bool ipv4 = name.starts_with("inet ") || name.starts_with("ip ");
    // iptables-nft names its base chains in capitals: those are iptables'.
    const bool iptables = name.ends_with(" INPUT");
    if (chain.hook != "input" || !ipv4 || iptables) continue;
    bool filters = chain.policy == "drop";
    // The chain and every chain that it jumps or goes to, each once.
    std::vector<std::string> reached{name};
    std::set<std::string> seen{name};
    for (std::size_t i = 0; i < reached.size(); ++i) {
      const auto found = ruleset.chains.find(reached[i]);
      if (found == ruleset.chains.end()) continue;
      const std::string table = reached[i].substr(0, reached[i].rfind(' ') + 1);
      for (const json::array* expr : found->second.rules) {
        const RuleMeaning meaning = meaningOf(*expr);
        if (meaning.verdict == "drop" || meaning.verdict == "reject") filters = true;
        if (!meaning.target.empty() && seen.insert(table + meaning.target).second) {
          reached.push_back(table + meaning.target);
        }
        if (meaning.verdict == "accept" && meaning.from_discovery_port) {
          accepting.push_back({meaning.shown + " (chuỗi " + reached[i] + ")", meaning.sources});
        }
      }
    }
    if (filters) filtering.push_back(name);
  }
  if (filtering.empty()) {
    findings.text = ruleset.chains.empty() ? "nftables: không có quy tắc nào\n"
                                           : "nftables: không chuỗi nào chặn gói đến\n";
    return findings;
  }
  findings.filters = true;
  findings.manages = true;
  findings.chain = filtering.front();
  findings.text = "nftables: chuỗi " + joined(filtering, ", ") + " lọc gói đến\n";
  judgeCoverage(accepting, query.networks, findings);
  return findings;
}

ToolAdvice adviseNftables(const FirewallQuery& query, const std::vector<std::string>& sources,
                          const ToolFindings& findings) {
  const std::string addresses =
      sources.size() == 1 ? sources.front() : "{ " + joined(sources, ", ") + " }";
  const std::string line = "ip saddr " + addresses + " udp sport " + discoveryPortText() +
                           " udp dport " + std::to_string(query.range.low) + "-" +
                           std::to_string(query.range.high) + " accept";
  const std::string& conf = query.setup.nftables_conf;
  ToolAdvice advice;
  advice.lines.push_back("  thêm vào chuỗi " + findings.chain + " trong " + conf +
                         ", ngay sau dòng \"type filter hook input ...\", dòng: " + line + "\n");
  advice.lines.push_back("  sudo nft -f " + conf + "\n");
  advice.lines.push_back("  (lệnh trên nạp lại tệp, nạp cả khi khởi động; chỉ \"sudo nft insert rule " +
                         findings.chain + " " + line + "\" thì quy tắc mất khi khởi động lại)\n");
  return advice;
}

}  // namespace vorn::doctor
