// The decisions from the start to the stop: the search and its back-off, the
// page that fails, the browser's ends and faults, the stop.
#include "kiosk/decisions_test_util.h"

#include <type_traits>

namespace vorn::kiosk {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(DecisionsTest, FirstStartShowsTheLocalPageSearchesThenLoadsTheDashboard) {
  KioskRun run;
  EXPECT_EQ(kinds(run.feed(Started{kServer})), "StartBrowser Report");
  EXPECT_EQ(the<StartBrowser>(run.out).address, kServer);
  EXPECT_EQ(the<Report>(run.out).state, State::kStarting);
  EXPECT_EQ(run.untilDeadline(), kBrowserReadyLimit);

  // The screen is never blank while the search runs: the local page says so.
  EXPECT_EQ(kinds(run.feed(BrowserReady{})), "Report ShowLocalPage Search");
  EXPECT_TRUE(the<ShowLocalPage>(run.out).searching);
  EXPECT_EQ(the<Search>(run.out).current, "");
  EXPECT_TRUE(the<Search>(run.out).discovery) << "the first try is the launcher's whole order";

  EXPECT_EQ(kinds(run.feed(Searched{kServer, ""})), "Navigate Report");
  EXPECT_EQ(the<Navigate>(run.out).address, kServer);
  EXPECT_EQ(run.untilDeadline(), kLoadLimit);

  EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report");
  EXPECT_EQ(the<Report>(run.out).state, State::kDashboard);
  EXPECT_EQ(the<Report>(run.out).address, kServer);
  EXPECT_EQ(run.untilDeadline(), kProbeInterval);
}

TEST(DecisionsTest, RetryDelaysDoubleFrom5To60SecondsWithinTheirJitter) {
  const struct {
    int failures;
    milliseconds longest;
  } cases[] = {{1, seconds(5)},  {2, seconds(10)}, {3, seconds(20)},  {4, seconds(40)},
               {5, seconds(60)}, {6, seconds(60)}, {20, seconds(60)}, {1000, seconds(60)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(retryDelay(c.failures, 0.0), c.longest);
    const milliseconds shortest = retryDelay(c.failures, 0.9999);
    EXPECT_GE(shortest, c.longest * 3 / 4);
    EXPECT_LE(shortest, c.longest * 3 / 4 + milliseconds(2));
    EXPECT_EQ(retryDelay(c.failures, 0.5), c.longest - c.longest / 8);
  }
}

TEST(DecisionsTest, NoServerRetriesWithBackOffAndDiscoversEveryThirdTry) {
  KioskRun run;
  run.jitter = 0.5;
  run.feed(Started{kServer});
  run.feed(BrowserReady{});
  const bool discovers[] = {true, false, true, false, false, true, false, false, true};
  for (int attempt = 1; attempt <= 9; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(the<Search>(run.out).discovery, discovers[attempt - 1]);
    run.feed(Searched{"", "kết nối bị từ chối"});
    const ShowLocalPage& page = the<ShowLocalPage>(run.out);
    EXPECT_EQ(page.reason, "kết nối bị từ chối");
    EXPECT_FALSE(page.searching);
    ASSERT_TRUE(page.next_try);
    EXPECT_EQ(*page.next_try - run.now, retryDelay(attempt, 0.5));
    EXPECT_EQ(run.untilDeadline(), retryDelay(attempt, 0.5));
    // The local page says that a try runs; the log line came only once.
    EXPECT_EQ(kinds(run.fire()), "ShowLocalPage Search");
    EXPECT_TRUE(the<ShowLocalPage>(run.out).searching);
  }
  // Found at last: the dashboard, and the next outage starts from 5 s again.
  run.feed(Searched{kServer, ""});
  run.feed(PageLoaded{});
  run.probe(false);
  run.probe(false);
  run.fire();
  run.feed(Answered{});
  run.feed(Searched{std::string(kServer) + "/dash", ""});
  EXPECT_EQ(kinds(run.feed(PageFailed{"net::ERR_CONNECTION_REFUSED"})), "ShowLocalPage Report");
  EXPECT_EQ(run.untilDeadline(), retryDelay(1, 0.5));
}

TEST(DecisionsTest, APageThatFailsOrNeverLoadsGivesTheLocalPageWithTheReason) {
  KioskRun run;
  run.feed(Started{kServer});
  run.feed(BrowserReady{});
  run.feed(Searched{kServer, ""});
  EXPECT_EQ(kinds(run.feed(PageFailed{"máy chủ trả lời mã 500"})), "ShowLocalPage Report");
  EXPECT_EQ(the<ShowLocalPage>(run.out).reason, "máy chủ trả lời mã 500");
  EXPECT_EQ(the<Report>(run.out).state, State::kLocalPage);
  EXPECT_EQ(run.untilDeadline(), kFirstRetry);

  run.fire();
  run.feed(Searched{kServer, ""});
  const Time navigated = run.now;
  EXPECT_EQ(kinds(run.fire()), "ShowLocalPage Report") << "no load within 30 s";
  EXPECT_EQ(run.now - navigated, kLoadLimit);
  EXPECT_EQ(the<ShowLocalPage>(run.out).reason, "bảng điều khiển không tải xong trong 30 giây");
  EXPECT_EQ(run.untilDeadline(), 2 * kFirstRetry);
}

TEST(DecisionsTest, TheBrowserEndingIsRestartedAtOnceUntilItEnds5TimesIn2Minutes) {
  KioskRun run;
  run.showDashboard();
  for (int end = 1; end <= 4; ++end) {
    SCOPED_TRACE(end);
    run.pass(seconds(10));
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "StartBrowser Report");
    EXPECT_EQ(the<StartBrowser>(run.out).address, kServer);
    EXPECT_EQ(the<Report>(run.out).reason, "trình duyệt đã dừng (tín hiệu 9)");
    run.feed(BrowserReady{});
    EXPECT_EQ(the<Search>(run.out).current, kServer);
  }
  // The fifth within 2 minutes: a wait, longer each time, and the reason.
  for (int backoff = 1; backoff <= 3; ++backoff) {
    SCOPED_TRACE(backoff);
    run.pass(seconds(1));
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"mã thoát 1"})), "Report");
    EXPECT_EQ(the<Report>(run.out).state, State::kBrowserWait);
    EXPECT_EQ(run.untilDeadline(), retryDelay(backoff, 0.0));
    EXPECT_EQ(kinds(run.fire()), "StartBrowser Report");
    EXPECT_EQ(kinds(run.feed(BrowserReady{})), "Report ShowLocalPage Search");
    EXPECT_NE(the<ShowLocalPage>(run.out).reason.find("lần trong 2 phút"), std::string::npos);
  }
  // Two quiet minutes later an end is restarted at once again.
  run.pass(kBrowserBurstWindow);
  EXPECT_EQ(kinds(run.feed(BrowserEnded{"mã thoát 0"})), "StartBrowser Report");
}

TEST(DecisionsTest, ABrowserThatNeverAttachesIsEndedAfter30Seconds) {
  KioskRun run;
  run.feed(Started{kServer});
  EXPECT_EQ(kinds(run.fire()), "EndBrowser");
  EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "StartBrowser Report");
  EXPECT_EQ(the<Report>(run.out).reason, "trình duyệt không sẵn sàng sau 30 giây");
}

TEST(DecisionsTest, ARendererFaultReloadsASecondWithin10MinutesRestartsTheBrowser) {
  KioskRun run;
  run.showDashboard();
  EXPECT_EQ(kinds(run.feed(RendererCrashed{})), "Reload Report");
  EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report");

  // A hang: an evaluation without an answer for 10 s.
  run.pass(minutes(9));
  run.fire();
  const Time asked = run.now;
  EXPECT_EQ(kinds(run.out), "CheckAnswer Probe");
  run.feed(Probed{true, ""});
  EXPECT_EQ(kinds(run.fire()), "EndBrowser") << "the second fault within 10 minutes";
  EXPECT_EQ(run.now - asked, kAnswerLimit);
  EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "StartBrowser Report");
  EXPECT_EQ(the<Report>(run.out).reason,
            "trang không trả lời trong 10 giây (lần thứ hai trong 10 phút)");

  // The new browser starts with a clean slate; faults 10 minutes apart reload.
  run.feed(BrowserReady{});
  run.feed(Searched{kServer, ""});
  run.feed(PageLoaded{});
  EXPECT_EQ(kinds(run.feed(RendererCrashed{})), "Reload Report");
  run.feed(PageLoaded{});
  run.pass(kRendererFaultWindow);
  EXPECT_EQ(kinds(run.feed(RendererCrashed{})), "Reload Report");
}

// A renewal that the kiosk plans (another origin here, the memory in the
// outage table) closes the browser through the protocol, so that it writes
// its cookies, and kills it only when it has not ended within 10 s.
TEST(DecisionsTest, AnAddressOfAnotherOriginRestartsTheBrowserWithItsFlags) {
  {
    KioskRun run;
    run.feed(Started{kServer});
    run.feed(BrowserReady{});
    EXPECT_EQ(kinds(run.feed(Searched{"http://10.0.0.9:8200", ""})), "CloseBrowser");
    EXPECT_EQ(run.untilDeadline(), kStopLimit);
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"mã thoát 0"})), "StartBrowser Report");
    EXPECT_EQ(the<StartBrowser>(run.out).address, "http://10.0.0.9:8200");
    EXPECT_EQ(the<Report>(run.out).reason, "máy chủ ở địa chỉ mới: http://10.0.0.9:8200");
    run.feed(BrowserReady{});
    EXPECT_EQ(kinds(run.feed(Searched{"http://10.0.0.9:8200/dash", ""})), "Navigate Report")
        << "a path is no other origin";
  }
  {
    KioskRun run;
    run.feed(Started{kServer});
    run.feed(BrowserReady{});
    run.feed(Searched{"http://10.0.0.9:8200", ""});
    EXPECT_EQ(kinds(run.fire()), "EndBrowser") << "not ended within 10 s";
    EXPECT_EQ(kinds(run.fire()), "") << "killed: its end is waited for";
    EXPECT_EQ(run.untilDeadline(), milliseconds::max());
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "StartBrowser Report");
  }
  {
    // A stop while a renewal closes the browser keeps the close's limit.
    KioskRun run;
    run.showDashboard();
    run.feed(MemoryOverLimit{"trình duyệt dùng 1900 MiB"});
    ASSERT_EQ(kinds(run.feed(Probed{true, ""})), "CloseBrowser");
    run.pass(seconds(4));
    EXPECT_EQ(kinds(run.feed(StopAsked{})), "Report");
    EXPECT_EQ(run.untilDeadline(), kStopLimit - seconds(4));
    EXPECT_EQ(kinds(run.fire()), "EndBrowser");
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "Exit");
  }
}

TEST(DecisionsTest, StopClosesTheBrowserKillsItAfter10SecondsAndExits0) {
  {
    KioskRun run;
    run.showDashboard();
    EXPECT_EQ(kinds(run.feed(StopAsked{})), "Report CloseBrowser");
    EXPECT_EQ(run.untilDeadline(), kStopLimit);
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"mã thoát 0"})), "Exit");
    EXPECT_EQ(the<Exit>(run.out).status, 0);
  }
  {
    KioskRun run;
    run.showDashboard();
    run.feed(StopAsked{});
    EXPECT_EQ(kinds(run.fire()), "EndBrowser") << "the browser ignored the protocol";
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "Exit");
  }
  {
    KioskRun run;
    run.showDashboard();
    run.feed(StopAsked{});
    run.fire();
    EXPECT_EQ(kinds(run.fire()), "Exit") << "not even killed: nothing left to wait for";
    EXPECT_EQ(run.untilDeadline(), milliseconds::max());
  }
  {
    KioskRun run;
    run.feed(Started{kServer});
    EXPECT_EQ(kinds(run.feed(StopAsked{})), "Report EndBrowser") << "not attached: no protocol";
  }
  {
    KioskRun run;
    run.showDashboard();
    for (int end = 0; end < kBrowserBurst; ++end) {
      run.feed(BrowserEnded{"mã thoát 1"});
      run.feed(BrowserReady{});
    }
    ASSERT_EQ(run.decisions.state(), State::kBrowserWait);
    EXPECT_EQ(kinds(run.feed(StopAsked{})), "Report Exit") << "no browser runs";
  }
}

// The waits and probes run on the monotonic clock: a board whose clock jumps
// when the network's time arrives moves none of them.
static_assert(std::is_same_v<Time, std::chrono::steady_clock::time_point>);

}  // namespace
}  // namespace vorn::kiosk
