#include "tools/doctor/conclusion.h"

#include "tools/doctor/report.h"
#include "viewer/discovery.h"

namespace vorn::doctor {
namespace {

// Each cause's next step, in words.
std::string stepText(Cause cause, const ConclusionInput& in) {
  const std::string port = std::to_string(kDiscoveryPort);
  switch (cause) {
    case Cause::kDeadSettingsFile:
      return "Sửa hoặc xoá tệp " + in.settings_path + ": nó ghi máy chủ " +
             maskedValue(in.remembered) + ", máy chủ này không đạt kiểm tra sức khoẻ, mà trình "
             "khởi chạy đọc tệp này trước tiên mỗi lần chạy và chờ máy chủ đó (tới 3 giây) rồi "
             "mới dò tìm." +
             (in.settings_writable
                  ? std::string()
                  : " " + in.user + " không ghi được tệp này, nên trình khởi chạy không thay được "
                    "địa chỉ trong đó và lần nào cũng chờ như vậy: người quản trị máy cần sửa "
                    "hoặc xoá nó (sudo).");
    case Cause::kDeadPreset:
      return "Nhờ quản trị viên sửa hoặc xoá tệp cài sẵn " +
             (in.settings_preset ? in.settings_path : in.preset_path) + ": máy chủ " +
             maskedValue(in.settings_preset ? in.remembered : in.preset_address) +
             " trong đó không đạt kiểm tra sức khoẻ, và trình khởi chạy không bao giờ ghi vào tệp "
             "cài sẵn.";
    case Cause::kNothingSent:
      return "Kiểm tra mạng của máy này: không gửi được yêu cầu dò tìm nào (xem phần Giao diện "
             "mạng và phần Dò tìm).";
    case Cause::kStalledAnnouncer:
      return "Hỏi quản trị viên của máy chủ " + maskedValue(in.stalled) + ": nó nhận kết nối "
             "nhưng không trả lời kiểm tra sức khoẻ trong 3 giây, và đã giữ chân việc dò tìm nên "
             "các máy chủ trả lời sau không được xét.";
    case Cause::kAnnouncedButUnhealthy:
      return "Hỏi quản trị viên máy chủ: máy chủ đã trả lời dò tìm nhưng không đạt kiểm tra sức "
             "khoẻ (xem phần Dò tìm); tường lửa máy chủ phải mở cổng TCP 8200 và dịch vụ VORN "
             "phải trả lời /healthz.";
    case Cause::kFirewallDrops:
      return "Thêm quy tắc được đề xuất trong phần Tường lửa: tường lửa máy này chặn phản hồi dò "
             "tìm. Rồi chạy lại chương trình này.";
    case Cause::kFirewallUndecided:
      return "Không biết chắc tường lửa máy này có chặn phản hồi dò tìm hay không: thử quy tắc "
             "được đề xuất trong phần Tường lửa, rồi chạy lại chương trình này.";
    case Cause::kFirewallNotRead:
      return "Chạy lại với sudo để xét tường lửa máy này (đọc quy tắc cần quyền root): " +
             in.sudo_command;
    case Cause::kNoReply:
      return "Hỏi quản trị viên máy chủ mở cổng TCP 8200 và UDP " + port + " trên tường lửa máy "
             "chủ, và xác nhận máy chủ VORN đang chạy trong cùng mạng con với máy này (broadcast "
             "không qua bộ định tuyến).";
    case Cause::kBrowserAsRoot:
      return "Chạy vorn-viewer bằng tài khoản người dùng thường, không dùng sudo: trình duyệt họ "
             "Chromium không chạy với quyền root.";
    case Cause::kBrowserWaylandNotSession:
      return "Chạy vorn-viewer trong phiên Wayland thật (XDG_SESSION_TYPE=wayland), hoặc trong "
             "phiên có máy chủ X (DISPLAY): trình duyệt sẽ dừng ngay khi không có màn hình dùng được.";
    case Cause::kUserPartMissing:
      return "Chạy lại chương trình này không có sudo, bằng tài khoản " + in.user + ", để xem cài "
             "đặt, mạng, dò tìm và trình duyệt của người này.";
    case Cause::kBrowserNoDisplay:
      return "Chạy vorn-viewer trong phiên đồ hoạ của người dùng (DISPLAY hoặc WAYLAND_DISPLAY "
             "phải được đặt): không có màn hình, trình duyệt dừng ngay.";
  }
  return {};
}

// The firewall's cause, where it has one for replies that did not come.
void addFirewallCause(const ConclusionInput& in, std::vector<Cause>& causes) {
  switch (in.firewall) {
    case FirewallVerdict::kDropped:
      causes.push_back(Cause::kFirewallDrops);
      break;
    case FirewallVerdict::kCannotTell:
      causes.push_back(Cause::kFirewallUndecided);
      break;
    case FirewallVerdict::kNotRead:
      if (in.firewall_needs_root) causes.push_back(Cause::kFirewallNotRead);
      break;
    case FirewallVerdict::kGetsIn:
      break;
  }
}

// The causes that the findings show, in the order in which to deal with them.
std::vector<Cause> causesOf(const ConclusionInput& in) {
  std::vector<Cause> causes;
  if (!in.missing.empty()) {
    addFirewallCause(in, causes);
    causes.push_back(Cause::kUserPartMissing);
    return causes;
  }
  // A failing remembered address costs every run its probe before
  // discovery, unless the launcher replaces it by what discovery finds.
  // A preset is never written: a server found elsewhere is saved to the
  // user's own file, which is read before it from then on.
  if (!in.settings_path.empty() && !in.remembered_passes && !in.settings_preset &&
      (in.found.empty() || !in.settings_writable)) {
    causes.push_back(Cause::kDeadSettingsFile);
  }
  if (in.found.empty() && ((in.settings_preset && !in.remembered_passes) ||
                           (!in.preset_path.empty() && !in.preset_passes))) {
    causes.push_back(Cause::kDeadPreset);
  }
  if (in.found.empty()) {
    if (!in.discovery_sent) {
      causes.push_back(Cause::kNothingSent);
    } else if (!in.stalled.empty()) {
      causes.push_back(Cause::kStalledAnnouncer);
    } else if (in.accepted > 0) {
      causes.push_back(Cause::kAnnouncedButUnhealthy);
    } else {
      addFirewallCause(in, causes);
      causes.push_back(Cause::kNoReply);
    }
  }
  switch (in.browser) {
    case BrowserProblem::kRoot:
      causes.push_back(Cause::kBrowserAsRoot);
      break;
    case BrowserProblem::kWaylandNotSession:
      causes.push_back(Cause::kBrowserWaylandNotSession);
      break;
    case BrowserProblem::kNoDisplay:
      causes.push_back(Cause::kBrowserNoDisplay);
      break;
    case BrowserProblem::kNone:
      break;
  }
  return causes;
}

}  // namespace

Conclusion conclude(const ConclusionInput& in) {
  Conclusion conclusion;
  std::string& text = conclusion.text;
  text = "== Kết luận ==\n";
  if (!in.missing.empty()) {
    text += "Không biết trình khởi chạy của " + in.user + " có tìm thấy máy chủ hay không: phần "
            "chạy với quyền của người này không có kết quả (" + in.missing + ").\n";
  } else if (!in.found.empty() && in.remembered_passes && in.found == in.remembered) {
    text += "Trình khởi chạy sẽ dùng máy chủ đã nhớ: " + maskedValue(in.found) + "\n";
    conclusion.status = 0;
  } else if (!in.found.empty() && in.preset_passes && in.found == in.preset_address) {
    text += "Địa chỉ đã nhớ không đạt; trình khởi chạy sẽ dùng máy chủ cài sẵn của " +
            in.preset_path + ": " + maskedValue(in.found) + " và ghi nhớ địa chỉ này.\n";
    conclusion.status = 0;
  } else if (!in.found.empty()) {
    text += "Trình khởi chạy sẽ tìm thấy " + maskedValue(in.found) +
            " qua dò tìm và ghi nhớ địa chỉ này.\n";
    conclusion.status = 0;
  } else {
    text += "Không tìm thấy máy chủ VORN nào đạt: trình khởi chạy sẽ hỏi địa chỉ máy chủ "
            "(tối đa ba lần).\n";
  }
  if (in.firewall == FirewallVerdict::kNotRead) {
    text += in.firewall_needs_root
                ? "Tường lửa máy này chưa được xét: không đọc được quy tắc khi không có quyền root.\n"
                : "Tường lửa máy này chưa được xét: không đọc được quy tắc (xem phần Tường lửa).\n";
  }
  for (const Cause cause : causesOf(in)) {
    conclusion.steps.push_back({cause, stepText(cause, in)});
  }
  if (conclusion.steps.empty()) {
    text += "Không cần làm gì thêm.\n";
    return conclusion;
  }
  text += "Việc cần làm tiếp:\n";
  for (std::size_t i = 0; i < conclusion.steps.size(); ++i) {
    text += "  " + std::to_string(i + 1) + ". " + conclusion.steps[i].text + "\n";
  }
  return conclusion;
}

}  // namespace vorn::doctor
