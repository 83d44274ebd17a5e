// Runs of the real vorn-viewer program from start to exit. Each test has a
// private test network (testing/netns.h) with a stand-in VORN server on
// kServerAddress, fake zenity and browsers on a PATH of their own, its own
// HOME, XDG_CONFIG_HOME and TZ, and a copy of the program in a folder of its
// own, so that the settings file beside the program is the test's. Nothing
// that a run sends can leave that network: it has no route out, so even the
// name lookups of typed host names fail at once instead of reaching a name
// server.
//
// The harness may run another build's launcher: VORN_TEST_LAUNCHER names it,
// and VORN_EMULATOR the emulator that starts it (a cross build's tests,
// testing/emulator.h); the harness, its servers and stand-ins stay programs of
// this machine.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "testing/emulator.h"
#include "testing/fake_program.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/udp_responder.h"
#include "viewer/fd.h"

namespace vorn {
namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using testing::fakeArgs;
using testing::fakeRuns;
using testing::installFakeProgram;
using testing::kServerAddress;
using testing::readFile;
using testing::scriptFakeRun;
using testing::writeFile;

const std::string kPromptEnd = ".\nNhập địa chỉ máy chủ, ví dụ 192.168.1.10:8200";
const std::string kCheck =
    "\n\nKiểm tra: máy chủ VORN đang chạy (VORN_MAY_CHU.bat), hai máy cùng mạng, tường lửa "
    "máy chủ đã mở cổng 8200.";

// How one run of a program went.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
  std::chrono::milliseconds took{};
  std::string failure;  // why it could not be started or waited for properly
};

// The launcher under test: this build's, unless VORN_TEST_LAUNCHER names another.
std::string launcherUnderTest() {
  const char* other = std::getenv("VORN_TEST_LAUNCHER");
  return other != nullptr && *other != '\0' ? other : VORN_VIEWER;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

ProgramRun failedRun(std::string why) {
  ProgramRun run;
  run.failure = std::move(why);
  return run;
}

// Starts `argv` (argv[0] is the program's path) with exactly the environment
// `env`, `input` on its standard input, and collects its standard output and
// error until it has exited and both are closed. A run that takes longer
// than `limit` is killed; a program that exits while something it started
// still holds its output open is reported too.
ProgramRun runProgram(const Args& argv, const Args& env, const std::string& input,
                      std::chrono::seconds limit) {
  ProgramRun run;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return failedRun(systemError("pipe2"));
  UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return failedRun(systemError("pipe2"));
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return failedRun(systemError("pipe2"));
  UniqueFd err_read(err[0]), err_write(err[1]);
  // Written before the start, so that the pipe holds it all and no write can
  // meet a reader that has gone.
  if (input.size() > 4096) return failedRun("more input than a pipe surely holds");
  if (::write(in_write.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    return failedRun(systemError("write the input"));
  }
  in_write.reset();

  std::vector<char*> arg_pointers, env_pointers;
  Args arg_copies = argv, env_copies = env;
  for (std::string& arg : arg_copies) arg_pointers.push_back(arg.data());
  for (std::string& var : env_copies) env_pointers.push_back(var.data());
  arg_pointers.push_back(nullptr);
  env_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  pid_t child = 0;
  const auto start = Clock::now();
  const int spawned = ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                    env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return failedRun(argv[0] + ": " + std::strerror(spawned));
  in_read.reset();
  out_write.reset();
  err_write.reset();

  const auto deadline = start + limit;
  std::optional<Clock::time_point> exited;
  for (;;) {
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, 20) < 0 && errno != EINTR) {
      run.failure = systemError("poll");
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      break;
    }
    for (auto [fd, revents, text] : {std::tuple{&out_read, fds[0].revents, &run.out},
                                     std::tuple{&err_read, fds[1].revents, &run.err}}) {
      if (!*fd || revents == 0) continue;  // a read now could block
      char buffer[4096];
      const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
      if (got > 0) {
        text->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd->reset();
      }
    }
    int status = 0;
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) {
      exited = Clock::now();
      run.took = std::chrono::duration_cast<std::chrono::milliseconds>(*exited - start);
      if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    if (exited && !out_read && !err_read) break;
    if (exited && Clock::now() - *exited > std::chrono::seconds(2)) {
      run.failure = "its output stayed open after it exited: a child inherited it";
      break;
    }
    if (!exited && Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      run.failure = "killed after " + std::to_string(limit.count()) + " s";
      break;
    }
  }
  return run;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Args promptArgs(const std::string& message, const std::string& entry) {
  return {"zenity", "--entry", "--title=VORN Viewer", "--text=" + message, "--entry-text=" + entry};
}

Args errorArgs(const std::string& message) {
  return {"zenity", "--error", "--title=VORN Viewer", "--text=" + message, "--no-markup"};
}

// The seconds since the epoch of a Timestamp text with the offset +07:00,
// or -1 when it is not one.
std::time_t parseTimestampAt7(const std::string& text) {
  std::tm parts{};
  char rest[16] = {};
  if (text.size() != 25 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, rest) != 7 ||
      std::string(rest) != "+07:00") {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return ::timegm(&parts) - 7 * 3600;
}

// One test's world: a program folder with a copy of the launcher, a PATH
// folder with fake browsers (and zenity where the test installs it), HOME,
// XDG_CONFIG_HOME, and a VORN server on kServerAddress that answers its
// health request, announced on UDP 8201 once announce() is called.
class LauncherTest : public testing::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    // Nothing that started the tests may look like a descriptor that the
    // launcher passed on to the browser.
    testing::keepInheritedDescriptorsFromChildren();
    old_umask_ = ::umask(022);
    for (const std::string& folder : {program_dir_, bin_, home_, config_}) {
      std::filesystem::create_directories(folder);
    }
    std::filesystem::copy_file(launcherUnderTest(), program_);
    installFakeProgram(browser_);
    installFakeProgram(opener_);

    const auto healthz = testing::reply(200, R"({"ok":true})");
    const auto other = testing::reply(404, "not here");
    server_.emplace(
        [healthz, other](const testing::HttpRequest& request, testing::HttpConnection& c) {
          (request.target == "/healthz" ? healthz : other)(request, c);
        },
        testing::HttpServerOptions{.address = kServerAddress});
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  void TearDown() override {
    if (old_umask_) ::umask(*old_umask_);
  }

  std::string url() const { return server_->url(); }

  // The server also answers discovery, announcing its HTTP port.
  void announce() {
    responder_.emplace(std::vector<std::string>{R"({"vorn":true,"port":)" +
                                                std::to_string(server_->port()) + "}"});
    ASSERT_EQ(responder_->error(), "");
  }

  // A settings file beside the program that names `address`, saved long ago.
  void remember(const std::string& address) {
    writeFile(
        settings_,
        "{\n  \"server\": \"" + address + "\",\n  \"created\": \"2025-01-31T09:15:00+07:00\"\n}",
        0640);
    const timespec long_ago[2] = {{1738289700, 0}, {1738289700, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, settings_.c_str(), long_ago, 0), 0);
  }

  void installZenity() { installFakeProgram(zenity_); }

  ProgramRun launch(const std::string& input = "", const Args& extra_args = {},
                    const Args& prefix = {}) {
    Args argv = prefix;
    for (const std::string& word : testing::emulator()) argv.push_back(word);
    argv.push_back(program_);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    Args env = {"PATH=" + bin_, "HOME=" + home_, "XDG_CONFIG_HOME=" + config_,
                "TZ=Asia/Ho_Chi_Minh"};
    // The fake zenity needs no display, but the launcher uses zenity only
    // where one is named.
    if (display_) env.push_back("DISPLAY=:0");
    // A sanitizer build of the launcher reads its options like the tests do.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    ProgramRun run = runProgram(
        argv, env, input,
        prefix.empty() && !testing::underEmulator() ? std::chrono::seconds(30)
                                                    : std::chrono::seconds(100));
    EXPECT_EQ(run.failure, "");
    std::cout << "[ launcher ] " << run.took.count() << " ms, exit status " << run.status << "\n";
    return run;
  }

  // The browser's run number `run` had the nine arguments for url(), and
  // nothing but the null device open.
  void expectBrowserOpened(int run = 1) {
    ASSERT_TRUE(testing::waitForFakeRuns(browser_, run)) << "the browser was not started";
    const std::string profile = home_ + "/.vorn-viewer/profile";
    EXPECT_EQ(fakeArgs(browser_, run),
              (Args{browser_, "--app=" + url(), "--user-data-dir=" + profile, "--no-first-run",
                    "--no-default-browser-check", "--window-size=1440,900",
                    "--unsafely-treat-insecure-origin-as-secure=" + url(),
                    "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                    "--disable-backgrounding-occluded-windows"}));
    EXPECT_EQ(testing::fakeDescriptors(browser_), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
    EXPECT_TRUE(isFolder(profile));
  }

  // The settings file beside the program holds url() and a time of saving
  // within [after, before].
  void expectSaved(std::time_t after, std::time_t before) {
    const std::string text = readFile(settings_);
    const std::string head = "{\n  \"server\": \"" + url() + "\",\n  \"created\": \"";
    ASSERT_TRUE(text.starts_with(head) && text.ends_with("\"\n}")) << text;
    const std::string created = text.substr(head.size(), text.size() - head.size() - 3);
    const std::time_t saved = parseTimestampAt7(created);
    EXPECT_GE(saved, after) << created;
    EXPECT_LE(saved, before) << created;
    EXPECT_FALSE(exists(config_ + "/VORNViewer"));
  }

  testing::TempDir dir_;
  const std::string program_dir_ = dir_ / "program";
  const std::string program_ = program_dir_ + "/vorn-viewer";
  const std::string settings_ = program_dir_ + "/vorn_viewer.json";
  const std::string bin_ = dir_ / "bin";
  const std::string browser_ = bin_ + "/chromium";
  const std::string opener_ = bin_ + "/xdg-open";
  const std::string zenity_ = bin_ + "/zenity";
  const std::string home_ = dir_ / "home";
  const std::string config_ = dir_ / "config";
  bool display_ = true;  // whether the launcher runs with DISPLAY set
  std::optional<mode_t> old_umask_;
  // Made in SetUp, inside the test network; gone before the next test makes
  // its own network.
  std::optional<testing::HttpServer> server_;
  std::optional<testing::UdpResponder> responder_;
};

std::time_t now() { return std::time(nullptr); }

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

timespec mtimeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// Arguments change nothing: the second run passes some that could be taken
// for an address or an option.
TEST_F(LauncherTest, RememberedServerIsOpenedAndTheSettingsFileLeftAlone) {
  remember(url());
  const std::string before = readFile(settings_);
  announce();  // so that a needless discovery would be seen
  installZenity();
  const std::vector<Args> arguments = {{}, {"10.77.0.2:1", "--help", "-"}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const ProgramRun run = launch("", arguments[i]);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    expectBrowserOpened(static_cast<int>(i + 1));
  }
  EXPECT_EQ(readFile(settings_), before);
  EXPECT_EQ(modeOf(settings_), 0640u);
  EXPECT_EQ(mtimeOf(settings_).tv_sec, 1738289700);
  EXPECT_EQ(mtimeOf(settings_).tv_nsec, 0);
  EXPECT_TRUE(responder_->waitForRequests(1, std::chrono::milliseconds(100)).empty());
  ASSERT_EQ(server_->requests().size(), 2u);
  EXPECT_EQ(server_->requests()[0].request_line, "GET /healthz HTTP/1.1");
  EXPECT_EQ(fakeRuns(zenity_), 0);
  EXPECT_EQ(fakeRuns(opener_), 0);
}

TEST_F(LauncherTest, DiscoveredServerIsOpenedAndSavedBesideTheProgram) {
  announce();
  installZenity();
  const std::time_t start = now();
  const ProgramRun run = launch();
  const std::time_t end = now();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  expectBrowserOpened();
  expectSaved(start, end);
  EXPECT_EQ(modeOf(settings_), 0600u);
  const auto requests = responder_->waitForRequests(1, std::chrono::milliseconds(0));
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].payload, "VORN_DISCOVER");
  EXPECT_EQ(fakeRuns(zenity_), 0);
}

// A remembered address that no longer answers is named in the prompt, and
// the typed one that does answer replaces it in the same file.
TEST_F(LauncherTest, TypedServerIsOpenedAndSavedToTheFileThatWasRead) {
  const std::string stale = std::string(kServerAddress) + ":1";  // refused
  remember(stale);
  installZenity();
  scriptFakeRun(zenity_, 1,
                std::string(kServerAddress) + ":" + std::to_string(server_->port()) + "\n", 0);
  const std::time_t start = now();
  const ProgramRun run = launch();
  const std::time_t end = now();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(fakeRuns(zenity_), 1);
  EXPECT_EQ(
      fakeArgs(zenity_, 1),
      promptArgs("Không kết nối được máy chủ VORN (http://" + stale + ")" + kPromptEnd, stale));
  expectBrowserOpened();
  expectSaved(start, end);
  EXPECT_EQ(modeOf(settings_), 0640u);  // written in place
}

// The names a, b and c lead nowhere: there is no name server in the test
// network, so each lookup fails at once rather than after the probe's limit.
TEST_F(LauncherTest, ThreeFailedAnswersShowTheErrorDialog) {
  installZenity();
  scriptFakeRun(zenity_, 1, "a\n", 0);
  scriptFakeRun(zenity_, 2, "b\n", 0);
  scriptFakeRun(zenity_, 3, "c\n", 0);
  const ProgramRun run = launch();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(fakeRuns(zenity_), 4);
  const std::string head = "Không kết nối được máy chủ VORN";
  EXPECT_EQ(fakeArgs(zenity_, 1), promptArgs(head + kPromptEnd, ""));
  EXPECT_EQ(fakeArgs(zenity_, 2), promptArgs(head + " (http://a:8200)" + kPromptEnd, "a:8200"));
  EXPECT_EQ(fakeArgs(zenity_, 3), promptArgs(head + " (http://b:8200)" + kPromptEnd, "b:8200"));
  EXPECT_EQ(fakeArgs(zenity_, 4),
            errorArgs("Không mở được dashboard: không kết nối được http://c:8200" + kCheck));
  // Discovery's wait and three probes, each within its 3 seconds.
  EXPECT_LT(run.took, std::chrono::milliseconds(2500 + 3 * 3000 + 1500));
  EXPECT_EQ(fakeRuns(browser_), 0);
  EXPECT_FALSE(exists(settings_));
}

TEST_F(LauncherTest, NoUsableAnswerEndsTheRunWithoutADialog) {
  struct Case {
    const char* name;
    std::string output;
    int status;
  };
  installZenity();
  int zenity_runs = 0;
  for (const Case& c : {Case{"cancelled", "", 1}, Case{"empty entry confirmed", " \n", 0}}) {
    SCOPED_TRACE(c.name);
    scriptFakeRun(zenity_, ++zenity_runs, c.output, c.status);
    const ProgramRun run = launch();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(fakeRuns(zenity_), zenity_runs);  // the prompt and no error dialog
    EXPECT_EQ(fakeArgs(zenity_, zenity_runs),
              promptArgs("Không kết nối được máy chủ VORN" + kPromptEnd, ""));
  }
  EXPECT_EQ(fakeRuns(browser_), 0);
  EXPECT_FALSE(exists(settings_));
}

TEST_F(LauncherTest, WithoutBrowserOrOpenerTheErrorNamesTheAddress) {
  remember(url());
  std::filesystem::remove(browser_);
  std::filesystem::remove(opener_);
  const std::string message =
      "Không mở được cửa sổ dashboard: exec: \"xdg-open\": executable file not found in "
      "$PATH\nMở thủ công: " +
      url();
  {
    SCOPED_TRACE("zenity window");
    installZenity();
    const ProgramRun run = launch();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(fakeRuns(zenity_), 1);
    EXPECT_EQ(fakeArgs(zenity_, 1), errorArgs(message));
    std::filesystem::remove(zenity_);
  }
  {
    SCOPED_TRACE("console");
    const ProgramRun run = launch();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "VORN Viewer: " + message + "\n");
  }
  EXPECT_TRUE(isFolder(home_ + "/.vorn-viewer/profile"));
}

// A browser, or the opener, that stops at once did not open the window: the
// error names the program and its status or signal, and gives the address to
// open by hand. Nothing else is tried after it.
TEST_F(LauncherTest, ABrowserThatStopsAtOnceIsReported) {
  remember(url());
  installZenity();
  const struct {
    std::string program;
    std::string body;  // the program's script
    std::string why;
  } cases[] = {
      {browser_, "exit 1\n", " dừng ngay sau khi khởi động (mã thoát 1)"},
      {browser_, "kill -TERM $$\n", " dừng ngay sau khi khởi động (tín hiệu 15)"},
      {opener_, "exit 3\n", " dừng ngay sau khi khởi động (mã thoát 3)"},
  };
  int zenity_runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + ": " + c.body);
    installFakeProgram(opener_);
    if (c.program == opener_) std::filesystem::remove(browser_);
    testing::writeScript(c.program, c.body);
    const ProgramRun run = launch();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // At once: the launcher does not sit out its whole watch.
    EXPECT_LT(run.took, std::chrono::milliseconds(4000));
    ASSERT_EQ(fakeRuns(zenity_), ++zenity_runs);
    EXPECT_EQ(fakeArgs(zenity_, zenity_runs),
              errorArgs("Không mở được cửa sổ dashboard: " + c.program + c.why +
                        "\nMở thủ công: " + url()));
    if (c.program == browser_) {
      EXPECT_EQ(fakeRuns(opener_), 0);
    }
  }
}

// Without a display zenity cannot show a window: the console serves even
// though it is installed, for the prompt and for the error that follows.
TEST_F(LauncherTest, ConsoleDialogsWithoutADisplay) {
  installZenity();
  display_ = false;
  const std::string prompt = "Không kết nối được máy chủ VORN" + kPromptEnd + "\n> ";
  {
    SCOPED_TRACE("an address, and a browser that cannot start without a display");
    testing::writeScript(browser_, "echo 'Missing X server or $DISPLAY' >&2\nexit 1\n");
    const ProgramRun run =
        launch(std::string(kServerAddress) + ":" + std::to_string(server_->port()) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, prompt);
    EXPECT_EQ(run.err, "VORN Viewer: Không mở được cửa sổ dashboard: " + browser_ +
                           " dừng ngay sau khi khởi động (mã thoát 1)\nMở thủ công: " + url() +
                           "\n");
    EXPECT_TRUE(exists(settings_));
  }
  EXPECT_EQ(fakeRuns(zenity_), 0);
}

// Without zenity the prompt is on the console. The first run's empty line
// leaves nothing behind, so the second starts from the same state.
TEST_F(LauncherTest, ConsolePromptWhenZenityIsMissing) {
  const std::string prompt = "Không kết nối được máy chủ VORN" + kPromptEnd + "\n> ";
  {
    SCOPED_TRACE("an empty line");
    const ProgramRun run = launch("\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, prompt);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(exists(settings_));
    EXPECT_EQ(fakeRuns(browser_), 0);
  }
  {
    SCOPED_TRACE("an address");
    const std::time_t start = now();
    const ProgramRun run =
        launch(std::string(kServerAddress) + ":" + std::to_string(server_->port()) + "\n");
    const std::time_t end = now();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, prompt);
    EXPECT_EQ(run.err, "");
    expectBrowserOpened();
    expectSaved(start, end);
  }
}

// /etc/xdg as this process and its children see it, replaced by `folder`:
// the process moves into a mount namespace of its own, with private mounts,
// and binds `folder` over /etc/xdg. Where this system has no /etc/xdg, /etc
// gets an overlay first (its changes in a tmpfs at `scratch`, an empty
// folder), in which /etc/xdg is made. Nothing outside the process changes.
// error() says why it could not be arranged.
class PrivateEtcXdg {
 public:
  PrivateEtcXdg(const std::string& folder, const std::string& scratch)
      : error_(arrange(folder, scratch)) {}
  // Undone in this namespace too, for the tests that this process runs next.
  ~PrivateEtcXdg() {
    for (auto mount = unmount_.rbegin(); mount != unmount_.rend(); ++mount) {
      ::umount2(mount->c_str(), MNT_DETACH);
    }
  }
  PrivateEtcXdg(const PrivateEtcXdg&) = delete;
  PrivateEtcXdg& operator=(const PrivateEtcXdg&) = delete;

  const std::string& error() const { return error_; }

 private:
  std::string arrange(const std::string& folder, const std::string& scratch) {
    if (::unshare(CLONE_NEWNS) != 0) return systemError("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return systemError("making the mounts private");
    }
    if (!isFolder("/etc/xdg")) {
      if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return systemError("mount tmpfs");
      }
      unmount_.push_back(scratch);
      const std::string options =
          "lowerdir=/etc,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
      if (::mkdir((scratch + "/upper").c_str(), 0755) != 0 ||
          ::mkdir((scratch + "/work").c_str(), 0755) != 0 ||
          ::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        return systemError("an overlay over /etc, which has no xdg folder");
      }
      unmount_.push_back("/etc");
      if (::mkdir("/etc/xdg", 0755) != 0) return systemError("mkdir /etc/xdg in the overlay");
    }
    if (::mount(folder.c_str(), "/etc/xdg", nullptr, MS_BIND, nullptr) != 0) {
      return systemError("binding " + folder + " over /etc/xdg");
    }
    unmount_.push_back("/etc/xdg");
    return {};
  }

  std::vector<std::string> unmount_;
  std::string error_;
};

// The administrator's preset in /etc/xdg/VORNViewer (XDG_CONFIG_DIRS is not
// set, so /etc/xdg is the default): used when the user has no file, tried
// after the user's own address failed and then saved to the user's file, and
// never written, although the launcher runs as root here.
TEST_F(LauncherTest, PresetInEtcXdgIsReadAndNeverWritten) {
  const std::string preset_folder = dir_ / "xdg";
  std::filesystem::create_directories(preset_folder + "/VORNViewer");
  std::filesystem::create_directories(dir_ / "scratch");
  const PrivateEtcXdg etc_xdg(preset_folder, dir_ / "scratch");
  if (!etc_xdg.error().empty()) {
    GTEST_SKIP() << "no private mount namespace with an /etc/xdg of the test's (a plain chroot "
                    "gives none): "
                 << etc_xdg.error();
  }
  const std::string preset = "/etc/xdg/VORNViewer/vorn_viewer.json";
  const std::string stale = "http://" + std::string(kServerAddress) + ":1";  // refused
  const std::string good = R"({"server": ")" + url() + R"("})";
  installZenity();
  announce();  // so that a discovery is seen, needed or not

  {
    SCOPED_TRACE("no file of the user's: the preset's server, nothing written");
    writeFile(preset_folder + "/VORNViewer/vorn_viewer.json", good, 0644);
    const ProgramRun run = launch();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    expectBrowserOpened(1);
    EXPECT_EQ(readFile(preset), good);
    EXPECT_FALSE(exists(settings_));
    EXPECT_FALSE(exists(config_ + "/VORNViewer"));
    EXPECT_TRUE(responder_->waitForRequests(1, std::chrono::milliseconds(0)).empty());
  }
  {
    SCOPED_TRACE("the user's address fails: the preset next, saved to the user's file");
    remember(stale);
    const std::time_t start = now();
    const ProgramRun run = launch();
    const std::time_t end = now();
    EXPECT_EQ(run.status, 0);
    expectBrowserOpened(2);
    expectSaved(start, end);
    EXPECT_EQ(readFile(preset), good);
    EXPECT_TRUE(responder_->waitForRequests(1, std::chrono::milliseconds(0)).empty());
  }
  {
    SCOPED_TRACE("the preset fails: discovery, saved beside the program, the preset unchanged");
    std::filesystem::remove(settings_);
    const std::string moved = R"({"server": ")" + stale + R"("})";
    writeFile(preset, moved, 0644);
    const std::time_t start = now();
    const ProgramRun run = launch();
    const std::time_t end = now();
    EXPECT_EQ(run.status, 0);
    expectBrowserOpened(3);
    expectSaved(start, end);
    EXPECT_EQ(readFile(preset), moved);
    EXPECT_FALSE(responder_->waitForRequests(1, std::chrono::milliseconds(0)).empty());
  }
  EXPECT_EQ(fakeRuns(zenity_), 0);
}

// Valgrind's memcheck on one whole run: no memory error and no definite
// leak. What the libraries keep until exit ("still reachable") is not
// counted.
TEST_F(LauncherTest, RememberedRunIsCleanUnderMemcheck) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under emulation: valgrind cannot run the emulated launcher";
  }
  if (VORN_SANITIZED) {
    GTEST_SKIP() << "the launcher is built with sanitizers, which valgrind cannot run (the "
                    "release build's run does the memcheck)";
  }
  if (std::string(VORN_VALGRIND).empty()) {
    GTEST_SKIP() << "valgrind is not installed (scripts/deps.sh test installs it)";
  }
  remember(url());
  const ProgramRun run =
      launch("", {},
             {VORN_VALGRIND, "--quiet", "--error-exitcode=99", "--leak-check=full",
              "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expectBrowserOpened();
}

}  // namespace
}  // namespace vorn
