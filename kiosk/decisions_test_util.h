// What the decisions' tables share: a kiosk run on a fake clock, and the
// actions named by their kinds.
#ifndef KIOSK_DECISIONS_TEST_UTIL_H_
#define KIOSK_DECISIONS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiosk/decisions.h"

namespace vorn::kiosk {

inline constexpr char kServer[] = "http://10.0.0.5:8200";

// The kinds of `actions`, in order, as one text: "StartBrowser Report".
inline std::string kinds(const std::vector<Action>& actions) {
  static const char* const kNames[] = {
      "StartBrowser", "EndBrowser", "CloseBrowser", "ShowLocalPage", "Search", "Navigate",
      "Reload",       "Probe",      "ShowSign",     "CheckAnswer",   "Report", "Exit"};
  std::string text;
  for (const Action& action : actions) {
    if (!text.empty()) text += ' ';
    text += kNames[action.index()];
  }
  return text;
}

template <class A>
const A& the(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    if (const A* found = std::get_if<A>(&action)) return *found;
  }
  ADD_FAILURE() << "no such action among: " << kinds(actions);
  static const A none{};
  return none;
}

// One kiosk run on a fake clock: every event is fed at `now`, and fire()
// moves the clock to the next deadline, as the loop's timer would.
class KioskRun {
 public:
  KioskRun() = default;

  std::vector<Action> feed(const Event& event) { return out = decisions.handle(event, now); }
  std::vector<Action> fire() {
    const std::optional<Time> due = decisions.deadline();
    if (!due) {
      ADD_FAILURE() << "no deadline";
      return {};
    }
    now = *due;
    return feed(TimerFired{});
  }
  // The time from now to the next deadline.
  milliseconds untilDeadline() const {
    const std::optional<Time> due = decisions.deadline();
    return due ? std::chrono::duration_cast<milliseconds>(*due - now) : milliseconds::max();
  }
  void pass(milliseconds time) { now += time; }
  // The next probe, answered by the page, and its outcome.
  void probe(bool passed) {
    fire();
    feed(Answered{});
    feed(Probed{passed, passed ? "" : "kết nối bị từ chối"});
  }

  // A started browser, a search that finds `address`, the dashboard loaded.
  void showDashboard(const std::string& address = kServer) {
    feed(Started{address});
    feed(BrowserReady{});
    feed(Searched{address, ""});
    feed(PageLoaded{});
    ASSERT_EQ(decisions.state(), State::kDashboard);
  }

  double jitter = 0.0;
  Decisions decisions{[this] { return jitter; }};
  Time now = Time{} + std::chrono::hours(1);
  std::vector<Action> out;
};

}  // namespace vorn::kiosk

#endif  // KIOSK_DECISIONS_TEST_UTIL_H_
