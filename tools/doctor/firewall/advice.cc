#include "tools/doctor/firewall/advice.h"

#include <algorithm>
#include <memory>

#include "tools/doctor/firewall/walk.h"
#include "viewer/discovery.h"

namespace vorn::doctor {
namespace {

// Past this many chains opened one after another the advice stops: each
// is one more command for the user.
constexpr int kMostBlockingChains = 8;

// The rule that the advice adds, as the walk sees it.
Rule openingRule(const std::vector<std::string>& networks, const PortRange& range) {
  std::vector<NumberSet::Span> spans;
  for (const std::string& network : networks) {
    if (const std::optional<NumberSet::Span> span = addressSpan(network)) spans.push_back(*span);
  }
  Rule rule;
  rule.matches = {
      numbersMatch(MatchField::kSourceAddress, false, NumberSet::from(std::move(spans))),
      numbersMatch(MatchField::kProtocol, false, NumberSet::of(17, 17)),
      numbersMatch(MatchField::kSourcePort, false, NumberSet::of(kDiscoveryPort, kDiscoveryPort)),
      numbersMatch(MatchField::kDestinationPort, false,
                   NumberSet::of(static_cast<std::uint32_t>(range.low), static_cast<std::uint32_t>(range.high))),
  };
  rule.action = Action::kAccept;
  rule.shown = "(quy tắc đề xuất)";
  return rule;
}

bool insertAtTop(Ruleset& rules, const std::string& chain_key, const Rule& rule) {
  Chain* chain = rules.byKey(chain_key);
  if (chain == nullptr) return false;
  chain->rules.insert(chain->rules.begin(), rule);
  return true;
}

// The first base chain that still drops a reply of `open`, or empty.
std::string firstDropping(const Ruleset& rules, const std::vector<JudgedNetwork>& open) {
  for (const JudgedNetwork& one : open) {
    const WalkResult result = walk(rules, one.packet);
    if (!result.drops.empty()) return result.drops.front().base_chain;
  }
  return {};
}

// The tool that manages the firewall: ufw or firewalld where they run, else
// nftables where a base chain on the replies' way is the service's own,
// else iptables where one is iptables-nft's; nothing for none of them.
std::unique_ptr<ManagingTool> managingTool(const AdviceInput& input, const std::string& iptables_program) {
  if (input.ufw.manages) return ufwTool(input.query);
  if (input.firewalld.manages) return firewalldTool(input.firewalld.zone);
  const std::vector<const Chain*> bases = walkedBaseChains(*input.live.rules);
  std::unique_ptr<ManagingTool> nftables = nftablesTool(input.query, input.live.service_tables, *input.live.rules);
  if (std::any_of(bases.begin(), bases.end(), [&](const Chain* c) { return !nftables->placeFor(*c).empty(); })) {
    return nftables;
  }
  if (std::any_of(bases.begin(), bases.end(), [](const Chain* c) { return c->source == RuleSource::kIptablesNft; })) {
    return iptablesTool(input.query, input.live.iptables, iptables_program);
  }
  return nullptr;
}

// Where the tool's rule goes where nothing drops for sure: its place for the
// first base chain that it has one for.
std::string placeToTry(const ManagingTool& tool, const Ruleset& rules) {
  for (const Chain* base : walkedBaseChains(rules)) {
    if (std::string where = tool.placeFor(*base); !where.empty()) return where;
  }
  return {};
}

}  // namespace

FirewallAdvice advise(const AdviceInput& input) {
  const Ruleset& rules = *input.live.rules;
  const bool iptables_nft = std::any_of(rules.chains.begin(), rules.chains.end(),
                                        [](const Chain& c) { return c.source == RuleSource::kIptablesNft; });
  const std::string program = iptables_nft ? iptablesNftProgram(input.query.commands) : "iptables";
  const std::unique_ptr<ManagingTool> tool = managingTool(input, program);
  FirewallAdvice advice;
  advice.tool = tool ? tool->name() : "";
  advice.networks = input.networks;
  advice.hosts = input.hosts;
  const Rule opening = openingRule(input.networks, input.query.range);
  Ruleset trial = rules;
  std::string tool_chain;  // where the tool's rule took effect
  for (int i = 0; i < kMostBlockingChains; ++i) {
    const std::string still = firstDropping(trial, input.open);
    const Chain* chain = still.empty() ? nullptr : trial.byKey(still);
    if (chain == nullptr) break;
    if (tool && tool_chain.empty()) {
      std::string where = tool->placeFor(*chain);
      // The tool's own chain is not in the rules (another layout of its
      // tables): its rule is taken to act where the replies are dropped.
      if (!where.empty() && trial.byKey(where) == nullptr) where = still;
      Ruleset with_tool = trial;
      if (!where.empty() && insertAtTop(with_tool, where, opening) && firstDropping(with_tool, input.open) != still) {
        trial = std::move(with_tool);
        tool_chain = still;
        continue;
      }
    }
    advice.blocking_chains.push_back(still);
    advice.direct.push_back(insertCommand(input.query, *chain, input.networks, program));
    insertAtTop(trial, still, opening);
  }
  // Nothing dropped for sure ("cannot tell"): the tool's rule is what to try.
  if (tool && (!tool_chain.empty() || advice.blocking_chains.empty())) {
    const std::string chain = tool_chain.empty() ? placeToTry(*tool, rules) : tool_chain;
    const ToolAdvice lasting = tool->lasting(input.networks, chain);
    advice.steps = lasting.steps;
    advice.note = lasting.note;
    if (!input.hosts.empty()) advice.narrower = tool->lasting(input.hosts, chain).steps;
  }
  return advice;
}

}  // namespace vorn::doctor
