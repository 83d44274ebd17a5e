#include "viewer/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace vorn {

using Verdict = ProbeOutcome::Verdict;

static std::ostream& operator<<(std::ostream& out, Verdict verdict) {
  switch (verdict) {
    case Verdict::kPassed:
      return out << "kPassed";
    case Verdict::kNoAddress:
      return out << "kNoAddress";
    case Verdict::kRequestFailed:
      return out << "kRequestFailed";
    case Verdict::kBadStatus:
      return out << "kBadStatus";
    case Verdict::kBadBody:
      return out << "kBadBody";
    case Verdict::kNotOk:
      return out << "kNotOk";
  }
  return out << "Verdict(" << static_cast<int>(verdict) << ")";
}

namespace {

using testing::HttpRequest;
using testing::HttpServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "NO_PROXY",   "no_proxy",   "ALL_PROXY",   "all_proxy"};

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
       testing::rawReply("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                         testing::responseHead(200, {}, 11) + R"({"ok":true})"),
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

// The body's verdict for every cut into two pieces: the same verdict, and
// the judge wants no more once the piece that ends the first value is in.
TEST(HealthBodyJudgeTest, VerdictAndStopWhateverTheCut) {
  const struct {
    std::string value;  // the first value, or what there is of it
    std::string rest;   // what follows it
    Verdict want;
    bool ends;  // the value ends (or fails) within `value`
  } cases[] = {
      {R"({"ok":true})", "", Verdict::kPassed, true},
      {R"( {"Ok":true})", R"( {"ok":false})", Verdict::kPassed, true},
      {R"({"ok":false,"x":[{"ok":true}]})", "]", Verdict::kNotOk, true},
      {"null", " garbage", Verdict::kNotOk, true},
      {R"({"ok":"true"})", "}", Verdict::kBadBody, true},
      {R"({"ok":true)", "", Verdict::kBadBody, false},
      {"", "", Verdict::kBadBody, false},
  };
  for (const auto& c : cases) {
    const std::string body = c.value + c.rest;
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      SCOPED_TRACE("body: " + body + " cut: " + std::to_string(cut));
      HealthBodyJudge judge;
      const bool first = judge.feed(std::string_view(body).substr(0, cut));
      const bool second = first && judge.feed(std::string_view(body).substr(cut));
      EXPECT_EQ(second, !c.ends);
      if (c.ends && cut >= c.value.size()) {
        EXPECT_FALSE(first);
      }
      // A value that turns out well cannot end before its last byte.
      if (c.want != Verdict::kBadBody && cut < c.value.size()) {
        EXPECT_TRUE(first);
      }
      EXPECT_EQ(judge.finish(), c.want);
    }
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

// The address is parsed once, as a browser takes it: the path goes out as
// written, a space in it percent-encoded, and an address without a host, or
// with a space in it, makes no request at all.
TEST_F(ProbeTest, UrlIsSentAsWrittenAndNeedsAHost) {
  HttpServer server(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string port = std::to_string(server.port());
  const std::string host_port = "127.0.0.1:" + port;

  const struct {
    std::string address;
    std::string target;
  } sent[] = {
      {server.url() + "/a/../b", "/a/../b/healthz"},
      {server.url() + "/./dash/.", "/./dash/./healthz"},
      {server.url() + "/dash board", "/dash%20board/healthz"},
      {server.url() + "/dash%20board", "/dash%20board/healthz"},
  };
  for (const auto& c : sent) {
    SCOPED_TRACE(c.address);
    EXPECT_TRUE(healthy(c.address));
    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, c.target);
  }

  const int connections = server.connections();
  const std::string refused[] = {
      "http:///" + host_port,  "http:////" + host_port + "/dash",
      "http://:" + port,       "http://user:pw@:" + port,
      "http://@:" + port,      "http://127.0.0 .1:" + port,
      "https:///" + host_port,
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    const ProbeOutcome outcome = probeHealth(address);
    EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
    EXPECT_EQ(outcome.failure, ProbeOutcome::Failure::kBadAddress) << outcome.detail;
  }
  EXPECT_EQ(server.connections(), connections);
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

// The targets of the requests that `server` has read, in order.
std::vector<std::string> targetsOf(const HttpServer& server) {
  std::vector<std::string> targets;
  for (const HttpRequest& request : server.requests()) targets.push_back(request.target);
  return targets;
}

// Answers each target named in `locations` with `status` and that Location,
// every other target with {"ok":true}. In a Location, "{port}" stands for
// the port that the request's Host header names.
HttpServer::Handler routes(std::vector<std::pair<std::string, std::string>> locations,
                           int status = 302) {
  return [locations = std::move(locations), status](const HttpRequest& request,
                                                    testing::HttpConnection& c) {
    for (const auto& [target, location] : locations) {
      if (request.target != target) continue;
      const std::string host = request.header("Host").value_or("");
      std::string line = location;
      if (const std::size_t at = line.find("{port}"); at != std::string::npos) {
        line.replace(at, 6, host.substr(host.rfind(':') + 1));
      }
      testing::reply(status, "", "Location: " + line + "\r\n")(request, c);
      return;
    }
    testing::reply(200, R"({"ok":true})")(request, c);
  };
}

// Redirects are followed for the five statuses that redirect a GET, and only
// with a Location that holds more than white space.
TEST_F(ProbeTest, WhichRedirectsAreFollowed) {
  const struct {
    int status;
    const char* location;
    Verdict want;
  } cases[] = {
      {301, "/next", Verdict::kPassed},     {302, "/next", Verdict::kPassed},
      {303, "/next", Verdict::kPassed},     {307, "/next", Verdict::kPassed},
      {308, "/next", Verdict::kPassed},     {300, "/next", Verdict::kBadStatus},
      {304, "/next", Verdict::kBadStatus},  {305, "/next", Verdict::kBadStatus},
      {306, "/next", Verdict::kBadStatus},  {302, " \t ", Verdict::kBadStatus},
      {302, "  /next\t", Verdict::kPassed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " Location: '" + c.location + "'");
    HttpServer server(routes({{"/healthz", c.location}}, c.status));
    ASSERT_TRUE(server.ok()) << server.error();
    const ProbeOutcome outcome = probeHealth(server.url());
    EXPECT_EQ(outcome.verdict, c.want) << outcome.detail;
    const std::vector<std::string> followed = {"/healthz", "/next"};
    EXPECT_EQ(targetsOf(server), c.want == Verdict::kPassed ? followed : std::vector{followed[0]});
  }
}

// User information in the address goes, as basic authorization, to the
// address's own host, port and scheme only, also after redirects; a
// redirect elsewhere carries none.
TEST_F(ProbeTest, CredentialsGoOnlyToTheServerOfTheAddress) {
  HttpServer other(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(other.ok()) << other.error();
  const std::string other_port = std::to_string(other.port());
  const std::string kUserPass = "Basic dTpw";   // u:p
  const std::string kOtherUser = "Basic djpx";  // v:q
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> routes;
    bool to_other;                    // the last request goes to `other`
    std::optional<std::string> want;  // its Authorization
  };
  const Case cases[] = {
      {"relative", {{"/healthz", "next"}}, false, kUserPass},
      {"absolute path", {{"/healthz", "/next"}}, false, kUserPass},
      {"absolute URL, same server",
       {{"/healthz", "http://127.0.0.1:{port}/next"}},
       false,
       kUserPass},
      {"same server, own user information",
       {{"/healthz", "http://v:q@127.0.0.1:{port}/next"}},
       false,
       kOtherUser},
      {"another host name", {{"/healthz", "http://localhost:{port}/next"}}, false, std::nullopt},
      {"another port",
       {{"/healthz", "http://127.0.0.1:" + other_port + "/next"}},
       true,
       std::nullopt},
      {"another port, own user information",
       {{"/healthz", "http://v:q@127.0.0.1:" + other_port + "/next"}},
       true,
       std::nullopt},
      {"away and back",
       {{"/healthz", "http://localhost:{port}/away"}, {"/away", "http://127.0.0.1:{port}/next"}},
       false,
       kUserPass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(routes(c.routes));
    ASSERT_TRUE(server.ok()) << server.error();
    const std::size_t before = other.requests().size();
    const ProbeOutcome outcome =
        probeHealth("http://u:p@127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(outcome.verdict, Verdict::kPassed) << outcome.detail;
    EXPECT_EQ(other.requests().size(), before + (c.to_other ? 1 : 0));
    const std::vector<HttpRequest> requests = c.to_other ? other.requests() : server.requests();
    if (requests.empty() || requests.back().target != "/next") {
      ADD_FAILURE() << "no request for /next";
      continue;
    }
    EXPECT_EQ(requests.back().header("Authorization"), c.want);
    for (const HttpRequest& request : server.requests()) {
      if (request.target == "/away") {
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
      }
    }
  }
}

// Answers the first request with a 302 to `location` and every later one
// with {"ok":true}.
HttpServer::Handler redirectOnce(std::string location) {
  auto answered = std::make_shared<bool>(false);
  return [answered, location = std::move(location)](const HttpRequest& request,
                                                    testing::HttpConnection& c) {
    if (std::exchange(*answered, true)) {
      testing::reply(200, R"({"ok":true})")(request, c);
    } else {
      testing::reply(302, "", "Location: " + location + "\r\n")(request, c);
    }
  };
}

// A redirect target is resolved against the URL that was answered as
// RFC 3986 section 5.2 says: a relative path is merged with the path as it
// was sent, and the whole then loses its dot segments and keeps its empty
// ones; a query or fragment alone keeps the path as it is; a query's "/../"
// stays. The address's own path still goes out as written.
TEST_F(ProbeTest, RedirectTargetsAreResolvedAgainstTheAnsweredUrl) {
  HttpServer other(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(other.ok()) << other.error();
  const std::string host = "127.0.0.1:" + std::to_string(other.port());
  const struct {
    std::string path;      // of the address
    std::string location;  // "{other}" stands for the other server's host and port
    std::string want;      // the target of the second request
  } cases[] = {
      {"/a/b", "x", "/a/b/x"},
      {"/a/b", "x/../../y", "/a/y"},
      {"/a/b", "../../../../y", "/y"},
      {"/a/b", "./x/.", "/a/b/x/"},
      {"/a/b", "..", "/a/"},
      {"/a/b", "x//y/./../z", "/a/b/x//z"},
      {"/a/b", "/c/./d/../e", "/c/e"},
      {"/a/b", "/c//d/../e", "/c//e"},
      {"/a/b", "?q=/../x", "/a/b/healthz?q=/../x"},
      {"/a/b", "y/../z?q=/./x/../", "/a/b/z?q=/./x/../"},
      {"/a/b", "/c/../d?e/../f", "/d?e/../f"},
      {"/a/b", "#f/../x", "/a/b/healthz"},
      {"/a/b", "y#f/../x", "/a/b/y"},
      {"/a/b", "//{other}/p/../q", "/q"},
      {"/a/b", "http://{other}/p/./q/..", "/p/"},
      {"/a/b", "HTTP://{other}/p/../../q?r/../s", "/q?r/../s"},
      {"/a/../b", "c", "/b/c"},
      {"/a/../b", "?x", "/a/../b/healthz?x"},
      {"/a/./b/", "#f", "/a/./b//healthz"},
      {"/s/p/q/..", "../rd-ok/./healthz", "/s/rd-ok/healthz"},
      {"/a/b/.", "../c", "/a/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.location);
    std::string location = c.location;
    const bool elsewhere = location.find("{other}") != std::string::npos;
    if (elsewhere) location.replace(location.find("{other}"), 7, host);
    HttpServer server(redirectOnce(location));
    ASSERT_TRUE(server.ok()) << server.error();
    const std::size_t before = other.requests().size();

    const ProbeOutcome outcome = probeHealth(server.url() + c.path);
    EXPECT_EQ(outcome.verdict, Verdict::kPassed) << outcome.detail;
    if (elsewhere) {
      EXPECT_EQ(targetsOf(server), std::vector<std::string>{c.path + "/healthz"});
      const std::vector<std::string> there = targetsOf(other);
      EXPECT_EQ(there.size(), before + 1);
      EXPECT_EQ(there.empty() ? "" : there.back(), c.want);
    } else {
      EXPECT_EQ(targetsOf(server), (std::vector<std::string>{c.path + "/healthz", c.want}));
    }
  }
}

// A redirect to a URL without a host ends the probe as a bad address, and
// nothing is sent anywhere. "http:g" is such a URL: a reference that names a
// scheme is absolute, whatever the scheme of the base. Every host that a
// laxer reading could find here is the test server's, so that none is ever
// looked up.
TEST_F(ProbeTest, RedirectWithoutAHostMakesNoRequest) {
  const char* const locations[] = {"http:g",
                                   "HTTP:next",
                                   "http:/127.0.0.1:{port}/next",
                                   "http:///127.0.0.1:{port}/",
                                   "http://:{port}/next",
                                   "http://u@:{port}/next"};
  for (const char* location : locations) {
    SCOPED_TRACE(location);
    HttpServer server(routes({{"/healthz", location}}));
    ASSERT_TRUE(server.ok()) << server.error();

    const ProbeOutcome outcome = probeHealth(server.url());
    EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
    EXPECT_EQ(outcome.failure, ProbeOutcome::Failure::kBadAddress);
    EXPECT_EQ(outcome.detail, "bad redirect target: No host part in the URL");
    EXPECT_EQ(targetsOf(server), std::vector<std::string>{"/healthz"});
  }
}

// In the path and the query, the bytes that a request target may not hold
// go out percent-encoded with upper-case hex, alike in the address and in a
// redirect target; "%" and every other byte go out as they are.
TEST_F(ProbeTest, BytesThatATargetMayNotHoldAreEscaped) {
  const struct {
    std::string raw;
    std::string want;
  } cases[] = {
      {"/dash board", "/dash%20board"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/{x}|y", "/%7Bx%7D%7Cy"},
      {"/\"<>\\^`", "/%22%3C%3E%5C%5E%60"},
      {"/a\tb\x7F", "/a%09b%7F"},
      {"/%7b%zz%", "/%7b%zz%"},
      {"/!$&'()*+,;=:@~", "/!$&'()*+,;=:@~"},
      {"/p?q=a b&r=\xC3\xA9{}", "/p?q=a%20b&r=%C3%A9%7B%7D"},
      {"/p?q=%2f+/../x", "/p?q=%2f+/../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    HttpServer server(redirectOnce(c.raw));
    ASSERT_TRUE(server.ok()) << server.error();

    const ProbeOutcome outcome = probeHealth(server.url() + c.raw);
    EXPECT_EQ(outcome.verdict, Verdict::kPassed) << outcome.detail;
    // The address's request first, then the redirect target's.
    EXPECT_EQ(targetsOf(server), (std::vector<std::string>{c.want + "/healthz", c.want}));
  }
}

// RFC 3986's own examples (section 5.4), then what the probe needs beyond
// them: a base with dot segments, empty components, letter case and escapes.
TEST(ResolveReferenceTest, ResolvesAsRfc3986Says) {
  const struct {
    const char* base;
    const char* reference;
    const char* target;
  } cases[] = {
      // 5.4.1, normal examples.
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      // 5.4.2, abnormal examples.
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},  // the strict parser's answer
      // The base's dot segments are merged, then removed with the others.
      {"http://host:8200/s/p/q/../healthz", "../rd-ok/./healthz",
       "http://host:8200/s/rd-ok/healthz"},
      {"http://a/b/./c", "../g", "http://a/g"},
      {"http://a/b/../c/d", "g", "http://a/c/g"},
      {"http://a/b/c/..", "g", "http://a/b/c/g"},
      {"http://a/b/../c/d", "?y", "http://a/b/../c/d?y"},
      {"http://a/b/./c?q", "#s", "http://a/b/./c?q#s"},
      // Empty segments and components are kept.
      {"http://a/b//c", "..//g", "http://a/b//g"},
      {"http://a/b/c?q", "?", "http://a/b/c?"},
      {"http://a/b/c?q", "#", "http://a/b/c?q#"},
      {"http://a", "g", "http://a/g"},
      {"http://a", "..", "http://a/"},
      // Letter case and escapes stay as they are.
      {"HTTP://A.Example/B/c", "D/%2e%2E/E?%7e", "HTTP://A.Example/B/D/%2e%2E/E?%7e"},
      {"http://a/b/c", "HTTP://u:P@B/./x", "HTTP://u:P@B/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const UriReference target =
        resolveReference(UriReference::split(c.base), UriReference::split(c.reference));
    EXPECT_EQ(target.recomposed(), c.target);
  }
}

// The components as RFC 3986 Appendix B's expression finds them: a missing
// one is not an empty one.
TEST(ResolveReferenceTest, SplitsAsAppendixBSays) {
  using Parts = std::vector<std::optional<std::string>>;  // scheme to fragment
  const auto none = std::nullopt;
  const struct {
    const char* text;
    Parts parts;
  } cases[] = {
      {"http://www.ics.uci.edu/pub/ietf/uri/#Related",
       {"http", "www.ics.uci.edu", "/pub/ietf/uri/", none, "Related"}},
      {"", {none, none, "", none, none}},
      {"?#", {none, none, "", "", ""}},
      {"//", {none, "", "", none, none}},
      {"http:g", {"http", none, "g", none, none}},
      {":g/h:i", {none, none, ":g/h:i", none, none}},
      {"g/h:i?j:k#l?m#n", {none, none, "g/h:i", "j:k", "l?m#n"}},
      {"a b:\\c d/e", {"a b", none, "\\c d/e", none, none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const UriReference split = UriReference::split(c.text);
    EXPECT_EQ((Parts{split.scheme, split.authority, split.path, split.query, split.fragment}),
              c.parts);
    EXPECT_EQ(split.recomposed(), c.text);
  }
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

// One time limit covers the whole exchange: three redirects that take 1.2
// seconds each end at 3 seconds.
TEST_F(ProbeTest, RedirectsShareOneTimeLimit) {
  HttpServer server([](const HttpRequest& request, testing::HttpConnection& c) {
    if (c.wait(std::chrono::milliseconds(1200))) {
      testing::redirecting(testing::reply(200, R"({"ok":true})"))(request, c);
    }
  });
  ASSERT_TRUE(server.ok()) << server.error();

  const Clock::time_point start = Clock::now();
  const ProbeOutcome outcome = probeHealth(server.url() + "/r/3");
  const double seconds = secondsSince(start);
  EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
  EXPECT_EQ(outcome.failure, ProbeOutcome::Failure::kTimedOut) << outcome.detail;
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_GT(seconds, 2.9);
  EXPECT_LT(seconds, 4.0);
}

// A redirect is followed as soon as its head has arrived: its body, here one
// that never comes, is not read.
TEST_F(ProbeTest, RedirectBodyIsNotWaitedFor) {
  HttpServer server([](const HttpRequest& request, testing::HttpConnection& c) {
    if (request.target != "/healthz") return testing::reply(200, R"({"ok":true})")(request, c);
    c.send(testing::responseHead(302, "Location: /next\r\n", 100));
    c.stall();
  });
  ASSERT_TRUE(server.ok()) << server.error();

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(probeHealth(server.url()).verdict, Verdict::kPassed);
  EXPECT_LT(secondsSince(start), 1.5);
}

// A loopback port whose first connection is answered at once with plain
// text instead of a TLS handshake, then closed.
class NotTlsPort {
 public:
  NotTlsPort() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.get(), 1) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      pollfd entry{listener_.get(), POLLIN, 0};
      if (::poll(&entry, 1, 10000) != 1) return;
      const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      constexpr std::string_view kText = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
      if (!connection) return;
      [[maybe_unused]] const ssize_t n = ::write(connection.get(), kText.data(), kText.size());
    });
  }
  ~NotTlsPort() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ProbeTest, AFailedRequestSaysWhy) {
  using Failure = ProbeOutcome::Failure;
  HttpServer plain(testing::redirecting(testing::reply(200, R"({"ok":true})")));
  const testing::RefusingPort refusing;
  const NotTlsPort not_tls;
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_NE(refusing.port(), 0);
  ASSERT_NE(not_tls.port(), 0);
  const std::string plain_host = "127.0.0.1:" + std::to_string(plain.port());
  struct Case {
    const char* name;
    std::string address;
    Failure want;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(refusing.port()), Failure::kRefused},
      {"no TLS from the server", "https://127.0.0.1:" + std::to_string(not_tls.port()),
       Failure::kTls},
      {"eleven redirects", plain.url() + "/r/11", Failure::kTooManyRedirects},
      {"a redirect to a URL that does not parse", plain.url() + "/r/1http://[127.0.0.1",
       Failure::kBadAddress},
      {"no scheme", plain_host, Failure::kBadAddress},
      {"unparsable URL", "http://[127.0.0.1", Failure::kBadAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeOutcome outcome = probeHealth(c.address);
    EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
    EXPECT_EQ(outcome.failure, c.want) << outcome.detail;
    EXPECT_NE(outcome.detail, "");
  }
  // Only a failed request has a failure.
  EXPECT_EQ(probeHealth(plain.url()).failure, Failure::kNone);
  EXPECT_EQ(probeHealth("").failure, Failure::kNone);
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
  EXPECT_EQ(outcome.failure, ProbeOutcome::Failure::kTimedOut);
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

// Sends `text` to the parent through `out` and ends the child.
[[noreturn]] void reportAndExit(int out, const std::string& text) {
  [[maybe_unused]] const ssize_t n = ::write(out, text.data(), text.size());
  ::_exit(0);
}

// Writes `text` to `path`; false when it cannot.
bool writeSmallFile(const char* path, std::string_view text) {
  const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// In a child process: new network and mount namespaces with only loopback
// up, /etc/resolv.conf replaced by `resolv_conf`, and a name server on
// 127.0.0.1:53 that reads queries and never answers. Then probes a name that
// only DNS could resolve. Writes "skip <why>" or "<verdict> <seconds>" to
// `out`. Nothing can leave the machine: the probe runs only once the new
// network namespace exists.
[[noreturn]] void probeWithSilentResolver(int out, const std::string& resolv_conf) {
  auto report = [out](const std::string& text) { reportAndExit(out, text); };
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const int user_ns = uid == 0 ? 0 : CLONE_NEWUSER;
  if (::unshare(user_ns | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    report(std::string("skip unshare: ") + std::strerror(errno));
  }
  if (user_ns != 0 && !(writeSmallFile("/proc/self/setgroups", "deny") &&
                        writeSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                        writeSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
    report("skip cannot map the user into its namespace");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    report(std::string("skip cannot replace /etc/resolv.conf: ") + std::strerror(errno));
  }
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  lo.ifr_flags = IFF_UP;
  if (!control || ::ioctl(control.get(), SIOCSIFFLAGS, &lo) != 0) {
    report(std::string("skip cannot bring lo up: ") + std::strerror(errno));
  }
  const UniqueFd resolver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!resolver || ::bind(resolver.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) {
    report(std::string("skip cannot bind 127.0.0.1:53: ") + std::strerror(errno));
  }

  const Clock::time_point start = Clock::now();
  const ProbeOutcome outcome = probeHealth("http://vorn-server.test:8200");
  std::ostringstream text;
  text << outcome.verdict << " " << secondsSince(start);
  reportAndExit(out, text.str());
}

// The time limit covers the name lookup and the clean-up after it: with a
// name server that never answers, the system resolver alone would take ten
// seconds.
TEST_F(ProbeTest, NameLookupEndsAtTheTimeLimit) {
  const testing::TempDir dir;
  testing::writeFile(dir / "resolv.conf", "nameserver 127.0.0.1\n");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    read_end.reset();
    probeWithSilentResolver(write_end.get(), dir / "resolv.conf");
  }
  write_end.reset();

  std::string result;
  pollfd wait_for{read_end.get(), POLLIN, 0};
  char buffer[256];
  while (::poll(&wait_for, 1, 20000) > 0) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGKILL);  // it has ended by now, unless it hangs
  int status = 0;
  ::waitpid(child, &status, 0);

  if (result.starts_with("skip ")) GTEST_SKIP() << "no network namespace: " << result.substr(5);
  std::istringstream fields(result);
  std::string verdict;
  double seconds = 0;
  ASSERT_TRUE(fields >> verdict >> seconds) << "child reported: '" << result << "'";
  EXPECT_EQ(verdict, "kRequestFailed");
  EXPECT_GT(seconds, 2.9);
  EXPECT_LT(seconds, 4.0);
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
      {"NO_PROXY before no_proxy",
       false,
       {{"HTTP_PROXY", "P"}, {"NO_PROXY", "192.0.2.1"}, {"no_proxy", "127.0.0.1"}},
       true},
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

// The proxy is chosen once, by the address's scheme: a redirect from an http
// address to an https URL goes through HTTP_PROXY (a tunnel), not through
// HTTPS_PROXY.
TEST_F(ProbeTest, ProxyOfTheAddressServesItsRedirects) {
  const testing::RefusingPort refusing;
  const testing::RefusingPort dead;
  ASSERT_NE(refusing.port(), 0);
  ASSERT_NE(dead.port(), 0);
  const std::string https_host = "127.0.0.1:" + std::to_string(refusing.port());
  // The proxy answers the plain request with the redirect and refuses to
  // tunnel.
  HttpServer proxy([https_host](const HttpRequest& request, testing::HttpConnection& c) {
    if (request.method == "CONNECT") return testing::reply(502, "")(request, c);
    testing::reply(302, "", "Location: https://" + https_host + "/healthz\r\n")(request, c);
  });
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  env_.set("HTTP_PROXY", proxy.url());
  env_.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(dead.port()));

  EXPECT_EQ(probeHealth("http://vorn-server.test:8200").verdict, Verdict::kRequestFailed);
  const std::vector<HttpRequest> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "http://vorn-server.test:8200/healthz");
  EXPECT_EQ(requests[1].request_line, "CONNECT " + https_host + " HTTP/1.1");
}

}  // namespace
}  // namespace vorn
