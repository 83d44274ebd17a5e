#include "tools/doctor/discovery.h"

#include <algorithm>
#include <optional>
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

// The timeline: its first kShownEvents entries as text, the rest counted.
// An entry's text is made only when it is kept, so a flood of datagrams
// costs a count each.
class Timeline {
 public:
  template <typename MakeEntry>
  void add(bool datagram, MakeEntry&& make_entry) {
    if (shown_ < kShownEvents) {
      text_ += make_entry();
      ++shown_;
    } else {
      ++(datagram ? left_datagrams_ : left_probes_);
    }
  }
  // The text, with what was left out named.
  std::string text() const {
    if (left_datagrams_ == 0 && left_probes_ == 0) return text_;
    return text_ + "  … và " + std::to_string(left_datagrams_) + " phản hồi, " +
           std::to_string(left_probes_) + " lần kiểm tra sức khoẻ nữa (chỉ " +
           std::to_string(kShownEvents) + " mục đầu được ghi lại; các mục sau chỉ được đếm).\n";
  }

 private:
  std::string text_;
  std::size_t shown_ = 0;
  std::size_t left_datagrams_ = 0;
  std::size_t left_probes_ = 0;
};

// What the launcher's discovery did, as its observer saw it: the sends, the
// window, and the timeline of replies and probes.
struct Watch {
  explicit Watch(DiscoveryFindings& found) : findings(found) {}

  DiscoveryFindings& findings;
  std::string sends;  // one line per destination
  bool attempted = false;
  bool limited_failed = false;
  std::size_t directed = 0;
  std::size_t directed_sent = 0;
  Clock::time_point last_send{};
  Clock::time_point deadline{};
  Timeline timeline;
  std::optional<Probe> last_probe;

  void sent(const std::string& destination, const std::string& error) {
    attempted = true;
    findings.sent = findings.sent || error.empty();
    if (destination == "255.255.255.255") {
      limited_failed = !error.empty();
    } else {
      ++directed;
      if (error.empty()) ++directed_sent;
    }
    sends += "  " + destination + ": " +
             (error.empty() ? "đã gửi" : "không gửi được (" + error + ")") + "\n";
  }

  void received(const DiscoveryDatagram& datagram) {
    ++findings.replies;
    if (datagram.verdict == DiscoveryDatagram::Verdict::kAccepted) {
      ++findings.accepted;
      std::vector<std::string>& senders = findings.senders;
      if (senders.size() < kKeptSenders &&
          std::find(senders.begin(), senders.end(), datagram.sender) == senders.end()) {
        senders.push_back(datagram.sender);
      }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(datagram.after).count();
    timeline.add(true, [&] {
      return "  " + std::to_string(ms) + " ms: phản hồi từ " + datagram.sender + ":" +
             std::to_string(datagram.sender_port) + ": " + datagramVerdictText(datagram) +
             "\n      " + quoted(datagram.bytes, kShownReplyBytes) + "\n";
    });
  }

  // The launcher's discover() is discoverWith(wait, healthy), and healthy is
  // probeHealth(...).passed(): this probe decides exactly as the launcher's
  // does, and keeps the outcome and its times for the report.
  bool probe(std::string_view address) {
    Probe& made = last_probe.emplace();
    made.address = std::string(address);
    made.start = Clock::now();
    made.outcome = probeHealth(address);
    made.end = Clock::now();
    timeline.add(false, [&] {
      return "  " + std::to_string(millisecondsBetween(last_send, made.start)) +
             " ms: kiểm tra sức khoẻ " + maskedValue(address) + ": mất " +
             std::to_string(millisecondsBetween(made.start, made.end)) + " ms, " +
             probeVerdictText(made.outcome) + "\n";
    });
    return made.outcome.passed();
  }

  // A probe still running when the window closed used up the rest of it:
  // replies that came meanwhile were never read.
  std::string stalledText() {
    if (!last_probe || last_probe->start >= deadline || last_probe->end < deadline) return {};
    const Probe& last = *last_probe;
    findings.stalled = last.address;
    return "Cửa sổ dò tìm đã đóng trong khi kiểm tra " + maskedValue(last.address) +
           " (bắt đầu lúc " + std::to_string(millisecondsBetween(last_send, last.start)) +
           " ms, xong lúc " + std::to_string(millisecondsBetween(last_send, last.end)) +
           " ms): máy chủ này đã giữ chân việc dò tìm, các phản hồi đến sau đó không được đọc.\n";
  }
};

std::string headingText(std::chrono::milliseconds wait) {
  return "== Dò tìm trong mạng nội bộ ==\n"
         "Chạy đúng phần dò tìm của trình khởi chạy (cửa sổ " + std::to_string(wait.count()) +
         " ms sau lần gửi cuối; mỗi máy chủ được thông báo được kiểm tra sức khoẻ ngay khi đọc "
         "phản hồi, tối đa 3 giây, trong lúc đó không đọc phản hồi nào khác).\n"
         "Gửi \"VORN_DISCOVER\" tới cổng UDP " + std::to_string(kDiscoveryPort) + " của:\n";
}

// What came of it: the sends explained, the timeline, and the result.
std::string outcomeText(Watch& watch, std::chrono::milliseconds wait) {
  const DiscoveryFindings& findings = watch.findings;
  std::string text;
  if (watch.limited_failed && watch.directed > 0 && watch.directed_sent == watch.directed) {
    text += "  Không gửi được tới 255.255.255.255 không phải là lỗi: mỗi mạng đã nhận yêu cầu qua "
            "địa chỉ broadcast riêng của nó (các dòng trên).\n";
  }
  if (!watch.attempted) return text + "  (không mở được ổ cắm UDP: không gửi được gì)\n";
  text += "Diễn biến (tính từ lần gửi cuối; cửa sổ đóng lúc " + std::to_string(wait.count()) +
          " ms):\n" + watch.timeline.text();
  if (findings.sent && findings.replies == 0) {
    text += "  không có phản hồi nào. Có thể: máy chủ không chạy, hoặc ở mạng con khác (broadcast "
            "không qua bộ định tuyến); tường lửa máy này chặn phản hồi (xem phần Tường lửa); "
            "tường lửa máy chủ chặn cổng UDP " + std::to_string(kDiscoveryPort) + ".\n";
  }
  if (!findings.found.empty()) {
    return text + "Kết quả dò tìm: " + maskedValue(findings.found) +
           " (máy chủ đầu tiên đạt kiểm tra).\n";
  }
  return text + "Kết quả dò tìm: không có máy chủ nào.\n" + watch.stalledText();
}

}  // namespace

DiscoveryFindings discoverySection(std::chrono::milliseconds wait) {
  DiscoveryFindings findings;
  Watch watch(findings);
  // The limited broadcast comes first in the launcher's list; each network's
  // own broadcast address after it.
  DiscoveryObserver observer;
  observer.sent = [&](const std::string& destination, const std::string& error) {
    watch.sent(destination, error);
  };
  observer.listening = [&](Clock::time_point sent_at, Clock::time_point closes_at) {
    watch.last_send = sent_at;
    watch.deadline = closes_at;
  };
  observer.received = [&](const DiscoveryDatagram& datagram) { watch.received(datagram); };
  findings.found =
      discoverWith(wait, [&](std::string_view address) { return watch.probe(address); }, observer);
  findings.text = headingText(wait) + watch.sends + outcomeText(watch, wait);
  return findings;
}

}  // namespace vorn::doctor
