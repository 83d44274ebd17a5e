#include "tools/doctor/user.h"

#include <pwd.h>
#include <unistd.h>

#include "viewer/environment.h"
#include "viewer/proxy.h"

namespace vorn::doctor {
namespace {

// The variables of a desktop session that the user side was given.
constexpr const char* kSessionVariables[] = {"XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY",
                                             "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};

std::string nameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

bool isSet(const char* name) { return !environmentValue(name).empty(); }

// What sudo may have taken away and nothing can bring back: a variable it
// passed on is the caller's own; a missing one may have been set or not.
std::vector<std::string> assumptions(const DescribedUser& user) {
  std::vector<std::string> assumed;
  if (!isSet("XDG_CONFIG_HOME")) {
    assumed.push_back("XDG_CONFIG_HOME: sudo không truyền biến này; giả định " + user.name +
                      " không đặt nó, nên thư mục cấu hình là " + user.home + "/.config");
  }
  if (!isSet("XDG_CONFIG_DIRS")) {
    assumed.push_back("XDG_CONFIG_DIRS: sudo không truyền biến này; giả định mặc định /etc/xdg "
                      "cho tệp cài sẵn");
  }
  std::string kept;
  for (const char* name : kProxyVariables) {
    if (isSet(name)) kept += std::string(kept.empty() ? "" : ", ") + name;
  }
  assumed.push_back(
      kept.empty()
          ? "Biến proxy (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, cả chữ thường): sudo không truyền; "
            "giả định " + user.name + " không đặt biến nào. Nếu có, kết quả kiểm tra sức khoẻ "
            "khi chạy không có sudo có thể khác"
          : "Biến proxy: chỉ có " + kept + " do sudo truyền, dùng như của " + user.name +
                "; các biến khác giả định là không đặt");
  if (!isSet("XDG_SESSION_TYPE")) {
    assumed.push_back("XDG_SESSION_TYPE: sudo không truyền; loại phiên (x11 hay wayland) "
                      "không biết");
  }
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
    assumed.push_back("DISPLAY, WAYLAND_DISPLAY: không có và không tìm thấy trong phiên; giả "
                      "định không có màn hình");
  }
  assumed.push_back("PATH: của sudo (" + std::string(environmentValue("PATH")) +
                    "), không phải của " + user.name + "; trình duyệt được tìm theo PATH này");
  return assumed;
}

}  // namespace

DescribedUser describeUser(bool calling, const std::string& problem) {
  DescribedUser user;
  user.calling = calling;
  user.uid = ::getuid();
  user.name = nameOf(user.uid);
  user.home = std::string(environmentValue("HOME"));
  user.problem = problem;
  if (!calling) return user;
  user.session.push_back("HOME=" + user.home + " (từ cơ sở dữ liệu mật khẩu)");
  for (const char* name : kSessionVariables) {
    if (isSet(name)) user.session.push_back(std::string(name) + "=" + std::string(environmentValue(name)));
  }
  user.assumed = assumptions(user);
  return user;
}

std::string userSection(const DescribedUser& user) {
  std::string text = "== Người dùng ==\n";
  const std::string number = "uid " + std::to_string(user.uid);
  const std::string account = user.name.empty() ? number : user.name + " (" + number + ")";
  if (user.calling) {
    text += "Chạy với quyền root cho người đã gọi sudo: " + account + ", thư mục nhà " +
            user.home + ". Chỉ phần tường lửa đọc quy tắc với quyền root; các phần cài đặt, "
            "proxy, mạng, dò tìm, trình duyệt, màn hình và kiosk chạy với quyền của " + user.name +
            ", trong môi trường phiên của người này.\n";
    text += "Môi trường phiên:\n";
    for (const std::string& line : user.session) text += "  " + line + "\n";
    text += "Không khôi phục được, và điều được giả định thay vào:\n";
    for (const std::string& line : user.assumed) text += "  " + line + ".\n";
    return text;
  }
  if (!user.problem.empty()) text += user.problem + ": ";
  if (user.uid == 0) {
    text += "Chạy với quyền root, không qua sudo từ một người dùng khác: báo cáo mô tả tài khoản "
            "root (thư mục nhà " + user.home + ").\n";
  } else {
    text += "Người dùng: " + account + ", thư mục nhà " + user.home + ".\n";
  }
  return text;
}

}  // namespace vorn::doctor
