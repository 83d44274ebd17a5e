// The health probe against servers that misbehave on purpose: each must end
// in a failed verdict, within the probe's time limit, and without the
// process's memory growing with what the server sends.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/emulator.h"
#include "testing/http_server.h"
#include "testing/scoped_env.h"
#include "testing/tls_server.h"
#include "viewer/fd.h"
#include "viewer/probe.h"

extern char** environ;

namespace vorn {
namespace {

using std::chrono_literals::operator""ms;
using Clock = std::chrono::steady_clock;
using testing::HttpServer;
using Verdict = ProbeOutcome::Verdict;

// A failure of the reply itself shows well before the time limit does.
constexpr double kPromptSeconds = 2.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps a proxy named where the tests run from taking the loopback traffic,
// the probe's or that of a plain libcurl client.
class HostilePeerTest : public ::testing::Test {
 protected:
  HostilePeerTest() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "ALL_PROXY", "all_proxy"}) {
      unset_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
  }

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> unset_;
};

TEST_F(HostilePeerTest, MalformedRepliesFailPromptly) {
  std::string many_lines;
  while (many_lines.size() < (1u << 20)) {
    many_lines += "X-Pad-" + std::to_string(many_lines.size()) + ": " + std::string(48, 'a') + "\r\n";
  }
  const std::string ok = R"({"ok":true})";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    HttpServer::Handler handler;
  };
  // Were its fault overlooked, each case would pass or run to the time limit.
  const Case cases[] = {
      {"a redirect to itself", testing::reply(302, "", "Location: /healthz\r\n")},
      {"a megabyte of header lines", testing::reply(200, ok, many_lines)},
      {"one header line of a megabyte",
       testing::reply(200, ok, "X-Pad: " + std::string(1u << 20, 'a') + "\r\n")},
      {"a chunk size that is not hex", testing::rawReply(chunked + "zz\r\n" + ok + "\r\n0\r\n\r\n")},
      {"a chunk size beyond 64 bits",
       testing::rawReply(chunked + "1ffffffffffffffffb\r\n" + ok + "\r\n0\r\n\r\n")},
      {"chunk data that overruns its size",
       testing::rawReply(chunked + "3\r\n" + ok + "\r\n0\r\n\r\n")},
      {"arrays nested ever deeper", testing::endlessBody(R"({"ok":true,"n":)", "[[[[")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(c.handler);
    ASSERT_TRUE(server.ok()) << server.error();

    const Clock::time_point start = Clock::now();
    const ProbeOutcome outcome = probeHealth(server.url());
    EXPECT_LT(secondsSince(start), kPromptSeconds);
    EXPECT_NE(outcome.verdict, Verdict::kPassed);
  }
}

TEST_F(HostilePeerTest, HeadersOneByteASecondFailAtTheTimeLimit) {
  // Every byte arrives well within any per-read timeout; only the overall
  // limit can end this.
  HttpServer server(
      testing::trickle(testing::responseHead(200, {}, 11) + R"({"ok":true})", 1000ms));
  ASSERT_TRUE(server.ok()) << server.error();

  const Clock::time_point start = Clock::now();
  const bool passed = healthy(server.url());
  const double seconds = secondsSince(start);
  EXPECT_FALSE(passed);
  EXPECT_GT(seconds, 2.9);
  EXPECT_LT(seconds, 4.0);
}

TEST_F(HostilePeerTest, SelfSignedCertificateFails) {
  const testing::SelfSignedServer server;
  ASSERT_TRUE(server.ok()) << server.error();

  // A client told to trust the certificate gets a good reply: the
  // certificate is all that the probe can hold against this server.
  {
    struct Cleanup {
      void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    const std::unique_ptr<CURL, Cleanup> curl(curl_easy_init());
    ASSERT_TRUE(curl);
    std::string body;
    curl_blob trusted{const_cast<char*>(server.certificatePem().data()),
                      server.certificatePem().size(), CURL_BLOB_COPY};
    const std::string url = server.url() + "/healthz";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &trusted);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* out) -> std::size_t {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    ASSERT_EQ(body, R"({"ok":true})");
    ASSERT_EQ(server.requests(), 1);
  }

  const Clock::time_point start = Clock::now();
  const ProbeOutcome outcome = probeHealth(server.url());
  EXPECT_LT(secondsSince(start), kPromptSeconds);
  EXPECT_EQ(outcome.verdict, Verdict::kRequestFailed);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(server.requests(), 1) << "the probe sent its request despite the certificate";
}

// A run of bench/probe_once in a process of its own, whose peak memory is
// then the probe's alone.
class ProbeProcess {
 public:
  struct Report {
    std::string verdict;  // "passed" or "failed"
    double seconds = 0;
    long peak_kib = 0;
  };

  explicit ProbeProcess(const std::string& address) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    UniqueFd write_end(ends[1]);
    output_.reset(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::string program = VORN_PROBE_ONCE;
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProbeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
  }
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  // Waits at most 20 seconds for the child's line and reaps the child.
  // Nothing when it could not be started, hung, or printed no report.
  std::optional<Report> finish() {
    if (pid_ <= 0) return std::nullopt;
    std::string text;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
    char buffer[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      pollfd entry{output_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid_, SIGKILL);  // it has ended by now, unless it hangs
    reap();
    Report report;
    std::istringstream fields(text);
    if (!(fields >> report.verdict >> report.seconds >> report.peak_kib)) return std::nullopt;
    return report;
  }

 private:
  void reap() {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  UniqueFd output_;
  pid_t pid_ = -1;
};

TEST_F(HostilePeerTest, EndlessBodiesKeepPeakMemoryNearANormalProbes) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under emulation: a probe's peak memory there would be qemu's; the build "
                    "for this machine measures it";
  }
  // Loopback carries gigabytes in the three seconds; anything kept of it
  // would show many times over. Under AddressSanitizer the same bounded
  // buffers weigh more (redzones, freed blocks held in quarantine): with
  // libcurl 8.14 a probe there peaks 4-6 MiB above the normal one.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kSlackKib = 16 * 1024;
#else
  constexpr long kSlackKib = 4 * 1024;
#endif
  struct Case {
    const char* name;
    std::string prefix;
    std::string filler;
    // Boost.JSON 1.83 (Debian 13) rejects a number of 2^31 digits ("exponent
    // overflow"), which loopback can carry in less than the time limit: the
    // probe then fails before it, as it should.
    bool may_end_early = false;
  };
  const std::vector<Case> cases = {
      {"a skipped member's string", R"({"ok":true,"pad":")", "abcdefgh"},
      {"white space before the value", "", " \r\n\t"},
      {"a skipped member's number", R"({"ok":true,"n":1)", "12345678", true},
  };
  // All at once: each child's peak is its own, and the limit runs once.
  HttpServer normal_server(testing::reply(200, R"({"ok":true})"));
  ASSERT_TRUE(normal_server.ok()) << normal_server.error();
  std::vector<std::unique_ptr<HttpServer>> servers;
  std::vector<std::unique_ptr<ProbeProcess>> probes;
  ProbeProcess normal(normal_server.url());
  for (const Case& c : cases) {
    servers.push_back(std::make_unique<HttpServer>(testing::endlessBody(c.prefix, c.filler)));
    ASSERT_TRUE(servers.back()->ok()) << servers.back()->error();
    probes.push_back(std::make_unique<ProbeProcess>(servers.back()->url()));
  }

  const std::optional<ProbeProcess::Report> baseline = normal.finish();
  ASSERT_TRUE(baseline) << "the normal probe in " << VORN_PROBE_ONCE << " gave no report";
  ASSERT_EQ(baseline->verdict, "passed");
  ASSERT_GT(baseline->peak_kib, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::optional<ProbeProcess::Report> report = probes[i]->finish();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->verdict, "failed");
    if (!cases[i].may_end_early) {
      EXPECT_GT(report->seconds, 2.9);
    }
    EXPECT_LT(report->seconds, 4.0);
    EXPECT_LT(report->peak_kib, baseline->peak_kib + kSlackKib)
        << "KiB, against " << baseline->peak_kib << " KiB for a normal probe";
  }
}

}  // namespace
}  // namespace vorn
