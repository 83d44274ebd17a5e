// The decisions about the browser's life: its starts, its ends, the stop,
// and its memory. The rest of the decisions is in kiosk/decisions.cc.
#include <algorithm>
#include <utility>

#include "kiosk/decisions.h"

namespace vorn::kiosk {

void Decisions::startBrowser(Time now, Actions& out) {
  // The flags name the origin of the server in use, once one is known.
  if (!address_.empty()) browser_address_ = address_;
  out.push_back(StartBrowser{browser_address_});
  browser_running_ = true;
  browser_ready_ = false;
  ready_by_ = now + kBrowserReadyLimit;
  restart_at_.reset();
}

// Ends the browser, to start it again once it has ended. A planned renewal
// (another origin, its memory) closes it through the protocol, so that it
// writes its cookies first, and kills it only after kStopLimit; one that is
// faulty or not attached is killed at once.
void Decisions::restartBrowser(std::string reason, Time now, bool planned, Actions& out) {
  if (!browser_running_ || end_asked_) return;
  clearTimers();
  end_asked_ = std::move(reason);
  if (planned && browser_ready_) {
    out.push_back(CloseBrowser{});
    stopped_by_ = now + kStopLimit;
  } else {
    out.push_back(EndBrowser{});
  }
  browser_ready_ = false;
}

void Decisions::on(const Started& e, Time now, Actions& out) {
  browser_address_ = e.address;
  startBrowser(now, out);
  out.push_back(Report{State::kStarting, browser_address_, ""});
}

void Decisions::on(const BrowserReady&, Time now, Actions& out) {
  if (!browser_running_ || browser_ready_) return;
  browser_ready_ = true;
  ready_by_.reset();
  if (stopping_) {
    out.push_back(CloseBrowser{});
    stopped_by_ = now + kStopLimit;
    return;
  }
  beginTry(now, out);
}

void Decisions::on(const BrowserEnded& e, Time now, Actions& out) {
  if (!browser_running_) return;
  browser_running_ = false;
  browser_ready_ = false;
  clearTimers();
  stopped_by_.reset();
  killed_ = false;
  if (stopping_) {
    out.push_back(Exit{0});
    return;
  }
  memory_restart_pending_ = false;  // the next browser starts afresh
  last_fault_.reset();
  std::string reason = end_asked_ ? std::move(*end_asked_) : "trình duyệt đã dừng (" + e.reason + ")";
  end_asked_.reset();
  browser_ends_.push_back(now);
  while (now - browser_ends_.front() >= kBrowserBurstWindow) browser_ends_.pop_front();
  if (std::ssize(browser_ends_) < kBrowserBurst) {
    browser_backoffs_ = 0;
    last_reason_ = reason;
    startBrowser(now, out);
    enter(State::kStarting, std::move(reason), out);
    return;
  }
  // It keeps ending: wait, more each time, and say why once it is back.
  ++browser_backoffs_;
  restart_at_ = now + retryDelay(browser_backoffs_, jitter_());
  last_reason_ = "trình duyệt đã dừng " + std::to_string(browser_ends_.size()) +
                 " lần trong 2 phút, lần cuối: " + reason;
  enter(State::kBrowserWait, last_reason_, out);
}

void Decisions::on(const StopAsked&, Time now, Actions& out) {
  if (stopping_) return;
  stopping_ = true;
  clearTimers();
  enter(State::kStopping, "", out);
  if (!browser_running_) {
    out.push_back(Exit{0});
  } else if (stopped_by_) {
    // A renewal is closing it already (or it has been killed): that limit stands.
  } else if (browser_ready_ && !end_asked_) {
    // Closed through the protocol, the browser writes its cookies first.
    out.push_back(CloseBrowser{});
    stopped_by_ = now + kStopLimit;
  } else {
    out.push_back(EndBrowser{});
    killed_ = true;
    stopped_by_ = now + kKillLimit;
  }
}

void Decisions::on(const MemoryOverLimit& e, Time now, Actions& out) {
  if (!browser_running_ || stopping_ || memory_restart_pending_) return;
  memory_reason_ = e.reason;
  memory_restart_pending_ = true;
  // Never in the middle of an outage, not even one that no probe has seen
  // yet: the screen would go from the last frame to the local page. The
  // server is asked first; the browser is renewed once it answers (Probed),
  // or once the dashboard has loaded again (PageLoaded).
  if (state_ == State::kDashboard) askBlocking(Probe{address_}, now, out);
}

}  // namespace vorn::kiosk
