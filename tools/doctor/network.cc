#include "tools/doctor/network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <iterator>

#include "tools/doctor/report.h"
#include "viewer/environment.h"
#include "viewer/proxy.h"

namespace vorn::doctor {
namespace {

// The most of a variable's value that the report shows.
constexpr std::size_t kShownValueBytes = 200;

std::string addressText(const std::vector<std::uint8_t>& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
  if ((bytes.size() != 4 && bytes.size() != 16) ||
      ::inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) {
    return "?";
  }
  return text;
}

int prefixLength(const std::vector<std::uint8_t>& mask) {
  int bits = 0;
  for (const std::uint8_t byte : mask) bits += std::popcount(byte);
  return bits;
}

std::string usageText(unsigned flags) {
  if ((flags & IFF_UP) == 0) return "đang tắt (down): không dùng";
  if ((flags & IFF_LOOPBACK) != 0) return "loopback: không dùng";
  if ((flags & IFF_BROADCAST) == 0) return "không có broadcast: không dùng";
  return "bật, có broadcast: dùng";
}

}  // namespace

std::string proxySection() {
  std::string text = "== Proxy ==\n";
  bool any = false;
  const auto show = [&](const char* name) {
    const std::string_view value = environmentValue(name);
    if (value.empty()) return;
    text += "  " + std::string(name) + "=" + quoted(maskedValue(value), kShownValueBytes) + "\n";
    any = true;
  };
  for (const char* name : kProxyVariables) show(name);
  for (const char* name : kUnreadProxyVariables) show(name);
  if (!any) text += "  (không đặt biến proxy nào)\n";
  // What the probe does, by the probe's own choice for each scheme.
  for (const bool https : {false, true}) {
    const ProxyChoice choice = proxyChoice(https);
    text += std::string("Kiểm tra sức khoẻ một địa chỉ ") + (https ? "https://" : "http://") + ": ";
    if (choice.proxy.empty()) {
      text += std::string("đi thẳng tới máy chủ, không qua proxy (") +
              (https ? "HTTPS_PROXY, https_proxy" : "HTTP_PROXY, http_proxy") + " đều trống)";
      if (!choice.no_proxy.empty()) {
        text += "; " + choice.no_proxy_variable + " chỉ có tác dụng khi có proxy, ở đây nó không "
                "thay đổi gì";
      }
    } else {
      text += "qua proxy " + quoted(maskedValue(choice.proxy), kShownValueBytes) + " (từ " +
              choice.proxy_variable + ")";
      text += choice.no_proxy.empty()
                  ? ", với mọi máy chủ (không có NO_PROXY/no_proxy). Máy chủ trong mạng nội bộ nên "
                    "có trong NO_PROXY"
                  : ", trừ các máy khớp " + choice.no_proxy_variable + ", tới đó thì đi thẳng";
    }
    text += ".\n";
  }
  if (std::any_of(std::begin(kUnreadProxyVariables), std::end(kUnreadProxyVariables),
                  [](const char* name) { return !environmentValue(name).empty(); })) {
    text += "ALL_PROXY/all_proxy không được trình khởi chạy đọc.\n";
  }
  return text;
}

std::string_view virtualInterfaceNote(std::string_view name) {
  if (name.starts_with("docker") || name.starts_with("br-")) {
    return "cầu nối ảo của Docker: chỉ các container trên máy này ở phía sau";
  }
  if (name.starts_with("veth")) return "đầu nối ảo của một container (veth)";
  if (name.starts_with("virbr")) return "cầu nối ảo của máy ảo (libvirt)";
  if (name.starts_with("tun") || name.starts_with("wg") || name.starts_with("tailscale")) {
    return "đường hầm VPN: máy chủ ở phía bên kia không nhận được broadcast";
  }
  return {};
}

std::string interfacesSection(const std::vector<NetworkInterface>& interfaces,
                              const Commands& commands) {
  std::string text = "== Giao diện mạng ==\n";
  if (interfaces.empty()) text += "Không liệt kê được giao diện mạng nào.\n";
  for (const NetworkInterface& interface : interfaces) {
    text += interface.name + ": " + usageText(interface.flags);
    if (const std::string_view note = virtualInterfaceNote(interface.name); !note.empty()) {
      text += " — " + std::string(note);
    }
    text += "\n";
    for (const NetworkInterface::Address& entry : interface.addresses) {
      text += "    " + addressText(entry.address) + "/" + std::to_string(prefixLength(entry.mask));
      if (entry.address.size() == 4 && entry.mask.size() == 4) {
        text += ", mặt nạ " + addressText(entry.mask);
      }
      // The launcher's own rule, applied to this one address.
      const std::vector<DiscoveryNetwork> networks =
          discoveryNetworksOf({{interface.name, interface.flags, {entry}}});
      if (!networks.empty()) {
        text += ", mạng " + networks.front().prefix() + ", broadcast " +
                networks.front().broadcast();
      } else if (entry.address.size() == 16) {
        text += " (IPv6: không dùng)";
      }
      text += "\n";
    }
  }

  // Only one interface carries the limited broadcast: the one its route names.
  const CommandRun route = commands.run("ip", {"route", "get", "255.255.255.255"});
  if (route.result.timed_out || !route.result.started) {
    text += "255.255.255.255: không biết đi ra qua đâu (" + route.line + ": " + route.problem +
            ")\n";
    return text;
  }
  const std::vector<std::string_view> route_lines = lines(route.result.output);
  const std::vector<std::string_view> parts =
      words(route_lines.empty() ? std::string_view() : route_lines.front());
  std::string device;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "dev") device = parts[i + 1];
  }
  if (route.ok() && !device.empty()) {
    text += "255.255.255.255 đi ra qua: " + device +
            " (chỉ một giao diện; các mạng khác nhận yêu cầu qua địa chỉ broadcast riêng)\n";
  } else if (!discoveryNetworksOf(interfaces).empty()) {
    // Reads like a failure, but each network still gets the request at its
    // own broadcast address.
    text += "255.255.255.255: không có đường đi, yêu cầu tới địa chỉ này không gửi được. Không sao: "
            "mỗi mạng ở trên vẫn nhận yêu cầu qua địa chỉ broadcast riêng của nó (xem phần Dò "
            "tìm)\n";
  } else {
    text += "255.255.255.255: không có đường đi, yêu cầu tới địa chỉ này không gửi được\n";
  }
  return text;
}

}  // namespace vorn::doctor
