// LAN discovery: broadcast "VORN_DISCOVER" on every IPv4 network and take
// the first announced server that passes the health probe.
#ifndef VIEWER_DISCOVERY_H_
#define VIEWER_DISCOVERY_H_

#include <chrono>
#include <string>
#include <vector>

namespace vorn {

// The destinations of the discovery request: "255.255.255.255" first, then
// the directed broadcast address of every IPv4 (or IPv4-mapped) address of
// every interface that is up, can broadcast and is not loopback, in the
// system's order, duplicates kept. Cannot fail: what goes wrong only makes
// the list shorter.
std::vector<std::string> broadcastAddrs();

// Sends the discovery request to every broadcast address, then reads replies
// until `wait` after the last send. Returns "http://<sender>:<port>" of the
// first reply that announces a server passing the health probe, or the empty
// text. A probe begun before the deadline may run its own 3 seconds past it.
std::string discover(std::chrono::milliseconds wait);

}  // namespace vorn

#endif  // VIEWER_DISCOVERY_H_
