#include "tools/doctor/firewall.h"

#include <algorithm>
#include <charconv>

#include "tools/doctor/firewall_rules.h"
#include "tools/doctor/report.h"
#include "viewer/text.h"

namespace vorn::doctor {
namespace {

// One tool's unit: how it reads the rules, and how it advises.
struct Tool {
  ToolFindings (*inspect)(const FirewallQuery&);
  ToolAdvice (*advise)(const FirewallQuery&, const std::vector<std::string>&, const ToolFindings&);
};

// In the order in which a tool counts as the one that manages the
// firewall: ufw and firewalld keep their rules in nftables or iptables
// tables of their own, so they come first; then plain nftables rules, then
// iptables rules.
constexpr Tool kTools[] = {
    {inspectUfw, adviseUfw},
    {inspectFirewalld, adviseFirewalld},
    {inspectNftables, adviseNftables},
    {inspectIptables, adviseIptables},
};

std::string rangeText(const PortRange& range) {
  return std::to_string(range.low) + "-" + std::to_string(range.high);
}

}  // namespace

std::optional<PortRange> readPortRange(const std::string& path) {
  const std::optional<std::string> content = readSmallFile(path);
  if (!content) return std::nullopt;
  const std::vector<std::string_view> parts = words(trim(*content));
  if (parts.size() != 2) return std::nullopt;
  PortRange range;
  for (auto [part, value] : {std::pair{parts[0], &range.low}, std::pair{parts[1], &range.high}}) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  if (range.low < 1 || range.low > range.high || range.high > 65535) return std::nullopt;
  return range;
}

std::string firewallSection(const Commands& commands, const FirewallSetup& setup,
                            const std::vector<std::string>& networks,
                            const std::vector<std::string>& servers) {
  std::string text = "== Tường lửa ==\n";
  FirewallQuery query{commands, setup, networks, {}};
  const std::optional<PortRange> read = readPortRange(setup.port_range);
  if (read) query.range = *read;
  const std::string port = discoveryPortText();

  // Every tool is looked at and reported; the first that manages the
  // firewall is the one advised for.
  const Tool* manager = nullptr;
  ToolFindings managed;
  for (const Tool& tool : kTools) {
    ToolFindings findings = tool.inspect(query);
    text += findings.text;
    for (const std::string& rule : findings.in_place) {
      text += "    đã có quy tắc cho phép phản hồi dò tìm: " + rule + "\n";
    }
    if (findings.manages && manager == nullptr) {
      manager = &tool;
      managed = std::move(findings);
    }
  }

  text += "Phản hồi dò tìm đến TỪ cổng UDP " + port + " của máy chủ, tới một cổng tạm của " +
          "trình khởi chạy: " + rangeText(query.range) +
          (read ? " (" + setup.port_range + ")" : " (mặc định của Linux; không đọc được " +
                                                      setup.port_range + ")") +
          ". Tường lửa không coi chúng là trả lời cho yêu cầu (yêu cầu gửi tới địa chỉ "
          "broadcast), nên chặn chúng nếu không có quy tắc.\n";
  if (networks.empty()) {
    text += "Không có mạng nào để dò tìm (xem phần Giao diện mạng), nên không có quy tắc nào "
            "để đề xuất.\n";
  } else if (manager == nullptr) {
    text += "Không công cụ nào đang chặn gói đến: không cần thêm quy tắc nào trên máy này.\n";
  } else if (managed.uncovered.empty()) {
    text += "Không cần thêm quy tắc nào trên máy này.\n";
  } else {
    const std::string tool = managed.text.substr(0, managed.text.find(':'));
    text += "Tường lửa do " + tool + " quản lý. Để cho phản hồi dò tìm vào từ các mạng " +
            joined(managed.uncovered, ", ") + ":\n";
    for (const std::string& line : manager->advise(query, managed.uncovered, managed).lines) {
      text += line;
    }
    text += "Quy tắc này cho vào mọi gói UDP từ cổng " + port + " của bất kỳ máy nào trong " +
            joined(managed.uncovered, ", ") + " tới mọi cổng trong dải " + rangeText(query.range) +
            " của máy này: bên gửi tự chọn cổng nguồn, nên bất kỳ chương trình nào trên các máy "
            "đó cũng gửi được tới mọi ổ cắm UDP trong dải ấy. Đó là quy tắc hẹp nhất vẫn giữ "
            "được dò tìm khi địa chỉ máy chủ thay đổi. Ghi địa chỉ của chính máy chủ thay cho "
            "mạng thì hẹp hơn, nhưng dò tìm sẽ hỏng khi địa chỉ máy chủ đổi.\n";
    std::vector<std::string> hosts;
    for (const std::string& server : servers) {
      for (const std::string& network : managed.uncovered) {
        if (holds(network, server) && std::find(hosts.begin(), hosts.end(), server) == hosts.end()) {
          hosts.push_back(server);
        }
      }
    }
    if (!hosts.empty()) {
      text += "Dạng hẹp hơn, chỉ cho máy chủ đã biết (" + joined(hosts, ", ") + "):\n";
      for (const std::string& line : manager->advise(query, hosts, managed).lines) {
        if (!line.starts_with("  (")) text += line;
      }
    }
  }
  text += "Trên máy chủ, tường lửa phải mở cổng TCP 8200 (dashboard) và UDP " + port +
          " (dò tìm).\n";
  return text;
}

}  // namespace vorn::doctor
