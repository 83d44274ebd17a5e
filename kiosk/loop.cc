#include "kiosk/loop.h"

#include <signal.h>
#include <unistd.h>
#include <systemd/sd-event.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <random>

#include "kiosk/browser_session.h"
#include "kiosk/clock_sync.h"
#include "kiosk/decisions.h"
#include "kiosk/local_page.h"
#include "kiosk/memory.h"
#include "kiosk/network_watch.h"
#include "kiosk/notify.h"
#include "kiosk/profile.h"
#include "viewer/paths.h"
#include "viewer/report_text.h"
#include "viewer/settings.h"

namespace vorn::kiosk {
namespace {

std::uint64_t microseconds(Time time) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

using Source = EventSource;
struct EventUnref {
  void operator()(sd_event* event) const { sd_event_unref(event); }
};

class Loop {
 public:
  Loop(const KioskSetup& setup, KioskLock& lock)
      : setup_(setup), lock_(lock), random_(std::random_device{}()) {}

  int run();

 private:
  static int onSignal(sd_event_source*, const signalfd_siginfo*, void* self);
  static int onTimer(sd_event_source*, uint64_t, void* self);
  static int onNetwork(sd_event_source*, int, uint32_t, void* self);
  static int onMemoryCheck(sd_event_source* source, uint64_t, void* self);

  void watchNetwork();
  bool watchMemory();
  void post(Event event);
  void execute(const Action& action);
  void startBrowser(const std::string& address);
  void showLocalPage(const ShowLocalPage& page);
  void search(const Search& search);
  void report(const Report& report);

  const KioskSetup& setup_;
  KioskLock& lock_;
  std::mt19937_64 random_;
  std::unique_ptr<sd_event, EventUnref> event_;
  Decisions decisions_{[this] { return std::uniform_real_distribution<double>(0, 1)(random_); }};
  std::deque<Event> queue_;
  bool draining_ = false;
  Source timer_;
  Source signals_[3];
  Source network_source_, memory_source_;
  NetworkWatch network_;
  MemoryWatch memory_{memoryLimitMib(setup_.settings)};
  std::unique_ptr<BrowserSession> browser_;
  bool first_start_ = true;
  std::string dashboard_;
  SearchReport last_search_;
};

int Loop::run() {
  sd_event* event = nullptr;
  if (sd_event_new(&event) < 0) return 1;
  event_.reset(event);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    sd_event_source* source = nullptr;
    if (sd_event_add_signal(event, &source, signals[i], onSignal, this) < 0) return 1;
    signals_[i].reset(source);
  }
  sd_event_source* timer = nullptr;
  if (sd_event_add_time(event, &timer, CLOCK_MONOTONIC, 0, 1000, onTimer, this) < 0) return 1;
  timer_.reset(timer);
  sd_event_source_set_enabled(timer, SD_EVENT_OFF);
  browser_ = std::make_unique<BrowserSession>(
      event, [this](Event browser_event) { post(std::move(browser_event)); },
      [this] { lock_.write({::getpid(), hostName(), 0, setup_.profile}); });
  watchNetwork();
  if (!watchMemory()) return 1;
  // The watchdog is fed from the loop itself: a loop that stops turning
  // gets the kiosk restarted.
  sd_event_set_watchdog(event, true);
  notifyReady();
  post(Started{setup_.address});
  const int status = sd_event_loop(event);
  notifyStopping();
  return status < 0 ? 1 : status;
}

// An IPv4 address or route that appears brings the next try forward. A
// kiosk that cannot watch the network still works, on its back-off alone,
// and says so once.
void Loop::watchNetwork() {
  sd_event_source* source = nullptr;
  if (!network_.valid() ||
      sd_event_add_io(event_.get(), &source, network_.fd(), EPOLLIN, onNetwork, this) < 0) {
    const std::string why = network_.valid() ? "sd_event_add_io" : network_.error();
    std::fputs(("vorn-viewer-kiosk: không theo dõi được mạng (" + why + ")\n").c_str(), stderr);
    return;
  }
  network_source_.reset(source);
}

// The browser's memory, read every kMemoryCheckInterval on the monotonic
// clock.
bool Loop::watchMemory() {
  sd_event_source* source = nullptr;
  if (sd_event_add_time_relative(event_.get(), &source, CLOCK_MONOTONIC,
                                 std::chrono::microseconds(kMemoryCheckInterval).count(), 1'000'000,
                                 onMemoryCheck, this) < 0) {
    return false;
  }
  memory_source_.reset(source);
  return true;
}

void Loop::post(Event event) {
  queue_.push_back(std::move(event));
  if (draining_) return;
  draining_ = true;
  while (!queue_.empty()) {
    const Event next = std::move(queue_.front());
    queue_.pop_front();
    for (const Action& action : decisions_.handle(next, Clock::now())) execute(action);
  }
  draining_ = false;
  if (const std::optional<Time> due = decisions_.deadline()) {
    sd_event_source_set_time(timer_.get(), microseconds(*due));
    sd_event_source_set_enabled(timer_.get(), SD_EVENT_ONESHOT);
  } else {
    sd_event_source_set_enabled(timer_.get(), SD_EVENT_OFF);
  }
}

void Loop::execute(const Action& action) {
  PageDriver& page = browser_->page();
  if (const auto* start = std::get_if<StartBrowser>(&action)) {
    startBrowser(start->address);
  } else if (std::holds_alternative<EndBrowser>(action)) {
    browser_->kill();
  } else if (std::holds_alternative<CloseBrowser>(action)) {
    browser_->close();
  } else if (const auto* local = std::get_if<ShowLocalPage>(&action)) {
    showLocalPage(*local);
  } else if (const auto* try_ = std::get_if<Search>(&action)) {
    search(*try_);
  } else if (const auto* navigate = std::get_if<Navigate>(&action)) {
    dashboard_ = navigate->address;
    page.navigate(dashboard_, true);
  } else if (std::holds_alternative<Reload>(action)) {
    page.navigate(dashboard_, true);
  } else if (const auto* probe = std::get_if<Probe>(&action)) {
    notifyWatchdog();
    const ProbeOutcome outcome = setup_.search.probe(probe->address);
    post(Probed{outcome.passed(), probeWords(outcome)});
  } else if (const auto* sign = std::get_if<ShowSign>(&action)) {
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - sign->since);
    page.evaluate(signExpression(clockText(std::time(nullptr) - ago.count()) +
                                 std::string(unsyncedNote(clockSynchronized()))));
  } else if (std::holds_alternative<CheckAnswer>(action)) {
    page.checkAnswer();
  } else if (const auto* line = std::get_if<Report>(&action)) {
    report(*line);
  } else if (const auto* exit = std::get_if<Exit>(&action)) {
    sd_event_exit(event_.get(), exit->status);
  }
  browser_->flush();
}

void Loop::startBrowser(const std::string& address) {
  // A killed kiosk's browser may still hold the profile: the lock's record
  // names it on the first start, SingletonLock on every start.
  std::vector<long> suspects;
  const std::string host = hostName();
  if (first_start_ && lock_.record().host == host) suspects.push_back(lock_.record().browser);
  first_start_ = false;
  for (const long pid : clearProfile(setup_.profile, suspects, host)) {
    report(Report{State::kStarting, address,
                  "đã dừng trình duyệt " + std::to_string(pid) + " còn chạy trên hồ sơ của kiosk"});
  }
  makeFolders(setup_.profile);
  offerNoTranslation(setup_.profile);

  std::vector<std::string> argv = {setup_.browser};
  for (std::string& arg : kioskArgs(address, setup_.profile, setup_.display)) {
    argv.push_back(std::move(arg));
  }
  // The lock names the browser from its start: a kiosk killed now leaves
  // its successor the pid to end.
  browser_->start(setup_.browser, argv, setup_.display == Display::kX11);
  if (browser_->running()) lock_.write({::getpid(), host, browser_->pid(), setup_.profile});
}

void Loop::showLocalPage(const ShowLocalPage& action) {
  LocalPage page;
  page.searching = action.searching;
  page.reason = maskedBytes(action.reason);
  for (const SearchReport::Step& step : last_search_.steps) {
    page.tried.push_back(step.source + " " + step.address + ": " +
                         (step.failure.empty() ? "trả lời" : step.failure));
  }
  if (last_search_.discovered) {
    std::string line = "tìm trên mạng (UDP 8201)";
    for (std::size_t i = 0; i < last_search_.networks.size(); ++i) {
      line += (i == 0 ? " qua " : ", ") + last_search_.networks[i];
    }
    page.tried.push_back(line + ": " + std::to_string(last_search_.replies) + " trả lời");
  }
  if (action.next_try) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(*action.next_try - Clock::now());
    page.next_try_seconds = static_cast<long>(left.count());
    // A board without a real-time clock tells the time only once the
    // network's time has come; until then the page says so.
    page.next_try = clockText(std::time(nullptr) + left.count()) +
                    std::string(unsyncedNote(clockSynchronized()));
  }
  page.host = hostName();
  page.addresses = machineAddresses();
  browser_->page().navigate(localPageUrl(page), false);
}

void Loop::search(const Search& search) {
  // Up to about 12 s without a turn of the loop: the watchdog is fed first.
  notifyWatchdog();
  last_search_ = searchServer(setup_.search, search.current, search.discovery);
  notifyWatchdog();
  if (!last_search_.found.empty()) {
    post(Searched{last_search_.found, ""});
    return;
  }
  post(Searched{"", last_search_.failure(), last_search_.addressesFailure(),
                last_search_.discoveryFailure()});
}

void Loop::report(const Report& report) {
  const std::string address = maskedValue(report.address);
  const std::string reason = maskedBytes(report.reason);
  if (report.line) writeStateLine(report.state, address, reason);
  notifyStatus(statusText(report.state, address, reason));
}

int Loop::onSignal(sd_event_source*, const signalfd_siginfo*, void* self) {
  static_cast<Loop*>(self)->post(StopAsked{});
  return 0;
}

int Loop::onTimer(sd_event_source*, uint64_t, void* self) {
  static_cast<Loop*>(self)->post(TimerFired{});
  return 0;
}

int Loop::onNetwork(sd_event_source*, int, uint32_t, void* self) {
  auto* loop = static_cast<Loop*>(self);
  if (loop->network_.drain().changed) loop->post(NetworkCame{});
  return 0;
}

int Loop::onMemoryCheck(sd_event_source* source, uint64_t, void* self) {
  auto* loop = static_cast<Loop*>(self);
  if (loop->browser_->running()) {
    const MemoryVerdict verdict = loop->memory_.check(readGroupMemory(loop->browser_->pid()));
    // A reading that fails restarts nothing, and says so once.
    if (!verdict.line.empty()) {
      loop->report(Report{loop->decisions_.state(), loop->dashboard_, verdict.line});
    }
    if (verdict.over_limit) loop->post(MemoryOverLimit{verdict.reason});
  }
  sd_event_source_set_time_relative(source,
                                    std::chrono::microseconds(kMemoryCheckInterval).count());
  sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
  return 0;
}

}  // namespace

int runKiosk(const KioskSetup& setup, KioskLock& lock) {
  Loop loop(setup, lock);
  return loop.run();
}

}  // namespace vorn::kiosk
