// LAN discovery: broadcast "VORN_DISCOVER" on every IPv4 network and take
// the first announced server that passes the health probe.
#ifndef VIEWER_DISCOVERY_H_
#define VIEWER_DISCOVERY_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The UDP port that discovery requests go to and that replies come from.
inline constexpr std::uint16_t kDiscoveryPort = 8201;

// One network interface as the system lists it.
struct NetworkInterface {
  // An address and its prefix mask, bytes in network order: 4 of each for
  // IPv4, 16 of each for IPv6.
  struct Address {
    std::vector<std::uint8_t> address;
    std::vector<std::uint8_t> mask;
  };
  std::string name;
  unsigned flags = 0;  // IFF_UP, IFF_BROADCAST, IFF_LOOPBACK, ...
  std::vector<Address> addresses;
};

// The machine's interfaces in the system's order (the order of first
// appearance in getifaddrs), each with its IPv4 and IPv6 addresses in the
// system's order. Empty when the interfaces cannot be listed.
std::vector<NetworkInterface> listInterfaces();

// An IPv4 network that discovery broadcasts on: one address of an
// interface, with its mask.
struct DiscoveryNetwork {
  std::string interface;
  std::array<std::uint8_t, 4> address{};  // the interface's own address
  std::array<std::uint8_t, 4> mask{};
  // The network's first address and the mask's length: "10.77.0.0/24".
  std::string prefix() const;
  // The directed broadcast address (address OR inverted mask): "10.77.0.255".
  std::string broadcast() const;
};

// The networks of `interfaces` that discovery broadcasts on, in order: for
// every interface that is up, can broadcast and is not loopback (whether it
// is running is not looked at), each of its addresses that has an IPv4 form:
// a 4-byte address, or a 16-byte IPv4-mapped one (::ffff:a.b.c.d). A 16-byte
// mask gives its last four bytes. Addresses whose mask is neither 4 nor 16
// bytes long, and other IPv6 addresses, are skipped. Duplicates are kept.
std::vector<DiscoveryNetwork> discoveryNetworksOf(const std::vector<NetworkInterface>& interfaces);

// The destinations of the discovery request for `interfaces`:
// "255.255.255.255" first, then the directed broadcast address of each of
// discoveryNetworksOf(interfaces), in dotted decimal.
std::vector<std::string> broadcastAddrsOf(const std::vector<NetworkInterface>& interfaces);

// broadcastAddrsOf(listInterfaces()). Cannot fail: what goes wrong only
// makes the list shorter; "255.255.255.255" is always there.
std::vector<std::string> broadcastAddrs();

// Sends the 13 bytes "VORN_DISCOVER" to UDP port 8201 of every address that
// broadcastAddrs() lists, in order, from one socket bound to 0.0.0.0 and an
// ephemeral port; send failures are ignored. Then reads replies until `wait`
// after the last send; that deadline is fixed, and once it has passed no
// further reply is taken, even one already queued. A reply (at most its first
// 512 bytes) must be exactly one JSON object with "vorn": true and a positive
// integer "port"; "http://<sender's IPv4 address>:<port>" is then probed with
// `healthy`, and the first address that passes is returned. A probe begun
// before the deadline may run its own 3 seconds past it. Returns the empty
// text when no server passed or the socket could not be opened (then nothing
// is sent). A wait of zero or less still sends every request. Reports nothing.
std::string discover(std::chrono::milliseconds wait);

// One datagram that discovery read from its socket, as an observer sees it.
struct DiscoveryDatagram {
  enum class Verdict {
    kAccepted,   // an acceptable reply: `address` is probed next
    kMalformed,  // not exactly one JSON object, or "vorn" / "port" of the wrong kind
    kNotVorn,    // "vorn" missing, null or false
    kBadPort,    // "port" missing, null, zero or negative
  };
  std::string sender;  // the sender's IPv4 address, dotted decimal
  std::uint16_t sender_port = 0;
  std::chrono::steady_clock::duration after{};  // since the last request went out
  std::string_view bytes;  // as read, at most 512 bytes; valid during the call only
  Verdict verdict = Verdict::kMalformed;
  std::int64_t port = 0;  // the decoded "port", 0 when it did not decode
  std::string address;    // "http://<sender>:<port>" when accepted, else empty
};

// Optional hooks into one discovery, for diagnostics; either may be empty.
// Both are called on the caller's thread and change nothing of what
// discovery does.
struct DiscoveryObserver {
  // After each send, in list order: the destination, and an error text
  // ("sendto: reason") or the empty text when the datagram went out.
  std::function<void(const std::string& destination, const std::string& error)> sent;
  // Once, after the last send and before the first read: the moment the
  // last request went out (what DiscoveryDatagram::after counts from) and
  // the deadline after which no reply is taken.
  std::function<void(std::chrono::steady_clock::time_point last_send,
                     std::chrono::steady_clock::time_point deadline)>
      listening;
  // For each datagram read before the deadline, once it has been judged and
  // before its address is probed.
  std::function<void(const DiscoveryDatagram& datagram)> received;
};

// As above, with `probe` in place of `healthy` (it must not be empty). It is
// called on the caller's thread, once per acceptable reply, while no reply is
// being read. `observer` sees every send and every datagram read. discover()
// is this with `healthy` and no observer, so a caller that wraps `healthy`
// (to time or explain each probe) gets the launcher's own result.
std::string discoverWith(std::chrono::milliseconds wait,
                         const std::function<bool(std::string_view)>& probe,
                         const DiscoveryObserver& observer = {});

}  // namespace vorn

#endif  // VIEWER_DISCOVERY_H_
