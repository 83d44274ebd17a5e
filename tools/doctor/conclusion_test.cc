// The conclusion: each cause that the sections found comes with its next
// step.
#include "tools/doctor/conclusion.h"

#include <gtest/gtest.h>

#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

// A run where discovery heard nothing, on a machine whose firewall lets the
// replies in, with no settings file and a browser that works.
ConclusionInput nothingHeard() {
  ConclusionInput in;
  in.user = "an";
  in.discovery_sent = true;
  in.firewall = FirewallVerdict::kGetsIn;
  in.sudo_command = "sudo /usr/bin/vorn-viewer-doctor";
  return in;
}

// A settings file that names a server that does not answer.
ConclusionInput deadFile(bool writable, std::string found) {
  ConclusionInput in = nothingHeard();
  in.settings_path = "/usr/bin/vorn_viewer.json";
  in.remembered = "http://an:pw@10.0.0.9:8200";
  in.settings_writable = writable;
  in.found = std::move(found);
  if (!in.found.empty()) in.accepted = in.replies = 1;
  return in;
}

TEST(ConcludeTest, GivesTheNextStepForEachCause) {
  struct Case {
    const char* name;
    ConclusionInput in;
    int status;
    std::vector<Cause> causes;
    std::vector<std::string> says;
  };
  const auto with = [](ConclusionInput in, auto change) {
    change(in);
    return in;
  };
  const std::string found = "http://10.77.0.2:8200";
  const Case cases[] = {
      {"the remembered server answers",
       with(nothingHeard(), [&](ConclusionInput& in) {
         in.settings_path = "/home/an/.config/VORNViewer/vorn_viewer.json";
         in.remembered = in.found = found;
         in.remembered_passes = true;
       }),
       0, {}, {"Trình khởi chạy sẽ dùng máy chủ đã nhớ: " + found, "Không cần làm gì thêm."}},
      {"a dead server in a file the user cannot write, found by discovery",
       deadFile(false, found), 0, {Cause::kDeadSettingsFile},
       {"Trình khởi chạy sẽ tìm thấy " + found + " qua dò tìm",
        "Sửa hoặc xoá tệp /usr/bin/vorn_viewer.json: nó ghi máy chủ http://an:***@10.0.0.9:8200",
        "đọc tệp này trước tiên mỗi lần chạy", "an không ghi được tệp này"}},
      {"a dead server in the user's own file, found by discovery: the launcher replaces it",
       deadFile(true, found), 0, {}, {"Không cần làm gì thêm."}},
      {"a dead server and nothing found", deadFile(true, ""), 1,
       {Cause::kDeadSettingsFile, Cause::kNoReply},
       {"Sửa hoặc xoá tệp /usr/bin/vorn_viewer.json"}},
      {"a dead preset and nothing found",
       with(nothingHeard(), [](ConclusionInput& in) {
         in.settings_path = "/etc/xdg/VORNViewer/vorn_viewer.json";
         in.settings_preset = true;
         in.remembered = "http://10.0.0.9:8200";
       }),
       1, {Cause::kDeadPreset, Cause::kNoReply},
       {"Nhờ quản trị viên sửa hoặc xoá tệp cài sẵn /etc/xdg/VORNViewer/vorn_viewer.json: máy "
        "chủ http://10.0.0.9:8200"}},
      {"a dead preset, and discovery finds a server that the user's own file keeps",
       with(nothingHeard(), [&](ConclusionInput& in) {
         in.settings_path = "/etc/xdg/VORNViewer/vorn_viewer.json";
         in.settings_preset = true;
         in.remembered = "http://10.0.0.9:8200";
         in.found = found;
         in.replies = in.accepted = 1;
       }),
       0, {}, {"Không cần làm gì thêm."}},
      {"a dead own file that the user cannot write, and a preset that answers",
       with(deadFile(false, found), [&](ConclusionInput& in) {
         in.preset_path = "/etc/xdg/VORNViewer/vorn_viewer.json";
         in.preset_address = found;
         in.preset_passes = true;
       }),
       0, {Cause::kDeadSettingsFile},
       {"trình khởi chạy sẽ dùng máy chủ cài sẵn của /etc/xdg/VORNViewer/vorn_viewer.json: " +
        found}},
      {"a dead own file and a dead preset",
       with(deadFile(true, ""), [](ConclusionInput& in) {
         in.preset_path = "/etc/xdg/VORNViewer/vorn_viewer.json";
         in.preset_address = "http://10.0.0.8:8200";
       }),
       1, {Cause::kDeadSettingsFile, Cause::kDeadPreset, Cause::kNoReply},
       {"tệp cài sẵn /etc/xdg/VORNViewer/vorn_viewer.json: máy chủ http://10.0.0.8:8200"}},
      {"the firewall drops the replies",
       with(nothingHeard(), [](ConclusionInput& in) { in.firewall = FirewallVerdict::kDropped; }),
       1, {Cause::kFirewallDrops, Cause::kNoReply},
       {"Thêm quy tắc được đề xuất trong phần Tường lửa"}},
      {"the firewall cannot be decided",
       with(nothingHeard(), [](ConclusionInput& in) { in.firewall = FirewallVerdict::kCannotTell; }),
       1, {Cause::kFirewallUndecided, Cause::kNoReply}, {"thử quy tắc được đề xuất"}},
      {"the firewall was not read",
       with(nothingHeard(), [](ConclusionInput& in) {
         in.firewall = FirewallVerdict::kNotRead;
         in.firewall_needs_root = true;
       }),
       1, {Cause::kFirewallNotRead, Cause::kNoReply},
       {"Tường lửa máy này chưa được xét",
        "Chạy lại với sudo để xét tường lửa máy này (đọc quy tắc cần quyền root): sudo "
        "/usr/bin/vorn-viewer-doctor"}},
      {"the firewall's tools failed, root or not",
       with(nothingHeard(), [](ConclusionInput& in) { in.firewall = FirewallVerdict::kNotRead; }),
       1, {Cause::kNoReply}, {"chưa được xét: không đọc được quy tắc (xem phần Tường lửa)"}},
      {"the firewall lets the replies in, and none came", nothingHeard(), 1, {Cause::kNoReply},
       {"Hỏi quản trị viên máy chủ mở cổng TCP 8200 và UDP 8201"}},
      {"only junk came",
       with(nothingHeard(), [](ConclusionInput& in) { in.replies = 3; }), 1, {Cause::kNoReply}, {}},
      {"servers answered but failed the probe",
       with(nothingHeard(), [](ConclusionInput& in) { in.replies = in.accepted = 2; }), 1,
       {Cause::kAnnouncedButUnhealthy}, {"không đạt kiểm tra sức khoẻ", "TCP 8200"}},
      {"an announcer held the window up",
       with(nothingHeard(), [](ConclusionInput& in) {
         in.replies = in.accepted = 2;
         in.stalled = "http://10.77.0.3:8200";
       }),
       1, {Cause::kStalledAnnouncer}, {"Hỏi quản trị viên của máy chủ http://10.77.0.3:8200"}},
      {"nothing was sent",
       with(nothingHeard(), [](ConclusionInput& in) { in.discovery_sent = false; }), 1,
       {Cause::kNothingSent}, {"không gửi được yêu cầu dò tìm nào"}},
      {"found, but the browser would run as root",
       with(nothingHeard(), [&](ConclusionInput& in) {
         in.found = found;
         in.browser = BrowserProblem::kRoot;
       }),
       0, {Cause::kBrowserAsRoot}, {"bằng tài khoản người dùng thường"}},
      {"found, but a Wayland display outside a Wayland session",
       with(nothingHeard(), [&](ConclusionInput& in) {
         in.found = found;
         in.browser = BrowserProblem::kWaylandNotSession;
       }),
       0, {Cause::kBrowserWaylandNotSession}, {"XDG_SESSION_TYPE=wayland"}},
      {"found, but no display",
       with(nothingHeard(), [&](ConclusionInput& in) {
         in.found = found;
         in.browser = BrowserProblem::kNoDisplay;
       }),
       0, {Cause::kBrowserNoDisplay}, {"phiên đồ hoạ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Conclusion conclusion = conclude(c.in);
    EXPECT_EQ(conclusion.status, c.status);
    std::vector<Cause> causes;
    for (const NextStep& step : conclusion.steps) {
      causes.push_back(step.cause);
      EXPECT_TRUE(has(conclusion.text, step.text));
    }
    EXPECT_EQ(causes, c.causes);
    for (const std::string& part : c.says) EXPECT_TRUE(has(conclusion.text, part));
    EXPECT_TRUE(lacks(conclusion.text, ":pw@"));
    // "No rule needed" is the firewall section's to say, and never here.
    EXPECT_TRUE(lacks(conclusion.text, "không cần thêm quy tắc"));
  }
}

}  // namespace
}  // namespace vorn::doctor
