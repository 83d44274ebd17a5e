/*
 * Links the chains of one rule set by name, marks the jumps that close a loop and ranks the
 * chains. The constructor fills the index first, because edgesOf resolves targets through it, and
 * order then turns the edges into marks and ranks. The marks are addresses of rules and map
 * entries, so they hold for the very Ruleset passed in, unchanged, and not for a copy.
 */
#include "tools/doctor/firewall/chain_graph.h"

#include <utility>

namespace vorn::doctor {

ChainGraph::ChainGraph(const Ruleset& rules) : rank_(rules.chains.size(), 0) {
  for (std::size_t i = 0; i < rules.chains.size(); ++i) {
    const Chain& chain = rules.chains[i];
    // emplace keeps the first chain where two share source, family, table and name.
    index_.emplace(std::tuple(chain.source, chain.family, chain.table, chain.name), i);
  }
  order(edgesOf(rules));
}

std::size_t ChainGraph::find(const Chain& from, const std::string& name) const {
  const auto found = index_.find(std::tuple(from.source, from.family, from.table, name));
  return found == index_.end() ? kNoChain : found->second;
}

bool ChainGraph::closesLoop(const Rule& rule, const MapEntry* entry) const {
  return loops_.count(entry != nullptr ? static_cast<const void*>(entry) : &rule) > 0;
}

std::vector<std::vector<ChainGraph::Edge>> ChainGraph::edgesOf(const Ruleset& rules) const {
  std::vector<std::vector<Edge>> edges(rules.chains.size());
  const auto jumps = [](Action action) { return action == Action::kJump || action == Action::kGoto; };
  for (std::size_t i = 0; i < rules.chains.size(); ++i) {
    const Chain& chain = rules.chains[i];
    for (const Rule& rule : chain.rules) {
      if (jumps(rule.action)) {
        // A target that names no chain of the same table gives no edge, so it affects neither
        // loops nor ranks.
        if (const std::size_t to = find(chain, rule.target); to != kNoChain) {
          edges[i].push_back({&rule, to});
        }
      }
      for (const MapEntry& entry : rule.map) {
        if (!jumps(entry.action)) continue;
        if (const std::size_t to = find(chain, entry.target); to != kNoChain) {
          edges[i].push_back({&entry, to});
        }
      }
    }
  }
  return edges;
}

// A depth-first search without recursion: an edge to a chain still on the
// search's path closes a loop; the others, taken in reverse finishing
// order, rank the chains.
void ChainGraph::order(const std::vector<std::vector<Edge>>& edges) {
  enum class Mark { kNew, kOnPath, kDone };
  std::vector<Mark> marks(edges.size(), Mark::kNew);
  std::vector<std::size_t> finished;
  finished.reserve(edges.size());
  std::vector<std::pair<std::size_t, std::size_t>> path;  // (chain, next edge)
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (marks[start] != Mark::kNew) continue;
    marks[start] = Mark::kOnPath;
    path.emplace_back(start, 0);
    while (!path.empty()) {
      auto& [chain, next] = path.back();
      if (next == edges[chain].size()) {
        marks[chain] = Mark::kDone;
        finished.push_back(chain);
        path.pop_back();
        continue;
      }
      // next moves on before the push below, which may reallocate path and leave chain and next
      // dangling.
      const Edge& edge = edges[chain][next++];
      if (marks[edge.to] == Mark::kOnPath) {
        loops_.insert(edge.from_rule);
      } else if (marks[edge.to] == Mark::kNew) {
        marks[edge.to] = Mark::kOnPath;
        path.emplace_back(edge.to, 0);
      }
    }
  }
  // A chain finishes after those it leads to: where input jumps to A and A to B, they finish as B,
  // A, input and get ranks 3, 2, 1.
  for (std::size_t i = 0; i < finished.size(); ++i) rank_[finished[i]] = finished.size() - i;
}

}  // namespace vorn::doctor
