// What the runs of the real kiosk share (kiosk_e2e_test.cc,
// kiosk_browser_e2e_test.cc): the kiosk started as a program with an
// environment of the test's own, a NOTIFY_SOCKET that the test binds, as
// systemd would, and a private test network with a stand-in browser that
// speaks the DevTools pipe (testing/fake_browser.cc).
#ifndef KIOSK_KIOSK_E2E_FIXTURE_H_
#define KIOSK_KIOSK_E2E_FIXTURE_H_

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

using namespace std::chrono_literals;

// The user that the kiosk runs as when the tests run as root: the kiosk
// refuses root, as the browsers do.
inline constexpr uid_t kKioskUser = 64125;

inline bool contains(std::string_view text, std::string_view part) {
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

// Starts the program `argv[0]` with `argv` and the whole environment `env`,
// its standard output and error going to the files `out` and `err`; run as
// root, with `as_kiosk_user` it runs as kKioskUser. No shell comes between.
inline pid_t startProgram(std::vector<std::string> argv, std::vector<std::string> env,
                          const std::string& out, const std::string& err,
                          bool as_kiosk_user = true) {
  const UniqueFd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const UniqueFd err_fd(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd.get(), STDOUT_FILENO);
    ::dup2(err_fd.get(), STDERR_FILENO);
    if (as_kiosk_user && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kKioskUser, kKioskUser, kKioskUser) != 0 ||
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
  return pid;
}

// The exit status of `pid`, waiting at most `limit`; -1 when it still runs
// then (it is killed), -2 when it died by a signal.
inline int exitStatus(pid_t pid, std::chrono::milliseconds limit) {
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
    return startProgram(argv, env, "/dev/null", log);
  }

  std::string browserLog() const { return dir_ / "logs/browser.log"; }

  // Waits at most `limit` for the browser's log to hold `part` `times` times.
  bool browserLogged(std::string_view part, int times, std::chrono::milliseconds limit) {
    return holds(browserLog(), part, times, limit);
  }

  // Waits at most `limit` for the file at `path` to hold `part` `times` times.
  static bool holds(const std::string& path, std::string_view part, int times,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string text = readFile(path);
      int n = 0;
      for (std::size_t at = text.find(part); at != std::string::npos;
           at = text.find(part, at + 1)) {
        ++n;
      }
      if (n >= times) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  TempDir dir_;
  std::string home_ = dir_ / "home";
  NotifySocket notify_{dir_ / "notify.sock"};
};

inline HttpServer::Handler dashboard() {
  return [](const HttpRequest& request, HttpConnection& connection) {
    const std::string body =
        request.target == "/healthz" ? R"({"ok":true})" : "<title>Bảng điều khiển VORN</title>";
    connection.send(responseHead(200, "Content-Type: text/html\r\n", body.size()) + body);
  };
}

}  // namespace vorn::testing

#endif  // KIOSK_KIOSK_E2E_FIXTURE_H_
