// The report's discovery section: the launcher's own discovery, run with
// the launcher's code, window and order, its health probe wrapped so that
// each probe is timed and explained. The section is its timeline: every
// request sent, every reply read, every probe, and the server that held
// the window up when one did. The timeline shows the first kShownEvents
// datagrams and probes and counts the rest.
#ifndef TOOLS_DOCTOR_DISCOVERY_H_
#define TOOLS_DOCTOR_DISCOVERY_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vorn::doctor {

// The most datagrams and probes that the timeline shows one by one, and the
// most senders kept; whatever a network sends, the record stays this small.
inline constexpr std::size_t kShownEvents = 40;
inline constexpr std::size_t kKeptSenders = 16;

struct DiscoveryFindings {
  std::string text;                  // the section, heading included
  std::string found;                 // what discovery returned: the server, or empty
  std::vector<std::string> senders;  // the IPv4 addresses of acceptable replies, once each
                                     // (the first kKeptSenders)
  bool sent = false;                 // at least one request went out
  std::size_t replies = 0;           // datagrams read before the window closed
  std::size_t accepted = 0;          // of them, acceptable replies (each probed)
  std::string stalled;  // the server whose probe outlasted the window, when nothing passed
};

// Runs discovery as the launcher does, waiting `wait` for replies.
DiscoveryFindings discoverySection(std::chrono::milliseconds wait);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_DISCOVERY_H_
