#include "kiosk/command_line.h"

#include <algorithm>

namespace vorn::kiosk {

CommandLine parseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  if (args.empty()) return line;
  if (args.size() == 1 && args[0] == "--help") {
    line.request = CommandLine::Request::kHelp;
    return line;
  }
  if (args.size() == 1 && args[0] == "--version") {
    line.request = CommandLine::Request::kVersion;
    return line;
  }
  // The first word that is no option of ours; when all are, the one too many.
  const auto ours = [](std::string_view arg) { return arg == "--help" || arg == "--version"; };
  const auto wrong = std::find_if_not(args.begin(), args.end(), ours);
  line.request = CommandLine::Request::kUsageError;
  line.error = "đối số không hợp lệ: " + std::string(wrong != args.end() ? *wrong : args[1]);
  return line;
}

std::string helpText() {
  return "Cách dùng: vorn-viewer-kiosk [--help | --version]\n"
         "Giữ bảng điều khiển VORN toàn màn hình trên một màn hình không người trông,\n"
         "và tự phục hồi khi máy chủ hay trình duyệt gặp lỗi. Thường do dịch vụ\n"
         "systemd của người dùng khởi động: systemctl --user enable --now vorn-viewer-kiosk\n"
         "Mã thoát: 0 đã dừng, 1 lỗi (sẽ được khởi động lại), 2 sai cách dùng,\n"
         "3 không chạy được ở đây (không có trình duyệt họ Chromium, không có màn hình,\n"
         "chạy bằng root), 4 một kiosk khác đang chạy cho người dùng này.\n"
         "Xem: man vorn-viewer-kiosk\n";
}

}  // namespace vorn::kiosk
