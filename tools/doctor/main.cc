// vorn-viewer-doctor: a report on why VORN Viewer does or does not find its
// server (tools/doctor/doctor.h). Exit status: 0 when the launcher would find a
// server, 1 when it would not, 2 on a usage error.
#include <cstdio>
#include <string_view>

#include "tools/doctor/doctor.h"
#include "viewer/platform_other/process.h"

namespace {

constexpr char kUsage[] =
    "Cách dùng: vorn-viewer-doctor [--launcher ĐƯỜNG_DẪN]\n"
    "  Kiểm tra vì sao VORN Viewer tìm thấy hay không tìm thấy máy chủ VORN: tệp cài đặt,\n"
    "  giao diện mạng, tường lửa, dò tìm trong mạng nội bộ (gửi broadcast), kiểm tra sức\n"
    "  khoẻ máy chủ và trình duyệt.\n"
    "  --launcher ĐƯỜNG_DẪN  chương trình vorn-viewer cần xét (mặc định: cạnh chương trình\n"
    "                        này, nếu không thì trên PATH); tệp cài đặt đầu tiên nằm cạnh nó\n"
    "  Tường lửa chỉ xét được với quyền root: chạy bằng sudo. Khi đó báo cáo vẫn mô tả cài đặt,\n"
    "  trình duyệt và màn hình của người dùng đã gọi sudo (SUDO_USER).\n"
    "Mã thoát: 0 khi trình khởi chạy sẽ tìm thấy máy chủ, 1 khi không, 2 khi dùng sai.\n";

}  // namespace

int main(int argc, char** argv) {
  // As the launcher's main does, for the same reasons: the report must not
  // be written into a socket that took a closed descriptor 1, and with
  // SIGCHLD ignored every outside command would read as killed by a signal.
  vorn::openStandardDescriptors();
  vorn::takeBackChildSignal();
  vorn::doctor::Options options;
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
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  return vorn::doctor::runDoctor(options, stdout);
}
