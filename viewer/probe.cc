#include "viewer/probe.h"

namespace vorn {

ProbeOutcome probeHealth(std::string_view address) {
  ProbeOutcome outcome;
  if (address.empty()) return outcome;
  outcome.verdict = ProbeOutcome::Verdict::kRequestFailed;
  outcome.detail = "not built yet";
  return outcome;
}

bool healthy(std::string_view address) { return probeHealth(address).passed(); }

}  // namespace vorn
