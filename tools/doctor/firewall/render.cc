// The firewall section's text, laid out from its findings (firewall.h).
#include <algorithm>

#include "tools/doctor/firewall/firewall.h"
#include "tools/doctor/firewall/tools.h"

namespace vorn::doctor {
namespace {

std::string rangeText(const PortRange& range) {
  return std::to_string(range.low) + "-" + std::to_string(range.high);
}

// The path of the port range's file is shown in both cases: as the source of the range when it was
// read, or as the file that could not be read when the range is the default.
std::string heading(const FirewallFindings& findings) {
  std::string text = "== Tường lửa ==\n";
  for (const ToolState& tool : findings.tools) text += tool.tool + ": " + tool.state + "\n";
  for (const std::string& note : findings.notes) text += "  (" + note + ")\n";
  return text + "Phản hồi dò tìm đến TỪ cổng UDP " + discoveryPortText() + " của máy chủ, tới một cổng " +
         "tạm của trình khởi chạy: " + rangeText(findings.range) +
         (findings.range_read ? " (" + findings.range_path + ")"
                              : " (mặc định của Linux; không đọc được " + findings.range_path + ")") +
         ". Tường lửa không coi chúng là trả lời cho yêu cầu (yêu cầu gửi tới địa chỉ broadcast), "
         "nên chặn chúng nếu không có quy tắc.\n";
}

// An empty rule means that the chain's policy dropped the replies, so only the chain is named.
// Otherwise other_rules counts the rules beyond the quoted one: 2 adds "và 2 quy tắc khác", and 0
// adds nothing. The address and port limits follow in either case, each left out when empty.
std::string dropLine(const NetworkVerdict::Drop& drop) {
  std::string text = "    ";
  if (drop.rule.empty()) {
    text += "bởi chính sách drop của chuỗi " + drop.chain;
  } else {
    text += "bởi quy tắc \"" + drop.rule + "\"" +
            (drop.other_rules == 0 ? "" : " và " + std::to_string(drop.other_rules) + " quy tắc khác") +
            " (chuỗi " + drop.chain + ")";
  }
  if (!drop.addresses.empty()) text += ", với địa chỉ nguồn " + drop.addresses;
  if (!drop.ports.empty()) text += ", với cổng đích " + drop.ports;
  return text + "\n";
}

// Names the rule and its chain, else the chain alone, else neither. Each form of `what` begins
// with its own space, so that an empty one leaves no gap before the colon.
std::string undecidedLine(const NetworkVerdict::Undecided& undecided) {
  std::string what;
  if (!undecided.rule.empty()) {
    what = " quy tắc \"" + undecided.rule + "\" (chuỗi " + undecided.chain + ")";
  } else if (!undecided.chain.empty()) {
    what = " chuỗi " + undecided.chain;
  }
  return "    chưa quyết định được" + what + ": " + undecided.why + "\n";
}

std::string networkLines(const NetworkVerdict& network) {
  std::string text = "Từ mạng " + network.network +
                     (network.sources.empty() ? "" : " (máy chủ " + network.sources + ")");
  // The remark that a network does not count towards the conclusion appears only when it is
  // uncounted and its replies do not get in. There it explains why a network shown as blocked may
  // stand beside a better overall verdict.
  const std::string aside = network.counted || network.verdict == FirewallVerdict::kGetsIn
                                ? ""
                                : " (không có máy chủ đã biết trong mạng này: không tính vào kết luận)";
  switch (network.verdict) {
    case FirewallVerdict::kGetsIn:
      text += ": phản hồi vào được" + aside + ".\n";
      for (const NamedRule& accepted : network.accepted_by) {
        text += "    đã có quy tắc cho phép phản hồi dò tìm: " + accepted.rule + " (chuỗi " + accepted.chain + ")\n";
      }
      return text;
    case FirewallVerdict::kDropped:
      text += ": phản hồi bị chặn" + aside + ".\n";
      for (const NetworkVerdict::Drop& drop : network.drops) text += dropLine(drop);
      return text;
    // Both verdicts read as undecided here, so a network that was not read still gets a line and
    // its reasons.
    case FirewallVerdict::kCannotTell:
    case FirewallVerdict::kNotRead:
      text += ": không xác định được phản hồi có vào được hay không" + aside + ".\n";
      for (const NetworkVerdict::Undecided& undecided : network.undecided) text += undecidedLine(undecided);
      if (network.more_undecided > 0) {
        text += "    và " + std::to_string(network.more_undecided) + " quy tắc chưa quyết định được khác\n";
      }
      return text;
  }
  // Every enumerator returns above; this return covers a value outside them and leaves the
  // network's name without a verdict.
  return text;
}

// The chains outside the walk that could drop replies that the walk drops
// already: named, since they would drop them still.
std::string outsideLine(const FirewallFindings& findings) {
  std::vector<std::string> outside;
  for (const NetworkVerdict& network : findings.networks) {
    for (const std::string& chain : network.outside) {
      // Several networks can list the same chain, so each is named once, in the order first met:
      // {a, b} and {b, c} give "a, b, c". The search is linear, which suits short lists.
      if (std::find(outside.begin(), outside.end(), chain) == outside.end()) outside.push_back(chain);
    }
  }
  if (outside.empty()) return {};
  return "Chưa xét các chuỗi ngoài đường đi của gói tới máy này (có thể chặn nó): " + joined(outside, ", ") +
         "\n";
}

// `guess` softens only the opening words, to "may try"; the commands and the warning on what the
// rule lets in stay the same. That warning must keep matching the rule's source port, networks and
// port range if the rule changes.
std::string toolLines(const FirewallAdvice& advice, const PortRange& range, bool guess) {
  const std::string networks = joined(advice.networks, ", ");
  std::string text = "Tường lửa do " + advice.tool + " quản lý. " +
                     (guess ? "Có thể thử, để cho phản hồi dò tìm vào từ các mạng "
                            : "Để cho phản hồi dò tìm vào từ các mạng ") +
                     networks + ":\n";
  for (const std::string& step : advice.steps) text += "  " + step + "\n";
  if (!advice.note.empty()) text += "  (" + advice.note + ")\n";
  text += "Quy tắc này cho vào mọi gói UDP từ cổng " + discoveryPortText() + " của bất kỳ máy nào trong " +
          networks + " tới mọi cổng trong dải " + rangeText(range) +
          " của máy này: bên gửi tự chọn cổng nguồn, nên bất kỳ chương trình nào trên các máy đó cũng "
          "gửi được tới mọi ổ cắm UDP trong dải ấy. Đó là quy tắc hẹp nhất vẫn giữ được dò tìm khi địa "
          "chỉ máy chủ thay đổi. Ghi địa chỉ của chính máy chủ thay cho mạng thì hẹp hơn, nhưng dò tìm "
          "sẽ hỏng khi địa chỉ máy chủ đổi.\n";
  if (!advice.narrower.empty()) {
    text += "Dạng hẹp hơn, chỉ cho máy chủ đã biết (" + joined(advice.hosts, ", ") + "):\n";
    for (const std::string& step : advice.narrower) text += "  " + step + "\n";
  }
  return text;
}

// Lays out up to two parts: the managing tool's lasting steps, then direct commands on the
// blocking chains. With neither, the result is empty.
std::string adviceLines(const FirewallAdvice& advice, const PortRange& range, bool guess) {
  std::string text;
  if (!advice.steps.empty()) {
    text += toolLines(advice, range, guess);
  } else if (!advice.tool.empty() && !advice.direct.empty()) {
    // Reached when the tool has no steps but direct commands exist: says why a rule of that tool
    // would not help. front() needs at least one blocking chain, so advice with a tool and direct
    // commands but no steps must name one.
    text += "Tường lửa do " + advice.tool + " quản lý, nhưng quy tắc của " + advice.tool +
            " sẽ không có tác dụng: phản hồi bị chặn ở chuỗi " + advice.blocking_chains.front() +
            ", ngoài phần " + advice.tool + " quản lý hoặc trước chuỗi của nó.\n";
  }
  if (advice.direct.empty()) return text;
  // The opening word depends on whether tool steps were printed above: "in addition" after them, a
  // plain "to" when the direct commands stand alone.
  text += std::string(advice.steps.empty() ? "Để" : "Ngoài ra, để") + " mở chuỗi " +
          joined(advice.blocking_chains, ", ") + " cho phản hồi dò tìm từ " + joined(advice.networks, ", ") +
          (guess ? ", có thể thử:\n" : ":\n");
  for (const std::string& command : advice.direct) text += "  " + command + "\n";
  return text + "  (lệnh này áp dụng ngay nhưng mất khi khởi động lại; ghi quy tắc vào cấu hình của "
                "chương trình tạo ra chuỗi đó để nó còn lại)\n";
}

}  // namespace

// Puts the section together from the heading down to the verdict and advice. Each way out ends
// with the reminder of the server's own ports, since those must be open whatever this machine's
// firewall does.
std::string renderFirewall(const FirewallFindings& findings) {
  std::string text = heading(findings);
  const std::string server_ports = "Trên máy chủ, tường lửa phải mở cổng TCP 8200 (dashboard) và UDP " +
                                   discoveryPortText() + " (dò tìm).\n";
  // Tested before the verdict: without networks there is nothing to judge or advise, so no verdict
  // is printed, whatever the field holds.
  if (findings.no_networks) {
    return text + "Không có mạng nào để dò tìm (xem phần Giao diện mạng), nên không có quy tắc nào "
                  "để đề xuất.\n" + server_ports;
  }
  // Leaves before the network lines, so unread rules give no per-network results and no advice,
  // only the command to rerun as root where there is one.
  if (findings.verdict == FirewallVerdict::kNotRead) {
    text += "Không đọc được quy tắc tường lửa của máy này, nên chưa xét được tường lửa có chặn phản "
            "hồi dò tìm hay không.\n";
    if (!findings.rerun_as_root.empty()) {
      text += "Cần quyền root để đọc quy tắc. Để xét phần này, chạy: " + findings.rerun_as_root + "\n";
    }
    return text + server_ports;
  }
  for (const NetworkVerdict& network : findings.networks) text += networkLines(network);
  text += outsideLine(findings);
  switch (findings.verdict) {
    case FirewallVerdict::kGetsIn:
      // Returns here, so advice is not printed when replies get in, even if the findings carry
      // some.
      return text + "Tường lửa của máy này cho phản hồi dò tìm vào.\n"
                    "Không cần thêm quy tắc nào trên máy này.\n" + server_ports;
    case FirewallVerdict::kDropped:
      text += "Tường lửa của máy này chặn phản hồi dò tìm.\n";
      break;
    case FirewallVerdict::kCannotTell:
    // kNotRead has already returned above; its label keeps the switch complete over the
    // enumerators.
    case FirewallVerdict::kNotRead:
      text += "Không xác định được tường lửa của máy này có chặn phản hồi dò tìm hay không.\n";
      break;
  }
  // Only a definite drop makes the advice firm; for an undecided verdict `guess` is true and the
  // advice is worded as something to try.
  if (findings.advice) text += adviceLines(*findings.advice, findings.range, findings.verdict != FirewallVerdict::kDropped);
  return text + server_ports;
}

}  // namespace vorn::doctor
