// vorn-viewer-doctor: a report on why VORN Viewer does or does not find its
// server (tools/doctor/doctor.h). Exit status: 0 when the launcher would find a
// server, 1 when it would not, 2 on a usage error.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/doctor/doctor.h"
#include "tools/doctor/split.h"
#include "viewer/platform_other/process.h"

namespace {

constexpr char kUsage[] =
    "Cách dùng: vorn-viewer-doctor [--launcher ĐƯỜNG_DẪN]\n"
    "  Kiểm tra vì sao VORN Viewer tìm thấy hay không tìm thấy máy chủ VORN: tệp cài đặt,\n"
    "  giao diện mạng, tường lửa, dò tìm trong mạng nội bộ (gửi broadcast), kiểm tra sức\n"
    "  khoẻ máy chủ và trình duyệt.\n"
    "  --launcher ĐƯỜNG_DẪN  chương trình vorn-viewer cần xét (mặc định: cạnh chương trình\n"
    "                        này, nếu không thì trên PATH); tệp cài đặt đầu tiên nằm cạnh nó\n"
    "  Tường lửa chỉ xét được với quyền root: chạy bằng sudo. Khi đó chỉ quy tắc tường lửa được\n"
    "  đọc với quyền root; mọi phần khác chạy với quyền của người đã gọi sudo (SUDO_USER).\n"
    "Mã thoát: 0 khi trình khởi chạy sẽ tìm thấy máy chủ, 1 khi không, 2 khi dùng sai.\n";

// The descriptor of "--user-side=N".
std::optional<int> userSideDescriptor(std::string_view arg) {
  if (!arg.starts_with(vorn::doctor::kUserSideOption)) return std::nullopt;
  arg.remove_prefix(vorn::doctor::kUserSideOption.size());
  int fd = -1;
  const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), fd);
  if (error != std::errc() || end != arg.data() + arg.size() || fd <= STDERR_FILENO) {
    return std::nullopt;
  }
  return fd;
}

// `path` from this process's working folder, as text alone: nothing is
// opened. A relative --launcher names a file in the caller's folder, which
// the user side (and, as root, this process) leaves for "/".
std::string fromWorkingFolder(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? path : (here / path).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can start a thread (libcurl may), so that every thread
  // inherits it: each wait for a child then sees the child's end.
  vorn::blockChildSignal();
  // As the launcher's main does, for the same reasons: the report must not
  // be written into a socket that took a closed descriptor 1, and with
  // SIGCHLD ignored every outside command would read as killed by a signal.
  vorn::openStandardDescriptors();
  vorn::takeBackChildSignal();
  vorn::doctor::Options options;
  std::optional<int> user_side;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--launcher" && i + 1 < argc) {
      options.launcher = argv[++i];
    } else if (arg.starts_with("--launcher=")) {
      options.launcher = arg.substr(std::string_view("--launcher=").size());
    } else if (const std::optional<int> fd = userSideDescriptor(arg)) {
      user_side = fd;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (user_side) {
    vorn::doctor::UserSideSetup setup;
    setup.launcher = options.launcher;
    return vorn::doctor::serveUserSide(*user_side, setup);
  }
  options.launcher = fromWorkingFolder(options.launcher);
  if (::geteuid() == 0) {
    // Root works from "/", as a service does: no file that it opens by a
    // relative name (an include of /etc/nftables.conf), and no program that
    // it runs, starts in the caller's folder.
    if (::chdir("/") != 0) std::perror("vorn-viewer-doctor: chdir /");
    // Every program that runs as root gets a fixed environment of its own
    // (PATH, LC_ALL, root's HOME), never the doctor's.
    options.commands = vorn::doctor::Commands::asRoot();
  }
  return vorn::doctor::runDoctor(options, stdout);
}
