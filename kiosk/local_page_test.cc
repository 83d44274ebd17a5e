#include "kiosk/local_page.h"

#include <gtest/gtest.h>

namespace vorn::kiosk {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string decoded(const std::string& url) {
  const std::string prefix = "data:text/html;charset=utf-8;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (const char c : url.substr(prefix.size())) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned int>(kDigits.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xff);
    }
  }
  return out;
}

TEST(LocalPageTest, SaysWhatWasTriedWhyWhenNextAndWhichMachineAsText) {
  LocalPage page;
  page.reason = "http://10.0.0.5:8200: kết nối bị từ chối <b>";
  page.tried = {"địa chỉ đã nhớ http://10.0.0.5:8200: kết nối bị từ chối",
                "tìm trên mạng (UDP 8201) qua eth0 10.0.0.0/24: 0 trả lời"};
  page.next_try = "10:15:32";
  page.next_try_seconds = 20;
  page.host = "screen-01";
  page.addresses = {"10.0.0.23", "192.168.1.5"};
  const std::string html = decoded(localPageUrl(page));
  EXPECT_EQ(html, localPageHtml(page));
  EXPECT_TRUE(has(html, "<html lang=\"vi\">"));
  EXPECT_TRUE(has(html, "<title>VORN Viewer: Chưa kết nối được máy chủ VORN. Thử lại lúc 10:15:32. "
                        "Lỗi gần nhất: http://10.0.0.5:8200: kết nối bị từ chối &lt;b&gt;</title>"));
  EXPECT_TRUE(has(html, "Lỗi gần nhất: http://10.0.0.5:8200: kết nối bị từ chối &lt;b&gt;"));
  EXPECT_FALSE(has(html, "<b>")) << "text is never markup";
  EXPECT_TRUE(has(html, "<li>tìm trên mạng (UDP 8201) qua eth0 10.0.0.0/24: 0 trả lời</li>"));
  EXPECT_TRUE(has(html, "Thử lại lúc 10:15:32 (sau <span id=\"left\">20</span> giây)"));
  EXPECT_TRUE(has(html, "Máy này: screen-01 · địa chỉ IP 10.0.0.23, 192.168.1.5"));
  EXPECT_TRUE(has(html, std::string(kLocalPageColour)));

  page.searching = true;
  page.reason.clear();
  EXPECT_EQ(localPageTitle(page), "VORN Viewer: Đang tìm máy chủ VORN…");
  EXPECT_TRUE(has(localPageHtml(page), "Đang thử kết nối…"));
  EXPECT_FALSE(has(localPageHtml(page), "Thử lại lúc"));
}

TEST(LocalPageTest, TheSignsTextCannotBreakOutOfItsScript) {
  const std::string expression = signExpression("10:15:30\"); alert(1); (\"</script>");
  EXPECT_TRUE(has(expression, R"(b.textContent = "Mất kết nối với máy chủ VORN\nSố liệu trên màn hình dừng từ 10:15:30\"); alert(1); (\"</script>\nĐang thử kết nối lại…";)"))
      << expression;
  EXPECT_TRUE(has(expression, std::string(kSignColour)));
}

}  // namespace
}  // namespace vorn::kiosk
