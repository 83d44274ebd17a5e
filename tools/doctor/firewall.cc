/*
 * Decides whether the firewall of this machine lets UDP discovery replies in, and turns the answer
 * into advice and a Vietnamese report. firewallSection reads the port range and the live rules,
 * builds one packet class per network, walks each through the rules and folds the results into one
 * verdict. Where a counted network's replies do not surely get in, advise tries opening rules on a
 * copy of the rules and keeps the ones that are needed. renderFirewall works from the resulting
 * FirewallFindings alone; an early return leaves the later fields unset, so it tests for no
 * networks and unread rules before it uses the rest.
 */
#include "tools/doctor/firewall.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/firewall_walk.h"
#include "tools/doctor/report.h"
#include "viewer/discovery.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// Past this many chains opened one after another the advice stops: each
// is one more command for the user.
constexpr int kMostBlockingChains = 8;

std::string rangeText(const PortRange& range) {
  return std::to_string(range.low) + "-" + std::to_string(range.high);
}

std::uint32_t hostNumber(const std::array<std::uint8_t, 4>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// One network's class of replies, with the text of its sources.
struct Judged {
  // Identifies the network: firewallSection keeps one entry per prefix, and later code parses the
  // text again to get the whole span.
  std::string prefix;
  // The sources are the known servers inside the prefix, or the whole prefix when none is known.
  // Comparing them with the prefix's span tells the two cases apart.
  PacketClass packet;
};

// Text that spanOf cannot read is skipped, so the set may come out smaller than the list, or
// empty.
NumberSet spansOf(const std::vector<std::string>& sources) {
  NumberSet set;
  for (const std::string& source : sources) {
    if (const std::optional<Span> span = spanOf(source)) set.add(span->first, span->last);
  }
  return set;
}

// The rule that the advice adds, as the walk sees it.
Rule openingRule(const NumberSet& sources, const PortRange& range) {
  Rule rule;
  Match from;
  from.field = MatchField::kSourceAddress;
  from.numbers = sources;
  Match udp;
  udp.field = MatchField::kProtocol;
  // 17 is the IP protocol number of UDP, given as a range of one.
  udp.numbers = NumberSet::of(17, 17);
  Match port;
  port.field = MatchField::kSourcePort;
  // The discovery port is matched as the source: replies come from the server's fixed port and go
  // to a temporary port here, which the destination range below covers.
  port.numbers = NumberSet::of(kDiscoveryPort, kDiscoveryPort);
  Match to;
  to.field = MatchField::kDestinationPort;
  to.numbers = NumberSet::of(static_cast<std::uint32_t>(range.low),
                             static_cast<std::uint32_t>(range.high));
  rule.matches = {from, udp, port, to};
  rule.action = Action::kAccept;
  rule.shown = "(quy tắc đề xuất)";
  return rule;
}

// The rule goes first so that no earlier rule of the chain can drop the reply before it. Returns
// false and changes nothing when no chain has the key.
bool insertAtTop(Ruleset& rules, const std::string& chain_key, const Rule& rule) {
  for (Chain& chain : rules.chains) {
    if (chain.key() == chain_key) {
      chain.rules.insert(chain.rules.begin(), rule);
      return true;
    }
  }
  return false;
}

// The first base chain that still drops a reply of `judged`, or empty.
std::string firstDropping(const Ruleset& rules, const std::vector<Judged>& judged) {
  // The order of the networks and of the walk's ends decides which chain counts as first. advise
  // relies on this when it compares the answer before and after adding a rule.
  for (const Judged& one : judged) {
    const WalkResult result = walk(rules, one.packet);
    for (const WalkEnd& end : result.ends) {
      if (end.kind == WalkEnd::Kind::kDropped) return end.base_chain;
    }
  }
  // Empty also covers replies whose fate is unknown, since only a sure drop is looked for.
  return {};
}

// The pointer leads into the given rules, so it is good only while that Ruleset is neither
// replaced nor given other chains.
const Chain* chainByKey(const Ruleset& rules, const std::string& key) {
  for (const Chain& chain : rules.chains) {
    if (chain.key() == key) return &chain;
  }
  return nullptr;
}

// Reduces a walk to what the report shows: the accepting rules, the drops or the undecided rules,
// depending on the overall verdict.
NetworkVerdict verdictOf(const Judged& judged, const WalkResult& result) {
  NetworkVerdict verdict;
  verdict.network = judged.prefix;
  if (const std::optional<Span> span = spanOf(judged.prefix);
      !span || judged.packet.sources != NumberSet::of(span->first, span->last)) {
    verdict.sources = judged.packet.sources.addressText();
  }
  switch (result.verdict) {
    case WalkVerdict::kGetsIn:
      verdict.verdict = FirewallVerdict::kGetsIn;
      for (const WalkEnd& end : result.ends) {
        for (const auto& accepted : end.accepted_by) {
          // An end may be accepted with no rule to name, and several ends may share one rule, so
          // empty names are skipped and each rule is listed once.
          if (!accepted.first.empty() &&
              std::find(verdict.accepted_by.begin(), verdict.accepted_by.end(), accepted) ==
                  verdict.accepted_by.end()) {
            verdict.accepted_by.push_back(accepted);
          }
        }
      }
      break;
    case WalkVerdict::kDropped:
      verdict.verdict = FirewallVerdict::kDropped;
      for (const WalkEnd& end : result.ends) {
        // Part of the class may be dropped while another part gets in or stays unknown; only the
        // dropped parts are explained here.
        if (end.kind != WalkEnd::Kind::kDropped) continue;
        // Addresses and ports are filled in only where the drop hits part of the class. If replies
        // may go to ports 32768-60999 and a rule drops 40000-50000, the port text is set; if it
        // drops the full range, the text is empty and the report leaves the detail out.
        NetworkVerdict::Drop drop{
            end.by, end.chain,
            end.sources == judged.packet.sources ? std::string() : end.sources.addressText(),
            end.ports == judged.packet.ports ? std::string() : end.ports.portText()};
        if (std::find(verdict.drops.begin(), verdict.drops.end(), drop) == verdict.drops.end()) {
          verdict.drops.push_back(std::move(drop));
        }
      }
      break;
    case WalkVerdict::kCannotTell:
      verdict.verdict = FirewallVerdict::kCannotTell;
      for (const Undecided& undecided : result.undecided) {
        verdict.undecided.push_back({undecided.rule, undecided.chain, undecided.why});
      }
      for (const WalkEnd& end : result.ends) {
        // An unknown end carries a reason but no rule or chain, and renderFirewall then prints the
        // reason alone. Equal reasons are merged.
        const NetworkVerdict::Undecided unknown{{}, {}, end.why};
        if (end.kind == WalkEnd::Kind::kUnknown &&
            std::find(verdict.undecided.begin(), verdict.undecided.end(), unknown) ==
                verdict.undecided.end()) {
          verdict.undecided.push_back(unknown);
        }
      }
      break;
  }
  return verdict;
}

// The managing tool's advice where its rule would take effect, and the
// commands for the chains that would drop the replies still. Each is tried
// on a copy of the rules first: the tool's rule is advised only where it
// changes what the walk finds.
FirewallAdvice advise(const FirewallQuery& query, const Ruleset& rules,
                      const std::vector<Judged>& judged, const ToolFindings& ufw,
                      const ToolFindings& firewalld, const std::optional<IptablesSave>& iptables,
                      const std::vector<std::string>& networks, const std::vector<std::string>& hosts) {
  FirewallAdvice advice;
  advice.networks = networks;
  advice.hosts = hosts;
  // A configuration that cannot be read counts as empty, so no chain is then taken to belong to
  // the nftables service.
  const std::string conf = readSmallFile(query.setup.nftables_conf).value_or("");
  // Only a table that the nftables service loads is the service's.
  const auto in_conf = [&](const Chain& chain) {
    // The file is searched as plain text: a chain of family inet in table filter belongs to the
    // service when "table inet filter" occurs in it.
    return chain.source == RuleSource::kNftables &&
           conf.find("table " + chain.family + " " + chain.table) != std::string::npos;
  };
  const std::vector<const Chain*> bases = walkedBaseChains(rules);
  // The first is for whole networks and survives a change of server address; the second is for the
  // known servers only and is filled just when there are some.
  ToolAdvice lasting, narrower;
  // Where the tool's rule goes, for the base chain that drops the replies.
  std::function<std::string(const Chain&)> place;
  // The first match wins. ufw and firewalld are asked before the plain nftables and iptables cases
  // because they keep their own rules in those same tables, and a generic case would name the
  // wrong tool. When no case applies, place stays unset and only direct commands can result.
  if (ufw.manages) {
    advice.tool = "ufw";
    lasting = adviseUfw(query, networks);
    if (!hosts.empty()) narrower = adviseUfw(query, hosts);
    place = [](const Chain&) { return std::string("ip filter ufw-user-input"); };
  } else if (firewalld.manages) {
    advice.tool = "firewalld";
    lasting = adviseFirewalld(networks);
    if (!hosts.empty()) narrower = adviseFirewalld(hosts);
    place = [&](const Chain&) { return "inet firewalld filter_IN_" + firewalld.zone + "_allow"; };
  } else if (std::any_of(bases.begin(), bases.end(), [&](const Chain* c) { return in_conf(*c); })) {
    advice.tool = "nftables";
    // An empty key means that the service does not own the dropping chain, so no tool rule is
    // tried there.
    place = [&](const Chain& dropping) { return in_conf(dropping) ? dropping.key() : std::string(); };
  } else if (std::any_of(bases.begin(), bases.end(), [](const Chain* c) {
               return c->source == RuleSource::kIptablesNft;
             })) {
    advice.tool = "iptables";
    const bool outgrown = liveOutgrewSaved(query, iptables);
    lasting = adviseIptables(query, networks, outgrown);
    if (!hosts.empty()) narrower = adviseIptables(query, hosts, outgrown);
    place = [](const Chain&) { return std::string("ip filter INPUT"); };
  }

  const Rule opening = openingRule(spansOf(networks), query.range);
  // Collects every rule advised so far, so each turn of the loop sees the firewall as it would be
  // after the earlier steps.
  Ruleset trial = rules;
  bool tool_used = false;
  // One base chain can hide another: a reply let through the first may be dropped by the next.
  // Each turn opens the first chain that still drops and walks again. With two dropping chains,
  // the tool's rule may open one and a direct command the other; the third turn then finds nothing
  // and stops.
  for (int i = 0; i < kMostBlockingChains; ++i) {
    const std::string still = firstDropping(trial, judged);
    // Points into trial, so it must be used before trial is replaced below.
    const Chain* chain = still.empty() ? nullptr : chainByKey(trial, still);
    if (chain == nullptr) break;
    // The tool's rule is taken at most once; chains that still drop after it get direct commands.
    if (!tool_used && place) {
      std::string where = place(*chain);
      // The tool's own chain is not in the rules (another layout of its
      // tables): its rule is taken to act where the replies are dropped.
      if (!where.empty() && chainByKey(trial, where) == nullptr) where = still;
      // Tried on a second copy, so a rule that does not help leaves no trace in trial.
      Ruleset with_tool = trial;
      // The rule helps if the first dropping chain is now another one or none. If ufw's rule goes
      // into "ip filter ufw-user-input" while a base chain of a different table drops the replies,
      // the answer stays the same and the code falls through to a direct command.
      if (!where.empty() && insertAtTop(with_tool, where, opening) &&
          firstDropping(with_tool, judged) != still) {
        // Unlike the other tools' advice, this one depends on the chain that drops the replies,
        // which is known only here.
        if (advice.tool == "nftables") {
          lasting = adviseNftables(query, networks, still);
          if (!hosts.empty()) narrower = adviseNftables(query, hosts, still);
        }
        trial = std::move(with_tool);
        tool_used = true;
        continue;
      }
    }
    // Grows in step with advice.direct: the command at an index opens the chain at the same index.
    advice.blocking_chains.push_back(still);
    advice.direct.push_back(insertCommand(query, *chain, networks));
    insertAtTop(trial, still, opening);
  }
  // Nothing dropped for sure ("cannot tell"): the tool's rule is what to try.
  if (tool_used || advice.blocking_chains.empty()) {
    // When this is skipped the steps stay empty although a tool is named, and renderFirewall takes
    // that to mean that the tool's rule would have no effect.
    advice.steps = lasting.steps;
    advice.note = lasting.note;
    advice.narrower = narrower.steps;
  }
  return advice;
}

}  // namespace

// Expects exactly two numbers: "32768 60999" gives low 32768 and high 60999. Any other content
// gives no range instead of a partly read one.
std::optional<PortRange> readPortRange(const std::string& path) {
  const std::optional<std::string> content = readSmallFile(path);
  if (!content) return std::nullopt;
  const std::vector<std::string_view> parts = words(trim(*content));
  if (parts.size() != 2) return std::nullopt;
  PortRange range;
  for (auto [part, value] : {std::pair{parts[0], &range.low}, std::pair{parts[1], &range.high}}) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *value);
    // The end is compared as well because from_chars stops at the first character that is not a
    // digit and reports no error, so "60999x" would otherwise pass.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  // Later code casts both ends to unsigned and builds port sets from them, so they must be ordered
  // and lie within 1 to 65535.
  if (range.low < 1 || range.low > range.high || range.high > 65535) return std::nullopt;
  return range;
}

FirewallFindings firewallSection(const Commands& commands, const FirewallSetup& setup,
                                 const std::vector<DiscoveryNetwork>& networks,
                                 const std::vector<std::string>& servers) {
  FirewallFindings findings;
  FirewallQuery query{commands, setup, {}};
  const std::optional<PortRange> read = readPortRange(setup.port_range);
  // When the read fails, the query keeps the default range; range_read lets the report say so.
  if (read) query.range = *read;
  findings.range = query.range;
  findings.range_read = read.has_value();
  findings.range_path = setup.port_range;

  // The tools and live rules are inspected before the early returns, so their states and notes are
  // reported even when no verdict can be reached.
  const ToolFindings ufw = inspectUfw(query);
  const ToolFindings firewalld = inspectFirewalld(query);
  findings.tools = {{"ufw", ufw.state}, {"firewalld", firewalld.state}};
  LiveRules live = readLiveRules(query);
  findings.tools.insert(findings.tools.end(), live.states.begin(), live.states.end());
  findings.notes = live.notes;

  // Without a network there is no packet class to walk, so this holds whether or not the rules
  // were read.
  if (networks.empty()) {
    findings.no_networks = true;
    findings.verdict = FirewallVerdict::kCannotTell;
    return findings;
  }
  if (!live.rules) {
    findings.verdict = FirewallVerdict::kNotRead;
    // The command is offered only to a user who is not root, since for root the same run would
    // gain nothing.
    if (!setup.as_root) findings.rerun_as_root = setup.rerun_as_root;
    return findings;
  }
  findings.not_judged = live.rules->not_judged;

  // Each network once, from its known servers where there are some.
  std::vector<Judged> judged;
  for (const DiscoveryNetwork& network : networks) {
    const std::string prefix = network.prefix();
    if (std::any_of(judged.begin(), judged.end(), [&](const Judged& j) { return j.prefix == prefix; })) {
      continue;
    }
    Judged one{prefix, {}};
    const std::optional<Span> span = spanOf(prefix);
    for (const std::string& server : servers) {
      const std::optional<Span> host = spanOf(server);
      if (span && host && span->first <= host->first && host->last <= span->last) {
        one.packet.sources.add(host->first, host->last);
      }
    }
    // With no known server any host of the network might reply, so the whole prefix is judged.
    if (one.packet.sources.empty() && span) one.packet.sources = NumberSet::of(span->first, span->last);
    one.packet.ports = NumberSet::of(static_cast<std::uint32_t>(query.range.low),
                                     static_cast<std::uint32_t>(query.range.high));
    one.packet.destination = hostNumber(network.address);
    one.packet.interface = network.interface;
    judged.push_back(std::move(one));
  }

  // Where a server is known, its replies decide: a network without one
  // is reported, but its verdict is no one's reply.
  const bool known = std::any_of(judged.begin(), judged.end(), [](const Judged& one) {
    const std::optional<Span> span = spanOf(one.prefix);
    return span && one.packet.sources != NumberSet::of(span->first, span->last);
  });
  std::vector<std::string> open;  // the networks that the advice is for
  std::vector<Judged> open_judged;
  bool dropped = false, cannot_tell = false;
  for (const Judged& one : judged) {
    NetworkVerdict verdict = verdictOf(one, walk(*live.rules, one.packet));
    // With a server known in network A and none in B, B is still listed but affects neither the
    // overall verdict nor the advice. With no server known anywhere, every network counts.
    verdict.counted = !known || !verdict.sources.empty();
    if (!verdict.counted) {
      findings.networks.push_back(std::move(verdict));
      continue;
    }
    dropped = dropped || verdict.verdict == FirewallVerdict::kDropped;
    cannot_tell = cannot_tell || verdict.verdict == FirewallVerdict::kCannotTell;
    // An undecided network is included too, so that the advice can offer something to try.
    if (verdict.verdict != FirewallVerdict::kGetsIn) {
      open.push_back(one.prefix);
      open_judged.push_back(one);
    }
    findings.networks.push_back(std::move(verdict));
  }
  // A sure drop outweighs an undecided network: one blocked network is enough to report blocking.
  findings.verdict = dropped       ? FirewallVerdict::kDropped
                     : cannot_tell ? FirewallVerdict::kCannotTell
                                   : FirewallVerdict::kGetsIn;
  if (findings.verdict == FirewallVerdict::kGetsIn) return findings;

  std::vector<std::string> hosts;
  for (const std::string& server : servers) {
    for (const std::string& network : open) {
      const std::optional<Span> span = spanOf(network);
      const std::optional<Span> host = spanOf(server);
      // Keeps only servers inside the networks that need opening, each once even if it is listed
      // twice or lies in two overlapping networks.
      if (span && host && span->first <= host->first && host->last <= span->last &&
          std::find(hosts.begin(), hosts.end(), server) == hosts.end()) {
        hosts.push_back(server);
      }
    }
  }
  findings.advice = advise(query, *live.rules, open_judged, ufw, firewalld, live.iptables, open, hosts);
  return findings;
}

// Builds the text from top to bottom and returns early where the findings hold nothing more to
// show.
std::string renderFirewall(const FirewallFindings& findings) {
  std::string text = "== Tường lửa ==\n";
  for (const auto& [tool, state] : findings.tools) text += tool + ": " + state + "\n";
  for (const std::string& note : findings.notes) text += "  (" + note + ")\n";
  const std::string port = discoveryPortText();
  text += "Phản hồi dò tìm đến TỪ cổng UDP " + port + " của máy chủ, tới một cổng tạm của " +
          "trình khởi chạy: " + rangeText(findings.range) +
          (findings.range_read ? " (" + findings.range_path + ")"
                               : " (mặc định của Linux; không đọc được " + findings.range_path + ")") +
          ". Tường lửa không coi chúng là trả lời cho yêu cầu (yêu cầu gửi tới địa chỉ "
          "broadcast), nên chặn chúng nếu không có quy tắc.\n";
  // Built up front because every return path below ends with it: the server's own ports matter
  // whatever this machine's firewall does.
  const std::string server_ports = "Trên máy chủ, tường lửa phải mở cổng TCP 8200 (dashboard) và UDP " +
                                   port + " (dò tìm).\n";
  if (findings.no_networks) {
    return text + "Không có mạng nào để dò tìm (xem phần Giao diện mạng), nên không có quy tắc nào "
                  "để đề xuất.\n" + server_ports;
  }
  if (findings.verdict == FirewallVerdict::kNotRead) {
    text += "Không đọc được quy tắc tường lửa của máy này, nên chưa xét được tường lửa có chặn phản "
            "hồi dò tìm hay không.\n";
    if (!findings.rerun_as_root.empty()) {
      text += "Cần quyền root để đọc quy tắc. Để xét phần này, chạy: " + findings.rerun_as_root + "\n";
    }
    return text + server_ports;
  }
  for (const NetworkVerdict& network : findings.networks) {
    const std::string from = "Từ mạng " + network.network +
                             (network.sources.empty() ? "" : " (máy chủ " + network.sources + ")");
    // The remark appears only where a network looks bad but was not counted, so the reader sees
    // why the conclusion can differ from that line.
    const std::string aside =
        network.counted || network.verdict == FirewallVerdict::kGetsIn
            ? ""
            : " (không có máy chủ đã biết trong mạng này: không tính vào kết luận)";
    switch (network.verdict) {
      case FirewallVerdict::kGetsIn:
        text += from + ": phản hồi vào được" + aside + ".\n";
        for (const auto& [rule, chain] : network.accepted_by) {
          text += "    đã có quy tắc cho phép phản hồi dò tìm: " + rule + " (chuỗi " + chain + ")\n";
        }
        break;
      case FirewallVerdict::kDropped:
        text += from + ": phản hồi bị chặn" + aside + ".\n";
        for (const NetworkVerdict::Drop& drop : network.drops) {
          // A drop without a rule came from the chain's policy, so the chain is named instead.
          text += "    " + (drop.rule.empty() ? "bởi chính sách drop của chuỗi " + drop.chain
                                              : "bởi quy tắc \"" + drop.rule + "\" (chuỗi " +
                                                    drop.chain + ")");
          if (!drop.addresses.empty()) text += ", với địa chỉ nguồn " + drop.addresses;
          if (!drop.ports.empty()) text += ", với cổng đích " + drop.ports;
          text += "\n";
        }
        break;
      case FirewallVerdict::kCannotTell:
      case FirewallVerdict::kNotRead:
        text += from + ": không xác định được phản hồi có vào được hay không" + aside + ".\n";
        for (const NetworkVerdict::Undecided& undecided : network.undecided) {
          text += "    chưa quyết định được" +
                  (undecided.rule.empty() ? std::string()
                                          : " quy tắc \"" + undecided.rule + "\" (chuỗi " +
                                                undecided.chain + ")") +
                  ": " + undecided.why + "\n";
        }
        break;
    }
  }
  if (!findings.not_judged.empty()) {
    text += "Chưa xét các chuỗi ngoài đường đi của gói tới máy này (có thể chặn nó): " +
            joined(findings.not_judged, ", ") + "\n";
  }
  switch (findings.verdict) {
    case FirewallVerdict::kGetsIn:
      text += "Tường lửa của máy này cho phản hồi dò tìm vào.\n"
              "Không cần thêm quy tắc nào trên máy này.\n";
      return text + server_ports;
    case FirewallVerdict::kDropped:
      text += "Tường lửa của máy này chặn phản hồi dò tìm.\n";
      break;
    case FirewallVerdict::kCannotTell:
    case FirewallVerdict::kNotRead:
      text += "Không xác định được tường lửa của máy này có chặn phản hồi dò tìm hay không.\n";
      break;
  }
  if (!findings.advice) return text + server_ports;
  const FirewallAdvice& advice = *findings.advice;
  // Without a proven drop the steps are worded as something to try, not as the cure.
  const bool guess = findings.verdict != FirewallVerdict::kDropped;
  const std::string networks = joined(advice.networks, ", ");
  if (!advice.steps.empty()) {
    text += "Tường lửa do " + advice.tool + " quản lý. " +
            (guess ? "Có thể thử, để cho phản hồi dò tìm vào từ các mạng "
                   : "Để cho phản hồi dò tìm vào từ các mạng ") +
            networks + ":\n";
    for (const std::string& step : advice.steps) text += "  " + step + "\n";
    if (!advice.note.empty()) text += "  (" + advice.note + ")\n";
    text += "Quy tắc này cho vào mọi gói UDP từ cổng " + port + " của bất kỳ máy nào trong " +
            networks + " tới mọi cổng trong dải " + rangeText(findings.range) +
            " của máy này: bên gửi tự chọn cổng nguồn, nên bất kỳ chương trình nào trên các máy "
            "đó cũng gửi được tới mọi ổ cắm UDP trong dải ấy. Đó là quy tắc hẹp nhất vẫn giữ "
            "được dò tìm khi địa chỉ máy chủ thay đổi. Ghi địa chỉ của chính máy chủ thay cho "
            "mạng thì hẹp hơn, nhưng dò tìm sẽ hỏng khi địa chỉ máy chủ đổi.\n";
    if (!advice.narrower.empty()) {
      text += "Dạng hẹp hơn, chỉ cho máy chủ đã biết (" + joined(advice.hosts, ", ") + "):\n";
      for (const std::string& step : advice.narrower) text += "  " + step + "\n";
    }
  } else if (!advice.tool.empty() && !advice.direct.empty()) {
    // The first blocking chain exists here because each direct command was added together with its
    // chain.
    text += "Tường lửa do " + advice.tool + " quản lý, nhưng quy tắc của " + advice.tool +
            " sẽ không có tác dụng: phản hồi bị chặn ở chuỗi " + advice.blocking_chains.front() +
            ", ngoài phần " + advice.tool + " quản lý hoặc trước chuỗi của nó.\n";
  }
  if (!advice.direct.empty()) {
    // The opening words change when tool steps were printed above, since these commands are then
    // needed in addition. The conversion to std::string is required: two plain character pointers
    // cannot be joined with +.
    text += std::string(advice.steps.empty() ? "Để" : "Ngoài ra, để") + " mở chuỗi " + joined(advice.blocking_chains, ", ") + " cho phản hồi dò tìm từ " +
            networks + (guess ? ", có thể thử:\n" : ":\n");
    for (const std::string& command : advice.direct) text += "  " + command + "\n";
    text += "  (lệnh này áp dụng ngay nhưng mất khi khởi động lại; ghi quy tắc vào cấu hình của "
            "chương trình tạo ra chuỗi đó để nó còn lại)\n";
  }
  return text + server_ports;
}

}  // namespace vorn::doctor
