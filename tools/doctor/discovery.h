// The report's discovery section: the launcher's own discovery exchange,
// watched datagram by datagram, then a health probe of each server that
// announced itself.
#ifndef TOOLS_DOCTOR_DISCOVERY_H_
#define TOOLS_DOCTOR_DISCOVERY_H_

#include <chrono>
#include <cstdio>
#include <string>

namespace vorn::doctor {

// Broadcasts the discovery request as the launcher does and waits `wait`
// for replies, writing the section to `out` as it goes (its heading before
// the wait). Returns the first announced server that passed its health
// probe, in the order of first reply; empty when none did.
std::string discoverySection(std::chrono::milliseconds wait, std::FILE* out);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_DISCOVERY_H_
