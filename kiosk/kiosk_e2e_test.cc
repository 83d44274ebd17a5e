// Runs of the real kiosk, each in a private test network, with a stand-in
// browser that speaks the DevTools pipe (testing/fake_browser.cc) and a
// NOTIFY_SOCKET that the test binds, as systemd would: the dashboard, the
// notices, the stop, a second kiosk, the command line.
#include "kiosk/kiosk_e2e_fixture.h"

namespace vorn::testing {
namespace {

TEST_F(KioskTest, ShowsTheDashboardTellsSystemdAndStopsOnSigterm) {
  HttpServer server(dashboard());
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string origin = server.url();
  const std::string address = "http://kiosk:s3cret@127.0.0.1:" + std::to_string(server.port());
  remember(address);

  const pid_t kiosk = start({}, dir_ / "kiosk.log", {}, /*notify=*/true);
  EXPECT_TRUE(notify_.waitFor("READY=1", 10s));
  ASSERT_TRUE(notify_.waitFor("STATUS=Đang hiện bảng điều khiển", 10s)) << readFile(dir_ / "kiosk.log");
  EXPECT_EQ(notify_.messages.back(), "STATUS=Đang hiện bảng điều khiển http://kiosk:***@127.0.0.1:" +
                                         std::to_string(server.port()));
  // The loop feeds the watchdog at least every half of WATCHDOG_USEC.
  const int fed = notify_.count("WATCHDOG=1");
  notify_.waitFor("no such message", 1s);
  EXPECT_GE(notify_.count("WATCHDOG=1") - fed, 2);

  // The address reaches the browser over the pipe, never on its command line.
  const std::string log = readFile(browserLog());
  EXPECT_TRUE(contains(log, "Page.navigate " + address + "\n")) << log;
  const std::string start_line = log.substr(0, log.find('\n'));
  EXPECT_FALSE(contains(start_line, "s3cret")) << start_line;
  EXPECT_TRUE(contains(start_line, " --unsafely-treat-insecure-origin-as-secure=" + origin + " "));
  EXPECT_TRUE(contains(start_line, " --remote-debugging-pipe "));
  EXPECT_TRUE(contains(start_line, " --class=vorn-viewer-kiosk "));
  EXPECT_TRUE(start_line.ends_with(" about:blank")) << start_line;

  ASSERT_EQ(::kill(kiosk, SIGTERM), 0);
  EXPECT_EQ(exitStatus(kiosk, 15s), 0);
  EXPECT_TRUE(contains(readFile(browserLog()), "\nBrowser.close\n"));
  EXPECT_TRUE(notify_.waitFor("STOPPING=1", 1s));
  const std::string lines = readFile(dir_ / "kiosk.log");
  EXPECT_TRUE(contains(lines, " dashboard http://kiosk:***@127.0.0.1:")) << lines;
  EXPECT_FALSE(contains(lines, "s3cret"));
}

TEST_F(KioskTest, ASecondKioskExits4AndLeavesTheFirstAlone) {
  HttpServer server(dashboard());
  remember(server.url());
  const pid_t first = start({}, dir_ / "first.log", {}, /*notify=*/true);
  ASSERT_TRUE(notify_.waitFor("STATUS=Đang hiện bảng điều khiển", 10s));
  const pid_t second = start({}, dir_ / "second.log");
  EXPECT_EQ(exitStatus(second, 10s), 4);
  EXPECT_TRUE(contains(readFile(dir_ / "second.log"), "một kiosk khác đang chạy"));
  EXPECT_EQ(::kill(first, 0), 0) << "the first kiosk runs on";
  EXPECT_TRUE(browserLogged("start ", 1, 0ms));
  EXPECT_FALSE(browserLogged("start ", 2, 0ms)) << "the second started no browser";
  ::kill(first, SIGTERM);
  EXPECT_EQ(exitStatus(first, 15s), 0);
}

TEST(KioskCommandLineTest, ExitStatusesSayWhatWentWrong) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, {"DISPLAY=:0"}, 0, ""},
      {{"--version"}, {}, 0, ""},
      {{"--kiosk"}, {"DISPLAY=:0"}, 2, "đối số không hợp lệ: --kiosk"},
      {{"--help", "x"}, {}, 2, "đối số không hợp lệ: x"},
      {{}, {"PATH=/usr/bin"}, 3, "không có màn hình"},
      {{}, {"DISPLAY=:0", "PATH=" + dir.path()}, 3,
       ::geteuid() == 0 ? "không chạy bằng root" : "không tìm thấy trình duyệt họ Chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    std::vector<std::string> argv = {VORN_KIOSK};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = {"HOME=" + dir.path()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    // As the test's own user: as root, the kiosk must refuse to run.
    const pid_t kiosk = startProgram(argv, env, dir / "out", dir / "err", /*as_kiosk_user=*/false);
    EXPECT_EQ(exitStatus(kiosk, 10s), c.status);
    EXPECT_TRUE(contains(readFile(dir / "err"), c.says)) << readFile(dir / "err");
  }
}

}  // namespace
}  // namespace vorn::testing
