// Matches: what an expression looks at, and its values.
#include <algorithm>

#include "tools/doctor/firewall/nft_parts.h"
#include "tools/doctor/firewall/protocols.h"

namespace vorn::doctor::nft {
namespace {

// Ends in one of three ways: a field with the kind of its values, `always` set to false, or
// `result` unchanged. The last has no field, so nftMatch makes it undecidable: "ip ttl" ends up
// there, with those words as the reason.
Left payloadLeft(const json::object& object, Left result) {
  const std::string protocol = field(object, "protocol");
  const std::string name = field(object, "field");
  if (protocol == "ip" && name == "saddr") return {.field = MatchField::kSourceAddress, .kind = ValueKind::kAddress};
  if (protocol == "ip" && name == "daddr") return {.field = MatchField::kDestinationAddress, .kind = ValueKind::kAddress};
  if (protocol == "ip" && name == "protocol") return {.field = MatchField::kProtocol, .kind = ValueKind::kProtocol};
  // "th" is the transport header of whatever protocol the packet has, so for a UDP reply its ports
  // are the UDP ports.
  if ((protocol == "udp" || protocol == "th") && name == "sport") {
    return {.field = MatchField::kSourcePort, .kind = ValueKind::kPort};
  }
  if ((protocol == "udp" || protocol == "th") && name == "dport") {
    return {.field = MatchField::kDestinationPort, .kind = ValueKind::kPort};
  }
  // A header that a UDP reply over IPv4 does not have: nft makes the match
  // depend on the protocol, so it holds for none.
  static const char* const kOtherHeaders[] = {"ip6", "tcp", "icmp", "icmpv6", "sctp",
                                              "dccp", "esp", "ah", "arp", "udplite"};
  if (std::find(std::begin(kOtherHeaders), std::end(kOtherHeaders), protocol) != std::end(kOtherHeaders)) {
    // nftMatch returns on this before it looks at the operator, so "tcp dport != 22" also holds
    // for no packet instead of for all.
    result.always = false;
  }
  return result;
}

// Meta keys whose values are words that the packet decides alone.
std::optional<Match> metaConstant(const json::object& meta, const std::string& op,
                                  const json::value& right) {
  const std::string key = field(meta, "key");
  const std::string value = text(right);
  const bool equal = op == "==" || op.empty();
  // text() is empty for a set or a list, so "meta nfproto { ipv4, ipv6 }" is not decided here and
  // ends as undecidable in nftMatch.
  if (value.empty() || (op != "!=" && !equal)) return std::nullopt;
  // Comparing the two booleans covers both operators: "!= ipv4" gives true == false, so it never
  // holds, and "!= ipv6" gives false == false, so it holds for every packet.
  if (key == "nfproto") return constantMatch((value == "ipv4") == equal);
  if (key == "protocol") return constantMatch((value == "ip") == equal);
  if (key == "pkttype") return constantMatch((value == "host") == equal);
  return std::nullopt;
}

// Reverse path filtering ("fib saddr . iif oif missing drop"): the reply's
// source lies in the network of the interface it arrives on, so a route
// back through that interface exists. nft -j writes "missing" as false,
// "exists" as true.
std::optional<Match> reversePath(const json::object& fib, const std::string& op, const json::value& right) {
  const std::string value = text(right);
  if (field(fib, "result") != "oif" || (value != "missing" && value != "exists") ||
      (op != "==" && op != "!=")) {
    return std::nullopt;
  }
  // "missing" with "==" gives false == true, so a rule that drops on a missing route does not
  // apply to the reply; "exists" with "==" holds.
  return constantMatch((value == "exists") == (op == "=="));
}

// A comparison of numbers: "udp dport < 1024".
Match comparison(Match match, const std::string& op, const std::string& shown) {
  // An ordering needs exactly one number on the right. Several spans, or one span wider than a
  // single value, leave the match undecidable.
  if (match.numbers.spanCount() != 1 || match.numbers.front().first != match.numbers.front().second) {
    return undecidableMatch(shown);
  }
  const std::uint32_t value = match.numbers.front().first;
  const bool address = match.field == MatchField::kSourceAddress ||
                       match.field == MatchField::kDestinationAddress;
  // The bound must be no lower than the field's greatest value: 65535 is the last port and lies
  // above all protocol numbers too.
  const std::uint32_t top = address ? 0xffffffffu : 65535u;
  // The guard keeps value - 1 from wrapping round at 0, as `value < top` does for value + 1 below.
  // "udp dport < 1024" becomes 0 to 1023.
  if (op == "<" && value > 0) {
    match.numbers = NumberSet::of(0, value - 1);
  } else if (op == "<=") {
    match.numbers = NumberSet::of(0, value);
  } else if (op == ">" && value < top) {
    match.numbers = NumberSet::of(value + 1, top);
  } else if (op == ">=") {
    match.numbers = NumberSet::of(value, top);
  } else if (op == "<" || op == ">") {
    // Reached for "< 0" and for "> top", which no number satisfies, hence the empty set.
    match.numbers = NumberSet();
  } else {
    return undecidableMatch(shown);
  }
  return match;
}

// What `left` looks at, without the words for it.
Left fieldOf(const json::value& left) {
  const auto [kind, body] = single(left);
  const json::object* object = body ? body->if_object() : nullptr;
  Left result;
  if (object == nullptr) return result;
  if (kind == "payload") return payloadLeft(*object, std::move(result));
  const std::string key = field(*object, "key");
  if (kind == "meta" && key == "l4proto") return {.field = MatchField::kProtocol, .kind = ValueKind::kProtocol};
  if (kind == "meta" && (key == "iifname" || key == "iif")) {
    return {.field = MatchField::kInInterface, .kind = ValueKind::kName};
  }
  if (kind == "ct" && key == "state") return {.field = MatchField::kCtState, .kind = ValueKind::kName};
  if (kind == "ct" && key == "status") return {.field = MatchField::kCtStatus, .kind = ValueKind::kName};
  if (kind == "fib" && field(*object, "result") == "type") {
    const json::value* flags = object->if_contains("flags");
    // Flags may be a string or a list, and shownOf reads "daddr" and ["daddr"] alike. Two flags
    // become "daddr, iif", which equals neither name below, so that lookup stays without a field.
    const std::string which = flags ? shownOf(*flags) : std::string();
    if (which == "daddr") return {.field = MatchField::kDestinationType, .kind = ValueKind::kName};
    if (which == "saddr") return {.field = MatchField::kSourceType, .kind = ValueKind::kName};
  }
  return result;
}

}  // namespace

Left leftOf(const json::value& left) {
  Left result = fieldOf(left);
  // Filled in even when the field is known, since nftMatch starts its messages about unreadable
  // values and operators with it.
  result.why = shownOf(left);
  return result;
}

Match nftMatch(const json::value& left, const std::string& op, const json::value& right,
               const TableContext& context) {
  // These decisions need the operator and the right side, which leftOf never sees, so they are
  // tried first. Where they give nothing, the ordinary reading goes on.
  if (const auto [kind, body] = single(left); body && body->is_object()) {
    std::optional<Match> decided = kind == "meta" ? metaConstant(body->get_object(), op, right)
                                   : kind == "fib" ? reversePath(body->get_object(), op, right)
                                                   : std::nullopt;
    if (decided) return *decided;
  }
  const Left what = leftOf(left);
  if (what.always) return constantMatch(*what.always);
  if (!what.field) return undecidableMatch(what.why);
  std::optional<Values> values = rightValues(right, what.kind, context);
  // The match is kept as undecidable rather than dropped: all matches of a rule must hold, so
  // without it the rule would seem to apply to more packets.
  if (!values) return undecidableMatch(what.why + " " + shownOf(right) + ": không đọc được giá trị");
  Match match = what.kind == ValueKind::kName ? namesMatch(*what.field, false, std::move(values->names))
                                              : numbersMatch(*what.field, false, std::move(values->numbers));
  for (std::string& name : match.names) {
    // Interface names keep their case; nft writes a prefix as "eth*", a
    // literal star as "eth\*".
    if (*what.field != MatchField::kInInterface) {
      // The model's states, statuses and address types are in lower case, and names are brought to
      // that form here.
      name = lowerCase(name);
    } else if (name.ends_with("\\*")) {
      name.erase(name.size() - 2, 1);
    }
  }
  // "in" is how nft writes a test against flags such as "ct state established,related"; it is
  // treated as equality with any of the values.
  if (op == "==" || op == "in" || op.empty()) return match;
  if (op == "!=") {
    match.negated = true;
    return match;
  }
  // Names have no order, so "<" and the like cannot be worked out for them.
  if (what.kind == ValueKind::kName) return undecidableMatch(what.why + " " + op + " " + shownOf(right));
  return comparison(std::move(match), op, what.why + " " + op + " " + shownOf(right));
}

}  // namespace vorn::doctor::nft
