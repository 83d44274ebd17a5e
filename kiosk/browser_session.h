// One run of the kiosk's browser, on the kiosk's loop: the child process,
// its DevTools pipe and the page driver. What comes on the pipe becomes
// events for the decisions; the child's end becomes BrowserEnded, with the
// reason in words. A stream that cannot be trusted (a message malformed or
// too large, commands not taken) ends the browser at once; a pipe that ends
// or a page that goes away gives the browser a moment to end by itself, so
// that its own exit status tells what happened.
#ifndef KIOSK_BROWSER_SESSION_H_
#define KIOSK_BROWSER_SESSION_H_

#include <systemd/sd-event.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiosk/browser_child.h"
#include "kiosk/decisions.h"
#include "kiosk/page_driver.h"

namespace vorn::kiosk {

struct SourceUnref {
  void operator()(sd_event_source* source) const { sd_event_source_disable_unref(source); }
};
using EventSource = std::unique_ptr<sd_event_source, SourceUnref>;

class BrowserSession {
 public:
  // `post` takes the events; `ended` is called once the browser has ended,
  // before its BrowserEnded is posted.
  BrowserSession(sd_event* loop, std::function<void(Event)> post, std::function<void()> ended);
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Starts the browser at `path` with `argv` and attaches to its page (with
  // `cover_screen`, see PageDriver). On failure nothing runs, and
  // BrowserEnded is posted with the reason.
  void start(const std::string& path, const std::vector<std::string>& argv, bool cover_screen);
  bool running() const { return child_.running(); }
  int pid() const { return child_.pid(); }

  // The page; what it is asked to do goes out with the next flush().
  PageDriver& page() { return driver_; }
  // Writes what the page asked to send, as far as the pipe takes it.
  void flush();
  // Asks the browser to close; its helpers get a moment to finish writing
  // (the cookies) once it has ended.
  void close();
  // Kills the browser's process group.
  void kill() const { child_.killGroup(); }

 private:
  static int onEvents(sd_event_source*, int fd, uint32_t, void* self);
  static int onCommands(sd_event_source*, int, uint32_t, void* self);
  static int onChild(sd_event_source*, const siginfo_t* info, void* self);
  static int onGrace(sd_event_source*, uint64_t, void* self);
  void lose(const std::string& reason);
  void awaitEnd(const std::string& reason);
  void dropPipes();

  sd_event* loop_;
  std::function<void(Event)> post_;
  std::function<void()> ended_;
  BrowserChild child_;
  PageDriver driver_{false};
  EventSource child_source_, events_source_, commands_source_, grace_;
  std::string outbox_;
  std::optional<std::string> lost_;  // why it was ended, when the kiosk ended it
  std::string grace_reason_;
  bool closing_ = false;
};

}  // namespace vorn::kiosk

#endif  // KIOSK_BROWSER_SESSION_H_
