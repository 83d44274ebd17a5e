// A small HTTP server for tests: a thread that accepts connections one at a
// time on an IPv4 address (127.0.0.1 by default), reads each request's head,
// records it, and hands the connection to a handler that answers however the
// test wants: well, slowly, wrongly or not at all.
//
// A handler is a plain function of the request and the connection, so a new
// misbehaviour is one more function written with HttpConnection::send() and
// HttpConnection::wait(); the common ones are below.
#ifndef TESTING_HTTP_SERVER_H_
#define TESTING_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "viewer/fd.h"

namespace vorn::testing {

// The head of one request as the server read it.
struct HttpRequest {
  std::string request_line;  // "GET /healthz HTTP/1.1", without the line end
  std::string method;        // "GET"
  std::string target;        // "/healthz", or "http://host:port/healthz" through a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed

  // The value of the first header named `name` (compared case-insensitively),
  // or nothing when there is none.
  std::optional<std::string> header(std::string_view name) const;
};

// One accepted connection, as a handler sees it. Every wait on it also ends
// when the server is being destroyed, so that a handler that stalls never
// keeps the server's destructor waiting.
class HttpConnection {
 public:
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends all of `data`. False once the client has gone or the server stops.
  bool send(std::string_view data);

  // Holds the connection open for `limit`, reading and dropping whatever the
  // client sends. True when the time passed with the client still there;
  // false as soon as the client closes its side or the server stops.
  bool wait(std::chrono::milliseconds limit);

  // Holds the connection open until the client closes it or the server stops.
  void stall();

 private:
  friend class HttpServer;
  HttpConnection(UniqueFd fd, int stop_fd);

  // Reads up to the blank line that ends a request's head (at most 64 KiB).
  // Nothing when the client leaves first, the head is too long, or the
  // server stops.
  std::optional<HttpRequest> readRequest();

  UniqueFd fd_;
  int stop_fd_;
  bool gone_ = false;
};

struct HttpServerOptions {
  std::string address = "127.0.0.1";  // an IPv4 address in dotted decimal
  std::uint16_t port = 0;             // 0: an ephemeral port
  int max_connections = 100;          // the thread ends after accepting this many
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  // Listens at once and serves connections one after the other on a thread of
  // its own; each connection carries one request and is closed after its
  // handler returns. When the address cannot be bound, ok() is false,
  // error() says why, and nothing is served.
  explicit HttpServer(Handler handler, HttpServerOptions options = {});
  // Stops the thread, ending any wait of a handler, and joins it.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  // "http://" + address + ":" + port, with no trailing slash.
  std::string url() const;

  // The requests read so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  // The connections accepted so far, also those that sent no full request.
  int connections() const;

 private:
  void run();

  Handler handler_;
  HttpServerOptions options_;
  std::string error_;
  std::uint16_t port_ = 0;
  UniqueFd listen_fd_;
  UniqueFd stop_fd_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  int connections_ = 0;
  std::thread thread_;
};

// A loopback port on which connections are refused for as long as the
// object lives: a socket bound to it that never listens keeps it taken.
// port() is 0 when no port could be bound.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// The head of a response: status line, the given header lines (each ending
// in "\r\n"), "Content-Length" when a length is given, "Connection: close",
// and the blank line.
std::string responseHead(int status, std::string_view headers = {},
                         std::optional<std::size_t> content_length = std::nullopt);

// Answers `status` with `body` and the given extra header lines.
HttpServer::Handler reply(int status, std::string body, std::string headers = {});

// Sends `bytes` exactly as they are, then closes.
HttpServer::Handler rawReply(std::string bytes);

// Redirects a target "/r/N<rest>" to "/r/N-1<rest>", and "/r/1<rest>" to
// "<rest>", with status 302, so that the prefix "/r/N" costs exactly N
// redirects; each redirect also sets a cookie. Other targets go to `last`.
HttpServer::Handler redirecting(HttpServer::Handler last);

// Sends a head promising a body of 100 bytes, then none of it.
HttpServer::Handler headersThenStall(int status = 200);

// Sends `body` under a head promising a longer one, then holds the
// connection open.
HttpServer::Handler valueThenStall(std::string body);

// Status 200 and a body without a length: `prefix`, then `filler` (not
// empty) over and over until the client leaves.
HttpServer::Handler endlessBody(std::string prefix, std::string filler);

}  // namespace vorn::testing

#endif  // TESTING_HTTP_SERVER_H_
