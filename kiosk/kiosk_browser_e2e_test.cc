// Runs of the real kiosk with stand-in browsers that misbehave
// (testing/fake_browser.cc's modes): a stream that cannot be trusted, a
// browser slow to close, a browser that writes without pause.
#include "kiosk/kiosk_e2e_fixture.h"

namespace vorn::testing {
namespace {

TEST_F(KioskTest, ABrowserThatSendsGarbageOrTooMuchIsRestartedAndTheKioskStaysUp) {
  HttpServer server(dashboard());
  remember(server.url());
  for (const char* mode : {"huge", "garbage", "exit"}) {
    SCOPED_TRACE(mode);
    ::unlink(browserLog().c_str());
    const pid_t kiosk = start({}, dir_ / "kiosk.log", {std::string("FAKE_BROWSER_MODE=") + mode});
    EXPECT_TRUE(browserLogged("start ", 3, 10s)) << readFile(dir_ / "kiosk.log");
    EXPECT_EQ(::kill(kiosk, 0), 0);
    ::kill(kiosk, SIGTERM);
    EXPECT_EQ(exitStatus(kiosk, 15s), 0) << readFile(dir_ / "kiosk.log");
  }
}

// A browser asked to close may take its time to write its cookies (a
// board's SD card), its pipe closed already: the kiosk gives it the 10 s of
// the stop before it kills its group.
TEST_F(KioskTest, ABrowserSlowToCloseIsGivenItsTenSeconds) {
  HttpServer server(dashboard());
  remember(server.url());
  const std::string log = dir_ / "kiosk.log";
  const pid_t kiosk = start({}, log, {"FAKE_BROWSER_MODE=slow-close"});
  ASSERT_TRUE(holds(log, " dashboard ", 1, 10s)) << readFile(log);
  ::kill(kiosk, SIGTERM);
  EXPECT_EQ(exitStatus(kiosk, 20s), 0) << readFile(log);
  EXPECT_TRUE(browserLogged("closed cleanly", 1, 0ms))
      << "killed before it had closed: " << readFile(browserLog());
}

// A browser that writes without pause must not starve the loop: the
// watchdog is still fed, a SIGTERM still taken, the browser closed.
TEST_F(KioskTest, ABrowserThatWritesWithoutPauseDoesNotStarveTheLoop) {
  HttpServer server(dashboard());
  remember(server.url());
  const std::string log = dir_ / "kiosk.log";
  const pid_t kiosk = start({}, log, {"FAKE_BROWSER_MODE=flood"}, /*notify=*/true);
  ASSERT_TRUE(notify_.waitFor("READY=1", 10s));
  ASSERT_TRUE(browserLogged("Page.enable", 1, 10s)) << readFile(log);
  notify_.waitFor("no such message", 1s);
  const int fed = notify_.count("WATCHDOG=1");
  notify_.waitFor("no such message", 1s);
  EXPECT_GE(notify_.count("WATCHDOG=1") - fed, 2) << "the watchdog is not fed";
  ::kill(kiosk, SIGTERM);
  EXPECT_EQ(exitStatus(kiosk, 15s), 0) << readFile(log);
  EXPECT_TRUE(browserLogged("\nBrowser.close\n", 1, 0ms));
}

}  // namespace
}  // namespace vorn::testing
