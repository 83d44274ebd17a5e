// The kiosk's side of one browser's DevTools session: attaches to the
// browser's page, navigates it, reads back how a navigation ended, checks
// that the renderer answers, puts up the sign, dismisses the page's own
// dialogs, and closes the browser. It does no I/O: the loop feeds it the
// bytes read from the browser and writes out what it asks to send, so a
// test or a fuzz target drives it with bytes alone.
#ifndef KIOSK_PAGE_DRIVER_H_
#define KIOSK_PAGE_DRIVER_H_

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiosk/decisions.h"
#include "kiosk/devtools_pipe.h"

namespace vorn::kiosk {

class PageDriver {
 public:
  // With `cover_screen` the driver makes the window cover the screen when
  // it does not (X11 without a window manager, where kiosk mode leaves a
  // smaller window): normal state, the screen's size plus one pixel each
  // way at 0,0, full screen again.
  explicit PageDriver(bool cover_screen);

  // The first command: discover the browser's targets.
  void start();

  // Takes bytes read from the browser; returns the events that they bring,
  // in order: BrowserReady once the page is attached, PageLoaded or
  // PageFailed for a navigation to the dashboard, PageChanged for one that
  // the dashboard made by itself once loaded, RendererCrashed, Answered.
  // After a fault of the stream (a message malformed or too large, the page
  // gone) lost() tells why, and nothing more is taken.
  std::vector<Event> feed(std::string_view bytes);

  // Navigates the page to `url`. With `dashboard`, its end is reported:
  // PageFailed with the navigation's error, or, once loaded, with a main
  // document status of 400 or more; else PageLoaded. A later navigation
  // supersedes an earlier one, whose end is no longer reported.
  void navigate(const std::string& url, bool dashboard);
  // Evaluates `expression` in the page, reporting nothing.
  void evaluate(const std::string& expression);
  // Evaluates a constant; Answered follows when the renderer answers.
  void checkAnswer();
  // Asks the browser to close (Browser.close).
  void close();

  // What the loop is to write to the browser now; empties it.
  std::string takeOutput();

  // Why the session cannot go on, once it cannot.
  const std::optional<std::string>& lost() const { return lost_; }
  // Whether it was lost by a fault of the stream (a message malformed or
  // too large, commands unanswered), not because the page went away, as it
  // does when the browser closes.
  bool lostByFault() const { return fault_; }

 private:
  enum class Purpose {
    kAttach,
    kEnable,
    kNavigate,
    kStatus,
    kOwnStatus,
    kCheck,
    kWindow,
    kScreen,
    kOther
  };
  struct Pending {
    Purpose purpose = Purpose::kOther;
    std::uint64_t navigation = 0;  // for kNavigate and kStatus
  };

  void send(std::string_view method, const boost::json::object& params, Purpose purpose,
            bool to_page = true);
  void onReply(const Incoming& reply, std::vector<Event>& events);
  void onAttached(const Incoming& reply);
  void onNavigateReply(const Incoming& reply, std::vector<Event>& events);
  void onStatusReply(const Incoming& reply, std::vector<Event>& events);
  void onEvent(const Incoming& event, std::vector<Event>& events);
  void onNavigated(const boost::json::object& params, std::vector<Event>& events);
  void progress(std::vector<Event>& events);
  void frameChanged(bool committed, std::vector<Event>& events);
  void coverScreen();
  void fail(std::string reason, bool fault = true);

  bool cover_screen_;
  MessageSplitter splitter_;
  std::string output_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, Pending> pending_;
  std::string target_id_;
  std::string session_id_;
  bool ready_ = false;

  // The navigation whose end is awaited: its number, whether it is the
  // dashboard's, its loader once the browser named it, whether its status
  // has been asked for.
  std::uint64_t navigation_ = 0;
  bool dashboard_ = false;
  bool awaiting_ = false;
  std::string loader_id_;
  bool status_asked_ = false;
  // The main frame's last commit: its loader, whether it is an error page,
  // whether it has loaded.
  std::string last_loader_;
  bool last_unreachable_ = false;
  bool last_loaded_ = false;
  // A commit that the dashboard made by itself, whose load is awaited.
  std::string own_loader_;

  std::optional<boost::json::object> window_;  // Browser.getWindowForTarget's reply
  std::optional<std::pair<double, double>> screen_;
  std::optional<std::string> lost_;
  bool fault_ = false;
};

}  // namespace vorn::kiosk

#endif  // KIOSK_PAGE_DRIVER_H_
