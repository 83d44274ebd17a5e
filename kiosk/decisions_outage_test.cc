// The decisions while the dashboard is shown and when its server goes away:
// the probes, the sign, the tries that network changes bring, the memory.
#include "kiosk/decisions_test_util.h"

namespace vorn::kiosk {
namespace {

using std::chrono::seconds;

TEST(DecisionsTest, HealthyProbesEvery15SecondsLogNothing) {
  KioskRun run;
  run.showDashboard();
  for (int i = 0; i < 4; ++i) {
    const Time before = run.now;
    EXPECT_EQ(kinds(run.fire()), "CheckAnswer Probe");
    EXPECT_EQ(run.now - before, kProbeInterval);
    EXPECT_EQ(the<Probe>(run.out).address, kServer);
    run.pass(seconds(1));
    EXPECT_EQ(kinds(run.feed(Answered{})), "");
    EXPECT_EQ(kinds(run.feed(Probed{true, ""})), "");
    run.now = before + kProbeInterval;
  }
}

TEST(DecisionsTest, TwoFailedProbesPutTheSignUpOnePassingTryTakesItDown) {
  KioskRun run;
  run.showDashboard();
  const Time loaded = run.now;
  run.probe(false);
  EXPECT_EQ(kinds(run.out), "") << "one failure is no outage";
  run.probe(false);
  EXPECT_EQ(kinds(run.out), "ShowSign Report");
  EXPECT_EQ(run.now - loaded, 2 * kProbeInterval);
  EXPECT_EQ(the<ShowSign>(run.out).since, loaded) << "the data is old since the server last answered";
  EXPECT_EQ(the<Report>(run.out).state, State::kStale);

  // While the sign is shown each 15 s is a try; the third one discovers too.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(kinds(run.fire()), "CheckAnswer Search");
    const Search search = the<Search>(run.out);
    EXPECT_EQ(search.current, kServer);
    EXPECT_EQ(search.discovery, i == 3);
    run.feed(Answered{});
    EXPECT_EQ(kinds(run.feed(Searched{"", "kết nối bị từ chối"})), "");
  }
  run.fire();
  run.feed(Answered{});
  EXPECT_EQ(kinds(run.feed(Searched{kServer, ""})), "Reload Report");
  EXPECT_EQ(the<Report>(run.out).state, State::kLoading);
  EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report");
  EXPECT_EQ(the<Report>(run.out).state, State::kDashboard);
}

TEST(DecisionsTest, ANetworkChangeTriesAtOnceAtMostOncePer5Seconds) {
  KioskRun run;
  run.feed(Started{kServer});
  run.feed(BrowserReady{});
  run.feed(Searched{"", "không tới được máy"});
  run.fire();
  run.feed(Searched{"", "không tới được máy"});
  ASSERT_EQ(run.untilDeadline(), 2 * kFirstRetry);
  // The address comes: a try at once, not at the end of the back-off.
  EXPECT_EQ(kinds(run.feed(NetworkCame{})), "ShowLocalPage Search");
  run.feed(Searched{"", "không tới được máy"});
  ASSERT_EQ(run.untilDeadline(), 4 * kFirstRetry);
  // Its route comes 4 s later (DHCP, a flapping link): no second try within
  // 5 s, but one at the end of those 5 s, which the local page names.
  run.pass(seconds(4));
  EXPECT_EQ(kinds(run.feed(NetworkCame{})), "ShowLocalPage") << "a flapping link";
  EXPECT_EQ(the<ShowLocalPage>(run.out).next_try, run.now + seconds(1));
  EXPECT_EQ(run.untilDeadline(), seconds(1));
  run.pass(milliseconds(500));
  EXPECT_EQ(kinds(run.feed(NetworkCame{})), "") << "the try already planned covers it";
  EXPECT_EQ(run.untilDeadline(), milliseconds(500));
  EXPECT_EQ(kinds(run.fire()), "ShowLocalPage Search");
  run.feed(Searched{kServer, ""});
  EXPECT_EQ(kinds(run.feed(NetworkCame{})), "") << "loading: nothing to hurry";
}

TEST(DecisionsTest, MemoryOverTheLimitRestartsAtTheNextHealthyMomentNeverInAnOutage) {
  {
    // Shown and answering: the server is asked first, and the browser is
    // renewed once it answers.
    KioskRun run;
    run.showDashboard();
    EXPECT_EQ(kinds(run.feed(MemoryOverLimit{"trình duyệt dùng 1900 MiB"})), "Probe");
    EXPECT_EQ(kinds(run.feed(Probed{true, ""})), "EndBrowser");
    EXPECT_EQ(kinds(run.feed(BrowserEnded{"tín hiệu 9"})), "StartBrowser Report");
    EXPECT_EQ(the<Report>(run.out).reason, "trình duyệt dùng 1900 MiB");
  }
  {
    // The server went away since the last probe: that probe fails, and the
    // last frame stays; the browser is renewed once the dashboard is back.
    KioskRun run;
    run.showDashboard();
    EXPECT_EQ(kinds(run.feed(MemoryOverLimit{"trình duyệt dùng 1900 MiB"})), "Probe");
    EXPECT_EQ(kinds(run.feed(Probed{false, "kết nối bị từ chối"})), "");
    run.probe(false);
    ASSERT_EQ(run.decisions.state(), State::kStale);
    EXPECT_EQ(kinds(run.feed(MemoryOverLimit{"trình duyệt dùng 1900 MiB"})), "")
        << "no probe asked twice, no restart in the outage";
    run.fire();
    run.feed(Answered{});
    run.feed(Searched{"", "x"});
    run.fire();
    run.feed(Answered{});
    EXPECT_EQ(kinds(run.feed(Searched{kServer, ""})), "Reload Report");
    EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report EndBrowser") << "healthy again";
  }
  {
    // On the local page, with no server: nothing until the dashboard loads.
    KioskRun run;
    run.feed(Started{kServer});
    run.feed(BrowserReady{});
    run.feed(Searched{"", "không tới được máy"});
    EXPECT_EQ(kinds(run.feed(MemoryOverLimit{"trình duyệt dùng 1900 MiB"})), "");
    run.fire();
    run.feed(Searched{kServer, ""});
    EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report EndBrowser");
  }
}

}  // namespace
}  // namespace vorn::kiosk
