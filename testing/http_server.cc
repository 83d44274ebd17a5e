/*
 * Serves scripted HTTP answers to tests from one background thread. The constructor binds and
 * listens before it starts the thread; run() then accepts a connection, reads and records the
 * request's head, and calls the handler before it accepts the next. Sockets are non-blocking, and
 * each wait for one also polls a stop event that the destructor raises, which is how a stalled
 * handler is released. The test's thread and the server's share the request list and connection
 * count under a mutex. The functions at the end build handlers from HttpConnection's send() and
 * stall().
 */
#include "testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vorn::testing {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Expects the head with the line end of its last header but without the blank line. The search
// after that line end finds nothing, which yields one empty line, skipped below, and ends the
// loop.
HttpRequest parseHead(std::string_view head) {
  HttpRequest request;
  std::size_t line_end = head.find("\r\n");
  request.request_line = std::string(head.substr(0, line_end));
  const std::size_t space = request.request_line.find(' ');
  request.method = request.request_line.substr(0, space);
  if (space != std::string::npos) {
    const std::size_t next = request.request_line.find(' ', space + 1);
    // Without a second space, `next` is npos and the target runs to the end of the line.
    request.target = request.request_line.substr(space + 1, next - space - 1);
  }
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trimSpaces(line.substr(colon + 1))));
  }
  return request;
}

// poll() over the connection (or listening socket) and the stop event,
// retried on EINTR. Returns the events of `fd`, or -1 once the server stops
// or poll fails.
int pollWithStop(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // The stop event wins even when `fd` is ready as well.
    if (n < 0 || fds[1].revents != 0) return -1;
    // Zero means the time ran out. Error and hang-up bits arrive unasked, so callers go on to
    // recv() or send() to learn what happened.
    return fds[0].revents;
  }
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// Owns `fd` but only borrows `stop_fd`, which belongs to the server and stays open until its
// thread is joined.
HttpConnection::HttpConnection(UniqueFd fd, int stop_fd) : fd_(std::move(fd)), stop_fd_(stop_fd) {}

bool HttpConnection::send(std::string_view data) {
  while (!gone_ && !data.empty()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error; SIGPIPE would by default end
    // the whole test process.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (pollWithStop(fd_.get(), POLLOUT, stop_fd_, -1) < 0) gone_ = true;
    } else {
      gone_ = true;
    }
  }
  return !gone_;
}

bool HttpConnection::wait(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  char scratch[4096];
  while (!gone_) {
    // Rounded up, so that 0.4 ms left becomes a 1 ms poll; rounded down, it would count as zero
    // and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    // The day that stall() asks for is 86,400,000 ms, which fits an int.
    const int events = pollWithStop(fd_.get(), POLLIN, stop_fd_, static_cast<int>(left.count()));
    if (events < 0) {
      gone_ = true;
    } else if (events != 0) {
      // Input has to be drained: unread bytes would keep poll() returning at once and hide the
      // client's close behind them.
      const ssize_t n = ::recv(fd_.get(), scratch, sizeof scratch, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone_ = true;
    }
  }
  return false;
}

void HttpConnection::stall() {
  // A day stands for ever: the server's destructor ends the wait long before.
  wait(std::chrono::hours(24));
}

std::optional<HttpRequest> HttpConnection::readRequest() {
  std::string head;
  char buffer[4096];
  while (head.size() < kMaxHead) {
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      head.append(buffer, static_cast<std::size_t>(n));
      // Bytes after the head (a body) are left unread: no test sends one.
      const std::size_t end = head.find("\r\n\r\n");
      // The search covers all bytes so far, so a blank line split between two reads is found. For
      // "GET / HTTP/1.1" with no headers, `end` is 14 and 16 characters are passed on, line end
      // included.
      if (end != std::string::npos) return parseHead(std::string_view(head).substr(0, end + 2));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    } else if (pollWithStop(fd_.get(), POLLIN, stop_fd_, -1) < 0) {
      break;
    }
  }
  gone_ = true;
  return std::nullopt;
}

// Each failure returns before the thread starts, leaving port() at 0 and nothing for the
// destructor to join.
HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + options_.address;
    return;
  }
  stop_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!stop_fd_ || !listen_fd_) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  // Lets a fixed port be bound again while old connections on it linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_.get(), 16) != 0) {
    error_ = "bind " + options_.address + ": " + std::strerror(errno);
    return;
  }
  socklen_t size = sizeof addr;
  ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &size);
  // With port 0 requested, this is the one that the kernel picked.
  port_ = ntohs(addr.sin_port);
  // Started last, because run() uses the descriptors set above.
  thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
  if (thread_.joinable()) {
    // The counter stays non-zero, so every later poll() sees the stop too.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_.get(), &one, sizeof one);
    // Must finish before the members go, since the thread uses the handler, the descriptors and
    // the mutex.
    thread_.join();
  }
}

std::string HttpServer::url() const {
  return "http://" + options_.address + ":" + std::to_string(port_);
}

std::vector<HttpRequest> HttpServer::requests() const {
  // The copy is made under the lock because the thread may be appending.
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void HttpServer::run() {
  // Failed accepts do not count towards the limit. Once it is reached the thread ends, but the
  // socket goes on listening, so later clients may connect and get no answer.
  for (int accepted = 0; accepted < options_.max_connections;) {
    if (pollWithStop(listen_fd_.get(), POLLIN, stop_fd_.get(), -1) < 0) return;
    UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) continue;  // EAGAIN, EINTR, or a client that left before accept
    ++accepted;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    HttpConnection connection(std::move(fd), stop_fd_.get());
    const std::optional<HttpRequest> request = connection.readRequest();
    if (!request) continue;
    {
      // Recorded before the handler runs, so a client that has its answer finds its request in the
      // list. The lock is released first, or a stalled handler would block requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    handler_(*request, connection);
  }
}

// The port in `addr` stays 0, so the kernel chooses a free one, read back by getsockname().
RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), size) == 0 &&
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

std::string responseHead(int status, std::string_view headers,
                         std::optional<std::size_t> content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  head += headers;
  // Without a length, the body lasts until the connection closes.
  if (content_length) head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

HttpServer::Handler reply(int status, std::string body, std::string headers) {
  return [status, body = std::move(body), headers = std::move(headers)](const HttpRequest&,
                                                                        HttpConnection& c) {
    c.send(responseHead(status, headers, body.size()) + body);
  };
}

HttpServer::Handler rawReply(std::string bytes) {
  return [bytes = std::move(bytes)](const HttpRequest&, HttpConnection& c) { c.send(bytes); };
}

HttpServer::Handler redirecting(HttpServer::Handler last) {
  return [last = std::move(last)](const HttpRequest& request, HttpConnection& c) {
    const std::string_view target = request.target;
    std::size_t digits = 0;
    if (target.starts_with("/r/")) {
      while (3 + digits < target.size() && target[3 + digits] >= '0' && target[3 + digits] <= '9') {
        ++digits;
      }
    }
    if (digits == 0) {
      last(request, c);
      return;
    }
    const int hops = std::stoi(std::string(target.substr(3, digits)));
    const std::string_view rest = target.substr(3 + digits);
    const std::string location =
        hops > 1 ? "/r/" + std::to_string(hops - 1) + std::string(rest) : std::string(rest);
    // The length of 0 tells the client that no body follows. Starting from "/r/3", the cookie
    // `hop` is set to 3, 2 and then 1.
    c.send(responseHead(
        302,
        "Location: " + location + "\r\nSet-Cookie: hop=" + std::to_string(hops) + "; Path=/\r\n",
        0));
  };
}

HttpServer::Handler headersThenStall(int status) {
  return [status](const HttpRequest&, HttpConnection& c) {
    if (c.send(responseHead(status, {}, 100))) c.stall();
  };
}

HttpServer::Handler valueThenStall(std::string body) {
  return [body = std::move(body)](const HttpRequest&, HttpConnection& c) {
    // A 5-byte body is announced as 1005 bytes, so the client has the value yet still waits for
    // the rest.
    if (c.send(responseHead(200, {}, body.size() + 1000) + body)) c.stall();
  };
}

HttpServer::Handler endlessBody(std::string prefix, std::string filler) {
  return [prefix = std::move(prefix), filler = std::move(filler)](const HttpRequest&,
                                                                  HttpConnection& c) {
    // Whole fillers are joined up to at least 64 KiB, to send much per call: a 3-byte filler is
    // repeated 21846 times, giving 65538 bytes. An empty one would never get there.
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += filler;
    if (!c.send(responseHead(200) + prefix)) return;
    while (c.send(chunk)) {
    }
  };
}

}  // namespace vorn::testing
