/*
 * Finds a server on the local network by broadcasting a UDP request and probing the addresses
 * built from the replies. Interface records are reduced to IPv4 networks, those to a list of
 * destinations, and one socket sends to each destination in turn before it collects answers. The
 * deadline counts from the last send, so all sending comes before any reading. Each datagram is
 * judged on its own, and only an accepted one reaches the probe; the first address that passes
 * ends the search.
 */
#include "viewer/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "viewer/fd.h"
#include "viewer/json_reader.h"
#include "viewer/probe.h"

namespace vorn {
namespace {

constexpr std::string_view kDiscoveryRequest = "VORN_DISCOVER";
constexpr std::string_view kLimitedBroadcast = "255.255.255.255";
constexpr std::size_t kReceiveBufferSize = 512;

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using Ipv4 = std::array<std::uint8_t, 4>;

// The record that one reply datagram is decoded into.
struct discoveryReply {
  // A member that the reply lacks keeps its default, so a missing "vorn" is judged like false.
  bool Vorn = false;
  // Zero doubles as "no port given", since judgeReply refuses zero and below. The 64 bits let
  // 70000 reach the address unchanged, where 16 bits would wrap it to 4464.
  std::int64_t Port = 0;
};

std::optional<Ipv4> ipv4Form(const std::vector<std::uint8_t>& address) {
  if (address.size() == 4) return Ipv4{address[0], address[1], address[2], address[3]};
  if (address.size() != 16) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return std::nullopt;
  }
  if (address[10] != 0xff || address[11] != 0xff) return std::nullopt;
  return Ipv4{address[12], address[13], address[14], address[15]};
}

std::optional<Ipv4> maskBytes(const std::vector<std::uint8_t>& mask) {
  if (mask.size() != 4 && mask.size() != 16) return std::nullopt;
  // The start of the last four bytes: 0 for a 4-byte mask, 12 for a 16-byte one. The length check
  // above keeps this unsigned subtraction from wrapping on an empty mask.
  const std::size_t at = mask.size() - 4;
  return Ipv4{mask[at], mask[at + 1], mask[at + 2], mask[at + 3]};
}

std::string dotted(const Ipv4& address) {
  std::string text;
  for (std::uint8_t byte : address) {
    if (!text.empty()) text += '.';
    // std::to_string takes the byte as an int, so 77 becomes the digits "77"; appending the byte
    // itself would add the character with that code.
    text += std::to_string(byte);
  }
  return text;
}

// Copies N bytes, so the result outlives the getifaddrs list that `data` points into. `data` must
// have at least N readable bytes.
template <std::size_t N>
std::vector<std::uint8_t> bytesOf(const void* data) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + N);
}

// The address and mask of one getifaddrs entry, when it is IPv4 or IPv6 and
// carries both.
std::optional<NetworkInterface::Address> addressOf(const ifaddrs& entry) {
  // getifaddrs may leave either pointer null, so both are checked before the family is read
  // through one of them.
  if (entry.ifa_addr == nullptr || entry.ifa_netmask == nullptr) return std::nullopt;
  // The mask's own family field is not always filled in; the address decides.
  switch (entry.ifa_addr->sa_family) {
    case AF_INET: {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask);
      return NetworkInterface::Address{bytesOf<4>(&address->sin_addr),
                                       bytesOf<4>(&mask->sin_addr)};
    }
    case AF_INET6: {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask);
      return NetworkInterface::Address{bytesOf<16>(&address->sin6_addr),
                                       bytesOf<16>(&mask->sin6_addr)};
    }
    default:
      return std::nullopt;
  }
}

// The discovery socket: UDP over IPv4, broadcast enabled, bound to 0.0.0.0
// and an ephemeral port. Invalid when any of it fails.
UniqueFd openDiscoverySocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const int on = 1;
  // Without SO_BROADCAST the kernel refuses sends to a broadcast address.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return UniqueFd();
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = 0;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return UniqueFd();
  return fd;
}

// Sends the request to `destination`. Returns the error text of a failed
// send, else the empty text.
std::string sendRequest(int fd, const std::string& destination) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDiscoveryPort);
  if (::inet_pton(AF_INET, destination.c_str(), &to.sin_addr) != 1) {
    return "sendto: not an IPv4 address";
  }
  // Only an interrupted call is repeated. A UDP datagram goes out whole or not at all, so there is
  // no partial count to resume from.
  while (::sendto(fd, kDiscoveryRequest.data(), kDiscoveryRequest.size(), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    if (errno != EINTR) return std::string("sendto: ") + std::strerror(errno);
  }
  return {};
}

// Decodes and judges one reply datagram from `sender`.
DiscoveryDatagram judgeReply(std::string_view bytes, const sockaddr_in& sender) {
  DiscoveryDatagram datagram;
  // A view into the caller's buffer, not a copy: it goes stale when the next datagram is read.
  datagram.bytes = bytes;
  char host[INET_ADDRSTRLEN] = {};
  // On failure `sender` stays empty, and the check below then makes the reply malformed, as no
  // address could be built from it.
  if (::inet_ntop(AF_INET, &sender.sin_addr, host, sizeof host) != nullptr) datagram.sender = host;
  datagram.sender_port = ntohs(sender.sin_port);

  discoveryReply reply;
  const JsonField fields[] = {{"vorn", &reply.Vorn}, {"port", &reply.Port}};
  if (!decodeJsonDocument(bytes, fields) || datagram.sender.empty()) {
    datagram.verdict = DiscoveryDatagram::Verdict::kMalformed;
    return datagram;
  }
  // Set only once the whole document has decoded, so a malformed reply reports port 0.
  datagram.port = reply.Port;
  // "vorn" is judged before the port: {"port":0} is kNotVorn, not kBadPort.
  if (!reply.Vorn) {
    datagram.verdict = DiscoveryDatagram::Verdict::kNotVorn;
  } else if (reply.Port <= 0) {
    datagram.verdict = DiscoveryDatagram::Verdict::kBadPort;
  } else {
    datagram.verdict = DiscoveryDatagram::Verdict::kAccepted;
    datagram.address = "http://" + datagram.sender + ":" + std::to_string(reply.Port);
  }
  return datagram;
}

}  // namespace

std::vector<NetworkInterface> listInterfaces() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return {};
  // Frees the list on every return, so whatever goes into the result has to be copied out of it.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(head, &::freeifaddrs);

  // getifaddrs gives one entry per address (and one per link), grouped by
  // family rather than by interface; gather them per interface.
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string_view name = entry->ifa_name;
    // Looked up afresh for each entry, because emplace_back may move the vector's elements and
    // leave an older pointer dangling.
    NetworkInterface* interface = nullptr;
    for (NetworkInterface& known : interfaces) {
      if (known.name == name) interface = &known;
    }
    if (interface == nullptr) {
      interface = &interfaces.emplace_back();
      interface->name = name;
      // The flags come from the first entry of that name; later entries only add addresses.
      interface->flags = entry->ifa_flags;
    }
    if (auto address = addressOf(*entry)) interface->addresses.push_back(std::move(*address));
  }
  return interfaces;
}

std::string DiscoveryNetwork::prefix() const {
  Ipv4 first;
  int length = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(address[i] & mask[i]);
    length += std::popcount(mask[i]);
  }
  return dotted(first) + "/" + std::to_string(length);
}

std::string DiscoveryNetwork::broadcast() const {
  Ipv4 last;
  for (std::size_t i = 0; i < last.size(); ++i) {
    // `~` works on int, so the cast has to drop the high bits: for address byte 10 and mask byte
    // 255, ~255 is -256, 10 | -256 is -246, and the cast gives 10 again. A mask byte of 0 gives
    // 255.
    last[i] = static_cast<std::uint8_t>(address[i] | ~mask[i]);
  }
  return dotted(last);
}

std::vector<DiscoveryNetwork> discoveryNetworksOf(const std::vector<NetworkInterface>& interfaces) {
  std::vector<DiscoveryNetwork> networks;
  for (const NetworkInterface& interface : interfaces) {
    if ((interface.flags & IFF_UP) == 0 || (interface.flags & IFF_BROADCAST) == 0 ||
        (interface.flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    for (const NetworkInterface::Address& entry : interface.addresses) {
      const std::optional<Ipv4> address = ipv4Form(entry.address);
      const std::optional<Ipv4> mask = maskBytes(entry.mask);
      if (address && mask) networks.push_back({interface.name, *address, *mask});
    }
  }
  return networks;
}

std::vector<std::string> broadcastAddrsOf(const std::vector<NetworkInterface>& interfaces) {
  std::vector<std::string> destinations{std::string(kLimitedBroadcast)};
  for (const DiscoveryNetwork& network : discoveryNetworksOf(interfaces)) {
    destinations.push_back(network.broadcast());
  }
  return destinations;
}

std::vector<std::string> broadcastAddrs() { return broadcastAddrsOf(listInterfaces()); }

std::string discover(std::chrono::milliseconds wait) { return discoverWith(wait, healthy); }

std::string discoverWith(std::chrono::milliseconds wait,
                         const std::function<bool(std::string_view)>& probe,
                         const DiscoveryObserver& observer) {
  const UniqueFd socket = openDiscoverySocket();
  if (!socket) return {};

  for (const std::string& destination : broadcastAddrs()) {
    const std::string error = sendRequest(socket.get(), destination);
    if (observer.sent) observer.sent(destination, error);
  }
  const Clock::time_point last_send = Clock::now();
  const Clock::time_point deadline = last_send + wait;
  if (observer.listening) observer.listening(last_send, deadline);

  std::array<char, kReceiveBufferSize> buffer;
  while (readableBefore(socket.get(), deadline)) {
    sockaddr_in sender{};
    // recvfrom reads this as the room available and overwrites it with the size used, so it is set
    // again for each read.
    socklen_t sender_size = sizeof sender;
    // Without MSG_TRUNC the kernel cuts a longer datagram to the buffer and
    // drops the rest, which is what a reply over 512 bytes deserves.
    const ssize_t received = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) {
      // Readiness can be withdrawn (a datagram dropped on its checksum), and a
      // signal can interrupt; both go back to waiting within the deadline.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return {};
    }
    // Zero bytes received is an empty datagram, not an end of stream; it is judged malformed and
    // the loop goes on.
    DiscoveryDatagram datagram = judgeReply(
        std::string_view(buffer.data(), static_cast<std::size_t>(received)), sender);
    if (observer.received) {
      datagram.after = Clock::now() - last_send;
      observer.received(datagram);
    }
    // The probe blocks this loop while further replies queue in the socket. Refused addresses are
    // not remembered, so a server that replies twice can be probed twice.
    if (datagram.verdict == DiscoveryDatagram::Verdict::kAccepted && probe(datagram.address)) {
      return datagram.address;
    }
  }
  return {};
}

}  // namespace vorn
