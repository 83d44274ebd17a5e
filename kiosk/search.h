// One try of the kiosk at finding its server, and what it tried, in words
// for the local page and the log. It runs the launcher's own order
// (findServer: the remembered address, the preset after a failed own one,
// discovery) and asks nobody.
#ifndef KIOSK_SEARCH_H_
#define KIOSK_SEARCH_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/discovery.h"
#include "viewer/probe.h"
#include "viewer/settings.h"

namespace vorn::kiosk {

// What a try needs of the world; searchOps() gives the real ones.
struct SearchOps {
  std::function<LoadedConfig()> loadConfig;
  std::function<ProbeOutcome(std::string_view address)> probe;
  // discoverWith's form: the wait, the probe to use, the observer.
  std::function<std::string(std::chrono::milliseconds, const std::function<bool(std::string_view)>&,
                            const DiscoveryObserver&)>
      discover;
  std::function<std::vector<DiscoveryNetwork>()> networks;  // what discovery broadcasts on
  std::function<void(const std::string& server, const std::string& created,
                     const std::string& preferred)>
      saveConfig;
  std::function<std::string()> timestamp;
};

SearchOps searchOps();

// What one try did.
struct SearchReport {
  // One address probed: where it came from, in words ("địa chỉ đã nhớ"), the
  // address with its password hidden, and why it failed (empty: it passed).
  struct Step {
    std::string source;
    std::string address;
    std::string failure;
  };
  std::vector<Step> steps;
  bool discovered = false;            // discovery ran
  std::vector<std::string> networks;  // "eth0 10.0.0.0/24", as it broadcast on them
  int replies = 0;                    // datagrams that discovery read
  std::string found;                  // the address that passed, as found; empty: none

  // Why nothing was found, in words, passwords hidden: each address's
  // failure, then what discovery heard.
  std::string failure() const;
  // Its two parts: the addresses' failures ("ADDRESS: WHY; ..."; empty when
  // none was probed), and what discovery heard, when it ran.
  std::string addressesFailure() const;
  std::optional<std::string> discoveryFailure() const;
};

// One try: `current` (the address in use) first when it is set and is not
// the remembered one, then findServer with discovery when `discovery` is
// set, or when there is no address to probe at all. A preset or discovered
// address is saved as the launcher saves it.
SearchReport searchServer(const SearchOps& ops, const std::string& current, bool discovery);

// A probe's outcome in words: empty when it passed.
std::string probeWords(const ProbeOutcome& outcome);

}  // namespace vorn::kiosk

#endif  // KIOSK_SEARCH_H_
