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

// A line is logged when the state or its reason changes, never per probe.
void Decisions::enter(State state, std::string reason, Actions& out) {
  if (state == state_ && reason == reported_reason_) return;
  state_ = state;
  reported_reason_ = reason;
  out.push_back(Report{state, address_.empty() ? browser_address_ : address_, std::move(reason)});
}

void Decisions::clearTimers() {
  ready_by_.reset();
  restart_at_.reset();
  retry_at_.reset();
  loaded_by_.reset();
  probe_at_.reset();
  answer_by_.reset();
}

void Decisions::beginTry(Actions& out) {
  retry_at_.reset();
  if (state_ == State::kStale) {
    // The sign stays while the server is looked for again; every third of
    // these tries also asks the network, the server may have moved.
    ++stale_tries_;
    out.push_back(Search{address_, stale_tries_ % kDiscoveryEvery == 0});
    return;
  }
  ++tries_;
  // The first try is the launcher's whole order; then every third one
  // discovers too.
  const bool discovery = tries_ == 1 || tries_ % kDiscoveryEvery == 0;
  if (state_ != State::kLocalPage) enter(State::kSearching, last_reason_, out);
  out.push_back(ShowLocalPage{last_reason_, std::nullopt, true});
  out.push_back(Search{address_, discovery});
}

void Decisions::tryFailed(std::string reason, Time now, Actions& out) {
  ++failed_tries_;
  last_reason_ = reason;
  loaded_by_.reset();
  retry_at_ = now + retryDelay(failed_tries_, jitter_());
  out.push_back(ShowLocalPage{reason, retry_at_, false});
  enter(State::kLocalPage, std::move(reason), out);
}

void Decisions::reload(std::string reason, Time now, Actions& out) {
  probe_at_.reset();
  answer_by_.reset();
  loaded_by_ = now + kLoadLimit;
  out.push_back(Reload{});
  enter(State::kLoading, std::move(reason), out);
}

void Decisions::rendererFault(std::string reason, Time now, Actions& out) {
  answer_by_.reset();
  if (last_fault_ && now - *last_fault_ < kRendererFaultWindow) {
    last_fault_.reset();
    restartBrowser(reason + " (lần thứ hai trong 10 phút)", out);
    return;
  }
  last_fault_ = now;
  switch (state_) {
    case State::kDashboard:
    case State::kStale:
    case State::kLoading:
      reload(std::move(reason), now, out);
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
  if (state_ == State::kStale) {
    if (e.address.empty()) {
      enter(State::kStale, "máy chủ không trả lời: " + e.failure, out);
      return;
    }
    if (e.address == address_) {
      reload("máy chủ trả lời lại", now, out);
      return;
    }
  }
  if (e.address.empty()) {
    tryFailed(e.failure, now, out);
    return;
  }
  address_ = e.address;
  // The treat-as-secure flag names the origin that the browser started
  // with; another origin needs a new start.
  if (secureOriginFlagFor(address_) != secureOriginFlagFor(browser_address_)) {
    restartBrowser("máy chủ ở địa chỉ mới: " + address_, out);
    return;
  }
  out.push_back(Navigate{address_});
  loaded_by_ = now + kLoadLimit;
  enter(State::kLoading, "", out);
}

void Decisions::on(const PageLoaded&, Time now, Actions& out) {
  if (state_ != State::kLoading) return;
  loaded_by_.reset();
  tries_ = failed_tries_ = stale_tries_ = failed_probes_ = 0;
  last_good_ = now;
  last_reason_.clear();
  probe_at_ = now + kProbeInterval;
  enter(State::kDashboard, "", out);
  if (memory_restart_pending_) restartBrowser(memory_reason_, out);
}

void Decisions::on(const PageFailed& e, Time now, Actions& out) {
  if (state_ != State::kLoading) return;
  tryFailed(e.reason, now, out);
}

void Decisions::on(const Probed& e, Time now, Actions& out) {
  if (state_ != State::kDashboard) return;
  if (e.passed) {
    failed_probes_ = 0;
    last_good_ = now;
    // A healthy moment: the browser that grew too big is renewed now.
    if (memory_restart_pending_) restartBrowser(memory_reason_, out);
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
  beginTry(out);
}

void Decisions::on(const TimerFired&, Time now, Actions& out) {
  const auto due = [now](const std::optional<Time>& timer) { return timer && *timer <= now; };
  if (due(stopped_by_)) {
    if (killed_) {
      // Not even SIGKILL ended it: there is nothing left to wait for.
      stopped_by_.reset();
      out.push_back(Exit{0});
      return;
    }
    out.push_back(EndBrowser{});
    killed_ = true;
    stopped_by_ = now + kKillLimit;
  } else if (due(ready_by_)) {
    restartBrowser("trình duyệt không sẵn sàng sau 30 giây", out);
  } else if (due(answer_by_)) {
    rendererFault("trang không trả lời trong 10 giây", now, out);
  } else if (due(loaded_by_)) {
    tryFailed("bảng điều khiển không tải xong trong 30 giây", now, out);
  } else if (due(restart_at_)) {
    startBrowser(now, out);
    enter(State::kStarting, last_reason_, out);
  } else if (due(retry_at_)) {
    beginTry(out);
  } else if (due(probe_at_)) {
    probe_at_ = now + kProbeInterval;
    if (!answer_by_) {
      answer_by_ = now + kAnswerLimit;
      out.push_back(CheckAnswer{});
    }
    if (state_ == State::kStale) {
      beginTry(out);
    } else {
      out.push_back(Probe{address_});
    }
  }
}

}  // namespace vorn::kiosk
