// The doctor as a whole, run as its own program in the private test network
// (testing/netns.h), since it broadcasts: stand-in servers answer discovery
// and the health probe, and the report's key lines are checked.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "testing/emulator.h"
#include "testing/fake_program.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/udp_responder.h"
#include "tools/doctor/report_test_util.h"
#include "viewer/discovery.h"
#include "viewer/environment.h"
#include "viewer/fd.h"
#include "viewer/platform_other/process.h"

namespace vorn::doctor {
namespace {

using testing::HttpServer;
using testing::kServerAddress;
using testing::runIp;
using testing::ScopedEnv;
using testing::TempDir;
using testing::UdpResponder;
using testing::writeFile;

std::string announcing(std::uint16_t port) {
  return R"({"vorn":true,"port":)" + std::to_string(port) + "}";
}

std::string at(std::uint16_t port) {
  return "http://" + std::string(kServerAddress) + ":" + std::to_string(port);
}

// A program run to its end with its peak memory: the most resident memory
// that it held at any moment (getrusage's ru_maxrss of that child alone).
struct MeasuredRun {
  int status = -1;
  long peak_kib = 0;
  std::string output;
};

MeasuredRun runMeasured(const std::vector<std::string>& argv, const std::string& output_path) {
  MeasuredRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  std::ostringstream text;
  text << std::ifstream(output_path).rdbuf();
  run.output = text.str();
  return run;
}

// Waits on UDP port 8201 for the first discovery request, then sends junk
// datagrams of `size` bytes to the port that it came from, as fast as they
// go, until `length` has passed or it is destroyed: a network that floods
// the launcher's socket through the discovery window.
class Flooder {
 public:
  Flooder(std::size_t size, std::chrono::milliseconds length)
      : junk_(size, 'x'), length_(length), thread_([this] { run(); }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
  }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  std::size_t sent() const { return sent_; }

 private:
  void run() {
    const UniqueFd listener(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in any = testing::ipv4("0.0.0.0", kDiscoveryPort);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return;
    sockaddr_in launcher{};
    for (;;) {
      if (stop_) return;
      pollfd ready{listener.get(), POLLIN, 0};
      if (::poll(&ready, 1, 100) != 1) continue;
      socklen_t size = sizeof launcher;
      char request[64];
      if (::recvfrom(listener.get(), request, sizeof request, 0,
                     reinterpret_cast<sockaddr*>(&launcher), &size) >= 0) {
        break;
      }
    }
    const UniqueFd out(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto end = std::chrono::steady_clock::now() + length_;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      if (::sendto(out.get(), junk_.data(), junk_.size(), 0,
                   reinterpret_cast<const sockaddr*>(&launcher), sizeof launcher) > 0) {
        ++sent_;
      }
    }
  }

  const std::string junk_;
  const std::chrono::milliseconds length_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// A folder with the launcher's file (only its path matters), a home and a
// configuration folder, and a PATH of fakes; the environment points at them
// and names no proxy.
class DoctorTest : public testing::NetnsTest {
 protected:
  DoctorTest()
      : home_("HOME", dir_ / "home"),
        config_("XDG_CONFIG_HOME", dir_ / "config"),
        path_("PATH", dir_ / "bin"),
        http_proxy_("HTTP_PROXY", std::nullopt),
        http_proxy_lower_("http_proxy", std::nullopt),
        no_proxy_("NO_PROXY", std::nullopt),
        no_proxy_lower_("no_proxy", std::nullopt),
        // Run as root (CI, or sudo scripts/test.sh), the doctor describes
        // whomever these name: here, no one.
        sudo_user_("SUDO_USER", std::nullopt),
        pkexec_uid_("PKEXEC_UID", std::nullopt) {
    for (const char* folder : {"home", "config", "config/VORNViewer", "bin", "app"}) {
      ::mkdir((dir_ / folder).c_str(), 0755);
    }
    testing::writeScript(launcher(), "exit 0");
  }

  std::string launcher() const { return dir_ / "app/vorn-viewer"; }
  std::string besideLauncher() const { return dir_ / "app/vorn_viewer.json"; }
  std::string inConfig() const { return dir_ / "config/VORNViewer/vorn_viewer.json"; }

  // Runs the doctor to its end, started by `parent` (a program and its
  // arguments that exec the rest) where given.
  RunResult doctor(const std::vector<std::string>& parent = {}) const {
    std::vector<std::string> argv = parent;
    for (std::string& word : testing::emulated({VORN_DOCTOR, "--launcher", launcher()})) {
      argv.push_back(std::move(word));
    }
    return runAndCapture(argv.front(), argv);
  }

  TempDir dir_;
  ScopedEnv home_, config_, path_, http_proxy_, http_proxy_lower_, no_proxy_, no_proxy_lower_,
      sudo_user_, pkexec_uid_;
};

TEST_F(DoctorTest, ReportsAGoodServerAFailingOneAndADecoyBridge) {
  ASSERT_EQ(runIp({"link", "add", "docker0", "type", "bridge"}), "");
  ASSERT_EQ(runIp({"addr", "add", "172.17.0.1/16", "dev", "docker0"}), "");
  ASSERT_EQ(runIp({"link", "set", "docker0", "up"}), "");
  HttpServer good(testing::reply(200, R"({"ok":true})"), {.address = kServerAddress});
  HttpServer failing(testing::reply(503, "busy"), {.address = kServerAddress});
  const testing::RefusingPort refusing;
  ASSERT_TRUE(good.ok() && failing.ok()) << good.error() << failing.error();
  ASSERT_NE(refusing.port(), 0);
  UdpResponder responder({"junk", announcing(failing.port()), announcing(good.port())});
  ASSERT_EQ(responder.error(), "");
  testing::installFakeProgram(dir_ / "bin/chromium");
  writeFile(besideLauncher(), R"({"server": ""})");
  const std::string remembered = "127.0.0.1:" + std::to_string(refusing.port());
  writeFile(inConfig(), R"({"server": "http://an:secret@)" + remembered + R"("})");

  const RunResult run = doctor();
  ASSERT_TRUE(run.started) << run.error;
  const std::string& report = run.output;
  EXPECT_EQ(run.exit_status, 0) << report;

  EXPECT_TRUE(has(report, "Trình khởi chạy: " + launcher() + " (theo --launcher)\n"));
  EXPECT_TRUE(has(report, "  1. " + besideLauncher() + ": bị bỏ qua"));
  EXPECT_TRUE(has(report, "  2. " + inConfig() + ": ĐANG DÙNG\n"));
  EXPECT_TRUE(has(report, "Sau khi chuẩn hoá: \"http://an:***@" + remembered + "\"\n"));
  EXPECT_TRUE(has(report, "Kiểm tra sức khoẻ (\"http://an:***@" + remembered +
                              "/healthz\"): KHÔNG ĐẠT: kết nối bị từ chối"));
  EXPECT_EQ(report.find("secret"), std::string::npos) << report;

  EXPECT_TRUE(has(report, "lo: loopback: không dùng\n"));
  EXPECT_TRUE(has(report, "vorn0: bật, có broadcast: dùng\n"
                          "    10.77.0.1/24, mặt nạ 255.255.255.0, mạng 10.77.0.0/24, broadcast 10.77.0.255\n"));
  EXPECT_TRUE(has(report, "docker0: bật, có broadcast: dùng — cầu nối ảo của Docker"));
  EXPECT_TRUE(has(report, "    172.17.0.1/16, mặt nạ 255.255.0.0, mạng 172.17.0.0/16, broadcast 172.17.255.255\n"));

  for (const char* destination : {"255.255.255.255", "10.77.0.255", "172.17.255.255"}) {
    EXPECT_TRUE(has(report, "  " + std::string(destination) + ": đã gửi\n"));
  }
  const std::string from = " ms: phản hồi từ " + std::string(kServerAddress) + ":" +
                           std::to_string(responder.replyPort()) + ": ";
  EXPECT_TRUE(has(report, from + "cổng " + std::to_string(good.port()) + ", hợp lệ → " +
                              at(good.port()) + "\n"));
  EXPECT_TRUE(has(report, " ms: kiểm tra sức khoẻ " + at(failing.port()) + ": mất "));
  EXPECT_TRUE(has(report, " ms, KHÔNG ĐẠT: trạng thái HTTP 503 (cần 200)\n"));
  EXPECT_TRUE(has(report, " ms: kiểm tra sức khoẻ " + at(good.port()) + ": mất "));
  EXPECT_TRUE(has(report, " ms, ĐẠT\n"));
  EXPECT_TRUE(has(report, "Kết quả dò tìm: " + at(good.port()) + " (máy chủ đầu tiên đạt"));
  EXPECT_TRUE(has(report, from + "bị bỏ qua: không phải đúng một đối tượng JSON"));
  EXPECT_TRUE(has(report, "      \"junk\"\n"));
  // As in the launcher, discovery ends at the first server that passes: each
  // server was probed once, and the second request's replies were not read.
  EXPECT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(failing.requests().size(), 1u);

  // The test runs as root (or as root of its own user namespace), as the
  // launcher would then.
  EXPECT_TRUE(has(report, "  chromium: " + (dir_ / "bin/chromium") + " ← trình khởi chạy sẽ "));
  EXPECT_TRUE(has(report, "Đang chạy với quyền root: trình duyệt họ Chromium từ chối"));
  EXPECT_TRUE(has(report, "Thư mục hồ sơ: " + (dir_ / "home/.vorn-viewer/profile") + "\n"));
  EXPECT_TRUE(has(report, "Trình khởi chạy sẽ tìm thấy " + at(good.port()) + " qua dò tìm"));
}

TEST_F(DoctorTest, ExitStatusSaysWhetherTheLauncherWouldFindAServer) {
  struct Case {
    const char* name;
    bool remembered_passes;
    bool announced_fails;
    int status;
    std::string conclusion;
  };
  const Case cases[] = {
      {"nothing", false, false, 1, "Không tìm thấy máy chủ VORN nào đạt"},
      {"remembered server passes", true, false, 0, "Trình khởi chạy sẽ dùng máy chủ đã nhớ: "},
      {"announced server fails", false, true, 1, "Không tìm thấy máy chủ VORN nào đạt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer good(testing::reply(200, R"({"ok":true})"), {.address = kServerAddress});
    HttpServer failing(testing::reply(200, R"({"ok":false})"), {.address = kServerAddress});
    ASSERT_TRUE(good.ok() && failing.ok());
    ::unlink(inConfig().c_str());
    if (c.remembered_passes) writeFile(inConfig(), R"({"server": ")" + good.url() + R"("})");
    std::optional<UdpResponder> responder;
    if (c.announced_fails) responder.emplace(std::vector{announcing(failing.port())});

    const RunResult run = doctor();
    ASSERT_TRUE(run.started) << run.error;
    const std::string& report = run.output;
    EXPECT_EQ(run.exit_status, c.status) << report;
    EXPECT_TRUE(has(report, c.conclusion));
    if (c.remembered_passes) {
      EXPECT_TRUE(has(report, "/healthz\"): ĐẠT\n"));
    } else {
      EXPECT_TRUE(has(report, "Không có tệp cài đặt dùng được"));
    }
    if (c.announced_fails) {
      EXPECT_TRUE(has(report, " ms, KHÔNG ĐẠT: trạng thái 200 nhưng JSON không có \"ok\": true\n"));
    } else {
      EXPECT_TRUE(has(report, "không có phản hồi nào"));
    }
    EXPECT_TRUE(has(report, "Không có trình duyệt họ Chromium, cũng không có xdg-open"));
  }
}

// A parent that ignores SIGCHLD (here coreutils' env) would have every
// outside command's status lost, the command read as killed by a signal:
// the route of the limited broadcast, which `ip` names, would go unseen.
TEST_F(DoctorTest, OutsideCommandsKeepTheirStatusWhereTheParentIgnoredChildSignals) {
  const RunResult run = doctor({"/usr/bin/env", "--ignore-signal=CHLD"});
  ASSERT_TRUE(run.started) << run.error;
  const std::string& report = run.output;
  EXPECT_EQ(run.exit_status, 1) << report;
  EXPECT_TRUE(has(report, "255.255.255.255 đi ra qua: vorn0 ")) << report;
  EXPECT_EQ(report.find("bị dừng bởi một tín hiệu"), std::string::npos) << report;
}

// One announcer whose HTTP port accepts but never answers, a second healthy
// one 100 ms later: the launcher spends its window probing the first. The
// doctor runs the launcher's discovery, so it concludes as the launcher ends,
// and names the server that held the window up. The other order is the
// control: both find the healthy server.
TEST_F(DoctorTest, ConcludesAsTheLauncherEndsWhenAnAnnouncerStalls) {
  struct Case {
    const char* name;
    bool stalled_first;
    int status;
    std::string conclusion;
  };
  const Case cases[] = {
      {"stalled announcer first", true, 1, "Không tìm thấy máy chủ VORN nào đạt"},
      {"healthy announcer first", false, 0, "Trình khởi chạy sẽ tìm thấy "},
  };
  std::filesystem::copy_file(VORN_VIEWER, launcher(),
                             std::filesystem::copy_options::overwrite_existing);
  testing::installFakeProgram(dir_ / "bin/chromium");
  int browser_runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(besideLauncher().c_str());
    HttpServer stalled([](const testing::HttpRequest&, testing::HttpConnection& connection) {
      connection.stall();
    }, {.address = kServerAddress});
    HttpServer good(testing::reply(200, R"({"ok":true})"), {.address = kServerAddress});
    ASSERT_TRUE(stalled.ok() && good.ok());
    std::vector<std::string> replies{announcing(stalled.port()), announcing(good.port())};
    if (!c.stalled_first) std::swap(replies[0], replies[1]);
    UdpResponder responder(replies, kServerAddress, 8201,
                           std::chrono::milliseconds(100));
    ASSERT_EQ(responder.error(), "");

    const RunResult run = doctor();
    ASSERT_TRUE(run.started) << run.error;
    const std::string& report = run.output;
    // The launcher itself, with no prompt to answer (no zenity; its console
    // prompt reads the null device) and a recording browser.
    const std::vector<std::string> launcher_argv = testing::emulated({launcher()});
    const RunResult launched = runAndCapture(launcher_argv.front(), launcher_argv);
    ASSERT_TRUE(launched.started) << launched.error;

    EXPECT_EQ(run.exit_status, c.status) << report;
    EXPECT_EQ(launched.exit_status, run.exit_status) << launched.output;
    EXPECT_TRUE(has(report, "== Kết luận ==\n" + c.conclusion));
    if (c.stalled_first) {
      EXPECT_TRUE(has(report, " ms: kiểm tra sức khoẻ " + at(stalled.port()) + ": mất "));
      EXPECT_TRUE(has(report, " ms, KHÔNG ĐẠT: hết thời gian 3 giây"));
      EXPECT_TRUE(has(report, "Cửa sổ dò tìm đã đóng trong khi kiểm tra " + at(stalled.port())));
      EXPECT_TRUE(lacks(report, "kiểm tra sức khoẻ " + at(good.port())));
      EXPECT_EQ(testing::fakeRuns(dir_ / "bin/chromium"), browser_runs);
    } else {
      EXPECT_TRUE(has(report, "Trình khởi chạy sẽ tìm thấy " + at(good.port())));
      EXPECT_TRUE(lacks(report, "Cửa sổ dò tìm đã đóng"));
      EXPECT_TRUE(testing::waitForFakeRuns(dir_ / "bin/chromium", ++browser_runs));
    }
  }
}

// Junk datagrams flood the launcher's socket through the whole discovery
// window: the doctor reads each one, as the launcher does, shows the first
// few dozen and counts the rest, and its peak memory stays within a few MiB
// of a run that hears nothing.
TEST_F(DoctorTest, StaysSmallWhenJunkFloodsTheDiscoveryWindow) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under emulation: the doctor's peak memory there would be qemu's; the build "
                    "for this machine measures it";
  }
#if defined(__SANITIZE_ADDRESS__)
  // Freed blocks held in AddressSanitizer's quarantine would grow with every
  // datagram read; the bound is on what the doctor keeps. Redzones still
  // weigh on the bounded buffers.
  const ScopedEnv asan("ASAN_OPTIONS",
                       std::string(environmentValue("ASAN_OPTIONS")) + ":quarantine_size_mb=0");
  constexpr long kSlackKib = 16 * 1024;
#else
  constexpr long kSlackKib = 4 * 1024;
#endif
  const std::vector<std::string> argv =
      testing::emulated({VORN_DOCTOR, "--launcher", launcher()});
  const MeasuredRun quiet = runMeasured(argv, dir_ / "quiet.txt");
  ASSERT_EQ(quiet.status, 1) << quiet.output;

  std::size_t sent = 0;
  MeasuredRun flooded;
  {
    const Flooder flooder(512, std::chrono::milliseconds(3000));
    flooded = runMeasured(argv, dir_ / "flooded.txt");
    sent = flooder.sent();
  }
  std::printf("doctor peak: %ld KiB quiet, %ld KiB while %zu junk datagrams flooded\n",
              quiet.peak_kib, flooded.peak_kib, sent);
  EXPECT_EQ(flooded.status, 1) << flooded.output;
  EXPECT_TRUE(has(flooded.output, "bị bỏ qua: không phải đúng một đối tượng JSON"));
  EXPECT_TRUE(has(flooded.output, " phản hồi, 0 lần kiểm tra sức khoẻ nữa (chỉ 40 mục đầu"));
  EXPECT_LE(flooded.peak_kib, quiet.peak_kib + kSlackKib)
      << sent << " datagrams sent; quiet peak " << quiet.peak_kib << " KiB";
}

// Without a route for 255.255.255.255 that request cannot be sent, but the
// network's own broadcast goes out: the report says that this is no fault.
TEST_F(DoctorTest, SaysThatNoRouteForTheLimitedBroadcastIsNoFault) {
  ASSERT_EQ(runIp({"route", "del", "255.255.255.255/32", "dev", testing::kTestInterface}), "");
  const RunResult run = doctor();
  ASSERT_TRUE(run.started) << run.error;
  const std::string& report = run.output;
  EXPECT_TRUE(has(report, "  255.255.255.255: không gửi được (sendto: "));
  EXPECT_TRUE(has(report, "  " + std::string(testing::kBroadcastAddress) + ": đã gửi\n"));
  EXPECT_TRUE(has(report, "  Không gửi được tới 255.255.255.255 không phải là lỗi: mỗi mạng đã nhận "
                          "yêu cầu qua địa chỉ broadcast riêng của nó (các dòng trên).\n"));
  EXPECT_TRUE(has(report, "255.255.255.255: không có đường đi, yêu cầu tới địa chỉ này không gửi "
                          "được. Không sao: "));
  EXPECT_TRUE(lacks(report, "Kiểm tra mạng của máy này"));
}

}  // namespace
}  // namespace vorn::doctor
