// The decisions while the dashboard is shown and when its server goes away:
// the probes, the sign, the tries that network changes bring, the memory.
#include "kiosk/decisions_test_util.h"

#include <optional>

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
  EXPECT_EQ(the<ShowSign>(run.out).since, loaded)
      << "the data is old since the server last answered";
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

// The dashboard's own navigations (a meta refresh, location.reload) are
// watched too: one that fails gives the local page, as a failed load does,
// and one that loads while the sign is up brings the sign back.
TEST(DecisionsTest, TheDashboardsOwnNavigationsAreWatched) {
  {
    KioskRun run;
    run.showDashboard();
    EXPECT_EQ(kinds(run.feed(PageChanged{false, ""})), "") << "it loaded: nothing to do";
    EXPECT_EQ(kinds(run.feed(PageChanged{true, "trang không tải được"})), "ShowLocalPage Report");
    EXPECT_EQ(the<Report>(run.out).state, State::kLocalPage);
    EXPECT_EQ(the<ShowLocalPage>(run.out).reason, "trang không tải được");
    EXPECT_EQ(run.untilDeadline(), kFirstRetry) << "a try comes, and no probe";
    EXPECT_EQ(kinds(run.fire()), "ShowLocalPage Search");
  }
  {
    KioskRun run;
    run.showDashboard();
    const Time loaded = run.now;
    run.probe(false);
    run.probe(false);
    ASSERT_EQ(run.decisions.state(), State::kStale);
    EXPECT_EQ(kinds(run.feed(PageChanged{false, ""})), "ShowSign");
    EXPECT_EQ(the<ShowSign>(run.out).since, loaded);
    EXPECT_EQ(kinds(run.feed(PageChanged{true, "máy chủ trả lời mã 502"})), "ShowLocalPage Report");
    EXPECT_EQ(run.untilDeadline(), kFirstRetry);
  }
}

// The search and the probe block the loop (a search while the sign is up,
// up to about 14.5 s): the page's answer waits unread on the pipe, and the
// timer that passed meanwhile may be taken first. A hang is judged by the
// time in which the loop could have read the answer.
TEST(DecisionsTest, TheHangCheckCountsOnlyTheTimeTheLoopWasFree) {
  KioskRun run;
  run.showDashboard();
  run.probe(false);
  run.probe(false);
  ASSERT_EQ(run.decisions.state(), State::kStale);
  EXPECT_EQ(kinds(run.fire()), "CheckAnswer Search");
  run.pass(seconds(11));
  EXPECT_EQ(kinds(run.feed(Searched{"", "kết nối bị từ chối"})), "");
  EXPECT_EQ(kinds(run.feed(TimerFired{})), "") << "the answer is on the pipe, not yet read";
  EXPECT_EQ(kinds(run.feed(Answered{})), "");
  EXPECT_EQ(run.untilDeadline(), kProbeInterval - seconds(11));

  // A renderer that does not answer: reloaded after 10 s of a free loop.
  EXPECT_EQ(kinds(run.fire()), "CheckAnswer Search");
  const Time asked = run.now;
  run.pass(seconds(11));
  run.feed(Searched{"", "kết nối bị từ chối"});
  EXPECT_EQ(kinds(run.fire()), "Search") << "still waiting for the first answer";
  run.feed(Searched{"", "kết nối bị từ chối"});
  EXPECT_EQ(kinds(run.fire()), "Reload Report");
  EXPECT_EQ(run.now - asked, seconds(11) + kAnswerLimit);
  EXPECT_EQ(the<Report>(run.out).reason, "trang không trả lời trong 10 giây");
}

// The server found at another address while the sign is up, with the same
// flags: the dashboard is loaded from there, and none of the outage's
// timers is left to probe or to check a page that is loading.
TEST(DecisionsTest, AServerFoundElsewhereWhileTheSignIsUpLoadsWithNoOutageTimerLeft) {
  KioskRun run;
  run.showDashboard("https://10.0.0.5:8200");
  run.probe(false);
  run.probe(false);
  ASSERT_EQ(run.decisions.state(), State::kStale);
  EXPECT_EQ(kinds(run.fire()), "CheckAnswer Search");
  EXPECT_EQ(kinds(run.feed(Searched{"https://10.0.0.9:8200", ""})), "Navigate Report");
  EXPECT_EQ(the<Navigate>(run.out).address, "https://10.0.0.9:8200");
  EXPECT_EQ(run.untilDeadline(), kLoadLimit) << "only the load's own limit";
  EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report");
  EXPECT_EQ(run.decisions.state(), State::kDashboard);
  EXPECT_EQ(kinds(run.fire()), "CheckAnswer Probe");
  EXPECT_EQ(the<Probe>(run.out).address, "https://10.0.0.9:8200");
}

// A search that found nothing, as the loop tells it: the addresses'
// failures, and what discovery heard when the try discovered.
Searched nothing(const std::string& addresses, const std::optional<std::string>& heard) {
  std::string failure = addresses;
  if (heard) failure += (failure.empty() ? "" : "; ") + *heard;
  return Searched{"", failure, addresses, heard};
}

// How many of `actions` are reports with a line for the log.
int logLines(const std::vector<Action>& actions) {
  int lines = 0;
  for (const Action& action : actions) {
    const Report* report = std::get_if<Report>(&action);
    lines += report && report->line ? 1 : 0;
  }
  return lines;
}

// A long outage logs a line when its failure changes, not at each try,
// though every third try adds what discovery heard; the status line tells
// each try's words.
TEST(DecisionsTest, AnOutageLogsALineWhenItsFailureChangesNotAtEachTry) {
  const std::string refused = std::string(kServer) + ": kết nối bị từ chối";
  const std::string timed_out = std::string(kServer) + ": hết thời gian chờ";
  const std::string silence = "không máy chủ nào trả lời tìm kiếm trên mạng";
  {
    KioskRun run;
    run.showDashboard();
    run.probe(false);
    run.probe(false);
    ASSERT_EQ(run.decisions.state(), State::kStale);
    int lines = 0;
    for (int i = 1; i <= 9; ++i) {
      const bool discovers = the<Search>(run.fire()).discovery;
      run.feed(Answered{});
      lines +=
          logLines(run.feed(nothing(refused, discovers ? std::optional(silence) : std::nullopt)));
      if (discovers) {
        EXPECT_EQ(the<Report>(run.out).reason,
                  "máy chủ không trả lời: " + refused + "; " + silence);
      }
    }
    EXPECT_EQ(lines, 0) << "the state line of the sign said it all";
    run.fire();
    run.feed(Answered{});
    EXPECT_EQ(logLines(run.feed(nothing(timed_out, std::nullopt))), 1) << "another failure";
  }
  {
    KioskRun run;
    run.feed(Started{kServer});
    run.feed(BrowserReady{});
    EXPECT_EQ(logLines(run.feed(nothing(refused, silence))), 1) << "the local page's first line";
    int lines = 0;
    for (int i = 2; i <= 9; ++i) {
      const bool discovers = the<Search>(run.fire()).discovery;
      lines +=
          logLines(run.feed(nothing(refused, discovers ? std::optional(silence) : std::nullopt)));
    }
    EXPECT_EQ(lines, 0);
    while (!the<Search>(run.fire()).discovery) run.feed(nothing(refused, std::nullopt));
    EXPECT_EQ(logLines(run.feed(nothing(refused, "1 trả lời tìm kiếm, không máy chủ nào đạt"))), 1)
        << "discovery heard something new";
  }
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
    EXPECT_EQ(kinds(run.feed(Probed{true, ""})), "CloseBrowser");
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
    EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report CloseBrowser") << "healthy again";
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
    EXPECT_EQ(kinds(run.feed(PageLoaded{})), "Report CloseBrowser");
  }
}

}  // namespace
}  // namespace vorn::kiosk
