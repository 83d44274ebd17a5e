#include "tools/doctor/discovery.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tools/doctor/report.h"
#include "viewer/discovery.h"
#include "viewer/probe.h"

namespace vorn::doctor {
namespace {

// The most of a reply datagram that the report shows.
constexpr std::size_t kShownReplyBytes = 80;

std::string datagramVerdictText(const DiscoveryDatagram& datagram) {
  using Verdict = DiscoveryDatagram::Verdict;
  switch (datagram.verdict) {
    case Verdict::kAccepted:
      return "cổng " + std::to_string(datagram.port) + ", hợp lệ → " + datagram.address;
    case Verdict::kMalformed:
      return "bị bỏ qua: không phải đúng một đối tượng JSON với \"vorn\" kiểu boolean và "
             "\"port\" số nguyên";
    case Verdict::kNotVorn:
      return "bị bỏ qua: \"vorn\" không phải true";
    case Verdict::kBadPort:
      return "bị bỏ qua: \"port\" không phải số dương";
  }
  return "bị bỏ qua";
}

}  // namespace

std::string discoverySection(std::chrono::milliseconds wait, std::FILE* out) {
  std::string text = "== Dò tìm trong mạng nội bộ ==\n";
  text += "Gửi \"VORN_DISCOVER\" tới cổng UDP " + std::to_string(kDiscoveryPort) + " của:\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
  text.clear();

  bool any_sent = false;
  std::vector<std::string> replies;
  std::vector<std::string> announced;
  DiscoveryObserver observer;
  observer.sent = [&](const std::string& destination, const std::string& error) {
    any_sent = true;
    text += "  " + destination + ": " + (error.empty() ? "đã gửi" : "không gửi được (" + error + ")") +
            "\n";
  };
  observer.received = [&](const DiscoveryDatagram& datagram) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(datagram.after).count();
    replies.push_back("  sau " + std::to_string(ms) + " ms, từ " + datagram.sender + ":" +
                      std::to_string(datagram.sender_port) + ": " + datagramVerdictText(datagram) +
                      "\n      " + quoted(datagram.bytes, kShownReplyBytes) + "\n");
    if (datagram.verdict == DiscoveryDatagram::Verdict::kAccepted &&
        std::find(announced.begin(), announced.end(), datagram.address) == announced.end()) {
      announced.push_back(datagram.address);
    }
  };
  // Each announced server is probed once, after listening: a probe inside
  // the loop would hold later replies back, and the same server answers each
  // request it hears.
  discoverWith(wait, [](std::string_view) { return false; }, observer);

  if (!any_sent) text += "  (không mở được ổ cắm UDP: không gửi được gì)\n";
  text += "Phản hồi trong " + std::to_string(wait.count()) + " ms sau lần gửi cuối:\n";
  for (const std::string& reply : replies) text += reply;
  if (replies.empty()) {
    text += "  không có phản hồi nào. Có thể: máy chủ không chạy, hoặc ở mạng con khác (broadcast "
            "không qua bộ định tuyến); tường lửa máy này chặn phản hồi (xem phần Tường lửa); "
            "tường lửa máy chủ chặn cổng UDP " + std::to_string(kDiscoveryPort) + ".\n";
  }

  std::string found;
  if (!announced.empty()) text += "Kiểm tra sức khoẻ các máy chủ đã thông báo:\n";
  for (const std::string& address : announced) {
    const ProbeOutcome outcome = probeHealth(address);
    text += "  " + address + ": " + probeVerdictText(outcome) + "\n";
    if (outcome.passed() && found.empty()) found = address;
  }
  std::fputs(text.c_str(), out);
  return found;
}

}  // namespace vorn::doctor
