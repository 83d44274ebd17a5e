#include "kiosk/browser_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace vorn::kiosk {
namespace {

// Commands not yet taken by a browser that stopped reading: past this, it
// is given up.
constexpr std::size_t kMaxOutbox = std::size_t{4} << 20;
// A browser that closed its pipe is given this long to end by itself.
constexpr std::chrono::microseconds kEndGrace{2'000'000};
// Reads of the browser's pipe in one turn of the loop: a browser that
// writes without pause must not starve the timers, the signals and the
// watchdog. The descriptor stays readable, so the loop comes back to it.
constexpr int kReadsPerTurn = 16;
// A browser that was asked to close: how long its helper processes (the
// network service writes the cookies) may take once it has ended.
constexpr std::chrono::milliseconds kCloseGrace{3000};

std::string endWords(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "mã thoát " + std::to_string(info.si_status);
  return "tín hiệu " + std::to_string(info.si_status);
}

}  // namespace

BrowserSession::BrowserSession(sd_event* loop, std::function<void(Event)> post,
                               std::function<void()> ended)
    : loop_(loop), post_(std::move(post)), ended_(std::move(ended)) {}

void BrowserSession::start(const std::string& path, const std::vector<std::string>& argv,
                           bool cover_screen) {
  std::string error;
  child_ = BrowserChild::start(path, argv, &error);
  if (!child_.running()) {
    ended_();
    post_(BrowserEnded{"không khởi động được: " + error});
    return;
  }
  lost_.reset();
  outbox_.clear();
  closing_ = false;
  driver_ = PageDriver(cover_screen);
  sd_event_source* source = nullptr;
  if (sd_event_add_child(loop_, &source, child_.pid(), WEXITED, onChild, this) < 0) {
    child_ = BrowserChild();  // killed and reaped: nothing would see its end
    ended_();
    post_(BrowserEnded{"không theo dõi được trình duyệt"});
    return;
  }
  child_source_.reset(source);
  // Without its pipe the browser cannot be driven: it is ended, and the
  // child source reports its end. A failed call leaves `source` as it was.
  source = nullptr;
  if (sd_event_add_io(loop_, &source, child_.eventsFd(), EPOLLIN, onEvents, this) < 0) {
    lose("không theo dõi được kênh của trình duyệt");
    return;
  }
  events_source_.reset(source);
  source = nullptr;
  if (sd_event_add_io(loop_, &source, child_.commandsFd(), EPOLLOUT, onCommands, this) < 0) {
    lose("không theo dõi được kênh của trình duyệt");
    return;
  }
  commands_source_.reset(source);
  sd_event_source_set_enabled(source, SD_EVENT_OFF);
  driver_.start();
  flush();
}

void BrowserSession::close() {
  closing_ = true;
  driver_.close();
  flush();
}

void BrowserSession::flush() {
  outbox_ += driver_.takeOutput();
  if (outbox_.empty() || !child_.running() || lost_ || !commands_source_) return;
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
  if (outbox_.size() > kMaxOutbox) {
    lose("trình duyệt không đọc lệnh");
    return;
  }
  sd_event_source_set_enabled(commands_source_.get(), outbox_.empty() ? SD_EVENT_OFF : SD_EVENT_ON);
}

// The browser cannot be driven any more: it is killed, and its end, which
// the child source reports, restarts it.
void BrowserSession::lose(const std::string& reason) {
  if (!lost_) lost_ = reason;
  dropPipes();
  child_.killGroup();
}

void BrowserSession::awaitEnd(const std::string& reason) {
  events_source_.reset();
  // A browser that was asked to close takes the time it needs to write its
  // cookies, up to the limit of the decisions (kStopLimit), which then end
  // it; only one that closed by itself gets the short grace.
  if (closing_ || grace_) return;
  grace_reason_ = reason;
  sd_event_source* grace = nullptr;
  if (sd_event_add_time_relative(loop_, &grace, CLOCK_MONOTONIC, kEndGrace.count(), 1000, onGrace,
                                 this) < 0) {
    lose(reason);  // nothing would end it otherwise
    return;
  }
  grace_.reset(grace);
}

void BrowserSession::dropPipes() {
  events_source_.reset();
  commands_source_.reset();
  outbox_.clear();
}

int BrowserSession::onEvents(sd_event_source*, int fd, uint32_t, void* self) {
  auto* session = static_cast<BrowserSession*>(self);
  char buffer[65536];
  for (int reads = 0; reads < kReadsPerTurn;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    if (n <= 0) {
      session->awaitEnd("trình duyệt đóng kênh điều khiển");
      return 0;
    }
    ++reads;
    PageDriver& driver = session->driver_;
    for (Event& event : driver.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      session->post_(std::move(event));
    }
    if (driver.lost()) {
      // A page that went away is most often a browser that is closing.
      if (driver.lostByFault()) {
        session->lose(*driver.lost());
      } else {
        session->awaitEnd(*driver.lost());
      }
      return 0;
    }
    session->flush();
    if (!session->events_source_) return 0;
  }
  return 0;
}

int BrowserSession::onCommands(sd_event_source*, int, uint32_t, void* self) {
  static_cast<BrowserSession*>(self)->flush();
  return 0;
}

int BrowserSession::onGrace(sd_event_source*, uint64_t, void* self) {
  auto* session = static_cast<BrowserSession*>(self);
  session->grace_.reset();
  session->lose(session->grace_reason_);
  return 0;
}

int BrowserSession::onChild(sd_event_source*, const siginfo_t* info, void* self) {
  auto* session = static_cast<BrowserSession*>(self);
  // What it left running in its group ends with it; the leader is still
  // unreaped here, so the group's id is still its own.
  if (session->closing_) session->child_.awaitGroup(kCloseGrace);
  session->child_.killGroup();
  const std::string words = session->lost_.value_or(endWords(*info));
  session->dropPipes();
  session->grace_.reset();
  session->child_source_.reset();  // sd-event reaps it once this returns
  session->child_.markReaped();
  session->ended_();
  session->post_(BrowserEnded{words});
  return 0;
}

}  // namespace vorn::kiosk
