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
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/src.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

void send(const std::string& text) {
  const std::string bytes = text + std::string(1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(4, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(0);
    done += static_cast<std::size_t>(n);
  }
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
    return false;
  } else {
    reply(id, {}, session);
  }
  return true;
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
  for (;;) {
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
    }
  }
}
