/*
 * Turns text in iptables-save's form into tables, chains and rules, and compares two such rule
 * sets. readIptablesSave goes line by line, splits each rule or chain line with iptablesWords and
 * hands the words of an append line to savedRule. Each word carries its quoted mark along, because
 * isOption and isValue need it to tell syntax from a value that merely looks like syntax. A line
 * that does not fit ends the whole read with nothing, so a caller never sees half a rule set.
 * holdsMore works on two finished reads and compares rules by their saved text.
 */
#include "tools/doctor/firewall/iptables_save.h"

#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "tools/doctor/report.h"

namespace vorn::doctor {
namespace {

// Options that take no value.
bool isFlag(std::string_view name) {
  // An option listed here leaves the next word alone, so in "--syn foo" the "foo" is a stray word
  // and the rule is refused.
  static const std::set<std::string_view> kFlags = {
      "-f",       "--limit-iface-in", "--limit-iface-out", "--syn",    "--rcheck", "--update",
      "--set",    "--remove",         "--rsource",         "--rdest",  "--reap",   "--rttl"};
  return kFlags.count(name) > 0;
}

// A word that is an option's value: anything quoted, or a word that reads
// as neither an option ("-s", "--sport"; "-1" is a number) nor "!".
bool isValue(const IptablesWord& word) {
  if (word.quoted) return true;
  const std::string& text = word.text;
  if (text == "!") return false;
  // "-1" and a lone "-" are values, "--sport" and "-s" are not. The cast matters because isdigit
  // is undefined for a negative char.
  return !(text.size() > 1 && text[0] == '-' && !std::isdigit(static_cast<unsigned char>(text[1])));
}

bool isOption(const IptablesWord& word, std::string_view short_name, std::string_view long_name) {
  return !word.quoted && (word.text == short_name || word.text == long_name);
}

// The rule of the words of one "-A CHAIN ..." line; nothing when they are
// not of its form.
std::optional<IptablesRule> savedRule(const std::vector<IptablesWord>& words, std::string_view line) {
  IptablesRule rule;
  rule.shown = std::string(line);
  std::string module;
  bool negated = false;
  bool in_target = false;
  // Words 0 and 1 are "-A" and the chain's name, which readIptablesSave has already checked.
  for (std::size_t i = 2; i < words.size(); ++i) {
    const IptablesWord& word = words[i];
    if (!word.quoted && word.text == "!") {
      negated = true;
    } else if (isOption(word, "-m", "--match") || isOption(word, "-j", "--jump") ||
               isOption(word, "-g", "--goto")) {
      if (i + 1 >= words.size()) return std::nullopt;
      const std::string& value = words[++i].text;
      if (word.text == "-m" || word.text == "--match") {
        module = value;
        rule.modules.push_back(module);
      } else {
        rule.target = value;
        rule.go = word.text == "-g" || word.text == "--goto";
        // From here on, long options belong to the target: in "-j LOG --log-prefix x" the option's
        // module becomes "-j LOG".
        in_target = true;
      }
    } else if (isOption(word, "-c", "--set-counters") && i + 2 < words.size()) {
      // Steps over the packet and byte counts, which are no part of what the rule matches.
      i += 2;
    } else if (word.quoted || !word.text.starts_with("-")) {
      // An option takes its values as it is read, so a bare word that turns up here belongs to
      // none.
      return std::nullopt;
    } else {
      IptablesOption option;
      // iptables' own options are short and come before any -m; after an
      // -m, a short option is iptables' own again.
      option.module = !word.text.starts_with("--") ? "" : in_target ? "-j " + rule.target : module;
      option.name = word.text;
      option.negated = std::exchange(negated, false);
      // Takes every value up to the next option or "!", so "--tcp-flags SYN,ACK SYN" gets two.
      while (!isFlag(word.text) && i + 1 < words.size() && isValue(words[i + 1])) {
        option.values.push_back(words[++i].text);
      }
      // iptables' own options other than -f each take a value.
      if (option.module.empty() && option.name != "-f" && option.values.empty()) return std::nullopt;
      rule.options.push_back(std::move(option));
    }
  }
  return rule;
}

}  // namespace

// The name must match exactly, case included. The pointer leads into `chains` and does not outlive
// a change to that vector.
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

std::vector<IptablesWord> iptablesWords(std::string_view line) {
  std::vector<IptablesWord> result;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    IptablesWord word;
    // Whether the scan is inside quotes now; word.quoted instead stays true once a quote was seen.
    // Quotes may open mid-word, so a"b c"d is the one word `ab cd`, and "" is an empty quoted
    // word.
    bool quoted = false;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"') {
        quoted = !quoted;
        word.quoted = true;
      } else if (quoted && c == '\\' && at + 1 < line.size() &&
                 (line[at + 1] == '"' || line[at + 1] == '\\')) {
        // Moves past the backslash and keeps the character after it; before any other character
        // the backslash stays as text.
        word.text += line[++at];
      } else {
        word.text += c;
      }
    }
    result.push_back(std::move(word));
  }
  return result;
}

std::optional<IptablesSave> readIptablesSave(std::string_view text) {
  IptablesSave saved;
  IptablesTable* table = nullptr;
  // Holds indexes, not pointers, since the chain vector may move its elements as it grows.
  std::map<std::string, std::size_t> chains;  // the table's chains by name
  for (const std::string_view line : lines(text)) {
    if (line.empty() || line.starts_with("#") || line == "COMMIT") continue;
    if (line.starts_with("*")) {
      saved.tables.push_back({std::string(line.substr(1)), {}});
      table = &saved.tables.back();
      // Tables reuse names such as INPUT, so without this a rule could be filed under an index
      // from the table before.
      chains.clear();
      continue;
    }
    if (table == nullptr) return std::nullopt;
    const std::vector<IptablesWord> words = iptablesWords(line);
    if (line.starts_with(":") && words.size() >= 2) {
      chains[words[0].text.substr(1)] = table->chains.size();
      table->chains.push_back({words[0].text.substr(1), words[1].text, {}});
      continue;
    }
    if (words.size() < 2 || !isOption(words[0], "-A", "--append")) return std::nullopt;
    const auto chain = chains.find(words[1].text);
    // A chain must be declared by its ":" line before a rule is added to it.
    if (chain == chains.end()) return std::nullopt;
    std::optional<IptablesRule> rule = savedRule(words, line);
    if (!rule) return std::nullopt;
    table->chains[chain->second].rules.push_back(std::move(*rule));
  }
  return saved;
}

bool holdsMore(const IptablesSave& live, const IptablesSave& saved) {
  for (const IptablesTable& table : live.tables) {
    const IptablesTable* kept = saved.find(table.name);
    for (const IptablesChain& chain : table.chains) {
      const IptablesChain* kept_chain = kept ? kept->find(chain.name) : nullptr;
      if (kept_chain == nullptr) {
        // A missing built-in chain counts only when it has rules; a user's chain, with policy "-",
        // counts even when empty.
        if (!chain.rules.empty() || chain.policy == "-") return true;
        continue;
      }
      // A multiset, so repeats count: a line that is live twice but saved once is found the first
      // time and missing the second. The order of rules plays no part.
      std::multiset<std::string> lines_kept;
      for (const IptablesRule& rule : kept_chain->rules) lines_kept.insert(rule.shown);
      for (const IptablesRule& rule : chain.rules) {
        const auto found = lines_kept.find(rule.shown);
        if (found == lines_kept.end()) return true;
        // Erasing by iterator removes one copy; erasing by value would remove all equal lines.
        lines_kept.erase(found);
      }
    }
  }
  return false;
}

}  // namespace vorn::doctor
