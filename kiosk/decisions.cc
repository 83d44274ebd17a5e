#include "kiosk/decisions.h"

#include <algorithm>
#include <utility>

#include "kiosk/browser_args.h"

namespace vorn::kiosk {

milliseconds retryDelay(int failures, double jitter) {
  milliseconds wait = kFirstRetry;
  for (int i = 1; i < failures && wait < kLongestRetry; ++i) wait *= 2;
  wait = std::min(wait, kLongestRetry);
  const double cut = kJitter * std::clamp(jitter, 0.0, 1.0);
  return wait - std::chrono::duration_cast<milliseconds>(wait * cut);
}

Decisions::Decisions(std::function<double()> jitter) : jitter_(std::move(jitter)) {}

std::vector<Action> Decisions::handle(const Event& event, Time now) {
  Actions out;
  if (std::holds_alternative<Searched>(event) || std::holds_alternative<Probed>(event)) {
    unblocked(now);
  }
  std::visit([&](const auto& e) { on(e, now, out); }, event);
  return out;
}

std::optional<Time> Decisions::deadline() const {
  std::optional<Time> first;
  for (const std::optional<Time>& timer :
       {ready_by_, restart_at_, retry_at_, loaded_by_, probe_at_, answer_by_, stopped_by_}) {
    if (timer && (!first || *timer < *first)) first = timer;
  }
  return first;
}

// A line is logged when the state or its reason changes, never per probe;
// a `quiet` change of the reason alone changes the status line only.
void Decisions::enter(State state, std::string reason, Actions& out, bool quiet) {
  if (state == state_ && reason == reported_reason_) return;
  const bool line = state != state_ || !quiet;
  if (state != state_) {
    addresses_failure_.reset();
    discovery_failure_.reset();
  }
  state_ = state;
  reported_reason_ = reason;
  out.push_back(
      Report{state, address_.empty() ? browser_address_ : address_, std::move(reason), line});
}

// The search and the probe block the loop until they end; what the browser
// sends meanwhile waits unread on its pipe.
void Decisions::askBlocking(Action action, Time now, Actions& out) {
  blocked_since_ = now;
  out.push_back(std::move(action));
}

// A search or a probe has ended: an evaluation's answer could not be read
// while it ran, so the answer's limit moves on by that time.
void Decisions::unblocked(Time now) {
  if (blocked_since_ && answer_by_) *answer_by_ += now - *blocked_since_;
  blocked_since_.reset();
}

void Decisions::clearTimers() {
  ready_by_.reset();
  restart_at_.reset();
  retry_at_.reset();
  loaded_by_.reset();
  probe_at_.reset();
  answer_by_.reset();
}

void Decisions::beginTry(Time now, Actions& out) {
  retry_at_.reset();
  if (state_ == State::kStale) {
    // The sign stays while the server is looked for again; every third of
    // these tries also asks the network, the server may have moved.
    ++stale_tries_;
    askBlocking(Search{address_, stale_tries_ % kDiscoveryEvery == 0}, now, out);
    return;
  }
  ++tries_;
  // The first try is the launcher's whole order; then every third one
  // discovers too.
  const bool discovery = tries_ == 1 || tries_ % kDiscoveryEvery == 0;
  if (state_ != State::kLocalPage) enter(State::kSearching, last_reason_, out);
  out.push_back(ShowLocalPage{last_reason_, std::nullopt, true});
  askBlocking(Search{address_, discovery}, now, out);
}

// A failed try while the local page or the sign waits logs a line only
// when the failure changes: a try that did not discover leaves out what
// discovery heard, which is no change.
void Decisions::searchFailed(const Searched& e, Time now, Actions& out) {
  const bool same =
      (!addresses_failure_ || *addresses_failure_ == e.addresses_failure) &&
      (!e.discovery_failure || !discovery_failure_ || *discovery_failure_ == *e.discovery_failure);
  if (state_ == State::kStale) {
    enter(State::kStale, "máy chủ không trả lời: " + e.failure, out, same);
  } else {
    tryFailed(e.failure, now, out, same);
  }
  // Kept after enter(), which forgets them when the state changes.
  addresses_failure_ = e.addresses_failure;
  if (e.discovery_failure) discovery_failure_ = e.discovery_failure;
}

void Decisions::tryFailed(std::string reason, Time now, Actions& out, bool quiet) {
  ++failed_tries_;
  last_reason_ = reason;
  loaded_by_.reset();
  retry_at_ = now + retryDelay(failed_tries_, jitter_());
  out.push_back(ShowLocalPage{reason, retry_at_, false});
  enter(State::kLocalPage, std::move(reason), out, quiet);
}

// A navigation to the dashboard (Navigate) or a reload: what the dashboard
// had running (its probe, its hang check) ends with it.
void Decisions::load(Action navigation, std::string reason, Time now, Actions& out) {
  probe_at_.reset();
  answer_by_.reset();
  loaded_by_ = now + kLoadLimit;
  out.push_back(std::move(navigation));
  enter(State::kLoading, std::move(reason), out);
}

void Decisions::rendererFault(std::string reason, Time now, Actions& out) {
  answer_by_.reset();
  if (last_fault_ && now - *last_fault_ < kRendererFaultWindow) {
    last_fault_.reset();
    restartBrowser(reason + " (lần thứ hai trong 10 phút)", now, /*planned=*/false, out);
    return;
  }
  last_fault_ = now;
  switch (state_) {
    case State::kDashboard:
    case State::kStale:
    case State::kLoading:
      load(Reload{}, std::move(reason), now, out);
      break;
    case State::kLocalPage:
      out.push_back(ShowLocalPage{last_reason_, retry_at_, false});
      break;
    default:
      break;
  }
}

void Decisions::on(const Searched& e, Time now, Actions& out) {
  if (!browser_ready_ || stopping_) return;
  if (e.address.empty()) {
    searchFailed(e, now, out);
    return;
  }
  if (state_ == State::kStale && e.address == address_) {
    load(Reload{}, "máy chủ trả lời lại", now, out);
    return;
  }
  address_ = e.address;
  // The treat-as-secure flag names the origin that the browser started
  // with; another origin needs a new start.
  if (secureOriginFlagFor(address_) != secureOriginFlagFor(browser_address_)) {
    restartBrowser("máy chủ ở địa chỉ mới: " + address_, now, /*planned=*/true, out);
    return;
  }
  load(Navigate{address_}, "", now, out);
}

void Decisions::on(const PageLoaded&, Time now, Actions& out) {
  if (state_ != State::kLoading) return;
  loaded_by_.reset();
  tries_ = failed_tries_ = stale_tries_ = failed_probes_ = 0;
  last_good_ = now;
  last_reason_.clear();
  probe_at_ = now + kProbeInterval;
  enter(State::kDashboard, "", out);
  if (memory_restart_pending_) restartBrowser(memory_reason_, now, /*planned=*/true, out);
}

void Decisions::on(const PageFailed& e, Time now, Actions& out) {
  if (state_ != State::kLoading) return;
  tryFailed(e.reason, now, out);
}

// The dashboard went to a new document by itself. One that failed leaves
// the browser's error page on the screen: the local page takes its place,
// and tries come. One that loaded while the sign was up took the sign with
// the old document: it is put up again.
void Decisions::on(const PageChanged& e, Time now, Actions& out) {
  if (state_ != State::kDashboard && state_ != State::kStale) return;
  if (!e.failed) {
    if (state_ == State::kStale) out.push_back(ShowSign{last_good_});
    return;
  }
  probe_at_.reset();
  answer_by_.reset();
  tryFailed(e.reason, now, out);
}

void Decisions::on(const Probed& e, Time now, Actions& out) {
  if (state_ != State::kDashboard) return;
  if (e.passed) {
    failed_probes_ = 0;
    last_good_ = now;
    // A healthy moment: the browser that grew too big is renewed now.
    if (memory_restart_pending_) restartBrowser(memory_reason_, now, /*planned=*/true, out);
    return;
  }
  if (++failed_probes_ < kFailedProbesForSign) return;
  stale_tries_ = 0;
  out.push_back(ShowSign{last_good_});
  enter(State::kStale, "máy chủ không trả lời: " + e.failure, out);
}

void Decisions::on(const RendererCrashed&, Time now, Actions& out) {
  if (!browser_ready_ || stopping_) return;
  rendererFault("trang bị lỗi (Aw, Snap!)", now, out);
}

void Decisions::on(const Answered&, Time, Actions&) { answer_by_.reset(); }

void Decisions::on(const NetworkCame&, Time now, Actions& out) {
  if (stopping_ || !browser_ready_) return;
  const bool waiting = (state_ == State::kLocalPage && retry_at_) || state_ == State::kStale;
  if (!waiting) return;
  const Time at = network_tries_.onChange(now);
  if (at > now) {
    // Within 5 s of the last try that a change brought: the next one at the
    // end of those 5 s, unless the back-off's own comes first. The route
    // that follows an address, or that came during that try, is not lost.
    std::optional<Time>& next = state_ == State::kStale ? probe_at_ : retry_at_;
    if (next && *next <= at) return;
    next = at;
    if (state_ == State::kLocalPage) out.push_back(ShowLocalPage{last_reason_, retry_at_, false});
    return;
  }
  if (state_ == State::kStale) probe_at_ = now + kProbeInterval;
  beginTry(now, out);
}

void Decisions::on(const TimerFired&, Time now, Actions& out) {
  const auto due = [now](const std::optional<Time>& timer) { return timer && *timer <= now; };
  if (due(stopped_by_)) {
    stopped_by_.reset();
    if (killed_) {
      // Not even SIGKILL ended it: there is nothing left to wait for. A
      // restart waits for its end, whenever it comes.
      if (stopping_) out.push_back(Exit{0});
      return;
    }
    out.push_back(EndBrowser{});
    killed_ = true;
    stopped_by_ = now + kKillLimit;
  } else if (due(ready_by_)) {
    restartBrowser("trình duyệt không sẵn sàng sau 30 giây", now, /*planned=*/false, out);
  } else if (due(answer_by_)) {
    rendererFault("trang không trả lời trong 10 giây", now, out);
  } else if (due(loaded_by_)) {
    tryFailed("bảng điều khiển không tải xong trong 30 giây", now, out);
  } else if (due(restart_at_)) {
    startBrowser(now, out);
    enter(State::kStarting, last_reason_, out);
  } else if (due(retry_at_)) {
    beginTry(now, out);
  } else if (due(probe_at_)) {
    probe_at_ = now + kProbeInterval;
    if (!answer_by_) {
      answer_by_ = now + kAnswerLimit;
      out.push_back(CheckAnswer{});
    }
    if (state_ == State::kStale) {
      beginTry(now, out);
    } else {
      askBlocking(Probe{address_}, now, out);
    }
  }
}

}  // namespace vorn::kiosk
