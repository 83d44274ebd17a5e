#include "tools/doctor/firewall/nft_reader.h"

#include <algorithm>
#include <map>
#include <vector>

#include "tools/doctor/firewall/nft_parts.h"

namespace vorn::doctor {
namespace {

using nft::field;
namespace json = boost::json;
using nft::single;

// The items of the document, before the rules are read: the sets, and each
// chain with the statements of its rules.
struct Items {
  nft::NamedSets sets;
  Ruleset ruleset;
  std::vector<std::vector<std::pair<const json::array*, std::string>>> rules;  // per chain
  std::map<std::string, std::vector<std::string>> table_chains;            // "family table" -> names
};

Chain chainOf(const json::object& object) {
  Chain chain;
  chain.family = field(object, "family");
  chain.table = field(object, "table");
  chain.name = field(object, "name");
  chain.base = object.if_contains("hook") != nullptr;
  chain.hook = field(object, "hook");
  chain.type = field(object, "type");
  if (const json::value* prio = object.if_contains("prio"); prio && prio->is_int64()) {
    chain.priority = static_cast<int>(std::clamp<std::int64_t>(prio->get_int64(), -100000, 100000));
  }
  if (chain.base) chain.policy = field(object, "policy");
  if (chain.policy.empty()) chain.policy = "accept";
  return chain;
}

// False where an item that the walk needs is of another shape than nft's: a
// set, chain or rule that is no object, a rule without its statements, or
// one whose chain is not listed before it. Such a rule cannot be placed,
// and a rule left out could be one that drops.
bool collect(const json::array& items, Items& into) {
  static const json::array kEmpty;
  std::map<std::string, std::size_t> place;  // chain key -> index
  for (const json::value& item : items) {
    const auto [kind, body] = single(item);
    const json::object* object = body ? body->if_object() : nullptr;
    const bool modelled = kind == "set" || kind == "map" || kind == "chain" || kind == "rule";
    if (object == nullptr && modelled) return false;
    if (object == nullptr) continue;
    const std::string table = field(*object, "family") + " " + field(*object, "table");
    if (kind == "set" || kind == "map") {
      const json::value* elements = object->if_contains("elem");
      into.sets.add(table + " " + field(*object, "name"),
                    elements && elements->is_array() ? &elements->get_array() : &kEmpty);
    } else if (kind == "chain") {
      Chain chain = chainOf(*object);
      if (!place.try_emplace(chain.key(), into.ruleset.chains.size()).second) continue;
      into.table_chains[table].push_back(chain.name);
      into.ruleset.chains.push_back(std::move(chain));
      into.rules.emplace_back();
    } else if (kind == "rule") {
      const json::value* expr = object->if_contains("expr");
      const auto found = place.find(table + " " + field(*object, "chain"));
      if (expr == nullptr || !expr->is_array() || found == place.end()) return false;
      into.rules[found->second].emplace_back(&expr->get_array(), field(*object, "comment"));
    }
  }
  return true;
}

// Whether iptables-nft made the table: family ip, one of iptables' table
// names, one of its built-in chains, and not a table that the nftables
// service declares.
bool madeByIptables(const Chain& chain, const std::vector<std::string>& chain_names,
                    const NftReadOptions& options) {
  static const char* const kTables[] = {"filter", "mangle", "raw", "security", "nat"};
  static const char* const kChains[] = {"INPUT", "PREROUTING", "FORWARD", "OUTPUT", "POSTROUTING"};
  if (chain.family != "ip" || options.nftables_tables.declares(chain.family, chain.table)) return false;
  if (std::find(std::begin(kTables), std::end(kTables), chain.table) == std::end(kTables)) return false;
  return std::any_of(chain_names.begin(), chain_names.end(), [](const std::string& name) {
    return std::find(std::begin(kChains), std::end(kChains), name) != std::end(kChains);
  });
}

// The rules of every chain, read from their statements.
void readRules(Items& items, const NftReadOptions& options) {
  for (std::size_t i = 0; i < items.ruleset.chains.size(); ++i) {
    Chain& chain = items.ruleset.chains[i];
    const std::string table = chain.family + " " + chain.table;
    if (madeByIptables(chain, items.table_chains[table], options)) chain.source = RuleSource::kIptablesNft;
    // iptables-save lists the same rules in the same order: the rule at the
    // same position is the same rule, when the counts agree.
    const IptablesTable* saved_table = nullptr;
    const IptablesChain* saved = nullptr;
    if (chain.source == RuleSource::kIptablesNft && options.iptables != nullptr) {
      saved_table = options.iptables->find(chain.table);
      saved = saved_table ? saved_table->find(chain.name) : nullptr;
      if (saved && saved->rules.size() != items.rules[i].size()) saved = nullptr;
    }
    for (std::size_t r = 0; r < items.rules[i].size(); ++r) {
      const nft::TableContext context{items.sets, table, saved ? &saved->rules[r] : nullptr, saved_table};
      chain.rules.push_back(nft::nftRule(*items.rules[i][r].first, items.rules[i][r].second, context));
    }
  }
}

}  // namespace

std::optional<Ruleset> readNftRuleset(std::string_view json_text, const NftReadOptions& options) {
  boost::system::error_code error;
  const json::value document = json::parse(json_text, error);
  const json::value* items = !error && document.is_object() ? document.get_object().if_contains("nftables")
                                                            : nullptr;
  if (items == nullptr || !items->is_array()) return std::nullopt;
  Items read;
  if (!collect(items->get_array(), read)) return std::nullopt;
  readRules(read, options);
  return std::move(read.ruleset);
}

}  // namespace vorn::doctor
