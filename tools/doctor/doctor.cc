#include "tools/doctor/doctor.h"

#include "tools/doctor/browser.h"
#include "tools/doctor/discovery.h"
#include "tools/doctor/network.h"
#include "tools/doctor/report.h"
#include "tools/doctor/settings.h"
#include "viewer/discovery.h"

namespace vorn::doctor {

int runDoctor(const Options& options, std::FILE* out) {
  const auto print = [out](const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fputs("\n", out);
    std::fflush(out);
  };
  print("VORN Viewer — chẩn đoán (vorn-viewer-doctor)\n"
        "Như trình khởi chạy, chương trình này gửi yêu cầu dò tìm (broadcast) trong mạng nội bộ.\n");

  const SettingsFindings settings = settingsSection(options.launcher);
  print(settings.text);
  print(proxySection());
  const std::vector<NetworkInterface> interfaces = listInterfaces();
  print(interfacesSection(interfaces, options.commands));
  print(firewallSection(options.commands, options.firewall, discoveryPrefixes(interfaces)));
  const std::string discovered = discoverySection(options.wait, out);
  print("");
  print(browserSection());

  std::string conclusion = "== Kết luận ==\n";
  int status = 1;
  if (settings.outcome.passed()) {
    conclusion += "Trình khởi chạy sẽ dùng máy chủ đã nhớ: " + maskPassword(settings.address) + "\n";
    status = 0;
  } else if (!discovered.empty()) {
    conclusion += "Trình khởi chạy sẽ tìm thấy " + discovered +
                  " qua dò tìm và ghi nhớ địa chỉ này.\n";
    status = 0;
  } else {
    conclusion += "Không tìm thấy máy chủ VORN nào đạt: trình khởi chạy sẽ hỏi địa chỉ máy chủ "
                  "(tối đa ba lần).\n";
  }
  std::fputs(conclusion.c_str(), out);
  std::fflush(out);
  return status;
}

}  // namespace vorn::doctor
