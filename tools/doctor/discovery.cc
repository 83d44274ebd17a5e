#include "tools/doctor/discovery.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tools/doctor/report.h"
#include "viewer/discovery.h"
#include "viewer/probe.h"

namespace vorn::doctor {
namespace {

using Clock = std::chrono::steady_clock;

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

long long millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// One health probe that discovery made.
struct Probe {
  std::string address;
  Clock::time_point start;
  Clock::time_point end;
  ProbeOutcome outcome;
};

}  // namespace

DiscoveryFindings discoverySection(std::chrono::milliseconds wait, std::FILE* out) {
  DiscoveryFindings findings;
  std::string text = "== Dò tìm trong mạng nội bộ ==\n";
  text += "Chạy đúng phần dò tìm của trình khởi chạy (cửa sổ " + std::to_string(wait.count()) +
          " ms sau lần gửi cuối; mỗi máy chủ được thông báo được kiểm tra sức khoẻ ngay khi "
          "đọc phản hồi, tối đa 3 giây, trong lúc đó không đọc phản hồi nào khác).\n";
  text += "Gửi \"VORN_DISCOVER\" tới cổng UDP " + std::to_string(kDiscoveryPort) + " của:\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
  text.clear();

  bool any_sent = false;
  Clock::time_point last_send{};
  Clock::time_point deadline{};
  std::string timeline;
  bool any_reply = false;
  std::vector<Probe> probes;
  DiscoveryObserver observer;
  observer.sent = [&](const std::string& destination, const std::string& error) {
    any_sent = true;
    text += "  " + destination + ": " + (error.empty() ? "đã gửi" : "không gửi được (" + error + ")") +
            "\n";
  };
  observer.listening = [&](Clock::time_point sent_at, Clock::time_point closes_at) {
    last_send = sent_at;
    deadline = closes_at;
  };
  observer.received = [&](const DiscoveryDatagram& datagram) {
    any_reply = true;
    if (datagram.verdict == DiscoveryDatagram::Verdict::kAccepted &&
        std::find(findings.senders.begin(), findings.senders.end(), datagram.sender) ==
            findings.senders.end()) {
      findings.senders.push_back(datagram.sender);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(datagram.after).count();
    timeline += "  " + std::to_string(ms) + " ms: phản hồi từ " + datagram.sender + ":" +
                std::to_string(datagram.sender_port) + ": " + datagramVerdictText(datagram) +
                "\n      " + quoted(datagram.bytes, kShownReplyBytes) + "\n";
  };
  // The launcher's discover() is discoverWith(wait, healthy), and healthy is
  // probeHealth(...).passed(): this probe decides exactly as the launcher's
  // does, and keeps the outcome and its times for the report.
  const auto probe = [&](std::string_view address) {
    Probe& made = probes.emplace_back();
    made.address = std::string(address);
    made.start = Clock::now();
    made.outcome = probeHealth(address);
    made.end = Clock::now();
    timeline += "  " + std::to_string(millisecondsBetween(last_send, made.start)) +
                " ms: kiểm tra sức khoẻ " + maskPassword(address) + ": mất " +
                std::to_string(millisecondsBetween(made.start, made.end)) + " ms, " +
                probeVerdictText(made.outcome) + "\n";
    return made.outcome.passed();
  };
  findings.found = discoverWith(wait, probe, observer);
  const std::string& found = findings.found;

  if (!any_sent) text += "  (không mở được ổ cắm UDP: không gửi được gì)\n";
  if (any_sent) {
    text += "Diễn biến (tính từ lần gửi cuối; cửa sổ đóng lúc " + std::to_string(wait.count()) +
            " ms):\n";
    text += timeline;
  }
  if (any_sent && !any_reply) {
    text += "  không có phản hồi nào. Có thể: máy chủ không chạy, hoặc ở mạng con khác (broadcast "
            "không qua bộ định tuyến); tường lửa máy này chặn phản hồi (xem phần Tường lửa); "
            "tường lửa máy chủ chặn cổng UDP " + std::to_string(kDiscoveryPort) + ".\n";
  }
  if (!found.empty()) {
    text += "Kết quả dò tìm: " + maskPassword(found) + " (máy chủ đầu tiên đạt kiểm tra).\n";
  } else if (any_sent) {
    text += "Kết quả dò tìm: không có máy chủ nào.\n";
    // A probe still running when the window closed used up the rest of it:
    // replies that came meanwhile were never read.
    if (!probes.empty() && probes.back().start < deadline && probes.back().end >= deadline) {
      const Probe& last = probes.back();
      text += "Cửa sổ dò tìm đã đóng trong khi kiểm tra " + maskPassword(last.address) +
              " (bắt đầu lúc " + std::to_string(millisecondsBetween(last_send, last.start)) +
              " ms, xong lúc " + std::to_string(millisecondsBetween(last_send, last.end)) +
              " ms): máy chủ này đã giữ chân việc dò tìm, các phản hồi đến sau đó không được "
              "đọc.\n";
    }
  }
  std::fputs(text.c_str(), out);
  return findings;
}

}  // namespace vorn::doctor
