// A stand-in for a Chromium-family browser started with
// --remote-debugging-pipe: it reads NUL-ended JSON commands on descriptor 3
// and answers on descriptor 4 the way Debian's Chromium does for the
// commands that the kiosk sends, with one page target that loads whatever
// it is sent to. Installed under a browser's name for the kiosk's tests.
//
// Each run appends to $FAKE_BROWSER_LOG (when set) one line "start PID ARGS"
// (its arguments joined by spaces) and one line per command: its method,
// and for Page.navigate its URL. $FAKE_BROWSER_MODE picks a misbehaviour:
//   normal    answers everything (the default)
//   exit      exits with status 1 at once
//   garbage   answers the first command with a message that is no JSON
//   huge      answers the first command with a 2 MiB message
//   slow-close on Browser.close answers, closes its descriptor 4, and ends
//             5 s later (a board's slow disk), logging "closed cleanly"
//   flood     once attached, writes events that change nothing without
//             pause, reading the commands in between
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/src.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void log(const std::string& line) {
  const std::string path = env("FAKE_BROWSER_LOG");
  if (path.empty()) return;
  if (std::FILE* file = std::fopen(path.c_str(), "a")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

// Writes all of `bytes`, waiting while the pipe is full.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(4, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{4, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      std::exit(0);
    }
  }
}

// The flood: one small event again and again (each costs the reader more
// than its bytes), and how much of the one being written has gone out.
const std::string kFloodEvent =
    R"({"method":"Page.lifecycleEvent","params":{}})" + std::string(1, '\0');
std::size_t flood_sent = 0;

void send(const std::string& text) {
  // A flood's event half written is finished first.
  if (flood_sent > 0) writeAll(std::string_view(kFloodEvent).substr(flood_sent));
  flood_sent = 0;
  writeAll(text + std::string(1, '\0'));
}

void reply(std::int64_t id, const boost::json::object& result, const std::string& session) {
  boost::json::object message{{"id", id}, {"result", result}};
  if (!session.empty()) message["sessionId"] = session;
  send(boost::json::serialize(message));
}

void event(std::string_view method, const boost::json::object& params, bool page) {
  boost::json::object message{{"method", method}, {"params", params}};
  if (page) message["sessionId"] = "S1";
  send(boost::json::serialize(message));
}

// Answers one command; false when the browser is to end.
bool answer(const boost::json::object& command, int* loads) {
  const std::int64_t id = command.at("id").as_int64();
  const std::string method(command.at("method").as_string());
  const boost::json::object& params = command.at("params").as_object();
  const std::string session =
      command.contains("sessionId") ? std::string(command.at("sessionId").as_string()) : "";
  if (method == "Page.navigate") {
    const std::string url(params.at("url").as_string());
    log(method + " " + url);
    const std::string loader = "L" + std::to_string(++*loads);
    reply(id, {{"frameId", "T1"}, {"loaderId", loader}}, session);
    event("Page.frameNavigated", {{"frame", {{"id", "T1"}, {"loaderId", loader}, {"url", url}}}},
          true);
    event("Page.loadEventFired", {{"timestamp", 1}}, true);
    return true;
  }
  log(method);
  if (method == "Target.setDiscoverTargets") {
    reply(id, {}, session);
    event("Target.targetCreated", {{"targetInfo", {{"targetId", "T1"}, {"type", "page"}}}}, false);
  } else if (method == "Target.attachToTarget") {
    reply(id, {{"sessionId", "S1"}}, session);
  } else if (method == "Runtime.evaluate") {
    reply(id, {{"result", {{"type", "number"}, {"value", 200}}}}, session);
  } else if (method == "Browser.close") {
    reply(id, {}, session);
    if (env("FAKE_BROWSER_MODE") == "slow-close") {
      ::close(4);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      log("closed cleanly");
    }
    return false;
  } else {
    reply(id, {}, session);
  }
  return true;
}

// Writes as much of the flood as the pipe takes at once, never waiting:
// called without pause, it refills the pipe the moment the kiosk reads.
void flood() {
  static const std::string burst = [] {
    std::string bytes;
    while (bytes.size() + kFloodEvent.size() <= 65536) bytes += kFloodEvent;
    return bytes;
  }();
  const ssize_t n = ::write(4, burst.data() + flood_sent, burst.size() - flood_sent);
  if (n > 0) {
    flood_sent = (flood_sent + static_cast<std::size_t>(n)) % kFloodEvent.size();
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    std::exit(0);
  }
}

// Whether a command waits on descriptor 3.
bool commandWaits() {
  pollfd commands{3, POLLIN, 0};
  return ::poll(&commands, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  log("start " + std::to_string(::getpid()) + " " + args);
  const std::string mode = env("FAKE_BROWSER_MODE");
  if (mode == "exit") return 1;

  std::string pending;
  char buffer[65536];
  int loads = 0;
  bool first = true;
  bool flooding = false;
  for (;;) {
    if (flooding && !commandWaits()) {
      flood();
      continue;
    }
    const ssize_t n = ::read(3, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\0')) != std::string::npos;) {
      const std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (first && mode == "garbage") send("{\"id\": nonsense");
      if (first && mode == "huge") send("{\"method\":\"x\",\"params\":{\"a\":\"" +
                                        std::string(2 << 20, 'a') + "\"}}");
      first = false;
      boost::system::error_code error;
      const boost::json::value command = boost::json::parse(text, error);
      if (error || !command.is_object()) return 2;
      if (!answer(command.as_object(), &loads)) return 0;
      if (!flooding && mode == "flood" && command.at("method") == "Page.enable") {
        flooding = true;
        ::fcntl(4, F_SETFL, O_NONBLOCK);
      }
    }
  }
}
