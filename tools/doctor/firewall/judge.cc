/*
 * Builds the class of reply packets to test for each network and turns what the rule set does to
 * it into a verdict with its reasons. judgedNetworks makes the classes; judgeNetwork walks one
 * through the main base chains, then asks outsideTheWalk which other chains matter and has
 * outsideEffect walk each of those alone. A sure drop on the main walk decides at once, any doubt
 * from either side comes next, and only what is left gets in.
 */
#include "tools/doctor/firewall/judge.h"

#include <algorithm>

namespace vorn::doctor {
namespace {

std::uint32_t hostNumber(const std::array<std::uint8_t, 4>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Why a base chain on the reply's way lies outside the walk; empty for one
// that the walk walks or that the reply never meets.
std::string outsideTheWalk(const Chain& chain) {
  // A chain without a hook sees packets only through a jump, so it is judged as part of the base
  // chain that leads to it.
  if (!chain.base) return {};
  const bool ip = chain.family == "ip" || chain.family == "inet";
  if (ip && (chain.hook == "prerouting" || chain.hook == "input")) {
    // Filter chains at these two hooks belong to the main walk; reporting them here would count
    // them twice.
    if (chain.type == "filter") return {};
    if (chain.type == "nat") {
      return "chuỗi nat nằm ngoài phần được xét: nó chỉ thấy phản hồi khi conntrack theo dõi gói";
    }
    return "chuỗi loại " + chain.type + " nằm ngoài phần được xét";
  }
  if (chain.hook == "ingress" && (chain.family == "netdev" || chain.family == "inet")) {
    return "chuỗi ingress nằm ngoài phần được xét: không xét thiết bị mà nó gắn vào";
  }
  // Output and postrouting see frames on their way out, so they cannot stop a reply coming in.
  if (chain.family == "bridge" && chain.hook != "output" && chain.hook != "postrouting") {
    return "chuỗi bridge nằm ngoài phần được xét: không xét phản hồi có qua cầu nối hay không";
  }
  // An arp chain never sees the reply itself, but without address resolution the reply may not be
  // deliverable.
  if (chain.family == "arp" && chain.hook == "input") {
    return "chuỗi arp nằm ngoài phần được xét: nó lọc ARP, mà máy chủ cần để gửi phản hồi";
  }
  // What remains, such as an ip chain at the forward or output hook, is not on the reply's way to
  // this host.
  return {};
}

// What a chain outside the walk could do to the reply: nothing when it
// lets every part through.
std::optional<NetworkVerdict::Undecided> outsideEffect(Walks& walks, const Chain& chain,
                                                       const PacketClass& packet, const std::string& why) {
  // The chain is walked as if it were the only base chain, with the same packet class as the main
  // walk.
  const WalkResult alone = walks.walk(packet, {&chain});
  if (alone.verdict == WalkVerdict::kGetsIn) return std::nullopt;
  // An empty first rule means that the chain's policy dropped the packets, which the next branch
  // reports. Even a sure drop is returned as undecided, since the reply may not meet this chain at
  // all.
  if (!alone.drops.empty() && !alone.drops.front().rules.front().empty()) {
    return NetworkVerdict::Undecided{.rule = alone.drops.front().rules.front(),
                                     .chain = alone.drops.front().chain,
                                     .why = why + ", và quy tắc này chặn phản hồi"};
  }
  if (!alone.drops.empty()) {
    return NetworkVerdict::Undecided{.chain = chain.key(), .why = why + ", và chính sách drop của nó chặn phản hồi"};
  }
  return NetworkVerdict::Undecided{.chain = chain.key(), .why = why + ", và có thể chặn phản hồi"};
}

void addDrops(const JudgedNetwork& judged, const WalkResult& result, NetworkVerdict& verdict) {
  for (const Drop& drop : result.drops) {
    // `rules` must not be empty here. With 3 rules listed and 2 more only counted, other_rules is
    // 3 - 1 + 2 = 4.
    const NetworkVerdict::Drop by{.rule = drop.rules.front(),
                                  .other_rules = drop.rules.size() - 1 + drop.more_rules,
                                  .chain = drop.chain};
    for (const Drop::Part& part : drop.parts) {
      NetworkVerdict::Drop line = by;
      // Addresses and ports are filled in only where the part is narrower than the judged class;
      // left empty, they mean all of it.
      if (part.sources != judged.packet.sources) line.addresses = part.sources.addressText();
      if (part.ports != judged.packet.ports) line.ports = part.ports.portText();
      verdict.drops.push_back(std::move(line));
    }
    // Parts that were only counted share one closing line, with the count in the place of the
    // addresses.
    if (drop.more_parts > 0) {
      NetworkVerdict::Drop line = by;
      line.addresses = "và " + std::to_string(drop.more_parts) + " phần khác";
      verdict.drops.push_back(std::move(line));
    }
  }
}

}  // namespace

std::vector<JudgedNetwork> judgedNetworks(const std::vector<DiscoveryNetwork>& networks,
                                          const std::vector<std::string>& answering, PortRange range) {
  std::vector<JudgedNetwork> judged;
  for (const DiscoveryNetwork& network : networks) {
    const std::string prefix = network.prefix();
    // Two interfaces on the same network give one entry, and the first one's address and interface
    // are kept.
    if (std::any_of(judged.begin(), judged.end(), [&](const JudgedNetwork& j) { return j.prefix == prefix; })) {
      continue;
    }
    JudgedNetwork one{.prefix = prefix};
    const std::optional<NumberSet::Span> span = addressSpan(prefix);
    for (const std::string& server : answering) {
      const std::optional<NumberSet::Span> host = addressSpan(server);
      if (span && host && span->first <= host->first && host->second <= span->second) {
        one.packet.sources.add(host->first, host->second);
      }
    }
    one.narrowed = !one.packet.sources.empty();
    // With no answering server here, any address of the network may reply. If the prefix cannot be
    // read as a span, the sources stay empty.
    if (!one.narrowed && span) one.packet.sources = NumberSet::of(span->first, span->second);
    one.packet.ports = NumberSet::of(static_cast<std::uint32_t>(range.low), static_cast<std::uint32_t>(range.high));
    // Replies come back to this host, so its own address on the network is their destination.
    one.packet.destination = hostNumber(network.address);
    one.packet.interface = network.interface;
    judged.push_back(std::move(one));
  }
  return judged;
}

NetworkVerdict judgeNetwork(const Ruleset& rules, const JudgedNetwork& judged) {
  NetworkVerdict verdict;
  verdict.network = judged.prefix;
  if (judged.narrowed) verdict.sources = judged.packet.sources.addressText();
  // The walk and every chain outside it walked alone share one budget: many
  // such chains that jump to one large chain cost no more than it.
  Walks walks(rules);
  // Runs before the chains outside it, so the main walk draws on the shared budget first.
  const WalkResult result = walks.walk(judged.packet, walkedBaseChains(rules));
  std::vector<NetworkVerdict::Undecided> outside;
  for (const Chain& chain : rules.chains) {
    const std::string why = outsideTheWalk(chain);
    if (why.empty()) continue;
    if (auto effect = outsideEffect(walks, chain, judged.packet, why)) {
      outside.push_back(std::move(*effect));
    }
  }
  if (result.verdict == WalkVerdict::kDropped) {
    verdict.verdict = FirewallVerdict::kDropped;
    addDrops(judged, result, verdict);
    // The drop is already certain, so these chains are only named, without their reasons.
    for (const auto& chain : outside) verdict.outside.push_back(chain.chain);
    return verdict;
  }
  // Nothing on the walk drops for sure: a chain outside it that could drop
  // the reply leaves it undecided.
  verdict.verdict = result.verdict == WalkVerdict::kGetsIn && outside.empty() ? FirewallVerdict::kGetsIn
                                                                               : FirewallVerdict::kCannotTell;
  if (verdict.verdict == FirewallVerdict::kGetsIn) {
    for (const RuleInChain& accepted : result.accepted_by) {
      verdict.accepted_by.push_back({.rule = accepted.rule, .chain = accepted.chain});
    }
    return verdict;
  }
  for (const Undecided& undecided : result.undecided) {
    verdict.undecided.push_back({.rule = undecided.rule, .chain = undecided.chain, .why = undecided.why});
  }
  verdict.more_undecided = result.more_undecided;
  // The walk's own doubts come first. When the walk lets the reply in, these outside chains are
  // what explains the "cannot tell".
  verdict.undecided.insert(verdict.undecided.end(), outside.begin(), outside.end());
  return verdict;
}

}  // namespace vorn::doctor
