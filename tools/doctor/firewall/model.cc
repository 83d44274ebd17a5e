/*
 * Builds the matches that the readers put into rules, and answers how a chain is identified and
 * whether its packets carry conntrack state. The match builders set only what their kind uses and
 * leave the defaults of Match elsewhere. Lookups in a Ruleset compare whole key() strings, so
 * callers must spell keys as key() does.
 */
#include "tools/doctor/firewall/model.h"

#include <utility>

namespace vorn::doctor {
namespace {

// Conntrack gives a packet its state at this priority of the prerouting
// hook; base chains before it see none.
constexpr int kConntrackPriority = -200;

}  // namespace

Match undecidableMatch(std::string why) {
  Match match;
  match.field = MatchField::kUndecidable;
  match.why = std::move(why);
  return match;
}

Match constantMatch(bool holds) {
  Match match;
  match.constant = holds;
  return match;
}

Match numbersMatch(MatchField field, bool negated, NumberSet numbers) {
  Match match;
  match.field = field;
  match.negated = negated;
  match.numbers = std::move(numbers);
  return match;
}

Match namesMatch(MatchField field, bool negated, std::vector<std::string> names) {
  Match match;
  match.field = field;
  match.negated = negated;
  match.names = std::move(names);
  return match;
}

std::string Chain::key() const {
  return (source == RuleSource::kIptablesLegacy ? std::string("iptables-legacy") : family) + " " +
         table + " " + name;
}

bool Chain::seesConntrack() const {
  if (family == "netdev" || family == "bridge" || family == "arp" || hook == "ingress") return false;
  // At prerouting, priority -300 gives false, while -200 itself and -150 give true. At the other
  // hooks the priority does not matter.
  return hook != "prerouting" || priority >= kConntrackPriority;
}

const Chain* Ruleset::byKey(const std::string& key) const {
  for (const Chain& chain : chains) {
    // The pointer leads into the vector `chains`; adding chains can invalidate it.
    if (chain.key() == key) return &chain;
  }
  return nullptr;
}

Chain* Ruleset::byKey(const std::string& key) {
  // as_const selects the const overload, without which this would call itself for ever. Casting
  // const away is sound because this object is not const here.
  return const_cast<Chain*>(std::as_const(*this).byKey(key));
}

}  // namespace vorn::doctor
