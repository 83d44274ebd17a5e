/*
 * Turns the text form that iptables saves its rules in into the chains and rules that walk()
 * judges. It works in two stages: readIptablesSave keeps tables, chains and rules nearly as
 * written, labelling each option with the module it belongs to, and iptablesChains then translates
 * them through iptablesRule, iptablesMatches and matchOf. A line that does not parse rejects the
 * whole text, while an option that parses but is not modelled becomes an undecidable match, so the
 * walk reports doubt rather than a wrong verdict. holdsMore needs only the first stage: it
 * compares two parsed sets by their rule lines.
 */
#include "tools/doctor/iptables_save.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"

namespace vorn::doctor {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Empty items are dropped: "a,,b" gives "a" and "b", and an empty text gives an empty list.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at <= text.size()) {
    // With no comma left, find returns npos and min turns it into the text's end; `at` then
    // becomes size + 1, which ends the loop.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    if (comma > at) items.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return items;
}

// The whole text must be a decimal number that fits 32 bits. Empty text, a sign, trailing
// characters ("80x") and overflow all give nothing.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "8201", "32768:60999", "1024:" (to the last port), ":1023".
std::optional<NumberSet> portsOf(std::string_view text) {
  // An open end is filled in before the check: "1024:" becomes 1024-65535 and ":1023" becomes
  // 0-1023. A range written backwards yields an empty set, because NumberSet::add ignores it.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    const auto port = number(text);
    if (!port) return std::nullopt;
    return NumberSet::of(*port, *port);
  }
  const auto first = colon == 0 ? std::optional<std::uint32_t>(0) : number(text.substr(0, colon));
  const auto last = colon + 1 == text.size() ? std::optional<std::uint32_t>(65535)
                                             : number(text.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return NumberSet::of(*first, *last);
}

// The protocol numbers of the names that iptables writes.
std::optional<std::uint32_t> protocolNumber(const std::string& name) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"icmp", 1}, {"igmp", 2}, {"tcp", 6}, {"udp", 17}, {"gre", 47}, {"esp", 50},
      {"ah", 51},  {"sctp", 132}, {"udplite", 136}, {"dccp", 33}, {"ipv6-icmp", 58}};
  for (const auto& [text, value] : kNames) {
    if (lower(name) == text) return value;
  }
  // A protocol without a listed name may be written as its number, so "17" gives the same result
  // as "udp". An unknown name gives nothing, and matchOf makes that undecidable.
  return number(name);
}

// The walk follows such a match both ways, as holding and as not holding, and shows `why` in the
// report if the outcome depends on it.
Match undecidable(std::string why) {
  Match match;
  match.field = MatchField::kUndecidable;
  match.why = std::move(why);
  return match;
}

Match numbers(MatchField field, bool negated, NumberSet set) {
  Match match;
  match.field = field;
  match.negated = negated;
  match.numbers = std::move(set);
  return match;
}

Match names(MatchField field, bool negated, std::vector<std::string> list) {
  Match match;
  match.field = field;
  match.negated = negated;
  match.names = std::move(list);
  return match;
}

// One option as the model's match; nothing for one that matches everything
// (a comment).
std::optional<Match> matchOf(const IptablesOption& option) {
  const std::string value = option.values.empty() ? std::string() : option.values.front();
  const std::string& module = option.module;
  const std::string& name = option.name;
  const std::string shown = (module.empty() ? "" : "-m " + module + " ") + name;
  // An empty module marks iptables' own short options; ruleOf clears the module for them.
  if (module.empty()) {
    if (name == "-s" || name == "-d") {
      const std::optional<Span> span = spanOf(value);
      if (!span) return undecidable(shown + " " + value);
      return numbers(name == "-s" ? MatchField::kSourceAddress : MatchField::kDestinationAddress,
                     option.negated, NumberSet::of(span->first, span->last));
    }
    if (name == "-p") {
      // The full set makes the match hold for any protocol, and a negated one for none.
      if (value == "all") return numbers(MatchField::kProtocol, option.negated, NumberSet::all());
      const auto protocol = protocolNumber(value);
      if (!protocol) return undecidable(shown + " " + value);
      return numbers(MatchField::kProtocol, option.negated, NumberSet::of(*protocol, *protocol));
    }
    if (name == "-i") {
      std::string interface = value;
      // iptables writes an interface prefix as "eth+", while the walk's name comparison expects
      // "eth*".
      if (interface.ends_with('+')) interface.back() = '*';
      return names(MatchField::kInInterface, option.negated, {interface});
    }
    // A reply of a few bytes is never a fragment.
    if (name == "-f") {
      // The match keeps its default field, kConstant, so `constant` alone decides it: "-f" never
      // holds and "! -f" always does. `negated` stays false here, since setting it as well would
      // invert the answer twice.
      Match match;
      match.constant = option.negated;
      return match;
    }
    return undecidable(shown);
  }
  if (module == "comment") return std::nullopt;
  if (module == "udp" || module == "tcp") {
    const bool source = name == "--sport" || name == "--source-port";
    const bool destination = name == "--dport" || name == "--destination-port";
    if (source || destination) {
      const std::optional<NumberSet> ports = portsOf(value);
      if (!ports) return undecidable(shown + " " + value);
      return numbers(source ? MatchField::kSourcePort : MatchField::kDestinationPort,
                     option.negated, *ports);
    }
  }
  if (module == "multiport") {
    const bool source = name == "--sports" || name == "--source-ports";
    const bool destination = name == "--dports" || name == "--destination-ports";
    if (source || destination) {
      NumberSet ports;
      for (const std::string& item : commaList(value)) {
        const std::optional<NumberSet> part = portsOf(item);
        // One unreadable item makes the whole list undecidable; leaving it out would narrow the
        // match and could turn a real hit into a miss.
        if (!part) return undecidable(shown + " " + value);
        ports.add(*part);
      }
      return numbers(source ? MatchField::kSourcePort : MatchField::kDestinationPort,
                     option.negated, ports);
    }
  }
  if ((module == "conntrack" && name == "--ctstate") || (module == "state" && name == "--state")) {
    std::vector<std::string> states;
    // iptables writes states in capitals and the walk looks for "new", so "NEW,ESTABLISHED" has to
    // become "new" and "established".
    for (const std::string& item : commaList(value)) states.push_back(lower(item));
    return names(MatchField::kCtState, option.negated, states);
  }
  if (module == "addrtype" && (name == "--src-type" || name == "--dst-type")) {
    std::vector<std::string> types;
    for (const std::string& item : commaList(value)) types.push_back(lower(item));
    return names(name == "--src-type" ? MatchField::kSourceType : MatchField::kDestinationType,
                 option.negated, types);
  }
  // The interface limits which addresses count as local: the reply's
  // addresses are of its own interface, so the type stays the same.
  if (module == "addrtype" && name == "--limit-iface-in") return std::nullopt;
  // Reached by unknown modules and also by unmodelled options of known ones, such as "--syn" of
  // tcp.
  return undecidable(shown + (value.empty() ? "" : " " + value));
}

// Options that take no value.
bool isFlag(std::string_view name) {
  return name == "-f" || name == "--limit-iface-in" || name == "--limit-iface-out" ||
         name == "--syn" || name == "--rcheck" || name == "--update" || name == "--set" ||
         name == "--remove" || name == "--rsource" || name == "--rdest" || name == "--reap" ||
         name == "--rttl";
}

// Splits the words of one "-A" line into modules, options and target. Gives nothing when a word
// stands where an option is expected or a needed value is missing, which makes readIptablesSave
// reject the whole text.
std::optional<IptablesRule> ruleOf(const std::vector<std::string>& words, std::string_view line) {
  IptablesRule rule;
  rule.shown = std::string(line);
  std::string module;
  bool negated = false;
  bool in_target = false;
  // Words 0 and 1 are "-A" and the chain name, which the caller has already used.
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "!") {
      // The "!" precedes the option it negates, so it is held until the next option is stored and
      // then cleared.
      negated = true;
      continue;
    }
    if (word == "-m" || word == "--match") {
      if (i + 1 >= words.size()) return std::nullopt;
      module = words[++i];
      rule.modules.push_back(module);
      continue;
    }
    if (word == "-j" || word == "--jump" || word == "-g" || word == "--goto") {
      if (i + 1 >= words.size()) return std::nullopt;
      rule.target = words[++i];
      rule.go = word == "-g" || word == "--goto";
      in_target = true;
      continue;
    }
    if (word == "-c" && i + 2 < words.size()) {
      // Skips the packet and byte counters, which say nothing about what the rule matches.
      i += 2;
      continue;
    }
    if (!word.starts_with("-")) return std::nullopt;
    IptablesOption option;
    // Options after the target are filed under a label such as "-j REJECT". iptablesRule asks only
    // for the names in `modules` and for the empty one, so "--reject-with" is never mistaken for a
    // match.
    option.module = in_target ? "-j " + rule.target : module;
    // iptables' own options are short, and come before any -m; after an
    // -m, a short option is iptables' own again.
    if (!word.starts_with("--")) option.module.clear();
    option.name = word;
    option.negated = negated;
    negated = false;
    if (!isFlag(word)) {
      // Values run up to the next option or "!". A word that starts with "-" still counts as a
      // value if it is a lone "-" or a digit follows, as in "-1".
      while (i + 1 < words.size() && !(words[i + 1].starts_with("-") && words[i + 1].size() > 1 &&
                                        !std::isdigit(static_cast<unsigned char>(words[i + 1][1]))) &&
             words[i + 1] != "!") {
        option.values.push_back(words[++i]);
      }
    }
    // iptables' own options other than -f each take a value.
    if (option.module.empty() && option.name != "-f" && option.values.empty()) return std::nullopt;
    rule.options.push_back(std::move(option));
  }
  return rule;
}

// Saved text names only table and chain; this supplies the hook and priority that place a built-in
// chain in the walk's order.
struct TableHook {
  const char* table;
  const char* chain;
  const char* hook;
  int priority;
};

// Where iptables' tables hook in, for the hooks that the walk judges (the
// kernel's priorities of enum nf_ip_hook_priorities).
constexpr TableHook kTableHooks[] = {
    {"raw", "PREROUTING", "prerouting", -300},    {"mangle", "PREROUTING", "prerouting", -150},
    {"mangle", "INPUT", "input", -150},           {"filter", "INPUT", "input", 0},
    {"security", "INPUT", "input", 50},
};

}  // namespace

// The pointer refers into `chains` and is valid only until that vector changes. Null means that
// there is no such chain.
const IptablesChain* IptablesTable::find(std::string_view chain) const {
  for (const IptablesChain& entry : chains) {
    if (entry.name == chain) return &entry;
  }
  return nullptr;
}

const IptablesTable* IptablesSave::find(std::string_view table) const {
  for (const IptablesTable& entry : tables) {
    if (entry.name == table) return &entry;
  }
  return nullptr;
}

// Splits at blanks outside double quotes and removes the quotes. Inside them a backslash escapes
// only a quote or another backslash: "say \"hi\"" becomes the single word say "hi". An unclosed
// quote runs to the end of the line.
std::vector<std::string> iptablesWords(std::string_view line) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    std::string word;
    bool quoted = false;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && at + 1 < line.size() &&
                 (line[at + 1] == '"' || line[at + 1] == '\\')) {
        word += line[++at];
      } else {
        word += c;
      }
    }
    result.push_back(std::move(word));
  }
  return result;
}

// Reads all or nothing: a skipped line could be the one that drops the reply, so a partial rule
// set would give a false verdict. Chains must be declared by their ":" line before a rule names
// them.
std::optional<IptablesSave> readIptablesSave(std::string_view text) {
  IptablesSave saved;
  IptablesTable* table = nullptr;
  for (const std::string_view line : lines(text)) {
    if (line.empty() || line.starts_with("#") || line == "COMMIT") continue;
    if (line.starts_with("*")) {
      saved.tables.push_back({std::string(line.substr(1)), {}});
      // Taken again after each push_back, since a growing vector moves its elements and leaves
      // older pointers dangling.
      table = &saved.tables.back();
      continue;
    }
    if (table == nullptr) return std::nullopt;
    const std::vector<std::string> words = iptablesWords(line);
    if (line.starts_with(":") && words.size() >= 2) {
      // For ":INPUT ACCEPT [0:0]" this keeps "INPUT" and "ACCEPT"; the counters are ignored.
      // User-defined chains have "-" in place of a policy.
      table->chains.push_back({words[0].substr(1), words[1], {}});
      continue;
    }
    if (words.size() < 2 || (words[0] != "-A" && words[0] != "--append")) return std::nullopt;
    IptablesChain* chain = nullptr;
    for (IptablesChain& entry : table->chains) {
      if (entry.name == words[1]) chain = &entry;
    }
    if (chain == nullptr) return std::nullopt;
    std::optional<IptablesRule> rule = ruleOf(words, line);
    if (!rule) return std::nullopt;
    chain->rules.push_back(std::move(*rule));
  }
  return saved;
}

// Translates the options filed under one module; an empty `module` selects iptables' own. The
// results are meant to be joined, since all matches of a rule must hold.
std::vector<Match> iptablesMatches(const IptablesRule& rule, std::string_view module) {
  std::vector<Match> matches;
  bool any = false;
  for (const IptablesOption& option : rule.options) {
    if (option.module != module) continue;
    // Set even if matchOf returns nothing, so a module whose only option restricts nothing is not
    // taken for an unknown one below.
    any = true;
    if (std::optional<Match> match = matchOf(option)) matches.push_back(std::move(*match));
  }
  // A module without options that the model knows, or one it does not know.
  if (!any && !module.empty() && module != "comment" && module != "udp" && module != "tcp") {
    // A module may restrict packets by its mere presence, so without options it still counts as
    // undecidable. The modules excluded above add no condition of their own.
    matches.push_back(undecidable("-m " + std::string(module)));
  }
  return matches;
}

Rule iptablesRule(const IptablesRule& saved) {
  Rule rule;
  rule.shown = saved.shown;
  rule.matches = iptablesMatches(saved, "");
  for (const std::string& module : saved.modules) {
    std::vector<Match> more = iptablesMatches(saved, module);
    rule.matches.insert(rule.matches.end(), more.begin(), more.end());
  }
  const std::string& target = saved.target;
  if (target.empty() || target == "LOG" || target == "NFLOG" || target == "ULOG" ||
      target == "MARK" || target == "TRACE" || target == "AUDIT") {
    // These targets let the packet go on to the next rule. MARK does change the mark, but matches
    // on marks are undecidable in this model anyway, so nothing needs to be tracked.
    rule.action = Action::kNone;
  } else if (target == "ACCEPT") {
    rule.action = Action::kAccept;
  } else if (target == "DROP") {
    rule.action = Action::kDrop;
  } else if (target == "REJECT") {
    rule.action = Action::kReject;
  } else if (target == "RETURN") {
    rule.action = Action::kReturn;
  } else if (target == "CONNMARK") {
    rule.action = Action::kNone;
  } else if (target == "CT" || target == "NOTRACK") {
    rule.action = Action::kNone;
    // Makes the walk treat later state matches as undecidable, because the packet may no longer
    // count as "new".
    rule.changes_conntrack = true;
  } else if (target == "QUEUE" || target == "NFQUEUE") {
    rule.action = Action::kUnknown;
    rule.why = "chuyển gói cho một chương trình (" + target + ")";
  } else if (target.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos) {
    rule.action = Action::kUnknown;
    rule.why = "đích " + target + " không được mô hình hóa";
  } else {
    // Anything else names a chain, such as "ufw-user-input". The walk looks it up in the same
    // table and ends in kUnknown if it is not there.
    rule.action = saved.go ? Action::kGoto : Action::kJump;
    rule.target = target;
  }
  return rule;
}

// Converts every chain, not only the hooked ones, since jumps need the user-defined chains too.
// Chains absent from kTableHooks, such as those of the nat table, stay non-base and are reached
// only by a jump.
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
        if (table.name == hook.table && saved_chain.name == hook.chain) {
          chain.base = true;
          chain.hook = hook.hook;
          // Set for raw, mangle and security as well: walkedBaseChains passes over base chains of
          // any other type.
          chain.type = "filter";
          chain.priority = hook.priority;
          // The walk compares the policy with "drop" in lower case. Non-base chains keep the
          // default, so their "-" is never copied.
          chain.policy = lower(saved_chain.policy);
        }
      }
      for (const IptablesRule& rule : saved_chain.rules) chain.rules.push_back(iptablesRule(rule));
      chains.push_back(std::move(chain));
    }
  }
  return chains;
}

// True when `live` has a rule or user-defined chain that `saved` lacks. The comparison is one-way:
// extra rules in `saved`, rule order and the policies of chains found in both do not count.
bool holdsMore(const IptablesSave& live, const IptablesSave& saved) {
  for (const IptablesTable& table : live.tables) {
    const IptablesTable* kept = saved.find(table.name);
    for (const IptablesChain& chain : table.chains) {
      const IptablesChain* kept_chain = kept ? kept->find(chain.name) : nullptr;
      if (kept_chain == nullptr) {
        // A "-" policy marks a user-defined chain, which counts even when empty; an empty built-in
        // chain does not.
        if (!chain.rules.empty() || chain.policy == "-") return true;
        continue;
      }
      // A multiset, so that repeated rules are counted: two identical live lines against one saved
      // line leave the second unmatched.
      std::multiset<std::string> lines_kept;
      for (const IptablesRule& rule : kept_chain->rules) lines_kept.insert(rule.shown);
      for (const IptablesRule& rule : chain.rules) {
        const auto found = lines_kept.find(rule.shown);
        if (found == lines_kept.end()) return true;
        // Erasing by iterator uses up one copy; erasing by value would remove all equal lines and
        // report a difference that is not there.
        lines_kept.erase(found);
      }
    }
  }
  return false;
}

}  // namespace vorn::doctor
