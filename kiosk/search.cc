/*
 * Makes one attempt to find a server and records it as a SearchReport, whose methods turn the
 * record into Vietnamese text. searchServer probes the address in use, then hands findServer a
 * LaunchOps whose callbacks wrap the given SearchOps. The wrapped probe adds a step for each
 * address it tries, and the wrapped discovery notes the networks and counts replies, so the report
 * fills up while findServer runs.
 */
#include "kiosk/search.h"

#include <ctime>

#include "viewer/address.h"
#include "viewer/launch.h"
#include "viewer/report_text.h"

namespace vorn::kiosk {

SearchOps searchOps() {
  return SearchOps{
      .loadConfig = loadConfig,
      .probe = probeHealth,
      .discover =
          [](std::chrono::milliseconds wait, const std::function<bool(std::string_view)>& probe,
             const DiscoveryObserver& observer) { return discoverWith(wait, probe, observer); },
      .networks = [] { return discoveryNetworksOf(listInterfaces()); },
      .saveConfig = saveConfig,
      .timestamp = [] { return timestampText(std::time(nullptr)); },
  };
}

std::string probeWords(const ProbeOutcome& outcome) {
  using Verdict = ProbeOutcome::Verdict;
  switch (outcome.verdict) {
    case Verdict::kPassed:
      return {};
    case Verdict::kNoAddress:
      return "không có địa chỉ";
    case Verdict::kRequestFailed:
      return probeFailureText(outcome.failure);
    case Verdict::kBadStatus:
      return "máy chủ trả lời mã " + std::to_string(outcome.status) + " (cần 200)";
    case Verdict::kBadBody:
    case Verdict::kNotOk:
      return "máy chủ trả lời nhưng chưa sẵn sàng (cần {\"ok\":true})";
  }
  // Reached only by a value outside the enumerators; without a default, the compiler can warn of
  // an unhandled verdict.
  return "không đạt";
}

std::string SearchReport::addressesFailure() const {
  std::string text;
  for (const Step& step : steps) {
    // An empty failure marks an address that passed.
    if (step.failure.empty()) continue;
    if (!text.empty()) text += "; ";
    text += step.address + ": " + step.failure;
  }
  return text;
}

std::optional<std::string> SearchReport::discoveryFailure() const {
  // Nothing means that discovery did not run, unlike running unheard. The networks are checked
  // first, since having none already explains zero replies.
  if (!discovered) return std::nullopt;
  if (networks.empty()) return "không có mạng IPv4 nào để tìm máy chủ";
  if (replies == 0) return "không máy chủ nào trả lời tìm kiếm trên mạng";
  return std::to_string(replies) + " trả lời tìm kiếm, không máy chủ nào đạt";
}

std::string SearchReport::failure() const {
  std::string text = addressesFailure();
  if (const std::optional<std::string> heard = discoveryFailure()) {
    text += (text.empty() ? "" : "; ") + *heard;
  }
  // Meaningful only when `found` is empty: after a first probe that passed, both parts are empty
  // too and this fallback would come out.
  return text.empty() ? "không có địa chỉ máy chủ nào để thử" : text;
}

SearchReport searchServer(const SearchOps& ops, const std::string& current, bool discovery) {
  SearchReport report;
  const LoadedConfig remembered = ops.loadConfig();
  const std::string own = normalize(remembered.server);
  const std::string preset = presetFallback(remembered);

  // Every probe is seen here, to tell each address's fate.
  const auto probe = [&](std::string_view address, std::string source) {
    if (address.empty()) return false;
    const ProbeOutcome outcome = ops.probe(address);
    // Masked before it is stored, so the texts built from the steps carry no password.
    report.steps.push_back({std::move(source), maskedValue(address), probeWords(outcome)});
    return outcome.passed();
  };
  // A pass returns before findServer: nothing is saved and discovery does not run.
  if (!current.empty() && current != own && probe(current, "địa chỉ đang dùng")) {
    report.found = current;
    return report;
  }

  LaunchOps launch;
  launch.healthy = [&](std::string_view address) {
    // The source is worked out by comparison, the remembered address first, so a preset equal to
    // it counts as remembered.
    return probe(address, address == own ? "địa chỉ đã nhớ" : address == preset ? "địa chỉ cài sẵn"
                                                                                : "máy chủ tìm thấy");
  };
  launch.discover = [&](std::chrono::milliseconds wait) {
    report.discovered = true;
    for (const DiscoveryNetwork& network : ops.networks()) {
      report.networks.push_back(network.interface + " " + network.prefix());
    }
    DiscoveryObserver observer;
    observer.received = [&](const DiscoveryDatagram&) { ++report.replies; };
    // Passing launch.healthy on gives discovered addresses their steps too.
    return ops.discover(wait, launch.healthy, observer);
  };
  launch.saveConfig = ops.saveConfig;
  launch.timestamp = ops.timestamp;
  // An address in use that has just failed still counts as something to probe: with no other
  // address known, discovery then runs only if the caller asked for it.
  const bool nothing_to_probe = own.empty() && preset.empty() && current.empty();
  report.found = findServer(launch, remembered, discovery || nothing_to_probe);
  return report;
}

}  // namespace vorn::kiosk
