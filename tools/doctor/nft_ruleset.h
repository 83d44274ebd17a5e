// nftables' ruleset as `nft -j list ruleset` gives it: its chains, and what
// each rule does as far as the discovery replies go.
#ifndef TOOLS_DOCTOR_NFT_RULESET_H_
#define TOOLS_DOCTOR_NFT_RULESET_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::doctor {

// What one rule does.
struct NftRule {
  std::string verdict;  // "accept", "drop", "reject", "jump", "goto", or empty
  std::string target;   // the chain of a jump or goto, in the same table
  bool from_port = false;  // it matches UDP source port `port` (alone, in a set or a range)
  // The sources of "ip saddr" as holds() reads them ("10.0.0.0/8", "a-b",
  // "a,b"); the empty text when negated; nothing without such a match.
  std::optional<std::string> sources;
  std::string shown;  // in nft's words, shortened: "ip saddr 10.0.0.0/8 udp sport 8201 accept"
};

struct NftChain {
  std::string hook;    // a base chain's hook ("input"), else empty
  std::string policy;  // a base chain's policy
  std::vector<NftRule> rules;
};

// The chains of the document `json`, by "family table name", with the rules
// judged for UDP source port `port`. Nothing when it is not nft's document.
std::optional<std::map<std::string, NftChain>> readNftRuleset(std::string_view json,
                                                              std::int64_t port);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_NFT_RULESET_H_
