// The report's discovery section: the launcher's own discovery, run with
// the launcher's code, window and order, its health probe wrapped so that
// each probe is timed and explained. The section is its timeline: every
// request sent, every reply read, every probe, and the server that held
// the window up when one did.
#ifndef TOOLS_DOCTOR_DISCOVERY_H_
#define TOOLS_DOCTOR_DISCOVERY_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn::doctor {

struct DiscoveryFindings {
  std::string found;                 // what discovery returned: the server, or empty
  std::vector<std::string> senders;  // the IPv4 addresses of acceptable replies, once each
};

// Runs discovery as the launcher does, waiting `wait` for replies, and
// writes the section to `out` as it goes (its heading before the wait).
DiscoveryFindings discoverySection(std::chrono::milliseconds wait, std::FILE* out);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_DISCOVERY_H_
