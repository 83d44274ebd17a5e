#include "tools/doctor/doctor.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "tools/doctor/browser.h"
#include "tools/doctor/discovery.h"
#include "tools/doctor/network.h"
#include "tools/doctor/report.h"
#include "tools/doctor/settings.h"
#include "viewer/discovery.h"

namespace vorn::doctor {
namespace {

// The launcher's own decision (resolveServer) over what the sections found:
// its settings, its probe of the remembered address and its discovery, in
// its order. The prompt is answered with a cancel and nothing is saved, so
// the result says whether the launcher would have needed to ask.
Resolution launcherDecision(const SettingsFindings& settings, const std::string& discovered) {
  LaunchOps ops;
  ops.loadConfig = [&] { return settings.loaded; };
  // The settings section probed the remembered address with the launcher's
  // probe; no other address reaches this before the prompt.
  ops.healthy = [&](std::string_view address) {
    return address == settings.address && settings.outcome.passed();
  };
  ops.discover = [&](std::chrono::milliseconds) { return discovered; };
  ops.askText = [](const std::string&, const std::string&, const std::string&) {
    return TextAnswer{};
  };
  ops.saveConfig = [](const std::string&, const std::string&, const std::string&) {};
  ops.timestamp = [] { return std::string(); };
  return resolveServer(ops);
}

// The host of an "http://[user@]a.b.c.d[:port]..." address when it is an
// IPv4 address in dotted decimal, else empty.
std::string ipv4HostOf(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  rest = rest.substr(0, rest.find(':'));
  in_addr parsed{};
  const std::string host(rest);
  return ::inet_pton(AF_INET, host.c_str(), &parsed) == 1 ? host : std::string();
}

}  // namespace

int runDoctor(const Options& options, std::FILE* out) {
  const auto print = [out](const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputs("\n", out);
    std::fflush(out);
  };
  print("VORN Viewer — chẩn đoán (vorn-viewer-doctor)\n"
        "Như trình khởi chạy, chương trình này gửi yêu cầu dò tìm (broadcast) trong mạng nội bộ.\n");

  const SettingsFindings settings = settingsSection(options.launcher);
  print(settings.text);
  print(proxySection());
  const std::vector<NetworkInterface> interfaces = listInterfaces();
  print(interfacesSection(interfaces, options.commands));
  const DiscoveryFindings discovery = discoverySection(options.wait, out);
  const std::string& discovered = discovery.found;
  print("");
  // The servers known by address: those heard in discovery, and the
  // remembered one when its host is an IPv4 address.
  std::vector<std::string> servers = discovery.senders;
  if (const std::string host = ipv4HostOf(settings.address); !host.empty()) {
    servers.push_back(host);
  }
  const FirewallFindings firewall =
      firewallSection(options.commands, options.firewall, discoveryNetworksOf(interfaces), servers);
  print(renderFirewall(firewall));
  print(browserSection(::geteuid() == 0));

  const Resolution decision = launcherDecision(settings, discovered);
  std::string conclusion = "== Kết luận ==\n";
  int status = 1;
  if (!decision.address.empty() && settings.outcome.passed() &&
      decision.address == settings.address) {
    conclusion += "Trình khởi chạy sẽ dùng máy chủ đã nhớ: " + maskPassword(decision.address) + "\n";
    status = 0;
  } else if (!decision.address.empty()) {
    conclusion += "Trình khởi chạy sẽ tìm thấy " + maskPassword(decision.address) +
                  " qua dò tìm và ghi nhớ địa chỉ này.\n";
    status = 0;
  } else {
    conclusion += "Không tìm thấy máy chủ VORN nào đạt: trình khởi chạy sẽ hỏi địa chỉ máy chủ "
                  "(tối đa ba lần).\n";
  }
  if (status == 0 && ::geteuid() == 0) {
    conclusion += "Nhưng chương trình này chạy với quyền root: nếu trình khởi chạy cũng vậy, trình "
                  "duyệt họ Chromium sẽ từ chối khởi động (xem phần Trình duyệt).\n";
  }
  std::fputs(conclusion.c_str(), out);
  std::fflush(out);
  return status;
}

}  // namespace vorn::doctor
