#include "viewer/probe.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "testing/http_server.h"

namespace vorn {

using Verdict = ProbeOutcome::Verdict;

static std::ostream& operator<<(std::ostream& out, Verdict verdict) {
  switch (verdict) {
    case Verdict::kPassed: return out << "kPassed";
    case Verdict::kNoAddress: return out << "kNoAddress";
    case Verdict::kRequestFailed: return out << "kRequestFailed";
    case Verdict::kBadStatus: return out << "kBadStatus";
    case Verdict::kBadBody: return out << "kBadBody";
    case Verdict::kNotOk: return out << "kNotOk";
  }
  return out << "Verdict(" << static_cast<int>(verdict) << ")";
}

namespace {

using testing::HttpRequest;
using testing::HttpServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                           "https_proxy", "NO_PROXY", "no_proxy",
                                           "ALL_PROXY",  "all_proxy"};

// Unsets the proxy variables for the length of a test and puts back what the
// environment held before, so that a proxy set where the tests run never
// takes loopback traffic away.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kProxyVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  void clear() {
    for (const char* name : kProxyVariables) ::unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class ProbeTest : public ::testing::Test {
 protected:
  ProxyEnvironment env_;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string okHead(std::string_view body) { return testing::responseHead(200, {}, body.size()); }

TEST_F(ProbeTest, JudgesStatusAndBody) {
  struct Case {
    const char* name;
    HttpServer::Handler handler;
    Verdict want;
    long want_status;
  };
  const Case cases[] = {
      {"ok", testing::reply(200, R"({"ok":true})"), Verdict::kPassed, 200},
      {"OK", testing::reply(200, R"({"OK":true})"), Verdict::kPassed, 200},
      {"Ok", testing::reply(200, R"({"Ok":true})"), Verdict::kPassed, 200},
      {"white space first", testing::reply(200, " \r\n\t{\"ok\":true}"), Verdict::kPassed, 200},
      {"trailing text", testing::reply(200, R"({"ok":true} and then {{{)"), Verdict::kPassed, 200},
      {"second value", testing::reply(200, R"({"ok":true}{"ok":false})"), Verdict::kPassed, 200},
      {"other members", testing::reply(200, R"({"ok":true,"version":[1,2]})"), Verdict::kPassed,
       200},
      {"later ok wins", testing::reply(200, R"({"ok":false,"OK":true})"), Verdict::kPassed, 200},
      {"chunked, split inside the value",
       testing::rawReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\n{\"ok\"\r\n6\r\n:true}\r\n0\r\n\r\n"),
       Verdict::kPassed, 200},
      {"interim 103 first",
       testing::rawReply("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + okHead(R"({"ok":true})") +
                         R"({"ok":true})"),
       Verdict::kPassed, 200},
      {"ok string", testing::reply(200, R"({"ok":"true"})"), Verdict::kBadBody, 200},
      {"ok number", testing::reply(200, R"({"ok":1})"), Verdict::kBadBody, 200},
      {"ok object", testing::reply(200, R"({"ok":{}})"), Verdict::kBadBody, 200},
      {"array", testing::reply(200, "[true]"), Verdict::kBadBody, 200},
      {"empty body", testing::reply(200, ""), Verdict::kBadBody, 200},
      {"value cut short", testing::reply(200, R"({"ok":true)"), Verdict::kBadBody, 200},
      {"malformed", testing::reply(200, R"({ok:true})"), Verdict::kBadBody, 200},
      {"ok null", testing::reply(200, R"({"ok":null})"), Verdict::kNotOk, 200},
      {"ok false", testing::reply(200, R"({"ok":false})"), Verdict::kNotOk, 200},
      {"no ok", testing::reply(200, "{}"), Verdict::kNotOk, 200},
      {"null", testing::reply(200, "null"), Verdict::kNotOk, 200},
      {"204", testing::reply(204, ""), Verdict::kBadStatus, 204},
      {"201", testing::reply(201, R"({"ok":true})"), Verdict::kBadStatus, 201},
      {"404", testing::reply(404, R"({"ok":true})"), Verdict::kBadStatus, 404},
      {"500", testing::reply(500, R"({"ok":true})"), Verdict::kBadStatus, 500},
      {"302 without Location", testing::reply(302, R"({"ok":true})"), Verdict::kBadStatus, 302},
      {"interim 100, then 404",
       testing::rawReply("HTTP/1.1 100 Continue\r\n\r\n" + testing::responseHead(404, {}, 11) +
                         R"({"ok":true})"),
       Verdict::kBadStatus, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(c.handler);
    ASSERT_TRUE(server.ok()) << server.error();
    const ProbeOutcome outcome = probeHealth(server.url());
    EXPECT_EQ(outcome.verdict, c.want) << outcome.detail;
    EXPECT_EQ(outcome.status, c.want_status);
    EXPECT_EQ(healthy(server.url()), c.want == Verdict::kPassed);
  }
}

TEST_F(ProbeTest, EmptyAddressMakesNoRequest) {
  // Even a proxy for every scheme hears nothing.
  HttpServer proxy(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  for (const char* name : kProxyVariables) env_.set(name, proxy.url());

  const ProbeOutcome outcome = probeHealth("");
  EXPECT_EQ(outcome.verdict, Verdict::kNoAddress);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(healthy(""));
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ProbeTest, AddressMustNameHttpOrHttps) {
  HttpServer server(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string host_port = "127.0.0.1:" + std::to_string(server.port());

  // The scheme is not case-sensitive...
  EXPECT_TRUE(healthy("HTTP://" + host_port));
  const int connections = server.connections();
  // ...but it is never guessed, and no other one is spoken.
  const std::string refused[] = {host_port, "ftp://" + host_port, "file:///etc/hostname"};
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    EXPECT_EQ(probeHealth(address).verdict, Verdict::kRequestFailed);
  }
  EXPECT_EQ(server.connections(), connections);
}

TEST_F(ProbeTest, RequestKeepsThePathAndSendsUserInfoAsBasicAuth) {
  HttpServer server(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(server.ok()) << server.error();

  EXPECT_TRUE(healthy("http://user:pa%3Ass@127.0.0.1:" + std::to_string(server.port()) + "/dash"));
  const std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /dash/healthz HTTP/1.1");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic dXNlcjpwYTpzcw==");  // user:pa:ss
}

TEST_F(ProbeTest, FollowsTenRedirectsButNotEleven) {
  HttpServer server(testing::redirecting(testing::reply(200, R"({"ok":true})")));
  ASSERT_TRUE(server.ok()) << server.error();

  EXPECT_EQ(probeHealth(server.url() + "/r/10").verdict, Verdict::kPassed);
  std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests.front().target, "/r/10/healthz");
  EXPECT_EQ(requests.back().target, "/healthz");
  // Every redirect set a cookie; none came back.
  for (const HttpRequest& request : requests) EXPECT_EQ(request.header("Cookie"), std::nullopt);

  EXPECT_EQ(probeHealth(server.url() + "/r/11").verdict, Verdict::kRequestFailed);
  requests = server.requests();
  ASSERT_EQ(requests.size(), 22u);
  EXPECT_EQ(requests.back().target, "/r/1/healthz");  // the eleventh redirect is not taken
}

TEST_F(ProbeTest, RedirectsLeadOnlyToHttpOrHttps) {
  // An FTP client would connect and wait for a greeting until the limit.
  HttpServer elsewhere(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(elsewhere.port()) + "/";
  HttpServer server(testing::reply(302, "", "Location: " + ftp + "\r\n"));
  ASSERT_TRUE(server.ok()) << server.error();

  EXPECT_EQ(probeHealth(server.url()).verdict, Verdict::kRequestFailed);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(ProbeTest, ValueThenStallPassesAtOnce) {
  HttpServer server(testing::valueThenStall(R"({"ok":true})"));
  ASSERT_TRUE(server.ok()) << server.error();

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(probeHealth(server.url()).verdict, Verdict::kPassed);
  EXPECT_LT(secondsSince(start), 1.5);
}

TEST_F(ProbeTest, BadStatusDoesNotWaitForTheBody) {
  HttpServer server(testing::headersThenStall(404));
  ASSERT_TRUE(server.ok()) << server.error();

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(probeHealth(server.url()).verdict, Verdict::kBadStatus);
  EXPECT_LT(secondsSince(start), 1.5);
}

// The two tests below take the whole time limit: it is what they check.
TEST_F(ProbeTest, HeadersThenStallFailsAtTheTimeLimit) {
  HttpServer server(testing::headersThenStall());
  ASSERT_TRUE(server.ok()) << server.error();

  const Clock::time_point start = Clock::now();
  const ProbeOutcome outcome = probeHealth(server.url());
  const double seconds = secondsSince(start);
  EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_NE(outcome.detail, "");
  EXPECT_GT(seconds, 2.9);
  EXPECT_LT(seconds, 4.0);
}

TEST_F(ProbeTest, EndlessBodyFailsAtTheTimeLimitInBoundedMemory) {
  // One member name that never ends: nothing of it may pile up.
  HttpServer server(testing::endlessBody(R"({")", "okokokok"));
  ASSERT_TRUE(server.ok()) << server.error();

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  const ProbeOutcome outcome = probeHealth(server.url());
  const double seconds = secondsSince(start);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);

  EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
  EXPECT_GT(seconds, 2.9);
  EXPECT_LT(seconds, 4.0);
  // Loopback carries gigabytes in three seconds; the peak grows by far less.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

TEST_F(ProbeTest, ProxyComesFromTheSchemesVariables) {
  struct Case {
    const char* name;
    bool https;
    std::vector<std::pair<const char*, const char*>> env;  // "P" the proxy, "X" a dead one
    bool via_proxy;
  };
  const Case cases[] = {
      {"none", false, {}, false},
      {"HTTP_PROXY", false, {{"HTTP_PROXY", "P"}}, true},
      {"http_proxy", false, {{"http_proxy", "P"}}, true},
      {"upper case first", false, {{"HTTP_PROXY", "P"}, {"http_proxy", "X"}}, true},
      {"empty upper case skipped", false, {{"HTTP_PROXY", ""}, {"http_proxy", "P"}}, true},
      {"HTTPS_PROXY is not for http", false, {{"HTTPS_PROXY", "P"}, {"https_proxy", "P"}}, false},
      {"ALL_PROXY ignored", false, {{"ALL_PROXY", "P"}, {"all_proxy", "P"}}, false},
      {"NO_PROXY", false, {{"HTTP_PROXY", "P"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy", false, {{"HTTP_PROXY", "P"}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY before no_proxy", false,
       {{"HTTP_PROXY", "P"}, {"NO_PROXY", "192.0.2.1"}, {"no_proxy", "127.0.0.1"}}, true},
      {"https: HTTPS_PROXY", true, {{"HTTPS_PROXY", "P"}, {"https_proxy", "X"}}, true},
      {"https: https_proxy", true, {{"https_proxy", "P"}}, true},
      {"https: HTTP_PROXY is not for https", true, {{"HTTP_PROXY", "P"}}, false},
      {"https: ALL_PROXY ignored", true, {{"ALL_PROXY", "P"}}, false},
      {"https: NO_PROXY", true, {{"HTTPS_PROXY", "P"}, {"NO_PROXY", "127.0.0.1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy answers a plain request itself and refuses to tunnel; the
    // https address leads to a port that refuses connections, since no
    // test server speaks TLS.
    HttpServer proxy([](const HttpRequest& request, testing::HttpConnection& connection) {
      testing::reply(request.method == "CONNECT" ? 502 : 200, R"({"ok":true})")(request,
                                                                               connection);
    });
    HttpServer server(testing::reply(200, R"({"ok":true})"));
    const testing::RefusingPort refusing;
    ASSERT_TRUE(proxy.ok() && server.ok()) << proxy.error() << server.error();
    ASSERT_NE(refusing.port(), 0);
    const testing::RefusingPort dead;
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(dead.port());
    env_.clear();
    for (const auto& [name, value] : c.env) {
      const std::string_view v = value;
      env_.set(name, v == "P" ? proxy.url() : v == "X" ? dead_proxy : std::string(v));
    }

    const std::string https_host = "127.0.0.1:" + std::to_string(refusing.port());
    const ProbeOutcome outcome = probeHealth(c.https ? "https://" + https_host : server.url());
    const std::vector<HttpRequest> through_proxy = proxy.requests();
    ASSERT_EQ(through_proxy.size(), c.via_proxy ? 1u : 0u);
    if (c.https) {
      EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
      if (c.via_proxy) {
        EXPECT_EQ(through_proxy[0].request_line, "CONNECT " + https_host + " HTTP/1.1");
      }
    } else {
      EXPECT_EQ(outcome.verdict, Verdict::kPassed) << outcome.detail;
      EXPECT_EQ(server.requests().size(), c.via_proxy ? 0u : 1u);
      if (c.via_proxy) {
        EXPECT_EQ(through_proxy[0].target, server.url() + "/healthz");
      }
    }
  }
}

}  // namespace
}  // namespace vorn
