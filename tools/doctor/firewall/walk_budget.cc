// The budget of the walks of one judgement (walk.h).
#include <algorithm>

#include "tools/doctor/firewall/walk.h"

namespace vorn::doctor {
namespace {

// Well above what a rule set of any size walks.
constexpr std::uint64_t kFewestSteps = 1 << 20;
constexpr std::uint64_t kStepsPerItem = 16;

std::uint64_t itemsOf(const Match& match) {
  return 1 + match.numbers.spanCount() + match.names.size();
}

std::uint64_t budgetOf(const Ruleset& rules) {
  std::uint64_t items = 0;
  for (const Chain& chain : rules.chains) {
    for (const Rule& rule : chain.rules) {
      ++items;
      for (const Match& match : rule.matches) items += itemsOf(match);
      for (const MapEntry& entry : rule.map) items += itemsOf(entry.key);
    }
  }
  return std::max(kFewestSteps, kStepsPerItem * items);
}

}  // namespace

Walks::Walks(const Ruleset& rules) : rules_(rules), graph_(rules), steps_left_(budgetOf(rules)) {}

}  // namespace vorn::doctor
