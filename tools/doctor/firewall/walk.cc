#include "tools/doctor/firewall/walk.h"

#include <algorithm>
#include <map>

#include "tools/doctor/firewall/chain_graph.h"
#include "tools/doctor/firewall/walk_branch.h"

namespace vorn::doctor {
namespace {

// The walk's budget: past this many live branches it gives up with
// "cannot tell" rather than grow without bound. Branches at one place are
// joined, so only parts that differ in both sources and ports, or an
// undecided rule whose two ways go on apart, make more.
constexpr std::size_t kMostBranches = 256;
// Deeper than this the kernel refuses the jumps (its jump stack holds 16).
constexpr std::size_t kDeepest = 16;

int hookOrder(const std::string& hook) { return hook == "prerouting" ? 0 : 1; }

// A place in the chains: a base chain, and the chains jumped to from it,
// each at the index of its next rule.
struct Frame {
  std::size_t chain;
  std::size_t next;
  bool operator==(const Frame&) const = default;
};
struct Place {
  std::size_t base;  // index into the walked base chains
  std::vector<Frame> frames;
};

// The order in which places are taken: every step of a walk leads to a
// later place (the next rule, a jumped-to chain, back to the caller, the
// next base chain), so that branches that reach one place are all there
// when it is taken. Within one chain the next rule is later; a jumped-to
// chain comes before the place it returns to; a goto leads to a chain of a
// higher rank (chain_graph.h).
struct PlaceOrder {
  const ChainGraph* graph;
  bool operator()(const Place& a, const Place& b) const {
    if (a.base != b.base) return a.base < b.base;
    const std::size_t common = std::min(a.frames.size(), b.frames.size());
    for (std::size_t i = 0; i < common; ++i) {
      const Frame& x = a.frames[i];
      const Frame& y = b.frames[i];
      if (x.chain != y.chain) return graph->rank(x.chain) < graph->rank(y.chain);
      if (x.next != y.next) return x.next < y.next;
    }
    return a.frames.size() > b.frames.size();
  }
};

class Walker {
 public:
  Walker(const Ruleset& rules, const ChainGraph& graph, std::uint64_t& steps_left,
         const PacketClass& packet, const std::vector<const Chain*>& bases)
      : rules_(rules), packet_(packet), graph_(graph), queue_(PlaceOrder{&graph_}), ends_(rules),
        steps_left_(steps_left) {
    for (const Chain* base : bases) bases_.push_back(static_cast<std::size_t>(base - rules.chains.data()));
  }

  WalkResult run() {
    Branch start;
    start.sources = packet_.sources;
    start.ports = packet_.ports;
    enterBase(0, std::move(start));
    // Each place's branches are one step each, and what their sets cost
    // since the last place counts too.
    std::uint64_t work = NumberSet::work();
    while (!queue_.empty()) {
      const std::uint64_t now = NumberSet::work();
      const bool spent = !spend(queue_.begin()->second.size() + (now - work));
      work = now;
      if (live_ > kMostBranches || spent) {
        giveUp(live_ > kMostBranches ? "quá nhiều nhánh để xét" : "quá nhiều bước để xét");
        break;
      }
      auto taken = queue_.extract(queue_.begin());
      std::vector<Branch>& branches = taken.mapped();
      live_ -= branches.size();
      for (std::size_t i = 0; i + 1 < branches.size(); ++i) step(taken.key(), std::move(branches[i]));
      step(std::move(taken.key()), std::move(branches.back()));
    }
    return ends_.result();
  }

 private:
  bool spend(std::uint64_t steps) {
    const bool left = steps <= steps_left_;
    steps_left_ = left ? steps_left_ - steps : 0;
    return left;
  }

  // Puts `branch` at `place`, joined with a branch there where they make one.
  void push(Place place, Branch branch) {
    std::vector<Branch>& there = queue_[std::move(place)];
    for (Branch& other : there) {
      if (other.join(branch)) return;
    }
    there.push_back(std::move(branch));
    ++live_;
  }

  void giveUp(const std::string& why) {
    for (auto& [place, branches] : queue_) {
      for (Branch& branch : branches) ends_.stopped({.why = why}, branch);
    }
    queue_.clear();
  }

  void enterBase(std::size_t index, Branch branch) {
    if (index == bases_.size()) {
      ends_.getsIn(branch);
      return;
    }
    push({index, {{bases_[index], 0}}}, std::move(branch));
  }

  // One rule of the chain at `place`, for `branch`.
  void step(Place place, Branch branch) {
    Frame& frame = place.frames.back();
    const Chain& chain = rules_.chains[frame.chain];
    // Rules that neither decide nor change anything are passed at once.
    std::size_t next = frame.next;
    while (next < chain.rules.size() && inert(chain.rules[next])) ++next;
    if (next != frame.next) {
      frame.next = next;
      push(std::move(place), std::move(branch));
      return;
    }
    if (next == chain.rules.size()) {
      chainEnd(std::move(place), std::move(branch));
      return;
    }
    const Rule& rule = chain.rules[next];
    const RuleRef ref{&rule, frame.chain};
    frame.next = next + 1;  // `place` is now the place after the rule
    Split split = splitByMatches(rule.matches, std::move(branch), {packet_, chain, ref});
    for (Branch& skipped : split.skipped) push(place, std::move(skipped));
    if (!split.matching) return;
    if (rule.changes_conntrack) split.matching->conntrack_changed = true;
    if (rule.action == Action::kMap) {
      takeMap(rule, ref, place, std::move(*split.matching));
    } else {
      act(rule.action, rule.target, {ref, nullptr}, std::move(place), std::move(*split.matching));
    }
  }

  static bool inert(const Rule& rule) {
    return (rule.action == Action::kNone || rule.action == Action::kContinue) &&
           !rule.changes_conntrack;
  }

  // The end of a chain: back to the one that jumped, or, at the bottom,
  // the base chain's policy.
  void chainEnd(Place place, Branch branch) {
    if (place.frames.size() > 1) {
      place.frames.pop_back();
      push(std::move(place), std::move(branch));
      return;
    }
    const std::size_t base = place.frames.back().chain;
    if (rules_.chains[base].policy == "drop") {
      ends_.dropped({nullptr, base}, base, branch);
      return;
    }
    branch.accept({nullptr, base});
    enterBase(place.base + 1, std::move(branch));
  }

  // Looks the verdict map of `rule` up: each part of the branch that an
  // entry holds for takes that entry's verdict; the rest goes on.
  void takeMap(const Rule& rule, const RuleRef& ref, const Place& after, Branch branch) {
    const Chain& chain = rules_.chains[ref.chain];
    std::vector<std::pair<std::size_t, Branch>> looking;  // (the entry to try next, the part)
    looking.emplace_back(0, std::move(branch));
    while (!looking.empty()) {
      auto [index, part] = std::move(looking.back());
      looking.pop_back();
      if (index == rule.map.size()) {
        push(after, std::move(part));
        continue;
      }
      const MapEntry& entry = rule.map[index];
      Split split = splitByMatches({&entry.key, 1}, std::move(part), {packet_, chain, ref});
      if (split.matching) act(entry.action, entry.target, {ref, &entry}, after, std::move(*split.matching));
      for (Branch& skipped : split.skipped) looking.emplace_back(index + 1, std::move(skipped));
    }
  }

  struct Verdict {
    RuleRef rule;
    const MapEntry* entry;
  };
  // Carries out `action` for `branch`, which has passed the rule of `by`;
  // `after` is the place after that rule.
  void act(Action action, const std::string& target, const Verdict& by, Place after, Branch branch) {
    const Rule& rule = *by.rule.rule;
    switch (action) {
      case Action::kNone:
      case Action::kContinue:
      case Action::kMap:
        push(std::move(after), std::move(branch));
        return;
      case Action::kAccept:
        branch.accept(by.rule);
        enterBase(after.base + 1, std::move(branch));
        return;
      case Action::kDrop:
      case Action::kReject:
        ends_.dropped(by.rule, after.frames.front().chain, branch);
        return;
      case Action::kUnknown:
        ends_.stopped({.where = by.rule, .has_rule = true, .why = rule.why}, branch);
        return;
      case Action::kReturn:
        returnFrom(std::move(after), std::move(branch));
        return;
      case Action::kJump:
      case Action::kGoto:
        jump(action == Action::kGoto, target, by, std::move(after), std::move(branch));
        return;
    }
  }

  void returnFrom(Place after, Branch branch) {
    if (after.frames.size() > 1) {
      after.frames.pop_back();
    } else {
      after.frames.back().next = rules_.chains[after.frames.back().chain].rules.size();
    }
    push(std::move(after), std::move(branch));
  }

  void jump(bool go, const std::string& target, const Verdict& by, Place after, Branch branch) {
    const Chain& chain = rules_.chains[by.rule.chain];
    const std::size_t to = graph_.find(chain, target);
    std::string why;
    if (to == ChainGraph::kNoChain) {
      why = "không có chuỗi " + target + " để nhảy tới";
    } else if (graph_.closesLoop(*by.rule.rule, by.entry)) {
      why = "các chuỗi nhảy vòng qua " + target + " (nhân không nạp được bộ quy tắc như vậy)";
    } else if (!go && after.frames.size() >= kDeepest) {
      why = "nhảy quá sâu tới " + target;
    }
    if (!why.empty()) {
      ends_.stopped({.where = by.rule, .has_rule = true, .why = why}, branch);
      return;
    }
    // A goto leaves the current chain for good; from the base chain it
    // still ends in that chain's policy, which the bottom frame keeps.
    if (go && after.frames.size() > 1) {
      after.frames.pop_back();
    } else if (go) {
      after.frames.back().next = chain.rules.size();
    }
    after.frames.push_back({to, 0});
    push(std::move(after), std::move(branch));
  }

  const Ruleset& rules_;
  const PacketClass& packet_;
  const ChainGraph& graph_;
  std::vector<std::size_t> bases_;  // indexes into rules_.chains
  std::map<Place, std::vector<Branch>, PlaceOrder> queue_;
  std::size_t live_ = 0;
  WalkEnds ends_;
  std::uint64_t& steps_left_;
};

}  // namespace

std::vector<const Chain*> walkedBaseChains(const Ruleset& rules) {
  std::vector<const Chain*> bases;
  for (const Chain& chain : rules.chains) {
    if (!chain.base || chain.type != "filter") continue;
    if (chain.family != "ip" && chain.family != "inet") continue;
    if (chain.hook != "prerouting" && chain.hook != "input") continue;
    bases.push_back(&chain);
  }
  // Equal priorities keep their listed order: the kernel's order between
  // them is its registration order, which the listing follows.
  std::stable_sort(bases.begin(), bases.end(), [](const Chain* a, const Chain* b) {
    return std::pair(hookOrder(a->hook), a->priority) < std::pair(hookOrder(b->hook), b->priority);
  });
  return bases;
}

WalkResult Walks::walk(const PacketClass& packet, const std::vector<const Chain*>& bases) {
  return Walker(rules_, graph_, steps_left_, packet, bases).run();
}

WalkResult walk(const Ruleset& rules, const PacketClass& packet) {
  return Walks(rules).walk(packet, walkedBaseChains(rules));
}

}  // namespace vorn::doctor
