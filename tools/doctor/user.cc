#include "tools/doctor/user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "viewer/environment.h"

namespace vorn::doctor {
namespace {

// The variables that the health probe's proxy choice reads.
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                           "https_proxy", "NO_PROXY", "no_proxy"};

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

std::optional<Account> accountNamed(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return Account{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir};
}

// "name (uid N)", or "uid N" when the password database does not know it.
std::string accountText(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(found->pw_name) + " (" + number + ")";
}

bool isKind(const std::string& path, mode_t kind) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// Sets `name` to `value` in this process and notes it.
void recover(DescribedUser& user, const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
  user.recovered.push_back(std::string(name) + "=" + value);
}

// scripts/run.sh's session_variables, for `user`.
void recoverSession(DescribedUser& user, const SessionPlaces& places) {
  // Unset, or root's own: the user's is /run/user/UID.
  std::string runtime(environmentValue("XDG_RUNTIME_DIR"));
  if (runtime.empty() || runtime == places.run_user + "/0") {
    runtime.clear();
    const std::string own = places.run_user + "/" + std::to_string(user.uid);
    if (isKind(own, S_IFDIR)) runtime = own;
  }
  if (runtime.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    recover(user, "XDG_RUNTIME_DIR", runtime);
  }
  if (!environmentValue("DISPLAY").empty()) {
    user.recovered.push_back("DISPLAY=" + std::string(environmentValue("DISPLAY")));
  }
  if (!environmentValue("XAUTHORITY").empty()) {
    user.recovered.push_back("XAUTHORITY=" + std::string(environmentValue("XAUTHORITY")));
  } else if (isKind(user.home + "/.Xauthority", S_IFREG)) {
    recover(user, "XAUTHORITY", user.home + "/.Xauthority");
  }
  if (!environmentValue("WAYLAND_DISPLAY").empty()) {
    user.recovered.push_back("WAYLAND_DISPLAY=" + std::string(environmentValue("WAYLAND_DISPLAY")));
  } else if (!runtime.empty()) {
    // The first socket, as the shell's sorted glob gives them.
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
      const std::string name = entry.path().filename();
      if (name.starts_with("wayland-") && name.size() > 8 && name[8] >= '0' && name[8] <= '9' &&
          isKind(entry.path(), S_IFSOCK)) {
        sockets.push_back(name);
      }
    }
    std::sort(sockets.begin(), sockets.end());
    if (!sockets.empty()) recover(user, "WAYLAND_DISPLAY", sockets.front());
  }
  if (!environmentValue("DBUS_SESSION_BUS_ADDRESS").empty()) {
    user.recovered.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                             std::string(environmentValue("DBUS_SESSION_BUS_ADDRESS")));
  } else if (!runtime.empty() && isKind(runtime + "/bus", S_IFSOCK)) {
    recover(user, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
  }
}

// What sudo may have taken away and nothing can bring back: a variable it
// passed on is the caller's own; a missing one may have been set or not.
void noteAssumptions(DescribedUser& user) {
  if (environmentValue("XDG_CONFIG_HOME").empty()) {
    user.assumed.push_back("XDG_CONFIG_HOME: sudo không truyền biến này; giả định " + user.name +
                           " không đặt nó, nên thư mục cấu hình là " + user.home + "/.config");
  }
  if (environmentValue("XDG_CONFIG_DIRS").empty()) {
    user.assumed.push_back("XDG_CONFIG_DIRS: sudo không truyền biến này; giả định mặc định "
                           "/etc/xdg cho tệp cài sẵn");
  }
  std::string kept;
  for (const char* name : kProxyVariables) {
    if (!environmentValue(name).empty()) kept += std::string(kept.empty() ? "" : ", ") + name;
  }
  user.assumed.push_back(
      kept.empty()
          ? "Biến proxy (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, cả chữ thường): sudo không truyền; "
            "giả định " + user.name + " không đặt biến nào. Nếu có, kết quả kiểm tra sức khoẻ "
            "khi chạy không có sudo có thể khác"
          : "Biến proxy: chỉ có " + kept + " do sudo truyền, dùng như của " + user.name +
                "; các biến khác giả định là không đặt");
  if (environmentValue("XDG_SESSION_TYPE").empty()) {
    user.assumed.push_back("XDG_SESSION_TYPE: sudo không truyền; loại phiên (x11 hay wayland) "
                           "không biết");
  }
  if (environmentValue("DISPLAY").empty() && environmentValue("WAYLAND_DISPLAY").empty()) {
    user.assumed.push_back("DISPLAY, WAYLAND_DISPLAY: không có và không tìm thấy trong phiên; "
                           "giả định không có màn hình");
  }
  user.assumed.push_back("PATH: của sudo (" + std::string(environmentValue("PATH")) +
                         "), không phải của " + user.name + "; trình duyệt được tìm theo PATH này");
}

}  // namespace

DescribedUser adoptCallingUser(const SessionPlaces& places) {
  DescribedUser user;
  user.uid = ::geteuid();
  user.gid = ::getegid();
  user.home = std::string(environmentValue("HOME"));
  if (user.uid != 0) return user;
  const std::string sudo_user(environmentValue("SUDO_USER"));
  if (sudo_user.empty() || sudo_user == "root") return user;
  const std::optional<Account> account = accountNamed(sudo_user);
  if (!account) {
    user.problem = "SUDO_USER=" + sudo_user + " không có trong cơ sở dữ liệu mật khẩu";
    return user;
  }
  user.calling = true;
  user.name = account->name;
  user.uid = account->uid;
  user.gid = account->gid;
  user.home = account->home;
  ::setenv("HOME", user.home.c_str(), 1);
  user.recovered.push_back("HOME=" + user.home + " (từ cơ sở dữ liệu mật khẩu)");
  recoverSession(user, places);
  noteAssumptions(user);
  return user;
}

std::string userSection(const DescribedUser& user) {
  std::string text = "== Người dùng ==\n";
  if (user.calling) {
    text += "Chạy qua sudo: phần tường lửa đọc quy tắc với quyền root; các phần cài đặt, proxy, "
            "trình duyệt và màn hình mô tả người đã gọi sudo: " + user.name + " (uid " +
            std::to_string(user.uid) + "), thư mục nhà " + user.home + ".\n";
    text += "Khôi phục được:\n";
    for (const std::string& line : user.recovered) text += "  " + line + "\n";
    text += "Không khôi phục được, và điều được giả định thay vào:\n";
    for (const std::string& line : user.assumed) text += "  " + line + ".\n";
    return text;
  }
  if (!user.problem.empty()) text += user.problem + ": ";
  if (user.uid == 0) {
    text += "Chạy với quyền root, không qua sudo từ một người dùng khác: báo cáo mô tả tài khoản "
            "root (thư mục nhà " + user.home + ").\n";
  } else {
    text += "Người dùng: " + accountText(user.uid) + ", thư mục nhà " + user.home + ".\n";
  }
  return text;
}

bool writableBy(const DescribedUser& user, const std::string& path) {
  if (!user.calling) return ::access(path.c_str(), W_OK) == 0;
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (info.st_uid == user.uid) return (info.st_mode & S_IWUSR) != 0;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  if (std::find(groups.begin(), groups.end(), info.st_gid) != groups.end()) {
    return (info.st_mode & S_IWGRP) != 0;
  }
  return (info.st_mode & S_IWOTH) != 0;
}

}  // namespace vorn::doctor
