#include "kiosk/page_driver.h"

#include <cmath>
#include <utility>

namespace vorn::kiosk {
namespace {

// The main document's HTTP status, 0 where there is none (data: and
// about: pages): a 503 with a body loads as a page and raises no error.
constexpr char kStatusExpression[] =
    "(() => { const e = performance.getEntriesByType('navigation')[0];"
    " return e ? e.responseStatus : 0; })()";
constexpr char kScreenExpression[] = "({w: screen.width, h: screen.height})";

// More commands than this without replies: the browser does not answer.
constexpr std::size_t kMaxPending = 256;

boost::json::object evaluation(std::string_view expression) {
  return {{"expression", expression}, {"returnByValue", true}};
}

// The value of a Runtime.evaluate reply, or nullptr.
const boost::json::value* evaluatedValue(const boost::json::object& body) {
  const boost::json::object* result = objectOf(body, "result");
  return result ? result->if_contains("value") : nullptr;
}

// Why the main document failed, by kStatusExpression's reply: empty when its
// status is below 400 (or there is none).
std::string statusFailure(const Incoming& reply) {
  const boost::json::value* value = evaluatedValue(reply.body);
  const double status = value && value->is_number() ? value->to_number<double>() : 0;
  if (status < 400) return {};
  return "máy chủ trả lời mã " + std::to_string(static_cast<long>(status));
}

}  // namespace

PageDriver::PageDriver(bool cover_screen) : cover_screen_(cover_screen) {}

void PageDriver::start() {
  send("Target.setDiscoverTargets", {{"discover", true}}, Purpose::kOther, /*to_page=*/false);
}

std::string PageDriver::takeOutput() { return std::exchange(output_, {}); }

void PageDriver::fail(std::string reason, bool fault) {
  if (lost_) return;
  lost_ = std::move(reason);
  fault_ = fault;
}

void PageDriver::send(std::string_view method, const boost::json::object& params,
                      Purpose purpose, bool to_page) {
  if (lost_) return;
  if (pending_.size() >= kMaxPending) {
    fail("trình duyệt không trả lời các lệnh");
    return;
  }
  const std::int64_t id = next_id_++;
  pending_[id] = {purpose, navigation_};
  output_ += encodeCommand(id, method, params, to_page ? session_id_ : std::string_view());
}

std::vector<Event> PageDriver::feed(std::string_view bytes) {
  std::vector<Event> events;
  if (lost_) return events;
  const bool whole = splitter_.feed(bytes, [&](std::string_view text) {
    if (lost_) return;
    const std::optional<Incoming> message = decodeMessage(text);
    if (!message) {
      fail("trình duyệt gửi một tin không đọc được");
    } else if (message->kind == Incoming::Kind::kReply) {
      onReply(*message, events);
    } else {
      onEvent(*message, events);
    }
  });
  if (!whole) fail("trình duyệt gửi một tin quá lớn");
  return events;
}

void PageDriver::navigate(const std::string& url, bool dashboard) {
  ++navigation_;
  dashboard_ = dashboard;
  awaiting_ = true;
  loader_id_.clear();
  status_asked_ = false;
  own_loader_.clear();
  send("Page.navigate", {{"url", url}}, Purpose::kNavigate);
}

void PageDriver::evaluate(const std::string& expression) {
  send("Runtime.evaluate", evaluation(expression), Purpose::kOther);
}

void PageDriver::checkAnswer() { send("Runtime.evaluate", evaluation("1"), Purpose::kCheck); }

void PageDriver::close() { send("Browser.close", {}, Purpose::kOther, /*to_page=*/false); }

void PageDriver::onReply(const Incoming& reply, std::vector<Event>& events) {
  const auto found = pending_.find(reply.id);
  if (found == pending_.end()) return;
  const Pending pending = found->second;
  pending_.erase(found);
  const bool current = pending.navigation == navigation_ && awaiting_;
  switch (pending.purpose) {
    case Purpose::kAttach:
      onAttached(reply);
      return;
    case Purpose::kEnable:
      if (!ready_ && !reply.error) {
        ready_ = true;
        events.push_back(BrowserReady{});
      }
      return;
    case Purpose::kNavigate:
      if (current) onNavigateReply(reply, events);
      return;
    case Purpose::kStatus:
      if (current) onStatusReply(reply, events);
      return;
    case Purpose::kOwnStatus:
      if (pending.navigation == navigation_ && !awaiting_) {
        std::string failure = statusFailure(reply);
        events.push_back(PageChanged{!failure.empty(), std::move(failure)});
      }
      return;
    case Purpose::kCheck:
      if (!reply.error) events.push_back(Answered{});
      return;
    case Purpose::kWindow:
      if (!reply.error) window_ = reply.body;
      coverScreen();
      return;
    case Purpose::kScreen: {
      const boost::json::value* value = evaluatedValue(reply.body);
      const boost::json::object* size = value ? value->if_object() : nullptr;
      const std::optional<double> width = size ? numberOf(*size, "w") : std::nullopt;
      const std::optional<double> height = size ? numberOf(*size, "h") : std::nullopt;
      if (width && height) screen_ = {*width, *height};
      coverScreen();
      return;
    }
    case Purpose::kOther:
      return;
  }
}

void PageDriver::onAttached(const Incoming& reply) {
  session_id_ = reply.error ? std::string() : textOf(reply.body, "sessionId");
  if (session_id_.empty()) {
    fail("không gắn được vào trang của trình duyệt");
    return;
  }
  send("Page.enable", {}, Purpose::kEnable);
  send("Inspector.enable", {}, Purpose::kOther);
  if (cover_screen_) {
    send("Browser.getWindowForTarget", {{"targetId", target_id_}}, Purpose::kWindow, false);
    send("Runtime.evaluate", evaluation(kScreenExpression), Purpose::kScreen);
  }
}

void PageDriver::onNavigateReply(const Incoming& reply, std::vector<Event>& events) {
  const std::string error = reply.error ? *reply.error : textOf(reply.body, "errorText");
  if (!error.empty()) {
    awaiting_ = false;
    if (dashboard_) events.push_back(PageFailed{"trang không tải được: " + error});
    return;
  }
  loader_id_ = textOf(reply.body, "loaderId");
  progress(events);
}

void PageDriver::onStatusReply(const Incoming& reply, std::vector<Event>& events) {
  awaiting_ = false;
  std::string failure = statusFailure(reply);
  if (failure.empty()) {
    events.push_back(PageLoaded{});
  } else {
    events.push_back(PageFailed{std::move(failure)});
  }
}

void PageDriver::onEvent(const Incoming& event, std::vector<Event>& events) {
  const boost::json::object& params = event.body;
  if (event.session_id.empty()) {
    if (event.method == "Target.targetCreated" && target_id_.empty()) {
      const boost::json::object* info = objectOf(params, "targetInfo");
      if (!info || textOf(*info, "type") != "page") return;
      target_id_ = textOf(*info, "targetId");
      send("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}}, Purpose::kAttach,
           false);
    } else if ((event.method == "Target.targetDestroyed" &&
                textOf(params, "targetId") == target_id_ && !target_id_.empty()) ||
               (event.method == "Target.detachedFromTarget" &&
                textOf(params, "sessionId") == session_id_ && !session_id_.empty())) {
      fail("trang của trình duyệt đã đóng", /*fault=*/false);
    }
    return;
  }
  if (event.session_id != session_id_) return;
  if (event.method == "Inspector.targetCrashed") {
    events.push_back(RendererCrashed{});
  } else if (event.method == "Inspector.detached") {
    fail("trình duyệt tách khỏi trang (" + textOf(params, "reason") + ")", /*fault=*/false);
  } else if (event.method == "Page.frameNavigated") {
    onNavigated(params, events);
  } else if (event.method == "Page.loadEventFired") {
    last_loaded_ = true;
    frameChanged(/*committed=*/false, events);
  } else if (event.method == "Page.javascriptDialogOpening") {
    // An alert or confirm of the dashboard would block it, and nobody is
    // there to answer it.
    send("Page.handleJavaScriptDialog", {{"accept", true}}, Purpose::kOther);
  }
}

void PageDriver::onNavigated(const boost::json::object& params, std::vector<Event>& events) {
  const boost::json::object* frame = objectOf(params, "frame");
  if (!frame || frame->contains("parentId")) return;
  last_loader_ = textOf(*frame, "loaderId");
  last_unreachable_ = frame->contains("unreachableUrl");
  last_loaded_ = false;
  frameChanged(/*committed=*/true, events);
}

// The awaited navigation advances only by its own loader: the local page's,
// finished while a search ran, must not pass for the dashboard's. The
// browser may name the loader in its reply before or after the commit.
void PageDriver::progress(std::vector<Event>& events) {
  if (!awaiting_ || loader_id_.empty() || last_loader_ != loader_id_) return;
  if (last_unreachable_) {
    awaiting_ = false;
    if (dashboard_) events.push_back(PageFailed{"trang không tải được"});
  } else if (last_loaded_ && !status_asked_) {
    status_asked_ = true;
    if (dashboard_) {
      send("Runtime.evaluate", evaluation(kStatusExpression), Purpose::kStatus);
    } else {
      awaiting_ = false;
    }
  }
}

// The main frame committed or loaded: the awaited navigation advances. Once
// the dashboard has loaded nothing is awaited, but the dashboard may go to
// a new document by itself (location.reload, a meta refresh): an error page
// is reported at its commit, any other document once loaded, with its
// status. The local page never navigates by itself.
void PageDriver::frameChanged(bool committed, std::vector<Event>& events) {
  if (awaiting_) {
    progress(events);
    return;
  }
  if (!dashboard_) return;
  if (committed) {
    own_loader_.clear();
    if (last_unreachable_) {
      events.push_back(PageChanged{true, "trang không tải được"});
    } else {
      own_loader_ = last_loader_;
    }
  } else if (!own_loader_.empty() && own_loader_ == last_loader_) {
    own_loader_.clear();
    send("Runtime.evaluate", evaluation(kStatusExpression), Purpose::kOwnStatus);
  }
}

void PageDriver::coverScreen() {
  if (!window_ || !screen_) return;
  const boost::json::object* bounds = objectOf(*window_, "bounds");
  const std::optional<double> window_id = numberOf(*window_, "windowId");
  if (!bounds || !window_id) return;
  const auto [width, height] = *screen_;
  const bool covers = numberOf(*bounds, "left").value_or(1) <= 0 &&
                      numberOf(*bounds, "top").value_or(1) <= 0 &&
                      numberOf(*bounds, "width").value_or(0) >= width &&
                      numberOf(*bounds, "height").value_or(0) >= height;
  window_.reset();
  if (covers) return;
  // Without a window manager nobody makes the window full screen: it is
  // put at 0,0 one pixel larger than the screen each way, which covers it
  // (the exact size leaves a one-pixel edge), then set full screen again so
  // that the page gets the whole window.
  const auto id = static_cast<std::int64_t>(*window_id);
  const auto pixels = [](double value) { return static_cast<std::int64_t>(std::lround(value)) + 1; };
  send("Browser.setWindowBounds", {{"windowId", id}, {"bounds", {{"windowState", "normal"}}}},
       Purpose::kOther, false);
  send("Browser.setWindowBounds",
       {{"windowId", id},
        {"bounds", {{"left", 0}, {"top", 0}, {"width", pixels(width)}, {"height", pixels(height)}}}},
       Purpose::kOther, false);
  send("Browser.setWindowBounds", {{"windowId", id}, {"bounds", {{"windowState", "fullscreen"}}}},
       Purpose::kOther, false);
}

}  // namespace vorn::kiosk
