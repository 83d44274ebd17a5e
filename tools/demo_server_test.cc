// Black-box tests of vorn-demo-server, on loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/fd.h"

// Runs the vorn-demo-server program as a child process and checks it from outside, by its printed
// lines, HTTP answers, discovery replies and exit status. Tests that expect it to serve ask for
// port 0 and read the first line before they connect: it names the real ports and is printed only
// once the server accepts connections. readLine() and waitForExit() both draw on the text that
// fill() collects from the child's pipe, so lines come out in order and whatever readLine() has
// not taken goes to waitForExit().
extern char** environ;

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;
// Applies to each readLine() or waitForExit() call afresh, not to a whole test.
constexpr std::chrono::seconds kLimit{10};

// A vorn-demo-server child with its standard output and error in one pipe.
// It is killed and reaped at the end of the test unless it was waited for.
class DemoServer {
 public:
  explicit DemoServer(std::vector<std::string> args) {
    // Becomes argv[0] and the path to start; posix_spawn does not search PATH.
    args.insert(args.begin(), VORN_DEMO_SERVER);
    int fds[2];
    // O_CLOEXEC keeps both original descriptors out of the child. The copies that dup2 makes on
    // its standard output and error do not inherit the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    output_.reset(fds[0]);
    // Closed when the constructor returns, so that the child holds the last write end. If the
    // parent kept one, the pipe would never report its end and waitForExit() would run into its
    // deadline.
    const UniqueFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change until posix_spawn has
    // returned.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      // The value that a failed posix_spawn leaves in pid_ is unspecified; -1 tells the destructor
      // that there is no child.
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
    }
  }
  ~DemoServer() {
    // pid_ is -1 after a failed start and after a successful waitForExit(). The test matters
    // because kill() takes -1 to mean every process that the caller may signal. SIGKILL cannot be
    // blocked, so the waitpid that follows ends soon.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // The next line of output without its line feed; empty at the end of the
  // output or after kLimit.
  std::string readLine() {
    const auto deadline = Clock::now() + kLimit;
    std::size_t end;
    // One read may bring several lines or part of one, so the buffer is searched before more is
    // read. The deadline covers the whole line, not each read. A last line without a line feed is
    // not returned; it stays in buffered_ for waitForExit().
    while ((end = buffered_.find('\n')) == std::string::npos) {
      if (!fill(deadline)) return {};
    }
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
  }

  // Sends `signal` (none when 0) and waits, at most kLimit, until the server
  // ends. Returns its wait status, or -1 when it did not end in time; the
  // output that was not read yet is left in *rest.
  int waitForExit(int signal, std::string* rest) {
    if (signal != 0) ::kill(pid_, signal);
    const auto deadline = Clock::now() + kLimit;
    // Reading until the end also keeps the pipe from filling up, which would block the child in a
    // write before it could exit.
    while (fill(deadline)) {
    }
    *rest = std::exchange(buffered_, {});
    // fill() also returns false at the deadline; only reached_end_ tells the two apart. On a
    // timeout pid_ is kept, so that the destructor still kills and reaps the child.
    if (!reached_end_) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    // The child is reaped and its process ID may be reused, so the destructor must not signal it.
    pid_ = -1;
    return status;
  }

 private:
  // Reads what is there; false at the end of the output or at the deadline.
  bool fill(Clock::time_point deadline) {
    if (!output_) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{output_.get(), POLLIN, 0};
    // A remainder below one millisecond is truncated to 0 and counts as expired; a negative one
    // must not reach poll(), which would wait without limit. When the child closes its end, poll()
    // returns 1 for the hang-up and the read below then gives 0.
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t size = ::read(output_.get(), chunk, sizeof chunk);
    if (size <= 0) {
      reached_end_ = true;
      return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(size));
    return true;
  }

  pid_t pid_ = -1;
  UniqueFd output_;
  std::string buffered_;
  // Set by fill() when a read gives no data, which is how waitForExit() knows that the output
  // ended.
  bool reached_end_ = false;
};

// The ports printed on the server's first line; zero where it does not match.
struct Listening {
  int http_port = 0;
  int discovery_port = 0;  // 0 also when discovery is off
};

Listening parseFirstLine(const std::string& line) {
  // Group 1 is the HTTP port, group 2 the whole discovery part and group 3 the UDP port, which is
  // unmatched for "discovery off". A line with ports 40001 and 40002 gives {40001, 40002}; with
  // discovery off it gives {40001, 0}. The address is fixed, so a server started with another
  // --bind would not match.
  static const std::regex kLine(R"(vorn-demo-server: dashboard at http://127\.0\.0\.1:(\d+), )"
                                R"((discovery on UDP 127\.0\.0\.1:(\d+)|discovery off))");
  std::smatch match;
  if (!std::regex_match(line, match, kLine)) {
    ADD_FAILURE() << "unexpected first line: " << line;
    // Zero ports make the ASSERT_GT in the calling test stop it; the empty line of a timed-out
    // readLine() ends here too.
    return {};
  }
  return {std::stoi(match[1]), match[3].matched ? std::stoi(match[3]) : 0};
}

sockaddr_in loopback(int port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endpoint.sin_port = htons(static_cast<uint16_t>(port));
  return endpoint;
}

// A socket of `type` bound to a free loopback port, which is stored in *port.
UniqueFd boundSocket(int type, int* port) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose; getsockname then writes the chosen port back into endpoint.
  sockaddr_in endpoint = loopback(0);
  socklen_t size = sizeof endpoint;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&endpoint), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&endpoint), &size) != 0) {
    ADD_FAILURE() << "cannot bind a loopback socket: " << std::strerror(errno);
    return {};
  }
  *port = ntohs(endpoint.sin_port);
  return fd;
}

TEST(DemoServerTest, ServesDashboardHealthAndDiscovery) {
  DemoServer server({"--port", "0", "--discovery-port", "0"});
  const Listening listening = parseFirstLine(server.readLine());
  ASSERT_GT(listening.http_port, 0);
  ASSERT_GT(listening.discovery_port, 0);

  httplib::Client http("127.0.0.1", listening.http_port);
  http.set_connection_timeout(5);
  http.set_read_timeout(5);
  const httplib::Result health = http.Get("/healthz");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"ok":true})");
  EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

  const httplib::Result page = http.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<html lang=\"vi\">"), std::string::npos);
  // The server replaces this mark with its uptime in seconds for each page it serves.
  EXPECT_EQ(page->body.find("__UPTIME__"), std::string::npos);
  // Self-contained: nothing is loaded from another origin.
  EXPECT_FALSE(
      std::regex_search(page->body, std::regex(R"((src|href|url)\s*[=(]\s*["']?(\w+:)?//)")));

  int client_port = 0;
  const UniqueFd client = boundSocket(SOCK_DGRAM, &client_port);
  ASSERT_TRUE(client);
  const sockaddr_in to = loopback(listening.discovery_port);
  // Datagrams that only resemble the request come first; the server handles
  // datagrams in order, so once the request is answered, an answer to any of
  // them would already be waiting.
  for (const std::string_view datagram : {"VORN_DISCOVER\n", "VORN_DISCOVERY", "VORN_DISCOVE",
                                          "vorn_discover", "", "VORN_DISCOVER"}) {
    // For the empty datagram both sides are 0: it is still sent, and the server receives it as a
    // request of size 0.
    ASSERT_EQ(::sendto(client.get(), datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  pollfd ready{client.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "no discovery reply";
  char reply[512];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  const ssize_t size = ::recvfrom(client.get(), reply, sizeof reply, 0,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
  ASSERT_GT(size, 0);
  EXPECT_EQ(std::string(reply, static_cast<std::size_t>(size)),
            R"({"vorn":true,"port":)" + std::to_string(listening.http_port) + "}");
  // The server answers from the socket that it listens on, so the reply's source is the discovery
  // port.
  EXPECT_EQ(ntohs(from.sin_port), listening.discovery_port);
  // Every answer has the same text, so a wrongly answered datagram shows only as a second reply.
  EXPECT_LT(::recv(client.get(), reply, sizeof reply, MSG_DONTWAIT), 0)
      << "a datagram other than the request was answered";
}

TEST(DemoServerTest, TheDashboardSetsALastingCookieAndTheLogNamesItWhenSent) {
  DemoServer server({"--port", "0", "--no-discovery"});
  const Listening listening = parseFirstLine(server.readLine());
  ASSERT_GT(listening.http_port, 0);
  httplib::Client http("127.0.0.1", listening.http_port);
  http.set_connection_timeout(5);
  http.set_read_timeout(5);
  const httplib::Result first = http.Get("/");
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  const std::string set = first->get_header_value("Set-Cookie");
  // The submatches point into `set`, which must therefore outlive `cookie`. The size is 2 on a
  // match, the whole and one group, and 0 otherwise.
  const std::smatch cookie = [&] {
    std::smatch match;
    std::regex_match(set, match, std::regex(R"((vorn_demo_visit=\d+); Max-Age=31536000; Path=/; SameSite=Lax)"));
    return match;
  }();
  ASSERT_EQ(cookie.size(), 2u) << set;
  // This also takes the first request's line from the pipe, so that the next readLine() gets the
  // second one's.
  EXPECT_EQ(server.readLine().find(" with cookie"), std::string::npos);

  // The visit cookie comes second, so the server has to find it after "; " and not just at the
  // start of the header.
  const httplib::Result again = http.Get("/", {{"Cookie", "other=1; " + cookie[1].str()}});
  ASSERT_TRUE(again) << httplib::to_string(again.error());
  EXPECT_FALSE(again->has_header("Set-Cookie")) << "the cookie it has is kept";
  EXPECT_TRUE(server.readLine().ends_with(" with cookie " + cookie[1].str()));
}

TEST(DemoServerTest, HealthFailAnswers503) {
  DemoServer server({"--port", "0", "--no-discovery", "--health-fail"});
  const Listening listening = parseFirstLine(server.readLine());
  ASSERT_GT(listening.http_port, 0);
  EXPECT_EQ(listening.discovery_port, 0);

  httplib::Client http("127.0.0.1", listening.http_port);
  http.set_connection_timeout(5);
  http.set_read_timeout(5);
  const httplib::Result health = http.Get("/healthz");
  // True for any HTTP status, 503 included; it is false only when no response was received.
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 503);
  EXPECT_EQ(health->body.find("true"), std::string::npos);
}

TEST(DemoServerTest, StopsCleanlyOnSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    DemoServer server({"--port", "0", "--discovery-port", "0"});
    const Listening listening = parseFirstLine(server.readLine());
    ASSERT_GT(listening.http_port, 0);
    // A client that holds a connection open must not keep the server alive.
    const UniqueFd idle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = loopback(listening.http_port);
    ASSERT_EQ(::connect(idle.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);

    std::string rest;
    const int status = server.waitForExit(signal, &rest);
    ASSERT_NE(status, -1) << "the server did not end";
    // WIFEXITED tells a clean stop from death by the signal's default action, which would end the
    // process without an exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_NE(rest.find("vorn-demo-server: stopped"), std::string::npos) << rest;
  }
}

TEST(DemoServerTest, RefusesBusyPortsAndBadOptions) {
  int busy_udp = 0;
  int busy_tcp = 0;
  const UniqueFd udp = boundSocket(SOCK_DGRAM, &busy_udp);
  const UniqueFd tcp = boundSocket(SOCK_STREAM, &busy_tcp);
  ASSERT_TRUE(udp && tcp);
  // On Linux a listening socket makes another bind to its port fail even when both sockets set
  // SO_REUSEADDR, as the server does on its own.
  ASSERT_EQ(::listen(tcp.get(), 1), 0);
  const std::string udp_port = std::to_string(busy_udp);
  const std::string tcp_port = std::to_string(busy_tcp);
  // `message` is looked for anywhere in the output, which also holds the program's prefix and, for
  // status 2, the usage text.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 is for a socket that cannot be bound, 2 for a usage error. The first two cases ask
  // for a free port on the other protocol, so that only the busy one can fail. 65536 is one above
  // the highest port.
  const Case cases[] = {
      {{"--port", "0", "--discovery-port", udp_port},
       1,
       "discovery: UDP 127.0.0.1:" + udp_port + ": bind: Address already in use"},
      {{"--port", tcp_port, "--discovery-port", "0"},
       1,
       "http: cannot listen on TCP 127.0.0.1:" + tcp_port},
      {{"--port"}, 2, "--port needs a value"},
      {{"--port", "65536"}, 2, "--port: not a port number: 65536"},
      {{"--discovery-port", "-1"}, 2, "--discovery-port: not a port number: -1"},
      {{"--bind", "localhost"}, 2, "--bind: not an IPv4 address: localhost"},
      {{"--verbose"}, 2, "unknown option: --verbose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    DemoServer server(c.args);
    std::string output;
    // No signal is sent: the server has to end by itself.
    const int status = server.waitForExit(0, &output);
    ASSERT_NE(status, -1) << "the server did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "wait status " << status;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(output.find("dashboard at"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace vorn
