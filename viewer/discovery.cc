#include "viewer/discovery.h"

namespace vorn {

std::vector<std::string> broadcastAddrs() { return {"255.255.255.255"}; }

std::string discover(std::chrono::milliseconds) { return {}; }

}  // namespace vorn
