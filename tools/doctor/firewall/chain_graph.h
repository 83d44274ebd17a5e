// The chains of a rule set as a graph of jumps and gotos, linked once
// before a walk: each jump's chain found by name within its table, the
// jumps that close a loop marked (the kernel refuses to load a loop; a
// listing that holds one cannot be followed), and each chain ranked so that
// every jump or goto leads to a higher rank.
#ifndef TOOLS_DOCTOR_FIREWALL_CHAIN_GRAPH_H_
#define TOOLS_DOCTOR_FIREWALL_CHAIN_GRAPH_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/doctor/firewall/model.h"

namespace vorn::doctor {

class ChainGraph {
 public:
  static constexpr std::size_t kNoChain = static_cast<std::size_t>(-1);

  explicit ChainGraph(const Ruleset& rules);

  // The index in rules.chains of the chain `name` of `from`'s table, or
  // kNoChain.
  std::size_t find(const Chain& from, const std::string& name) const;
  // Whether the jump or goto of `rule` (or of its map entry `entry`) closes
  // a loop of chains.
  bool closesLoop(const Rule& rule, const MapEntry* entry = nullptr) const;
  // The rank of chain `index`: a jump or goto that closes no loop leads to
  // a higher rank.
  std::size_t rank(std::size_t index) const { return rank_[index]; }

 private:
  struct Edge {
    const void* from_rule;  // the Rule or MapEntry whose target it is
    std::size_t to;
  };
  std::vector<std::vector<Edge>> edgesOf(const Ruleset& rules) const;
  void order(const std::vector<std::vector<Edge>>& edges);

  std::map<std::tuple<RuleSource, std::string, std::string, std::string>, std::size_t> index_;
  std::set<const void*> loops_;
  std::vector<std::size_t> rank_;
};

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_CHAIN_GRAPH_H_
