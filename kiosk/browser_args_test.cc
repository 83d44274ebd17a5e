#include "kiosk/browser_args.h"

#include <gtest/gtest.h>

#include "viewer/url.h"

namespace vorn::kiosk {
namespace {

TEST(BrowserArgsTest, FullScreenOnThePipeWithTheOriginAloneAndNeverTheAddress) {
  const std::vector<std::string> args =
      kioskArgs("http://an:s3cret@10.0.0.5:8200/dash?x=1", "/home/an/.vorn-viewer/kiosk-profile",
                Display::kX11);
  EXPECT_EQ(args, (std::vector<std::string>{
                      "--user-data-dir=/home/an/.vorn-viewer/kiosk-profile",
                      "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                      "--noerrdialogs", "--password-store=basic", "--kiosk",
                      "--class=vorn-viewer-kiosk", "--ozone-platform=x11",
                      "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                      "--disable-backgrounding-occluded-windows",
                      "--unsafely-treat-insecure-origin-as-secure=http://10.0.0.5:8200",
                      "--disable-features=HttpsUpgrades", "about:blank"}));
  const std::vector<std::string> https = kioskArgs("https://board.lan", "p", Display::kWayland);
  EXPECT_EQ(https[8], "--ozone-platform=wayland");
  EXPECT_EQ(https.back(), "about:blank");
  EXPECT_EQ(https.size(), 13u) << "no treat-as-secure flag, no https upgrade switch";
}

TEST(BrowserArgsTest, WaylandWheneverItsDisplayIsSet) {
  EXPECT_EQ(displayFor("wayland-0", ":0"), Display::kWayland);
  EXPECT_EQ(displayFor("wayland-0", ""), Display::kWayland);
  EXPECT_EQ(displayFor("", ":0"), Display::kX11);
  EXPECT_EQ(displayFor("", ""), Display::kNone);
}

TEST(BrowserArgsTest, OriginsAsABrowserWritesThem) {
  const struct {
    const char* address;
    const char* origin;
  } cases[] = {
      {"http://10.0.0.5:8200", "http://10.0.0.5:8200"},
      {"http://an:pw@Host:8200/a/b?c#d", "http://Host:8200"},
      {"http://host:80", "http://host"},
      {"HTTP://host:81", "http://host:81"},
      {"https://host:443/x", "https://host"},
      {"https://host:8443", "https://host:8443"},
      {"http://[fe80::1]:8200", "http://[fe80::1]:8200"},
      {"ftp://host", ""},
      {"http://", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(originOf(c.address), c.origin);
  }
  EXPECT_EQ(secureOriginFlagFor("https://host"), "");
}

}  // namespace
}  // namespace vorn::kiosk
