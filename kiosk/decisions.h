// The kiosk's decisions: a state machine that takes one event at a time, with
// the time at which it happened, and answers with the actions to take and
// the next moment at which it wants to be woken. It makes no system call and
// reads no clock of its own, so a test drives it with a fake clock, and the
// loop (kiosk/loop.h) turns its actions into the browser's protocol, the
// health probe and the child process.
#ifndef KIOSK_DECISIONS_H_
#define KIOSK_DECISIONS_H_

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiosk/network_watch.h"

namespace vorn::kiosk {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using std::chrono::milliseconds;

// The times that the decisions keep.
inline constexpr milliseconds kFirstRetry{5'000};    // the first wait after a failed try
inline constexpr milliseconds kLongestRetry{60'000};  // the doubling stops here
// A wait is drawn from [(1 - kJitter) * w, w], w being the doubled wait, so
// that screens that lost their server together do not come back together.
inline constexpr double kJitter = 0.25;
inline constexpr int kDiscoveryEvery = 3;  // every third try also runs discovery
inline constexpr int kBrowserBurst = 5;    // this many ends of the browser ...
inline constexpr milliseconds kBrowserBurstWindow{120'000};  // ... in this time: back-off
inline constexpr milliseconds kBrowserReadyLimit{30'000};  // a start must attach in this time
inline constexpr milliseconds kLoadLimit{30'000};          // the dashboard must load in this time
inline constexpr milliseconds kProbeInterval{15'000};      // health probe while it is shown
inline constexpr int kFailedProbesForSign = 2;             // failed probes in a row: the sign
inline constexpr milliseconds kAnswerLimit{10'000};        // an evaluation must answer in this time
inline constexpr milliseconds kRendererFaultWindow{600'000};  // a second fault in it: restart
inline constexpr milliseconds kStopLimit{10'000};   // the browser closes in this time, or is killed
inline constexpr milliseconds kKillLimit{5'000};    // a killed browser is waited for this long
inline constexpr milliseconds kNetworkTryGap{5'000};  // at most one try per network change in this

// What the kiosk is doing: its status line and its log name this.
enum class State {
  kStarting,     // the browser is starting
  kSearching,    // looking for the server (the local page says so)
  kLocalPage,    // no server, or the page did not load: the local page, a try to come
  kLoading,      // the dashboard is loading
  kDashboard,    // the dashboard is shown and its server answers
  kStale,        // the server stopped answering: the sign over the last frame
  kBrowserWait,  // the browser keeps ending: waiting before the next start
  kStopping,     // closing the browser before exiting
};

// The name of a state in the log line: "dashboard", "local-page", ...
std::string_view stateName(State state);

// --- Events: what the loop tells the decisions ------------------------------

// The kiosk has started. `address` is the address that the settings name
// (the remembered one, else the preset), normalised, or empty: the browser
// is started with the flags that its origin needs.
struct Started {
  std::string address;
};
// A deadline that the decisions asked for has come.
struct TimerFired {};
// The browser started and its page can be driven over the protocol.
struct BrowserReady {};
// The browser process has ended and has been reaped; `reason` says how, in
// words ("mã thoát 0", "tín hiệu 9", "tin giao thức không đọc được").
struct BrowserEnded {
  std::string reason;
};
// A search has ended: `address` is the server found, or empty, and then
// `failure` says why, in words. For the log, the same failure in its two
// parts: what the probed addresses gave, and what discovery heard, when
// this try discovered; a try without discovery is not another failure.
struct Searched {
  std::string address;
  std::string failure;
  std::string addresses_failure{};
  std::optional<std::string> discovery_failure{};
};
// The dashboard (a navigation or a reload) finished loading with a status
// below 400.
struct PageLoaded {};
// The dashboard did not load: a navigation error or a status of 400 or more.
struct PageFailed {
  std::string reason;
};
// A health probe of the shown server has ended.
struct Probed {
  bool passed = false;
  std::string failure;
};
// The dashboard went to a new document by itself (its own reload, a meta
// refresh, a redirect of its own), which has loaded; with `failed` the
// browser shows its error page instead, or the document's status is 400 or
// more, and `reason` says so.
struct PageChanged {
  bool failed = false;
  std::string reason;
};
// The page's renderer crashed ("Aw, Snap!").
struct RendererCrashed {};
// The page answered an evaluation sent by CheckAnswer.
struct Answered {};
// SIGTERM, SIGINT or SIGHUP: the kiosk is to stop.
struct StopAsked {};
// An IPv4 address or route appeared: while the local page or the sign
// waits for a try, one comes at once, at most one per kNetworkTryGap; one
// within that gap of the last is moved to its end (ImmediateTries).
struct NetworkCame {};
// The browser's memory passed the limit that the settings give: it is
// renewed once the server is seen to answer (a probe asked at once while
// the dashboard is shown, or the dashboard loaded again), never while it
// does not.
struct MemoryOverLimit {
  std::string reason;
};

using Event = std::variant<Started, TimerFired, BrowserReady, BrowserEnded, Searched, PageLoaded,
                           PageFailed, PageChanged, Probed, RendererCrashed, Answered, StopAsked,
                           NetworkCame, MemoryOverLimit>;

// --- Actions: what the decisions ask the loop to do --------------------------

// Start the browser (after ending any orphan on its profile), with the flags
// for the origin of `address` (none when empty), on a blank page.
struct StartBrowser {
  std::string address;
};
// Kill the browser's process group; BrowserEnded follows.
struct EndBrowser {};
// Ask the browser to close over the protocol (it writes its cookies first).
struct CloseBrowser {};
// Show the local page: `reason` is the last error in words (empty while
// the first search runs); `next_try` when the next try comes, if one is
// planned; `searching` while a search runs.
struct ShowLocalPage {
  std::string reason;
  std::optional<Time> next_try;
  bool searching = false;
};
// Look for the server: `current`, the address in use, first when it is not
// empty, then the launcher's order (the remembered address, the preset after
// a failed own one) and, with `discovery`, discovery. Searched follows. The
// search blocks the loop, as the probe does.
struct Search {
  std::string current;
  bool discovery = false;
};
// Navigate the page to the dashboard; PageLoaded or PageFailed follows.
struct Navigate {
  std::string address;
};
// Reload the dashboard (which also removes the sign); PageLoaded or PageFailed.
struct Reload {};
// Probe the server's health; Probed follows.
struct Probe {
  std::string address;
};
// Put the sign over the last frame: the data is old since `since`.
struct ShowSign {
  Time since;
};
// Send an evaluation to the page; Answered follows if the renderer lives.
struct CheckAnswer {};
// The state changed: the log line and the status line. Without `line`, the
// status line alone: the same failure, told again in other words.
struct Report {
  State state;
  std::string address;
  std::string reason;
  bool line = true;
};
// End the loop with this exit status.
struct Exit {
  int status = 0;
};

using Action = std::variant<StartBrowser, EndBrowser, CloseBrowser, ShowLocalPage, Search, Navigate,
                            Reload, Probe, ShowSign, CheckAnswer, Report, Exit>;

// The wait before try number `failures` + 1 after `failures` failed tries in
// a row (1 or more): kFirstRetry doubled per failure up to kLongestRetry,
// then shortened by `jitter` (in [0, 1)) times kJitter of itself.
milliseconds retryDelay(int failures, double jitter);

// The decisions. One object per run of the kiosk.
class Decisions {
 public:
  // `jitter` gives a number in [0, 1) each time a wait is drawn.
  explicit Decisions(std::function<double()> jitter);

  // Takes one event that happened at `now` and returns the actions, in the
  // order in which they are to be carried out.
  std::vector<Action> handle(const Event& event, Time now);

  // The next moment at which TimerFired is wanted, if any.
  std::optional<Time> deadline() const;

  State state() const { return state_; }

 private:
  using Actions = std::vector<Action>;
  void on(const Started& e, Time now, Actions& out);
  void on(const TimerFired& e, Time now, Actions& out);
  void on(const BrowserReady& e, Time now, Actions& out);
  void on(const BrowserEnded& e, Time now, Actions& out);
  void on(const Searched& e, Time now, Actions& out);
  void on(const PageLoaded& e, Time now, Actions& out);
  void on(const PageFailed& e, Time now, Actions& out);
  void on(const PageChanged& e, Time now, Actions& out);
  void on(const Probed& e, Time now, Actions& out);
  void on(const RendererCrashed& e, Time now, Actions& out);
  void on(const Answered& e, Time now, Actions& out);
  void on(const StopAsked& e, Time now, Actions& out);
  void on(const NetworkCame& e, Time now, Actions& out);
  void on(const MemoryOverLimit& e, Time now, Actions& out);

  void enter(State state, std::string reason, Actions& out, bool quiet = false);
  void startBrowser(Time now, Actions& out);
  void restartBrowser(std::string reason, Time now, bool planned, Actions& out);
  void askBlocking(Action action, Time now, Actions& out);
  void unblocked(Time now);
  void beginTry(Time now, Actions& out);
  void searchFailed(const Searched& e, Time now, Actions& out);
  void tryFailed(std::string reason, Time now, Actions& out, bool quiet = false);
  void rendererFault(std::string reason, Time now, Actions& out);
  void load(Action navigation, std::string reason, Time now, Actions& out);
  void clearTimers();

  std::function<double()> jitter_;
  State state_ = State::kStarting;
  std::string reported_reason_;  // the reason of the last Report
  // The last failed try's parts in this state (Searched), to tell a new
  // failure from the same one told again.
  std::optional<std::string> addresses_failure_;
  std::optional<std::string> discovery_failure_;
  std::string last_reason_;      // the last error in words, for the local page
  bool browser_running_ = false;
  bool browser_ready_ = false;
  std::optional<std::string> end_asked_;  // why EndBrowser was asked, until it has ended
  bool stopping_ = false;
  bool killed_ = false;          // the browser's group has been killed after stopped_by_
  std::string browser_address_;  // the address whose origin the browser's flags name
  std::string address_;          // the server in use; empty before one is found
  int failed_tries_ = 0;         // failed tries in a row, since the dashboard last loaded
  int tries_ = 0;                // tries since the dashboard last loaded
  int stale_tries_ = 0;          // tries while the sign is shown
  int failed_probes_ = 0;
  Time last_good_{};             // when the server last answered
  std::deque<Time> browser_ends_;  // within kBrowserBurstWindow
  int browser_backoffs_ = 0;
  std::optional<Time> last_fault_;
  ImmediateTries network_tries_{kNetworkTryGap};  // the tries that network changes bring
  bool memory_restart_pending_ = false;
  std::string memory_reason_;

  // The timers; each empty when not set.
  std::optional<Time> ready_by_;    // the started browser must be ready
  std::optional<Time> restart_at_;  // the next start of the browser
  std::optional<Time> retry_at_;    // the next try
  std::optional<Time> loaded_by_;   // the dashboard must have loaded
  std::optional<Time> probe_at_;    // the next probe (or try, while the sign is shown)
  std::optional<Time> answer_by_;   // the evaluation must have answered
  std::optional<Time> blocked_since_;  // the search or probe under way was asked
  std::optional<Time> stopped_by_;     // the browser asked to close (or killed) must have ended
};

}  // namespace vorn::kiosk

#endif  // KIOSK_DECISIONS_H_
