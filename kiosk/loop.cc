#include "kiosk/loop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <random>

#include "kiosk/browser_child.h"
#include "kiosk/clock_sync.h"
#include "kiosk/decisions.h"
#include "kiosk/local_page.h"
#include "kiosk/memory.h"
#include "kiosk/network_watch.h"
#include "kiosk/notify.h"
#include "kiosk/page_driver.h"
#include "kiosk/profile.h"
#include "viewer/paths.h"
#include "viewer/report_text.h"
#include "viewer/settings.h"

namespace vorn::kiosk {
namespace {

// Commands not yet taken by a browser that stopped reading: past this, it
// is given up.
constexpr std::size_t kMaxOutbox = std::size_t{4} << 20;
// A browser that closed its pipe is given this long to end by itself, so
// that its own exit status tells what happened.
constexpr std::chrono::milliseconds kEndGrace{2000};
// A browser that was asked to close: how long its helper processes (the
// network service writes the cookies) may take once it has ended.
constexpr std::chrono::milliseconds kCloseGrace{3000};

std::uint64_t microseconds(Time time) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

struct SourceUnref {
  void operator()(sd_event_source* source) const { sd_event_source_disable_unref(source); }
};
using Source = std::unique_ptr<sd_event_source, SourceUnref>;
struct EventUnref {
  void operator()(sd_event* event) const { sd_event_unref(event); }
};

std::string endWords(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "mã thoát " + std::to_string(info.si_status);
  return "tín hiệu " + std::to_string(info.si_status);
}

class Loop {
 public:
  Loop(const KioskSetup& setup, KioskLock& lock)
      : setup_(setup), lock_(lock), random_(std::random_device{}()) {}

  int run();

 private:
  static int onSignal(sd_event_source*, const signalfd_siginfo*, void* self);
  static int onTimer(sd_event_source*, uint64_t, void* self);
  static int onGrace(sd_event_source*, uint64_t, void* self);
  static int onEvents(sd_event_source*, int, uint32_t, void* self);
  static int onCommands(sd_event_source*, int, uint32_t, void* self);
  static int onChild(sd_event_source*, const siginfo_t* info, void* self);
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
  void flush();
  void lose(const std::string& reason);
  void awaitEnd(const std::string& reason);
  void dropPipes();

  const KioskSetup& setup_;
  KioskLock& lock_;
  std::mt19937_64 random_;
  std::unique_ptr<sd_event, EventUnref> event_;
  Decisions decisions_{[this] { return std::uniform_real_distribution<double>(0, 1)(random_); }};
  std::deque<Event> queue_;
  bool draining_ = false;
  Source timer_, grace_, child_source_, events_source_, commands_source_;
  Source signals_[3];
  Source network_source_, memory_source_;
  NetworkWatch network_;
  MemoryWatch memory_{memoryLimitMib(setup_.settings)};
  BrowserChild child_;
  PageDriver driver_{false};
  std::string outbox_;
  std::optional<std::string> lost_;
  std::string grace_reason_;
  bool first_start_ = true;
  bool closing_ = false;  // Browser.close was sent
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
  if (const auto* start = std::get_if<StartBrowser>(&action)) {
    startBrowser(start->address);
  } else if (std::holds_alternative<EndBrowser>(action)) {
    child_.killGroup();
  } else if (std::holds_alternative<CloseBrowser>(action)) {
    closing_ = true;
    driver_.close();
  } else if (const auto* page = std::get_if<ShowLocalPage>(&action)) {
    showLocalPage(*page);
  } else if (const auto* try_ = std::get_if<Search>(&action)) {
    search(*try_);
  } else if (const auto* navigate = std::get_if<Navigate>(&action)) {
    dashboard_ = navigate->address;
    driver_.navigate(dashboard_, true);
  } else if (std::holds_alternative<Reload>(action)) {
    driver_.navigate(dashboard_, true);
  } else if (const auto* probe = std::get_if<Probe>(&action)) {
    notifyWatchdog();
    const ProbeOutcome outcome = setup_.search.probe(probe->address);
    post(Probed{outcome.passed(), probeWords(outcome)});
  } else if (const auto* sign = std::get_if<ShowSign>(&action)) {
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - sign->since);
    driver_.evaluate(signExpression(clockText(std::time(nullptr) - ago.count()) +
                                    std::string(unsyncedNote(clockSynchronized()))));
  } else if (std::holds_alternative<CheckAnswer>(action)) {
    driver_.checkAnswer();
  } else if (const auto* line = std::get_if<Report>(&action)) {
    report(*line);
  } else if (const auto* exit = std::get_if<Exit>(&action)) {
    sd_event_exit(event_.get(), exit->status);
  }
  flush();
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
  std::string error;
  child_ = BrowserChild::start(setup_.browser, argv, &error);
  if (!child_.running()) {
    lock_.write({::getpid(), host, 0, setup_.profile});
    post(BrowserEnded{"không khởi động được: " + error});
    return;
  }
  lock_.write({::getpid(), host, child_.pid(), setup_.profile});
  lost_.reset();
  outbox_.clear();
  driver_ = PageDriver(setup_.display == Display::kX11);
  sd_event_source* source = nullptr;
  if (sd_event_add_child(event_.get(), &source, child_.pid(), WEXITED, onChild, this) < 0) {
    child_ = BrowserChild();  // killed and reaped: nothing would see its end
    post(BrowserEnded{"không theo dõi được trình duyệt"});
    return;
  }
  child_source_.reset(source);
  sd_event_add_io(event_.get(), &source, child_.eventsFd(), EPOLLIN, onEvents, this);
  events_source_.reset(source);
  sd_event_add_io(event_.get(), &source, child_.commandsFd(), EPOLLOUT, onCommands, this);
  commands_source_.reset(source);
  sd_event_source_set_enabled(source, SD_EVENT_OFF);
  driver_.start();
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
  driver_.navigate(localPageUrl(page), false);
}

void Loop::search(const Search& search) {
  // Up to about 12 s without a turn of the loop: the watchdog is fed first.
  notifyWatchdog();
  last_search_ = searchServer(setup_.search, search.current, search.discovery);
  notifyWatchdog();
  post(Searched{last_search_.found, last_search_.found.empty() ? last_search_.failure() : ""});
}

void Loop::report(const Report& report) {
  const std::string address = maskedValue(report.address);
  const std::string reason = maskedBytes(report.reason);
  const std::string line =
      stateLine(timestampText(std::time(nullptr)), report.state, address, reason) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  notifyStatus(statusText(report.state, address, reason));
}

void Loop::flush() {
  outbox_ += driver_.takeOutput();
  if (outbox_.empty() || !child_.running() || lost_) return;
  while (!outbox_.empty()) {
    const ssize_t n = ::write(child_.commandsFd(), outbox_.data(), outbox_.size());
    if (n > 0) {
      outbox_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      lose("trình duyệt không nhận lệnh");
      return;
    }
  }
  if (outbox_.size() > kMaxOutbox) lose("trình duyệt không đọc lệnh");
  sd_event_source_set_enabled(commands_source_.get(), outbox_.empty() ? SD_EVENT_OFF : SD_EVENT_ON);
}

// The browser cannot be driven any more: it is killed, and its end,
// reported by the child source, restarts it.
void Loop::lose(const std::string& reason) {
  if (!lost_) lost_ = reason;
  dropPipes();
  child_.killGroup();
}

void Loop::dropPipes() {
  events_source_.reset();
  commands_source_.reset();
  outbox_.clear();
}

int Loop::onSignal(sd_event_source*, const signalfd_siginfo*, void* self) {
  static_cast<Loop*>(self)->post(StopAsked{});
  return 0;
}

int Loop::onTimer(sd_event_source*, uint64_t, void* self) {
  static_cast<Loop*>(self)->post(TimerFired{});
  return 0;
}

int Loop::onGrace(sd_event_source*, uint64_t, void* self) {
  auto* loop = static_cast<Loop*>(self);
  loop->grace_.reset();
  loop->lose(loop->grace_reason_);
  return 0;
}

int Loop::onEvents(sd_event_source*, int fd, uint32_t, void* self) {
  auto* loop = static_cast<Loop*>(self);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      for (Event& event : loop->driver_.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        loop->post(std::move(event));
      }
      if (loop->driver_.lost()) {
        // A faulty stream ends the browser now; a page that went away is
        // most often a browser that is closing, whose own end says more.
        if (loop->driver_.lostByFault()) {
          loop->lose(*loop->driver_.lost());
        } else {
          loop->awaitEnd(*loop->driver_.lost());
        }
        return 0;
      }
      loop->flush();
      if (!loop->events_source_) return 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    loop->awaitEnd("trình duyệt đóng kênh điều khiển");
    return 0;
  }
}

// The pipe ended or the page went away: the browser is ending, or lets its
// pipe go. It gets a moment to end by itself, then is ended with `reason`.
void Loop::awaitEnd(const std::string& reason) {
  events_source_.reset();
  if (grace_) return;
  grace_reason_ = reason;
  sd_event_source* grace = nullptr;
  sd_event_add_time_relative(event_.get(), &grace, CLOCK_MONOTONIC,
                             std::chrono::microseconds(kEndGrace).count(), 1000, onGrace, this);
  grace_.reset(grace);
}

int Loop::onCommands(sd_event_source*, int, uint32_t, void* self) {
  static_cast<Loop*>(self)->flush();
  return 0;
}

int Loop::onChild(sd_event_source*, const siginfo_t* info, void* self) {
  auto* loop = static_cast<Loop*>(self);
  // What it left running in its group ends with it; the leader is still
  // unreaped here, so the group's id is still its own. A browser that was
  // asked to close gets a moment for its helpers to finish writing.
  if (loop->closing_) loop->child_.awaitGroup(kCloseGrace);
  loop->child_.killGroup();
  const std::string words = loop->lost_.value_or(endWords(*info));
  loop->dropPipes();
  loop->grace_.reset();
  loop->child_source_.reset();  // sd-event reaps it once this returns
  loop->child_.markReaped();
  loop->lock_.write({::getpid(), hostName(), 0, loop->setup_.profile});
  loop->post(BrowserEnded{words});
  return 0;
}

int Loop::onNetwork(sd_event_source*, int, uint32_t, void* self) {
  auto* loop = static_cast<Loop*>(self);
  if (loop->network_.drain().changed) loop->post(NetworkCame{});
  return 0;
}

int Loop::onMemoryCheck(sd_event_source* source, uint64_t, void* self) {
  auto* loop = static_cast<Loop*>(self);
  if (loop->child_.running()) {
    const MemoryVerdict verdict = loop->memory_.check(readGroupMemory(loop->child_.pid()));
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
