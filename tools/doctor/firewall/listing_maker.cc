/*
 * Builds nft's JSON listings by joining strings, from single objects up to whole rule sets of a
 * chosen size. The helpers each return one object as text, NftListing strings them together in the
 * order they are added, and the two listing functions at the end combine both. Nothing is escaped
 * or checked, so names must be free of quotes and backslashes, and any JSON passed in must already
 * be well formed.
 */
#include "tools/doctor/firewall/listing_maker.h"

#include "tools/doctor/firewall/number_set.h"

namespace vorn::doctor::listings {
namespace {

// `inet filter` as nft's "family" and "table" members.
std::string tableMembers(const std::string& table) {
  // Splits at the first space: "inet filter" gives family "inet" and table "filter". The space is
  // required; without one, npos + 1 wraps to 0 and both members get the whole string.
  const std::size_t space = table.find(' ');
  return "\"family\": \"" + table.substr(0, space) + "\", \"table\": \"" + table.substr(space + 1) +
         "\"";
}

constexpr std::uint32_t kSetBase = (10u << 24) | (1u << 16);    // 10.1.0.0
constexpr std::uint32_t kRulesBase = (10u << 24) | (2u << 16);  // 10.2.0.0

}  // namespace

void NftListing::add(const std::string& item) {
  // The leading comma is always right because text() puts the metainfo object before the first
  // item.
  items_ += ", ";
  items_ += item;
}

std::string NftListing::text() const {
  return "{\"nftables\": [{\"metainfo\": {\"version\": \"1.0.6\", \"release_name\": \"Lester Gooch "
         "#5\", \"json_schema_version\": 1}}" +
         items_ + "]}";
}

std::string table(const std::string& family, const std::string& name) {
  return "{\"table\": {\"family\": \"" + family + "\", \"name\": \"" + name + "\", \"handle\": 1}}";
}

// Type, hook, priority and policy are what set a base chain apart from the plain one that chain()
// writes.
std::string baseChain(const std::string& table, const std::string& name, const std::string& hook,
                      int priority, const std::string& policy, const std::string& type) {
  return "{\"chain\": {" + tableMembers(table) + ", \"name\": \"" + name +
         "\", \"handle\": 1, \"type\": \"" + type + "\", \"hook\": \"" + hook +
         "\", \"prio\": " + std::to_string(priority) + ", \"policy\": \"" + policy + "\"}}";
}

std::string chain(const std::string& table, const std::string& name) {
  return "{\"chain\": {" + tableMembers(table) + ", \"name\": \"" + name + "\", \"handle\": 1}}";
}

// `expr` goes in as it is, so it must be a complete JSON array. Each rule gets the same handle,
// which therefore cannot tell rules apart.
std::string rule(const std::string& table, const std::string& chain, const std::string& expr) {
  return "{\"rule\": {" + tableMembers(table) + ", \"chain\": \"" + chain +
         "\", \"handle\": 2, \"expr\": " + expr + "}}";
}

std::string set(const std::string& table, const std::string& name, const std::string& elements) {
  return "{\"set\": {" + tableMembers(table) + ", \"name\": \"" + name +
         "\", \"type\": \"ipv4_addr\", \"handle\": 3, \"elem\": " + elements + "}}";
}

std::string spreadAddresses(std::size_t count) {
  std::string elements = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) elements += ", ";
    elements += "\"" + dottedAddress(kSetBase + 2 * static_cast<std::uint32_t>(i) + 1) + "\"";
  }
  return elements + "]";
}

std::string droppedSetListing(std::size_t count, std::size_t wide_rules) {
  NftListing listing;
  listing.add(table("inet", "filter"));
  // Added ahead of the rule that refers to it as "@banned".
  listing.add(set("inet filter", "banned", spreadAddresses(count)));
  listing.add(baseChain("inet filter", "input", "input", 0, "accept"));
  // Stands first in the chain, so a banned host is dropped before an accept rule can match it.
  listing.add(rule("inet filter", "input",
                   "[{\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"ip\", "
                   "\"field\": \"saddr\"}}, \"right\": \"@banned\"}}, {\"drop\": null}]"));
  // Ports count up from 40000, so at most 25536 rules keep them within 65535.
  for (std::size_t i = 0; i < wide_rules; ++i) {
    listing.add(rule("inet filter", "input",
                     "[{\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"ip\", "
                     "\"field\": \"saddr\"}}, \"right\": {\"prefix\": {\"addr\": \"10.0.0.0\", \"len\": 8}}}}, "
                     "{\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"udp\", "
                     "\"field\": \"dport\"}}, \"right\": " + std::to_string(40000 + i) + "}}, {\"accept\": null}]"));
  }
  return listing.text();
}

std::string perHostRulesListing(std::size_t count) {
  NftListing listing;
  listing.add(table("inet", "filter"));
  listing.add(baseChain("inet filter", "input", "input", 0, "accept"));
  for (std::size_t i = 0; i < count; ++i) {
    // Spaced like the set's addresses, so the hosts of successive rules never join into one range.
    const std::string host = dottedAddress(kRulesBase + 2 * static_cast<std::uint32_t>(i) + 1);
    listing.add(rule("inet filter", "input",
                     "[{\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"ip\", "
                     "\"field\": \"saddr\"}}, \"right\": \"" + host + "\"}}, {\"drop\": null}]"));
  }
  return listing.text();
}

}  // namespace vorn::doctor::listings
