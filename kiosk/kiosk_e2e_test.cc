// Runs of the real kiosk, each in a private test network, with a stand-in
// browser that speaks the DevTools pipe (testing/fake_browser.cc) and a
// NOTIFY_SOCKET that the test binds, as systemd would.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "viewer/fd.h"

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;

// The user that the kiosk runs as when the tests run as root: the kiosk
// refuses root, as the browsers do.
constexpr uid_t kKioskUser = 64125;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A datagram socket where the kiosk's sd_notify messages arrive.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0777);
  }
  const std::string& path() const { return path_; }

  // Waits at most `limit` for a message that holds `part`; keeps every
  // message read in `messages`.
  bool waitFor(std::string_view part, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const std::string& message : messages) {
      if (contains(message, part)) return true;
    }
    while (readableBefore(fd_.get(), deadline)) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
      if (contains(messages.back(), part)) return true;
    }
    return false;
  }
  int count(std::string_view part) const {
    int n = 0;
    for (const std::string& message : messages) n += contains(message, part) ? 1 : 0;
    return n;
  }

  std::vector<std::string> messages;

 private:
  std::string path_;
  UniqueFd fd_;
};

class KioskTest : public NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    ::chmod(dir_.path().c_str(), 0755);
    makeOwnFolder(home_);
    makeOwnFolder(dir_ / "bin");
    makeOwnFolder(dir_ / "logs");
    const std::string browser = dir_ / "bin/chromium";
    writeFile(browser, readFile(VORN_FAKE_BROWSER), 0755);
    ::chmod(browser.c_str(), 0755);
    makeOwnFolder(home_ + "/.config");
    makeOwnFolder(home_ + "/.config/VORNViewer");
  }

  void makeOwnFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(path.c_str(), kKioskUser, kKioskUser), 0);
    }
  }

  void remember(const std::string& address) {
    const std::string path = home_ + "/.config/VORNViewer/vorn_viewer.json";
    writeFile(path, "{\"server\": \"" + address + "\"}", 0600);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(path.c_str(), kKioskUser, kKioskUser), 0);
    }
  }

  // Starts the kiosk with `args`; its standard error goes to `log`. Only
  // with `notify` does it get NOTIFY_SOCKET (and a watchdog of 0.4 s): a
  // test that does not read the socket would fill it, and sd_notify waits
  // on a full socket, as it would on a systemd that does not read.
  pid_t start(const std::vector<std::string>& args, const std::string& log,
              const std::vector<std::string>& extra_env = {}, bool notify = false) {
    std::vector<std::string> env = {"HOME=" + home_, "PATH=" + (dir_ / "bin"), "LANG=C.UTF-8",
                                    "DISPLAY=:0", "FAKE_BROWSER_LOG=" + browserLog()};
    if (notify) {
      env.push_back("NOTIFY_SOCKET=" + notify_.path());
      env.push_back("WATCHDOG_USEC=400000");
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = {VORN_KIOSK};
    argv.insert(argv.end(), args.begin(), args.end());
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(log_fd, STDERR_FILENO);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kKioskUser, kKioskUser, kKioskUser) != 0 ||
                               ::setresuid(kKioskUser, kKioskUser, kKioskUser) != 0)) {
        ::_exit(120);
      }
      std::vector<char*> a, e;
      for (std::string& s : argv) a.push_back(s.data());
      for (std::string& s : env) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
    ::close(log_fd);
    return pid;
  }

  // The exit status of `pid`, waiting at most `limit`; -1 when it still
  // runs then (it is killed), -2 when it died by a signal.
  static int exitStatus(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  std::string browserLog() const { return dir_ / "logs/browser.log"; }

  // Waits at most `limit` for the browser's log to hold `part` `times` times.
  bool browserLogged(std::string_view part, int times, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string log = readFile(browserLog());
      int n = 0;
      for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
      if (n >= times) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  TempDir dir_;
  std::string home_ = dir_ / "home";
  NotifySocket notify_{dir_ / "notify.sock"};
};

HttpServer::Handler dashboard() {
  return [](const HttpRequest& request, HttpConnection& connection) {
    const std::string body =
        request.target == "/healthz" ? R"({"ok":true})" : "<title>Bảng điều khiển VORN</title>";
    connection.send(responseHead(200, "Content-Type: text/html\r\n", body.size()) + body);
  };
}

TEST_F(KioskTest, ShowsTheDashboardTellsSystemdAndStopsOnSigterm) {
  HttpServer server(dashboard());
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string origin = server.url();
  const std::string address = "http://kiosk:s3cret@127.0.0.1:" + std::to_string(server.port());
  remember(address);

  const pid_t kiosk = start({}, dir_ / "kiosk.log", {}, /*notify=*/true);
  EXPECT_TRUE(notify_.waitFor("READY=1", 10s));
  ASSERT_TRUE(notify_.waitFor("STATUS=Đang hiện bảng điều khiển", 10s)) << readFile(dir_ / "kiosk.log");
  EXPECT_EQ(notify_.messages.back(), "STATUS=Đang hiện bảng điều khiển http://kiosk:***@127.0.0.1:" +
                                         std::to_string(server.port()));
  // The loop feeds the watchdog at least every half of WATCHDOG_USEC.
  const int fed = notify_.count("WATCHDOG=1");
  notify_.waitFor("no such message", 1s);
  EXPECT_GE(notify_.count("WATCHDOG=1") - fed, 2);

  // The address reaches the browser over the pipe, never on its command line.
  const std::string log = readFile(browserLog());
  EXPECT_TRUE(contains(log, "Page.navigate " + address + "\n")) << log;
  const std::string start_line = log.substr(0, log.find('\n'));
  EXPECT_FALSE(contains(start_line, "s3cret")) << start_line;
  EXPECT_TRUE(contains(start_line, " --unsafely-treat-insecure-origin-as-secure=" + origin + " "));
  EXPECT_TRUE(contains(start_line, " --remote-debugging-pipe "));
  EXPECT_TRUE(contains(start_line, " --class=vorn-viewer-kiosk "));
  EXPECT_TRUE(start_line.ends_with(" about:blank")) << start_line;

  ASSERT_EQ(::kill(kiosk, SIGTERM), 0);
  EXPECT_EQ(exitStatus(kiosk, 15s), 0);
  EXPECT_TRUE(contains(readFile(browserLog()), "\nBrowser.close\n"));
  EXPECT_TRUE(notify_.waitFor("STOPPING=1", 1s));
  const std::string lines = readFile(dir_ / "kiosk.log");
  EXPECT_TRUE(contains(lines, " dashboard http://kiosk:***@127.0.0.1:")) << lines;
  EXPECT_FALSE(contains(lines, "s3cret"));
}

TEST_F(KioskTest, ASecondKioskExits4AndLeavesTheFirstAlone) {
  HttpServer server(dashboard());
  remember(server.url());
  const pid_t first = start({}, dir_ / "first.log", {}, /*notify=*/true);
  ASSERT_TRUE(notify_.waitFor("STATUS=Đang hiện bảng điều khiển", 10s));
  const pid_t second = start({}, dir_ / "second.log");
  EXPECT_EQ(exitStatus(second, 10s), 4);
  EXPECT_TRUE(contains(readFile(dir_ / "second.log"), "một kiosk khác đang chạy"));
  EXPECT_EQ(::kill(first, 0), 0) << "the first kiosk runs on";
  EXPECT_TRUE(browserLogged("start ", 1, 0ms));
  EXPECT_FALSE(browserLogged("start ", 2, 0ms)) << "the second started no browser";
  ::kill(first, SIGTERM);
  EXPECT_EQ(exitStatus(first, 15s), 0);
}

TEST_F(KioskTest, ABrowserThatSendsGarbageOrTooMuchIsRestartedAndTheKioskStaysUp) {
  HttpServer server(dashboard());
  remember(server.url());
  for (const char* mode : {"huge", "garbage", "exit"}) {
    SCOPED_TRACE(mode);
    ::unlink(browserLog().c_str());
    const pid_t kiosk = start({}, dir_ / "kiosk.log", {std::string("FAKE_BROWSER_MODE=") + mode});
    EXPECT_TRUE(browserLogged("start ", 3, 10s)) << readFile(dir_ / "kiosk.log");
    EXPECT_EQ(::kill(kiosk, 0), 0);
    ::kill(kiosk, SIGTERM);
    EXPECT_EQ(exitStatus(kiosk, 15s), 0) << readFile(dir_ / "kiosk.log");
  }
}

TEST(KioskCommandLineTest, ExitStatusesSayWhatWentWrong) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, {"DISPLAY=:0"}, 0, ""},
      {{"--version"}, {}, 0, ""},
      {{"--kiosk"}, {"DISPLAY=:0"}, 2, "đối số không hợp lệ: --kiosk"},
      {{"--help", "x"}, {}, 2, "đối số không hợp lệ: x"},
      {{}, {"PATH=/usr/bin"}, 3, "không có màn hình"},
      {{}, {"DISPLAY=:0", "PATH=" + dir.path()}, 3,
       ::geteuid() == 0 ? "không chạy bằng root" : "không tìm thấy trình duyệt họ Chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    std::string command = "env -i HOME=" + dir.path();
    for (const std::string& e : c.env) command += " " + e;
    command += " " + std::string(VORN_KIOSK);
    for (const std::string& a : c.args) command += " " + a;
    command += " 2>" + (dir / "err") + " >" + (dir / "out");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_TRUE(contains(readFile(dir / "err"), c.says)) << readFile(dir / "err");
  }
}

}  // namespace
}  // namespace vorn::testing
