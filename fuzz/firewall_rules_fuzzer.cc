// The doctor's firewall readers and its walk over any input: the input read
// as `nft -j list ruleset` (Boost.JSON) and as iptables-save's output, and
// what either reads walked for the replies of a network and of one host,
// with the chains outside the walk judged too. Each input is bounded in time
// and memory by the run's -timeout and -rss_limit_mb (fuzz/CMakeLists.txt):
// a listing of loops, self-references or any shape ends, and small. The
// verdict agrees with the ends: "gets in" with nothing dropped or
// undecided, "dropped" with something dropped.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/doctor/firewall/iptables_rules.h"
#include "tools/doctor/firewall/judge.h"
#include "tools/doctor/firewall/nft_reader.h"
#include "tools/doctor/firewall/walk.h"

namespace {

using namespace vorn::doctor;

// 10.88.1.0/24 arriving on ws0 at 10.88.1.1, and one host of it.
std::vector<JudgedNetwork> judged() {
  const std::vector<vorn::DiscoveryNetwork> networks = {{"ws0", {10, 88, 1, 1}, {255, 255, 255, 0}}};
  std::vector<JudgedNetwork> all = judgedNetworks(networks, {}, PortRange{});
  std::vector<JudgedNetwork> one = judgedNetworks(networks, {"10.88.1.2"}, PortRange{});
  all.insert(all.end(), one.begin(), one.end());
  return all;
}

void checkWalks(const Ruleset& rules) {
  static const std::vector<JudgedNetwork> kJudged = judged();
  for (const JudgedNetwork& network : kJudged) {
    const WalkResult result = walk(rules, network.packet);
    if (result.verdict == WalkVerdict::kGetsIn) {
      VORN_FUZZ_CHECK(result.drops.empty() && result.undecided.empty());
    } else if (result.verdict == WalkVerdict::kDropped) {
      VORN_FUZZ_CHECK(!result.drops.empty());
    } else {
      VORN_FUZZ_CHECK(!result.undecided.empty() || result.more_undecided > 0);
    }
    const NetworkVerdict verdict = judgeNetwork(rules, network);
    VORN_FUZZ_CHECK(verdict.verdict != FirewallVerdict::kGetsIn || result.verdict == WalkVerdict::kGetsIn);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<IptablesSave> saved = readIptablesSave(text);
  NftReadOptions options;
  options.iptables = saved ? &*saved : nullptr;
  if (const std::optional<Ruleset> nft = readNftRuleset(text, options)) checkWalks(*nft);
  if (saved) {
    Ruleset legacy;
    legacy.chains = iptablesChains(*saved, RuleSource::kIptablesLegacy);
    checkWalks(legacy);
  }
  return 0;
}
