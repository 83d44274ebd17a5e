// vorn-demo-server: a small VORN server for trying the launcher and for the
// end-to-end tests. It serves a dashboard page at "/", answers "/healthz" and
// answers discovery datagrams on UDP, until SIGINT, SIGTERM or SIGHUP.
//
// Output: once both sockets are bound and the server accepts connections, one
// line
//   vorn-demo-server: dashboard at http://ADDRESS:PORT, discovery on UDP ADDRESS:PORT
// (or "..., discovery off"), then one line per request answered, and
// "vorn-demo-server: stopped" after a clean stop. The dashboard sets a
// lasting cookie, vorn_demo_visit, and a request's line names it when the
// request carries it ("... with cookie vorn_demo_visit=N"). Exit status: 0 after a
// clean stop, 1 when a socket cannot be bound or the server fails, 2 on a
// usage error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "viewer/fd.h"

namespace vorn {
namespace {

constexpr std::string_view kDiscoverRequest = "VORN_DISCOVER";

constexpr char kUsage[] =
    "usage: vorn-demo-server [options]\n"
    "  --bind ADDRESS          IPv4 address to listen on (default 127.0.0.1;\n"
    "                          0.0.0.0 to be found by broadcast discovery)\n"
    "  --port N                TCP port of the dashboard (default 8200; 0 = a free port)\n"
    "  --discovery-port N      UDP port of discovery (default 8201; 0 = a free port)\n"
    "  --no-discovery          do not answer discovery requests\n"
    "  --health-fail           answer /healthz with status 503\n"
    "  --help                  show this text\n";

struct Options {
  std::string bind = "127.0.0.1";
  in_addr bind_address{htonl(INADDR_LOOPBACK)};
  int port = 8200;
  int discovery_port = 8201;
  bool discovery = true;
  bool health_fail = false;
  bool help = false;
};

// Request handlers and the discovery thread print concurrently; whole lines
// must not interleave.
void say(std::FILE* stream, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fputs(("vorn-demo-server: " + line + "\n").c_str(), stream);
  std::fflush(stream);
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool parsePort(std::string_view text, int* port) {
  int value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return false;
  }
  *port = value;
  return true;
}

// Fills `options` from the arguments; returns an error text, empty on success.
std::string parseOptions(const std::vector<std::string_view>& args, Options* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--no-discovery") {
      options->discovery = false;
    } else if (arg == "--health-fail") {
      options->health_fail = true;
    } else if (arg == "--help") {
      options->help = true;
    } else if (arg == "--bind" || arg == "--port" || arg == "--discovery-port") {
      if (i + 1 == args.size()) return std::string(arg) + " needs a value";
      const std::string_view value = args[++i];
      if (arg == "--bind") {
        options->bind = std::string(value);
        if (::inet_pton(AF_INET, options->bind.c_str(), &options->bind_address) != 1) {
          return "--bind: not an IPv4 address: " + options->bind;
        }
      } else if (!parsePort(value, arg == "--port" ? &options->port : &options->discovery_port)) {
        return std::string(arg) + ": not a port number: " + std::string(value);
      }
    } else {
      return "unknown option: " + std::string(arg);
    }
  }
  return {};
}

std::string endpointText(const sockaddr_in& endpoint) {
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &endpoint.sin_addr, address, sizeof address);
  return std::string(address) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

// The discovery socket bound to `address`:`port`, and the port that it got;
// an invalid socket and an error text when binding fails.
struct BoundSocket {
  UniqueFd fd;
  int port = 0;
  std::string error;
};

BoundSocket bindDiscovery(in_addr address, int port) {
  BoundSocket bound;
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr = address;
  endpoint.sin_port = htons(static_cast<uint16_t>(port));
  const std::string where = "discovery: UDP " + endpointText(endpoint);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    bound.error = systemError(where + ": socket");
    return bound;
  }
  socklen_t size = sizeof endpoint;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    bound.error = systemError(where + ": bind");
    return bound;
  }
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&endpoint), &size) != 0) {
    bound.error = systemError(where + ": getsockname");
    return bound;
  }
  bound.fd = std::move(fd);
  bound.port = ntohs(endpoint.sin_port);
  return bound;
}

// Answers every request datagram on `socket` until `stop` becomes readable.
void answerDiscovery(int socket, int stop, int http_port) {
  const std::string reply = "{\"vorn\":true,\"port\":" + std::to_string(http_port) + "}";
  char buffer[64];
  for (;;) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      say(stderr, systemError("discovery: poll"));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    // MSG_TRUNC reports the whole length of a longer datagram, so that one
    // that merely starts with the request is not taken for it.
    const ssize_t size = ::recvfrom(socket, buffer, sizeof buffer, MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size < 0) continue;
    if (std::string_view(buffer, std::min(static_cast<std::size_t>(size), sizeof buffer)) !=
        kDiscoverRequest) {
      say(stdout, "discovery: ignored a datagram of " + std::to_string(size) + " bytes from " +
                      endpointText(from));
      continue;
    }
    const ssize_t sent = ::sendto(socket, reply.data(), reply.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&from), from_size);
    if (sent < 0) {
      say(stderr, systemError("discovery: reply to " + endpointText(from)));
    } else {
      say(stdout, "discovery: answered " + endpointText(from));
    }
  }
}

// The dashboard page: self-contained, no outside resources. __UPTIME__
// becomes the server's uptime in seconds when the page is served.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="vi">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Bảng điều khiển VORN</title>
<style>
  :root { color-scheme: light dark; --bg: #eef2f7; --card: #fff; --text: #1c2733;
          --muted: #5f6f80; --accent: #1565c0; --ok: #2e7d32; --bad: #c62828; }
  @media (prefers-color-scheme: dark) {
    :root { --bg: #111820; --card: #1b2530; --text: #e3e9ef; --muted: #93a3b3; --accent: #64a8f0; }
  }
  * { box-sizing: border-box; }
  body { margin: 0; font-family: system-ui, "Segoe UI", "Noto Sans", sans-serif;
         background: var(--bg); color: var(--text); }
  header { display: flex; align-items: center; gap: 14px; padding: 18px 28px;
           background: linear-gradient(90deg, #1565c0, #26a69a); color: #fff; }
  header h1 { margin: 0; font-size: 22px; font-weight: 600; }
  header .tag { font-size: 13px; padding: 3px 10px; border-radius: 999px;
                background: rgba(255, 255, 255, .2); }
  #status { margin-left: auto; display: flex; align-items: center; gap: 8px; font-size: 14px; }
  #dot { width: 11px; height: 11px; border-radius: 50%; background: #ffca28; }
  main { display: grid; grid-template-columns: repeat(auto-fit, minmax(280px, 1fr));
         gap: 18px; padding: 26px 28px; max-width: 1200px; margin: 0 auto; }
  .card { background: var(--card); border-radius: 12px; padding: 18px 20px;
          box-shadow: 0 1px 3px rgba(0, 0, 0, .12); }
  .card h2 { margin: 0 0 10px; font-size: 13px; font-weight: 600; color: var(--muted);
             text-transform: uppercase; letter-spacing: .04em; }
  .value { font-size: 30px; font-weight: 600; font-variant-numeric: tabular-nums; }
  .unit { font-size: 15px; color: var(--muted); margin-left: 4px; }
  .bar { height: 8px; border-radius: 4px; background: rgba(127, 127, 127, .2); margin-top: 12px; }
  .bar div { height: 100%; border-radius: 4px; background: var(--accent); transition: width .8s; }
  .wide { grid-column: 1 / -1; color: var(--muted); line-height: 1.6; }
  code { font-size: 14px; }
</style>
</head>
<body>
<header>
  <svg width="34" height="34" viewBox="0 0 128 128" aria-hidden="true">
    <rect x="14" y="24" width="100" height="80" rx="10" fill="none" stroke="#fff" stroke-width="8"/>
    <polyline points="30,84 50,62 66,74 96,44" fill="none" stroke="#fff" stroke-width="8"
              stroke-linecap="round" stroke-linejoin="round"/>
  </svg>
  <h1>Bảng điều khiển VORN</h1>
  <span class="tag">Máy chủ thử nghiệm</span>
  <div id="status"><span id="dot"></span><span id="state">Đang kiểm tra…</span></div>
</header>
<main>
  <section class="card"><h2>Địa chỉ máy chủ</h2>
    <div class="value" id="origin" style="font-size: 24px"></div></section>
  <section class="card"><h2>Giờ hiện tại</h2><div class="value" id="clock"></div></section>
  <section class="card"><h2>Thời gian chạy</h2><div class="value" id="uptime"></div></section>
  <section class="card"><h2>Nhiệt độ</h2>
    <span class="value" id="temp"></span><span class="unit">°C</span>
    <div class="bar"><div id="temp-bar"></div></div></section>
  <section class="card"><h2>Độ ẩm</h2>
    <span class="value" id="humidity"></span><span class="unit">%</span>
    <div class="bar"><div id="humidity-bar"></div></div></section>
  <section class="card"><h2>Tải hệ thống</h2>
    <span class="value" id="load"></span><span class="unit">%</span>
    <div class="bar"><div id="load-bar"></div></div></section>
  <section class="card wide">
    Trang này do <code>vorn-demo-server</code> phục vụ để bạn thử VORN Viewer: trình khởi chạy
    đã tìm thấy máy chủ và mở bảng điều khiển trong một cửa sổ riêng. Nhiệt độ, độ ẩm và tải hệ
    thống ở trên chỉ là số liệu mẫu. Muốn dừng máy chủ thử, hãy quay lại cửa sổ dòng lệnh đã
    khởi động nó.
  </section>
</main>
<script>
  const loadedAt = Date.now();
  const uptimeAtLoad = __UPTIME__;
  const pad = (n) => String(n).padStart(2, "0");
  document.getElementById("origin").textContent = location.host;
  const samples = { temp: [24, 18, 32], humidity: [55, 30, 80], load: [35, 5, 95] };
  function tick() {
    const now = new Date();
    document.getElementById("clock").textContent = now.toLocaleTimeString("vi-VN");
    const s = uptimeAtLoad + Math.floor((Date.now() - loadedAt) / 1000);
    document.getElementById("uptime").textContent =
        Math.floor(s / 3600) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60);
  }
  function drift() {
    for (const [id, [value, low, high]] of Object.entries(samples)) {
      const next = Math.min(high, Math.max(low, value + (Math.random() - 0.5) * (high - low) / 10));
      samples[id][0] = next;
      document.getElementById(id).textContent = next.toFixed(id === "temp" ? 1 : 0);
      document.getElementById(id + "-bar").style.width = ((next - low) / (high - low) * 100) + "%";
    }
  }
  async function check() {
    let ok = false;
    try {
      // From the origin: a page opened at an address with a user and a
      // password may not fetch a URL that carries them.
      const reply = await fetch(new URL("/healthz", location.origin), { cache: "no-store" });
      ok = reply.ok && (await reply.json()).ok === true;
    } catch (e) {}
    document.getElementById("dot").style.background = ok ? "#66bb6a" : "#ef5350";
    document.getElementById("state").textContent = ok ? "Đang hoạt động" : "Mất kết nối";
  }
  tick(); drift(); check();
  setInterval(tick, 1000);
  setInterval(drift, 2000);
  setInterval(check, 5000);
</script>
</body>
</html>
)html";

std::string pageWithUptime(std::chrono::steady_clock::time_point started) {
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::string page(kPage);
  constexpr std::string_view kMark = "__UPTIME__";
  page.replace(page.find(kMark), kMark.size(), std::to_string(uptime.count()));
  return page;
}

// The dashboard's cookie, which the log names when a request carries it.
constexpr std::string_view kVisitCookie = "vorn_demo_visit";

// The value of the visit cookie that `request` carries, or empty.
std::string visitCookie(const httplib::Request& request) {
  const std::string header = request.get_header_value("Cookie");
  const std::string name = std::string(kVisitCookie) + "=";
  std::size_t at = 0;
  while ((at = header.find(name, at)) != std::string::npos) {
    if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
      const std::size_t begin = at + name.size();
      return header.substr(begin, header.find(';', begin) - begin);
    }
    at += name.size();
  }
  return {};
}

void setUpHttp(httplib::Server& http, const Options& options) {
  // httplib would also set SO_REUSEPORT, which lets a second server share the
  // port silently; a busy port must be an error instead.
  http.set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  });
  http.set_address_family(AF_INET);
  // A browser keeps its connection open; a short keep-alive lets a stop end
  // the worker threads quickly.
  http.set_keep_alive_timeout(1);
  const auto started = std::chrono::steady_clock::now();
  http.Get("/", [started](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // A lasting cookie, as a dashboard's login would set one: whether the
    // browser still sends it after a restart shows whether it kept it.
    if (visitCookie(request).empty()) {
      response.set_header("Set-Cookie", std::string(kVisitCookie) + "=" +
                                            std::to_string(std::random_device{}()) +
                                            "; Max-Age=31536000; Path=/; SameSite=Lax");
    }
    response.set_content(pageWithUptime(started), "text/html; charset=utf-8");
  });
  http.Get("/healthz",
           [fail = options.health_fail](const httplib::Request&, httplib::Response& response) {
             response.set_header("Cache-Control", "no-store");
             response.status = fail ? 503 : 200;
             response.set_content(std::string(fail ? R"({"ok":false})" : R"({"ok":true})"),
                                  "application/json");
           });
  http.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    const std::string cookie = visitCookie(request);
    say(stdout, request.method + " " + request.path + " " + std::to_string(response.status) +
                    " from " + request.remote_addr +
                    (cookie.empty() ? "" : " with cookie " + std::string(kVisitCookie) + "=" + cookie));
  });
}

// Serves until one of `stop_signals` arrives (or the HTTP server fails).
// Returns the exit status.
int serve(const Options& options, const sigset_t& stop_signals) {
  BoundSocket discovery;
  if (options.discovery) {
    discovery = bindDiscovery(options.bind_address, options.discovery_port);
    if (!discovery.fd) {
      say(stderr, discovery.error);
      return 1;
    }
  }

  httplib::Server http;
  setUpHttp(http, options);
  int port = options.port;
  const bool bound = port == 0 ? (port = http.bind_to_any_port(options.bind)) > 0
                               : http.bind_to_port(options.bind, port);
  if (!bound) {
    say(stderr, "http: cannot listen on TCP " + options.bind + ":" + std::to_string(options.port) +
                    " (port in use or address not available)");
    return 1;
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    say(stderr, systemError("pipe2"));
    return 1;
  }
  const UniqueFd stop_read(pipe_fds[0]);
  const UniqueFd stop_write(pipe_fds[1]);

  std::atomic<bool> http_failed = false;
  std::atomic<bool> http_ended = false;
  // The threads are joined when this function returns, after the guard,
  // declared after them, has stopped them; also on a path out by exception.
  std::jthread discovery_thread;
  std::jthread http_thread;
  struct StopGuard {
    httplib::Server& http;
    int stop_write;
    ~StopGuard() {
      http.stop();
      const char byte = 0;
      while (::write(stop_write, &byte, 1) < 0 && errno == EINTR) {
      }
    }
  } guard{http, stop_write.get()};
  if (discovery.fd) {
    discovery_thread = std::jthread(answerDiscovery, discovery.fd.get(), stop_read.get(), port);
  }
  http_thread = std::jthread([&] {
    if (!http.listen_after_bind()) {
      http_failed = true;
      ::kill(::getpid(), SIGTERM);  // wakes the sigwait below
    }
    http_ended = true;
  });

  // stop() does nothing until the accept loop has begun, so a signal must
  // not be taken before then.
  while (!http.is_running() && !http_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (http_ended) {
    say(stderr, "http: the server did not start accepting connections");
    return 1;
  }
  say(stdout, "dashboard at http://" + options.bind + ":" + std::to_string(port) +
                  (discovery.fd
                       ? ", discovery on UDP " + options.bind + ":" + std::to_string(discovery.port)
                       : std::string(", discovery off")));

  int signal_number = 0;
  ::sigwait(&stop_signals, &signal_number);
  if (http_failed) {
    say(stderr, "http: the server stopped accepting connections");
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  Options options;
  const std::string error =
      parseOptions(std::vector<std::string_view>(argv + 1, argv + argc), &options);
  if (!error.empty()) {
    say(stderr, error);
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals reach only the sigwait in serve().
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const int status = serve(options, stop_signals);
  if (status == 0) say(stdout, "stopped");
  return status;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  try {
    return vorn::run(argc, argv);
  } catch (const std::exception& e) {
    vorn::say(stderr, std::string("failed: ") + e.what());
    return 1;
  }
}
