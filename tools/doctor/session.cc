#include "tools/doctor/session.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "viewer/environment.h"
#include "viewer/proxy.h"

namespace vorn::doctor {
namespace {

// A database entry as a CallingUser, its groups included.
CallingUser accountOf(const passwd& entry) {
  CallingUser user{entry.pw_name, entry.pw_uid, entry.pw_gid, entry.pw_dir, {}};
  int count = 64;
  for (int tries = 0; tries < 2; ++tries) {
    user.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &count) >= 0) break;
  }
  user.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  if (user.groups.empty()) user.groups.push_back(user.gid);
  return user;
}

// The user of `name`, or of the uid that `number` spells.
std::optional<CallingUser> lookUp(const std::string& name, std::string_view number) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (!name.empty()) {
    ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  } else {
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), uid);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  }
  if (found == nullptr) return std::nullopt;
  return accountOf(*found);
}

std::string_view valueIn(const Environment& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return {};
}

bool isKind(const std::string& path, mode_t kind) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// The first Wayland socket of `runtime`, as the shell's sorted glob
// "wayland-[0-9]*" gives them.
std::string firstWaylandSocket(const std::string& runtime) {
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
  return sockets.empty() ? std::string() : sockets.front();
}

}  // namespace

CallerLookup callingUser() {
  if (::geteuid() != 0) return {};
  const std::string sudo_user(environmentValue("SUDO_USER"));
  const std::string pkexec_uid(environmentValue("PKEXEC_UID"));
  if (sudo_user.empty() && pkexec_uid.empty()) return {};
  const std::optional<CallingUser> user = lookUp(sudo_user, pkexec_uid);
  if (!user) {
    return {std::nullopt,
            (sudo_user.empty() ? "PKEXEC_UID=" + pkexec_uid : "SUDO_USER=" + sudo_user) +
                " không có trong cơ sở dữ liệu mật khẩu"};
  }
  if (user->uid == 0) return {};
  return {user, {}};
}

Environment sessionEnvironment(const CallingUser& user, const Environment& passed,
                               const SessionPlaces& places) {
  Environment env = {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name};
  const auto keep = [&](std::string_view name) {
    if (const std::string_view value = valueIn(passed, name); !value.empty()) {
      env.push_back(std::string(name) + "=" + std::string(value));
    }
  };
  for (const char* name :
       {"PATH", "DISPLAY", "XDG_SESSION_TYPE", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    keep(name);
  }
  for (const char* name : kProxyVariables) keep(name);
  for (const char* name : kUnreadProxyVariables) keep(name);

  // Unset, or root's own: the user's is /run/user/UID.
  std::string runtime(valueIn(passed, "XDG_RUNTIME_DIR"));
  if (runtime.empty() || runtime == places.run_user + "/0") {
    const std::string own = places.run_user + "/" + std::to_string(user.uid);
    runtime = isKind(own, S_IFDIR) ? own : std::string();
  }
  if (!runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime);
  // As passed, else what `find` finds.
  const auto keepOrFind = [&](const char* name, const auto& find) {
    std::string value(valueIn(passed, name));
    if (value.empty()) value = find();
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  };
  keepOrFind("XAUTHORITY", [&] {
    const std::string file = user.home + "/.Xauthority";
    return isKind(file, S_IFREG) ? file : std::string();
  });
  keepOrFind("WAYLAND_DISPLAY",
             [&] { return runtime.empty() ? std::string() : firstWaylandSocket(runtime); });
  keepOrFind("DBUS_SESSION_BUS_ADDRESS", [&] {
    const bool bus = !runtime.empty() && isKind(runtime + "/bus", S_IFSOCK);
    return bus ? "unix:path=" + runtime + "/bus" : std::string();
  });
  return env;
}

}  // namespace vorn::doctor
