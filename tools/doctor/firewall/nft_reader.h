// nftables' rule set as `nft -j list ruleset` gives it, read into the
// walk's model (model.h): every table's chains with their hook, priority
// and policy, each chain's rules in the kernel's order, the named sets and
// maps that the rules look up, each read once. Boost.JSON reads the
// document; the pieces of the reader share nft_parts.h.
#ifndef TOOLS_DOCTOR_FIREWALL_NFT_READER_H_
#define TOOLS_DOCTOR_FIREWALL_NFT_READER_H_

#include <optional>
#include <string_view>

#include "tools/doctor/firewall/iptables_save.h"
#include "tools/doctor/firewall/model.h"
#include "tools/doctor/firewall/nftables_conf.h"

namespace vorn::doctor {

// What the reader is told besides the document.
struct NftReadOptions {
  // iptables-save's output for the same rule set (iptables-nft-save), or
  // nothing. iptables-nft's `xt` matches and targets, which the document
  // lists without their options, take them from the rule at the same
  // position of the same table and chain; without it, or where the two do
  // not line up, such a match is undecidable.
  const IptablesSave* iptables = nullptr;
  // The tables (family, name) that the nftables service declares
  // (nftables_conf.h): nftables' own, whatever their names; a table of
  // family ip named as iptables names its tables is otherwise taken for
  // iptables-nft's.
  ServiceTables nftables_tables;
};

// The rule set of the document `json`; nothing when it is not nft's
// document, or holds a set, chain or rule of another shape than nft's (a
// rule whose chain is not listed before it, one without statements). A
// statement or an expression that the model does not know
// makes its rule undecidable (an undecidable match, or a verdict that the
// walk cannot follow), with the reason: it is never left out.
std::optional<Ruleset> readNftRuleset(std::string_view json, const NftReadOptions& options);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_FIREWALL_NFT_READER_H_
