/*
 * Translates rules parsed from iptables-save listings into the model's chains, rules and matches,
 * with the names and hook data that nftables uses. Control runs from iptablesChains over each
 * table and chain to iptablesRule, which gathers a rule's own options first, then those of each of
 * its modules, and last its target. Nothing is kept between calls. A condition or target that
 * cannot be modelled is not left out: it becomes an undecidable match or an unknown action with a
 * text naming it, so that an unclear rule does not pass for a clear one.
 */
#include "tools/doctor/firewall/iptables_rules.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "tools/doctor/firewall/protocols.h"

namespace vorn::doctor {
namespace {

// Empty items are skipped, so "8201,,9000" gives two items and an empty text gives none. The last
// item has no comma after it: the end of the text stands in for one.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    if (comma > at) items.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return items;
}

// Takes decimal digits only, and all of the text: "82a" stops at the "a" and gives nothing, as do
// an empty text, a sign, a space or a value over 32 bits. Port and protocol limits are not checked
// here.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "8201", "32768:60999", "1024:" (to the last port), ":1023".
std::optional<NumberSet> portsOf(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    const auto port = number(text);
    if (!port) return std::nullopt;
    return NumberSet::of(*port, *port);
  }
  // An open end is filled in: "1024:" becomes 1024-65535 and ":1023" becomes 0-1023. A colon alone
  // covers every port.
  const auto first = colon == 0 ? std::optional<std::uint32_t>(0) : number(text.substr(0, colon));
  const auto last = colon + 1 == text.size() ? std::optional<std::uint32_t>(65535)
                                             : number(text.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return NumberSet::of(*first, *last);
}

// iptables-save prints states and address types in capitals, such as "RELATED,ESTABLISHED";
// nftables names them in lower case, so both sources compare alike.
std::vector<std::string> lowerCaseList(const std::string& value) {
  std::vector<std::string> items;
  for (const std::string& item : commaList(value)) items.push_back(lowerCase(item));
  return items;
}

// One of iptables' own options as the model's match.
Match ownOptionMatch(const IptablesOption& option, const std::string& value) {
  const std::string& name = option.name;
  if (name == "-s" || name == "-d") {
    const std::optional<NumberSet::Span> span = addressSpan(value);
    if (!span) return undecidableMatch(name + " " + value);
    return numbersMatch(name == "-s" ? MatchField::kSourceAddress : MatchField::kDestinationAddress,
                        option.negated, NumberSet::of(span->first, span->second));
  }
  if (name == "-p") {
    // "all" is no protocol number but stands for every one, so it must be caught before the
    // lookup.
    if (value == "all") return numbersMatch(MatchField::kProtocol, option.negated, NumberSet::all());
    const auto protocol = protocolNumber(value);
    if (!protocol) return undecidableMatch(name + " " + value);
    return numbersMatch(MatchField::kProtocol, option.negated, NumberSet::of(*protocol, *protocol));
  }
  if (name == "-i") {
    std::string interface = value;
    // iptables writes a name prefix as "eth+"; the model takes nftables' form, "eth*".
    if (interface.ends_with('+')) interface.back() = '*';
    return namesMatch(MatchField::kInInterface, option.negated, {interface});
  }
  // A reply of a few bytes is never a fragment.
  if (name == "-f") return constantMatch(option.negated);
  return undecidableMatch(name);
}

// Ports of -m udp, -m tcp and -m multiport; nothing for another option.
std::optional<Match> portMatch(const IptablesOption& option, const std::string& value,
                               const std::string& shown) {
  // multiport spells its options in the plural and takes a list; udp and tcp take one port or
  // range in the singular. An option that fits neither side, such as multiport's --ports, returns
  // nothing here and ends as undecidable in optionMatch.
  const std::string& name = option.name;
  const bool multiport = option.module == "multiport";
  if (!multiport && option.module != "udp" && option.module != "tcp") return std::nullopt;
  const bool source = multiport ? name == "--sports" || name == "--source-ports"
                                : name == "--sport" || name == "--source-port";
  const bool destination = multiport ? name == "--dports" || name == "--destination-ports"
                                     : name == "--dport" || name == "--destination-port";
  if (!source && !destination) return std::nullopt;
  NumberSet ports;
  // For multiport, "8201,9000:9100" adds up to one set of 8201 and 9000-9100, so a port matches
  // when it is in any item.
  for (const std::string& item : multiport ? commaList(value) : std::vector<std::string>{value}) {
    const std::optional<NumberSet> part = portsOf(item);
    // One unreadable item makes the whole option undecidable; a set without it would claim to know
    // which ports match.
    if (!part) return undecidableMatch(shown + " " + value);
    ports.add(*part);
  }
  return numbersMatch(source ? MatchField::kSourcePort : MatchField::kDestinationPort,
                      option.negated, std::move(ports));
}

// One option as the model's match; nothing for one that matches everything
// (a comment).
std::optional<Match> optionMatch(const IptablesOption& option) {
  const std::string value = option.values.empty() ? std::string() : option.values.front();
  const std::string& module = option.module;
  const std::string& name = option.name;
  if (module.empty()) return ownOptionMatch(option, value);
  const std::string shown = "-m " + module + " " + name;
  if (module == "comment") return std::nullopt;
  if (std::optional<Match> ports = portMatch(option, value, shown)) return ports;
  if ((module == "conntrack" && name == "--ctstate") || (module == "state" && name == "--state")) {
    return namesMatch(MatchField::kCtState, option.negated, lowerCaseList(value));
  }
  if (module == "addrtype" && (name == "--src-type" || name == "--dst-type")) {
    return namesMatch(name == "--src-type" ? MatchField::kSourceType : MatchField::kDestinationType,
                      option.negated, lowerCaseList(value));
  }
  // The interface limits which addresses count as local: the reply's
  // addresses are of its own interface, so the type stays the same.
  if (module == "addrtype" && name == "--limit-iface-in") return std::nullopt;
  // Whatever is not modelled above, such as "-m limit --limit 5/min", keeps its text so that the
  // report can show what could not be decided.
  return undecidableMatch(shown + (value.empty() ? "" : " " + value));
}

bool namesChain(const IptablesTable& table, const std::string& target) {
  return std::any_of(table.chains.begin(), table.chains.end(),
                     [&](const IptablesChain& chain) { return chain.name == target; });
}

// The verdict of `saved`'s target, into `rule`.
void takeTarget(const IptablesRule& saved, const IptablesTable& table, Rule& rule) {
  // After these targets the packet goes on to the next rule. The empty name is a rule without a
  // target, which only counts.
  static const char* const kDecidingNothing[] = {"",     "LOG",   "NFLOG", "ULOG",
                                                 "MARK", "TRACE", "AUDIT", "CONNMARK"};
  const std::string& target = saved.target;
  // Checked before the built-in names, and with case kept, so "ALLOW" is found only if the table
  // declares exactly that chain. A goto differs from a jump in that the end of the target chain
  // does not lead back to the rule after this one.
  if (namesChain(table, target)) {
    rule.action = saved.go ? Action::kGoto : Action::kJump;
    rule.target = target;
  } else if (std::find(std::begin(kDecidingNothing), std::end(kDecidingNothing), target) !=
             std::end(kDecidingNothing)) {
    rule.action = Action::kNone;
  } else if (target == "ACCEPT" || target == "DROP" || target == "REJECT" || target == "RETURN") {
    rule.action = target == "ACCEPT" ? Action::kAccept
                  : target == "DROP" ? Action::kDrop
                  : target == "REJECT" ? Action::kReject
                                       : Action::kReturn;
  } else if (target == "CT" || target == "NOTRACK") {
    rule.action = Action::kNone;
    // The rule lets the packet go on but alters its tracking, so a later match on the conntrack
    // state cannot assume that of an ordinary reply.
    rule.changes_conntrack = true;
  } else if (target == "QUEUE" || target == "NFQUEUE") {
    rule.action = Action::kUnknown;
    rule.why = "chuyển gói cho một chương trình (" + target + ")";
  } else {
    rule.action = Action::kUnknown;
    rule.why = "đích " + target + " không được mô hình hóa";
  }
}

// Ties a built-in chain, found by its table and name together, to the hook, priority and type that
// an nftables base chain would declare itself.
struct TableHook {
  const char* table;
  const char* chain;
  const char* hook;
  int priority;
  const char* type;
};

// Where iptables' tables hook in, for the hooks on the reply's way (the
// kernel's priorities of enum nf_ip_hook_priorities).
constexpr TableHook kTableHooks[] = {
    {"raw", "PREROUTING", "prerouting", -300, "filter"},
    {"mangle", "PREROUTING", "prerouting", -150, "filter"},
    {"nat", "PREROUTING", "prerouting", -100, "nat"},
    {"mangle", "INPUT", "input", -150, "filter"},
    {"filter", "INPUT", "input", 0, "filter"},
    {"security", "INPUT", "input", 50, "filter"},
    {"nat", "INPUT", "input", 100, "nat"},
};

}  // namespace

// Converts the options of one module; an empty module name selects iptables' own options, such as
// -s and -p.
std::vector<Match> iptablesMatches(const IptablesRule& rule, std::string_view module) {
  std::vector<Match> matches;
  bool any = false;
  for (const IptablesOption& option : rule.options) {
    if (option.module != module) continue;
    // Set even when the option yields no match: "-m addrtype --limit-iface-in" alone was
    // understood and must not be reported below as undecidable.
    any = true;
    if (std::optional<Match> match = optionMatch(option)) matches.push_back(std::move(*match));
  }
  // A module without options that the model knows, or one it does not know.
  if (!any && !module.empty() && module != "comment" && module != "udp" && module != "tcp") {
    matches.push_back(undecidableMatch("-m " + std::string(module)));
  }
  return matches;
}

Rule iptablesRule(const IptablesRule& saved, const IptablesTable& table) {
  Rule rule;
  rule.shown = saved.shown;
  rule.matches = iptablesMatches(saved, "");
  for (const std::string& module : saved.modules) {
    std::vector<Match> more = iptablesMatches(saved, module);
    rule.matches.insert(rule.matches.end(), more.begin(), more.end());
  }
  // The table is needed because a target may name one of its user chains.
  takeTarget(saved, table, rule);
  return rule;
}

std::vector<Chain> iptablesChains(const IptablesSave& saved, RuleSource source) {
  std::vector<Chain> chains;
  for (const IptablesTable& table : saved.tables) {
    for (const IptablesChain& saved_chain : table.chains) {
      Chain chain;
      chain.family = "ip";
      chain.table = table.name;
      chain.name = saved_chain.name;
      chain.source = source;
      for (const TableHook& hook : kTableHooks) {
        // A chain that fits no row, such as a user chain or filter FORWARD, gets no hook, type,
        // priority or policy from this loop.
        if (table.name != hook.table || saved_chain.name != hook.chain) continue;
        chain.base = true;
        chain.hook = hook.hook;
        chain.type = hook.type;
        chain.priority = hook.priority;
        // "DROP" in the listing becomes "drop", as nftables writes it.
        chain.policy = lowerCase(saved_chain.policy);
      }
      // Targets are looked up in this table alone, since iptables chains cannot jump across
      // tables.
      for (const IptablesRule& rule : saved_chain.rules) chain.rules.push_back(iptablesRule(rule, table));
      chains.push_back(std::move(chain));
    }
  }
  return chains;
}

}  // namespace vorn::doctor
