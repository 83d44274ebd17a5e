// Listings of `nft -j list ruleset` made in a test or a benchmark, as large
// as real ones get, without nft: a rule set's JSON written item by item.
// Not part of the doctor.
#ifndef TOOLS_DOCTOR_FIREWALL_LISTING_MAKER_H_
#define TOOLS_DOCTOR_FIREWALL_LISTING_MAKER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::doctor::listings {

// A listing written item by item, in nft's own order: tables, then their
// sets and chains, then the rules. Each item is nft's JSON object given as
// text; the helpers below write the common ones.
class NftListing {
 public:
  // {"table": ...}, {"set": ...}, {"chain": ...}, {"rule": ...}: one item.
  void add(const std::string& item);
  // The whole document: {"nftables": [metainfo, items...]}.
  std::string text() const;

 private:
  std::string items_;
};

// `inet filter`: a table of that family and name.
std::string table(const std::string& family, const std::string& name);
// A base chain of `table` ("inet filter"), with its hook, priority and policy.
std::string baseChain(const std::string& table, const std::string& name, const std::string& hook,
                      int priority, const std::string& policy, const std::string& type = "filter");
// A chain of `table` without a hook.
std::string chain(const std::string& table, const std::string& name);
// A rule of `chain` in `table`, its statements given as a JSON array's text.
std::string rule(const std::string& table, const std::string& chain, const std::string& expr);
// A set of addresses of `table`, its elements given as a JSON array's text.
std::string set(const std::string& table, const std::string& name, const std::string& elements);

// The elements of a set of `count` addresses, none adjacent to the next
// (10.1.0.1, 10.1.0.3, ...), as a JSON array's text.
std::string spreadAddresses(std::size_t count);

// One set of `count` addresses, none adjacent to the next (10.1.0.1,
// 10.1.0.3, ...), that the input chain of `inet filter` drops; then
// `wide_rules` rules that each accept one port (40000, 40001, ...) from the
// whole of 10.0.0.0/8, as rules for a service open to a site's network do.
std::string droppedSetListing(std::size_t count, std::size_t wide_rules = 0);
// `count` rules of one host each (10.2.0.1, 10.2.0.3, ...) in the input
// chain of `inet filter`, each dropping its host.
std::string perHostRulesListing(std::size_t count);

}  // namespace vorn::doctor::listings

#endif  // TOOLS_DOCTOR_FIREWALL_LISTING_MAKER_H_
