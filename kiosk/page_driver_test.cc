/*
 * Drives PageDriver with bytes alone, without a browser. FakeBrowser parses the commands that the
 * driver queues, remembers them so that a reply can carry the id of the command it answers, and
 * feeds back JSON messages ended by a NUL. Apart from the handshake test, the tests attach first,
 * because the driver takes page events only under the session id it got then. After a driver call
 * that queues a command, commands() has to run before reply(), since idOf searches just the
 * commands already taken. Failure reasons are compared word for word with the driver's Vietnamese
 * texts.
 */
#include "kiosk/page_driver.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace vorn::kiosk {
namespace {

// The messages below spell this id out as S1, so both have to change together: the driver ignores
// events that carry another session's id.
constexpr char kSession[] = "S1";
constexpr char kTarget[] = "T1";

// The browser's side: reads the driver's commands and answers with
// messages as Debian's Chromium sends them (captured over the pipe).
class FakeBrowser {
 public:
  // Only a reference is kept, so the driver has to outlive the fake; the tests declare it first.
  explicit FakeBrowser(PageDriver& driver) : driver_(driver) {}

  // The commands that the driver has asked to send since the last call.
  std::vector<boost::json::object> commands() {
    std::vector<boost::json::object> list;
    const std::string bytes = driver_.takeOutput();
    std::size_t start = 0;
    // After each NUL, start moves one past it, so it equals the size at the end only if no
    // unterminated bytes remain. For "{}", NUL, "{}", NUL it goes 0, 3, 6, and the size is 6.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      list.push_back(boost::json::parse(bytes.substr(start, end - start)).as_object());
    }
    EXPECT_EQ(start, bytes.size()) << "every command ends with a NUL";
    // Kept across calls, so a command can still be answered after later ones have been taken.
    for (const auto& command : list) sent_.push_back(command);
    return list;
  }
  // The id of the last command named `method`.
  std::int64_t idOf(std::string_view method) const {
    // Searched from the newest back: Runtime.evaluate serves several purposes in the driver, and
    // the reply is meant for the latest one.
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if ((*it).at("method").as_string() == method) return (*it).at("id").as_int64();
    }
    ADD_FAILURE() << "no command " << method;
    // The driver numbers its commands from 1, so a reply with this id matches nothing pending and
    // is ignored.
    return -1;
  }
  // Answers the newest command of that name. The driver pairs a reply with its command by id, and
  // what the result means depends on the purpose stored under that id.
  std::vector<Event> reply(std::string_view method, const std::string& result) {
    return send(R"({"id":)" + std::to_string(idOf(method)) + R"(,"result":)" + result +
                R"(,"sessionId":"S1"})");
  }
  // With page false the session id is left out, as for the Target events; the driver looks for
  // those only in messages without a session.
  std::vector<Event> event(std::string_view method, const std::string& params, bool page = true) {
    return send(R"({"method":")" + std::string(method) + R"(","params":)" + params +
                (page ? R"(,"sessionId":"S1"})" : "}"));
  }
  std::vector<Event> send(const std::string& message) {
    // Built as a string of one NUL, since appending the literal "\0" would add nothing and leave
    // the message unfinished.
    return driver_.feed(message + std::string(1, '\0'));
  }

  // The driver started and attached: BrowserReady.
  void attach() {
    driver_.start();
    commands();
    event("Target.targetCreated", R"({"targetInfo":{"targetId":"T1","type":"page"}})", false);
    // Moves the attach command into sent_, where idOf finds it for the reply below.
    commands();
    // Written out instead of using reply(), because this answer itself brings the session id and
    // so does not carry one.
    send(R"({"id":)" + std::to_string(idOf("Target.attachToTarget")) +
         R"(,"result":{"sessionId":"S1"}})");
    commands();
    const std::vector<Event> events = reply("Page.enable", "{}");
    // A failed ASSERT returns from attach() only; the calling test still goes on.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<BrowserReady>(events[0]));
  }
  // A dashboard navigation that commits and loads; returns the status check's events.
  std::vector<Event> load(double status) {
    driver_.navigate("http://10.0.0.5:8200", true);
    commands();
    // The loader named here and in the commit has to be the same, or the driver would not take the
    // commit for the awaited navigation and would never ask for the status.
    reply("Page.navigate", R"({"frameId":"T1","loaderId":"L2"})");
    event("Page.frameNavigated", R"({"frame":{"id":"T1","loaderId":"L2","url":"http://x/"}})");
    event("Page.loadEventFired", R"({"timestamp":1})");
    // The load event made the driver queue its status query; taking it makes that the newest
    // Runtime.evaluate, the one answered next.
    commands();
    // std::to_string writes 503 as "503.000000", which parses as a double; the driver converts it
    // to a whole number for the reason, giving "mã 503".
    return reply("Runtime.evaluate", R"({"result":{"type":"number","value":)" +
                                         std::to_string(status) + "}}");
  }

 private:
  PageDriver& driver_;
  std::vector<boost::json::object> sent_;
};

TEST(PageDriverTest, AttachesToThePageThenReportsReady) {
  PageDriver driver(false);
  FakeBrowser browser(driver);
  driver.start();
  auto sent = browser.commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("method"), "Target.setDiscoverTargets");
  EXPECT_FALSE(sent[0].contains("sessionId"));

  // Other targets (the omnibox's) are not the page.
  browser.event("Target.targetCreated", R"({"targetInfo":{"targetId":"U","type":"browser_ui"}})",
                false);
  // The driver keeps no target id for a type other than "page", so the next targetCreated can
  // still be chosen.
  EXPECT_TRUE(browser.commands().empty());
  browser.event("Target.targetCreated", R"({"targetInfo":{"targetId":"T1","type":"page"}})", false);
  sent = browser.commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("method"), "Target.attachToTarget");
  EXPECT_EQ(sent[0].at("params").at("targetId"), kTarget);
  EXPECT_EQ(sent[0].at("params").at("flatten"), true);
  browser.send(R"({"id":)" + std::to_string(browser.idOf("Target.attachToTarget")) +
               R"(,"result":{"sessionId":"S1"}})");
  sent = browser.commands();
  // Two commands because cover_screen is false; with true, the window and screen queries would
  // follow them.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("method"), "Page.enable");
  EXPECT_EQ(sent[0].at("sessionId"), kSession);
  EXPECT_EQ(sent[1].at("method"), "Inspector.enable");
  // Readiness hangs on the reply to Page.enable; the one to Inspector.enable brings no event.
  const auto events = browser.reply("Page.enable", "{}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<BrowserReady>(events[0]));
}

TEST(PageDriverTest, TellsHowADashboardNavigationEnded) {
  // 399 and 404 lie on either side of the driver's limit of 400. A status of 0, which a document
  // without an HTTP response gives, counts as loaded.
  const struct {
    double status;
    bool loaded;
    const char* reason;
  } cases[] = {{200, true, ""}, {0, true, ""}, {399, true, ""},
               {503, false, "máy chủ trả lời mã 503"}, {404, false, "máy chủ trả lời mã 404"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new driver for each case, so that no pending command or navigation state carries over.
    PageDriver driver(false);
    FakeBrowser browser(driver);
    browser.attach();
    const auto events = browser.load(c.status);
    ASSERT_EQ(events.size(), 1u);
    if (c.loaded) {
      EXPECT_TRUE(std::holds_alternative<PageLoaded>(events[0]));
    } else {
      ASSERT_TRUE(std::holds_alternative<PageFailed>(events[0]));
      EXPECT_EQ(std::get<PageFailed>(events[0]).reason, c.reason);
    }
  }

  PageDriver driver(false);
  FakeBrowser browser(driver);
  browser.attach();
  driver.navigate("http://10.0.0.5:8200", true);
  browser.commands();
  // An errorText ends the navigation at once: no commit, load or status query is needed, and the
  // loaderId beside it is not used.
  const auto events =
      browser.reply("Page.navigate", R"({"frameId":"T1","loaderId":"L","errorText":"net::ERR_CONNECTION_REFUSED"})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PageFailed>(events[0]).reason, "trang không tải được: net::ERR_CONNECTION_REFUSED");
}

TEST(PageDriverTest, TheLocalPagesLoadNeverPassesForTheDashboards) {
  PageDriver driver(false);
  FakeBrowser browser(driver);
  browser.attach();
  driver.navigate("data:text/html;base64,PGgxPng8L2gxPg==", false);
  browser.commands();
  // Names LOCAL as the awaited loader; the next navigate() clears it again, leaving the driver
  // without a loader until the dashboard's own reply comes.
  browser.reply("Page.navigate", R"({"frameId":"T1","loaderId":"LOCAL"})");
  // The search ran meanwhile; the dashboard's navigation is sent before the
  // local page's commit and load are read.
  driver.navigate("http://10.0.0.5:8200", true);
  browser.commands();
  // The commit is recorded as the main frame's last one, but with no loader named yet the awaited
  // navigation cannot advance.
  EXPECT_TRUE(browser.event("Page.frameNavigated",
                            R"({"frame":{"id":"T1","loaderId":"LOCAL","url":"data:x"}})").empty());
  EXPECT_TRUE(browser.event("Page.loadEventFired", R"({"timestamp":1})").empty());
  EXPECT_TRUE(browser.commands().empty()) << "no status is asked of the local page";
  // The dashboard commits before its reply names the loader.
  browser.event("Page.frameNavigated", R"({"frame":{"id":"T1","loaderId":"L2","url":"http://x/"}})");
  browser.event("Page.loadEventFired", R"({"timestamp":2})");
  // Commit and load of L2 are already recorded, so this reply supplies the last missing piece and
  // the status query goes out at once.
  browser.reply("Page.navigate", R"({"frameId":"T1","loaderId":"L2"})");
  const auto sent = browser.commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("method"), "Runtime.evaluate");
  const auto events = browser.reply("Runtime.evaluate", R"({"result":{"type":"number","value":200}})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PageLoaded>(events[0]));
}

// The dashboard's own navigations once it has loaded (location.reload, a
// meta refresh): an error page, or a document and its status; none of the
// local page's.
TEST(PageDriverTest, TellsHowTheDashboardsOwnNavigationsEnded) {
  PageDriver driver(false);
  FakeBrowser browser(driver);
  browser.attach();
  ASSERT_EQ(browser.load(200).size(), 1u);
  // Nothing is awaited after load(), so this commit counts as the dashboard's own. unreachableUrl
  // marks an error page, which is reported without waiting for its load.
  auto events =
      browser.event("Page.frameNavigated", R"({"frame":{"id":"T1","loaderId":"L3",)"
                                           R"("url":"http://x/","unreachableUrl":"http://x/"}})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<PageChanged>(events[0]).failed);
  EXPECT_EQ(std::get<PageChanged>(events[0]).reason, "trang không tải được");
  // The error page left no own loader to wait for, so its load event changes nothing.
  EXPECT_TRUE(browser.event("Page.loadEventFired", R"({"timestamp":3})").empty());
  EXPECT_TRUE(browser.commands().empty()) << "no status is asked of an error page";

  // Both rounds can use loader L4, because each commit sets the own loader anew and the load event
  // clears it.
  for (const double status : {200.0, 502.0}) {
    SCOPED_TRACE(status);
    browser.event("Page.frameNavigated",
                  R"({"frame":{"id":"T1","loaderId":"L4","url":"http://x/"}})");
    EXPECT_TRUE(browser.event("Page.loadEventFired", R"({"timestamp":4})").empty());
    ASSERT_EQ(browser.commands().size(), 1u);
    events = browser.reply("Runtime.evaluate", R"({"result":{"type":"number","value":)" +
                                                   std::to_string(status) + "}}");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<PageChanged>(events[0]).failed, status >= 400);
    EXPECT_EQ(std::get<PageChanged>(events[0]).reason,
              status >= 400 ? "máy chủ trả lời mã 502" : "");
  }

  // Navigating to the local page turns off reports of own navigations. Once its load has ended the
  // wait, even the error page L5 yields no event.
  driver.navigate("data:text/html;base64,PGgxPng8L2gxPg==", false);
  browser.commands();
  browser.reply("Page.navigate", R"({"frameId":"T1","loaderId":"LOCAL"})");
  browser.event("Page.frameNavigated",
                R"({"frame":{"id":"T1","loaderId":"LOCAL","url":"data:x"}})");
  browser.event("Page.loadEventFired", R"({"timestamp":5})");
  EXPECT_TRUE(browser
                  .event("Page.frameNavigated", R"({"frame":{"id":"T1","loaderId":"L5",)"
                                                R"("url":"http://x/","unreachableUrl":"x"}})")
                  .empty());
}

TEST(PageDriverTest, ReportsCrashesAnswersAndDismissesThePagesDialogs) {
  PageDriver driver(false);
  FakeBrowser browser(driver);
  browser.attach();
  // A crash of the renderer is an event, not the end of the session: the driver goes on taking
  // commands and replies, as the steps below rely on.
  auto events = browser.event("Inspector.targetCrashed", "{}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<RendererCrashed>(events[0]));

  driver.checkAnswer();
  browser.commands();
  events = browser.reply("Runtime.evaluate", R"({"result":{"type":"number","value":1}})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Answered>(events[0]));

  browser.event("Page.javascriptDialogOpening", R"({"message":"?","type":"alert"})");
  // Exactly one command: the dialog is accepted without any event for the caller.
  const auto sent = browser.commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("method"), "Page.handleJavaScriptDialog");
  EXPECT_EQ(sent[0].at("params").at("accept"), true);
  EXPECT_FALSE(driver.lost());
}

TEST(PageDriverTest, AStreamThatCannotBeTrustedIsLost) {
  // The first five cases are faults of the stream, the last two the page going away. The oversized
  // one has no NUL: the limit must act while a message is still being gathered, not once it is
  // complete.
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {std::string("{\"id\":") + '\0', "trình duyệt gửi một tin không đọc được"},
      {std::string("[1,2]") + '\0', "trình duyệt gửi một tin không đọc được"},
      {std::string("{\"id\":\"x\"}") + '\0', "trình duyệt gửi một tin không đọc được"},
      {std::string(40, '[') + std::string(40, ']') + '\0', "trình duyệt gửi một tin không đọc được"},
      {std::string(kMaxMessageBytes + 1, ' '), "trình duyệt gửi một tin quá lớn"},
      {std::string(R"({"method":"Inspector.detached","params":{"reason":"Render process gone."},"sessionId":"S1"})") +
           '\0',
       "trình duyệt tách khỏi trang (Render process gone.)"},
      {std::string(R"({"method":"Target.targetDestroyed","params":{"targetId":"T1"}})") + '\0',
       "trang của trình duyệt đã đóng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    PageDriver driver(false);
    FakeBrowser browser(driver);
    browser.attach();
    // A message may arrive in pieces of any size.
    for (std::size_t at = 0; at < c.bytes.size(); at += 4096) driver.feed(c.bytes.substr(at, 4096));
    ASSERT_TRUE(driver.lost());
    EXPECT_EQ(*driver.lost(), c.reason);
    // Once lost, feed() returns before it splits the bytes, so a later message brings no events.
    EXPECT_TRUE(driver.feed(std::string("{\"method\":\"x\"}") + '\0').empty());
  }
}

TEST(PageDriverTest, AWindowThatDoesNotCoverTheScreenIsMadeToCoverIt) {
  for (const bool covers : {false, true}) {
    SCOPED_TRACE(covers);
    PageDriver driver(true);
    FakeBrowser browser(driver);
    browser.attach();
    // Sent without a session, as the window query goes to the browser rather than the page. This
    // reply alone decides nothing: the driver compares only when it has the screen's size too.
    browser.send(R"({"id":)" + std::to_string(browser.idOf("Browser.getWindowForTarget")) +
                 R"(,"result":{"windowId":7,"bounds":{"left":)" + (covers ? "0" : "10") +
                 R"(,"top":)" + (covers ? "0" : "10") +
                 R"(,"width":1600,"height":1000,"windowState":"fullscreen"}}})");
    // The window already has the screen's size, 1600 by 1000, so its position alone decides: at
    // 0,0 it covers the screen, at 10,10 it does not.
    browser.reply("Runtime.evaluate", R"({"result":{"type":"object","value":{"w":1600,"h":1000}}})");
    const auto sent = browser.commands();
    if (covers) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 3u);
    // The texts are compared whole, which works because Boost.JSON objects keep the order in which
    // their keys were inserted.
    EXPECT_EQ(boost::json::serialize(sent[0].at("params")),
              R"({"windowId":7,"bounds":{"windowState":"normal"}})");
    // The screen's 1600 by 1000 plus one pixel each way. This has to come between the change to
    // normal and the return to full screen.
    EXPECT_EQ(boost::json::serialize(sent[1].at("params")),
              R"({"windowId":7,"bounds":{"left":0,"top":0,"width":1601,"height":1001}})");
    EXPECT_EQ(boost::json::serialize(sent[2].at("params")),
              R"({"windowId":7,"bounds":{"windowState":"fullscreen"}})");
  }
}

}  // namespace
}  // namespace vorn::kiosk
