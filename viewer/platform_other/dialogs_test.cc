#include "viewer/platform_other/dialogs.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "viewer/fd.h"
#include "viewer/platform_other/process.h"

extern char** environ;

namespace vorn {
namespace {

using testing::fakeArgs;
using testing::installFakeProgram;
using testing::ScopedEnv;
using testing::TempDir;

using Args = std::vector<std::string>;

struct Pipe {
  UniqueFd read_end, write_end;
};

Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) throw std::runtime_error("write failed");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A pipe that holds `input`, its writing end closed.
UniqueFd inputPipe(std::string_view input) {
  Pipe pipe = makePipe();
  writeAll(pipe.write_end.get(), input);
  return std::move(pipe.read_end);
}

// What the process's own standard output and error received while `run` ran
// with standard input reading `input`. The real descriptors are back in place
// before anything is checked.
struct Console {
  std::string out, err;
};

Console withConsole(std::string_view input, const std::function<void()>& run) {
  TempDir dir;
  testing::writeFile(dir / "in", input);
  std::fflush(stdout);
  std::fflush(stderr);
  UniqueFd saved[3];
  const std::string files[3] = {dir / "in", dir / "out", dir / "err"};
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    UniqueFd file(
        ::open(files[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!saved[fd] || !file || ::dup2(file.get(), fd) < 0) std::abort();
  }
  run();
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(saved[fd].get(), fd) < 0) std::abort();
  }
  return {testing::readFile(dir / "out"), testing::readFile(dir / "err")};
}

TEST(ReadConsoleWordTest, OneWordPerLineAndNothingBeyondIt) {
  const struct {
    std::string input, want_text;
    bool want_ok;
    std::string left;  // still unread afterwards
  } cases[] = {
      {"192.168.1.10\n", "192.168.1.10", true, ""},
      {"  192.168.1.10\t\n", "192.168.1.10", true, ""},
      {"192.168.1.10\r\n", "192.168.1.10", true, ""},
      {"192.168.1.10", "192.168.1.10", true, ""},
      {"\n", "", false, ""},
      {" \t \r\n", "", false, ""},
      {"", "", false, ""},
      {"192.168.1.10 8200\n", "192.168.1.10", false, ""},
      {"a\nb\n", "a", true, "b\n"},
      {"\nb\n", "", false, "b\n"},
      {"a 2 3 \nnext\n", "a", false, "next\n"},
      {"a\n\n", "a", true, "\n"},
      // Unicode blanks separate and surround words; other characters do not.
      {"\u00a0\u3000h\u00e9\u2028\u0085\n", "h\u00e9", true, ""},
      {"a\u202fb\n", "a", false, ""},
      {"\u200bx\n", "\u200bx", true, ""},
      // An unfinished character is part of the word, and the line feed
      // right after it still ends the line.
      {"\xe3\x80\nz", "\xe3\x80", true, "z"},
      {"x\xe2\x80", "x\xe2\x80", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const UniqueFd in = inputPipe(c.input);
    const TextAnswer got = readConsoleWord(in.get());
    EXPECT_EQ(got.text, c.want_text);
    EXPECT_EQ(got.ok, c.want_ok);
    EXPECT_EQ(readAll(in.get()), c.left);
  }
}

TEST(ReadConsoleWordTest, ReadErrorClearsTheFlag) {
  TempDir dir;
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(readConsoleWord(folder.get()).ok);
  EXPECT_FALSE(readConsoleWord(-1).ok);
}

// The prompt must be out before the read blocks: the test answers only once
// it has seen the prompt.
TEST(AskTextOnConsoleTest, PromptComesBeforeTheWait) {
  Pipe in = makePipe();
  Pipe out = makePipe();
  std::future<TextAnswer> answer = std::async(std::launch::async, [&] {
    return askTextOnConsole(in.read_end.get(), out.write_end.get(), "Địa chỉ máy chủ:");
  });

  const std::string want = "Địa chỉ máy chủ:\n> ";
  std::string prompt;
  pollfd pfd{out.read_end.get(), POLLIN, 0};
  while (prompt.size() < want.size() && ::poll(&pfd, 1, 5000) > 0) {
    char buffer[256];
    const ssize_t n = ::read(out.read_end.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    prompt.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(prompt, want);
  writeAll(in.write_end.get(), "10.0.0.5\n");
  const TextAnswer got = answer.get();
  EXPECT_EQ(got.text, "10.0.0.5");
  EXPECT_TRUE(got.ok);
}

// A console that nobody reads any more must neither end the process (by
// SIGPIPE) nor keep the answer from being read.
TEST(AskTextOnConsoleTest, PromptToAClosedPipeIsIgnored) {
  Pipe out = makePipe();
  out.read_end.reset();
  const UniqueFd in = inputPipe("word\n");
  const TextAnswer got = askTextOnConsole(in.get(), out.write_end.get(), "q");
  EXPECT_EQ(got.text, "word");
  EXPECT_TRUE(got.ok);
  showErrorOnConsole(out.write_end.get(), "VORN Viewer", "m");
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Folders for PATH: `tools` holds a fake zenity; `empty` holds nothing. A
// display is named, as the window form needs; the fake does not use it.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    std::filesystem::create_directory(dir_ / "tools");
    std::filesystem::create_directory(dir_ / "empty");
  }
  std::string zenity() const { return dir_ / "tools/zenity"; }

  TempDir dir_;
  ScopedEnv display_{"DISPLAY", ":0"};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

// The message goes into --text unchanged, and --no-markup has zenity show it
// as written, "&", "<" and backslashes included.
TEST_F(DialogTest, ShowErrorWindowArguments) {
  installFakeProgram(zenity());
  ScopedEnv path("PATH", dir_ / "empty:" + dir_ / "tools");
  const std::string message =
      "không kết nối được \"x\"\ndòng hai $HOME http://an:p&ss@10.0.0.5:8200/?a=1&b=<2> c\\d_e";
  const Console console = withConsole("", [&] { showError("VORN Viewer", message); });
  EXPECT_EQ(fakeArgs(zenity()), (Args{"zenity", "--error", "--title=VORN Viewer",
                                      "--text=" + message, "--no-markup"}));
  // The fake writes to its standard error; none of it reaches ours.
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "");
}

// zenity's entry window reads escapes and mnemonics in its --text: each
// backslash and each "_" is doubled there, and nothing else changes, not
// the title nor the default answer.
TEST_F(DialogTest, AskTextWindowDoublesBackslashesAndUnderscores) {
  installFakeProgram(zenity(), "x\n", 0);
  ScopedEnv path("PATH", dir_ / "tools");
  const struct {
    std::string message, text;
  } cases[] = {
      {"Không kết nối được máy chủ VORN (http://my_server:8200).\nNhập địa chỉ",
       "Không kết nối được máy chủ VORN (http://my__server:8200).\nNhập địa chỉ"},
      {"c\\d \\\\ \\n __x_ <b>&amp;</b> %s", "c\\\\d \\\\\\\\ \\\\n ____x__ <b>&amp;</b> %s"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(askText("VORN_Viewer", c.message, "my_server:8200\\").ok);
    EXPECT_EQ(fakeArgs(zenity()), (Args{"zenity", "--entry", "--title=VORN_Viewer",
                                        "--text=" + c.text, "--entry-text=my_server:8200\\"}));
  }
}

// Without a named display zenity could show nothing: both dialogs use the
// console even though zenity is installed. Either variable, not empty, is
// enough for the window.
TEST_F(DialogTest, WithoutADisplayTheConsoleServes) {
  installFakeProgram(zenity(), "from zenity\n", 0);
  ScopedEnv path("PATH", dir_ / "tools");
  const std::nullopt_t unset = std::nullopt;
  const struct {
    std::optional<std::string> display, wayland;
    bool window;
  } cases[] = {
      {unset, unset, false},
      {"", "", false},
      {"", unset, false},
      {unset, "", false},
      {":0", unset, true},
      {unset, "wayland-0", true},
      {"", "wayland-1", true},
  };
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("DISPLAY=" + c.display.value_or("(unset)") +
                 " WAYLAND_DISPLAY=" + c.wayland.value_or("(unset)"));
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    TextAnswer got;
    const Console console = withConsole("typed\n", [&] {
      got = askText("VORN Viewer", "Nhập địa chỉ", "d");
      showError("VORN Viewer", "không kết nối được");
    });
    if (c.window) {
      runs += 2;
      EXPECT_EQ(got.text, "from zenity");
      EXPECT_EQ(console.out, "");
      EXPECT_EQ(console.err, "");
    } else {
      EXPECT_EQ(got.text, "typed");
      EXPECT_EQ(console.out, "Nhập địa chỉ\n> ");
      EXPECT_EQ(console.err, "VORN Viewer: không kết nối được\n");
    }
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(testing::fakeRuns(zenity()), runs);
  }
}

TEST_F(DialogTest, AskTextWindowAnswers) {
  const struct {
    std::string output;
    int status;
    std::string default_answer, want_text;
    bool want_ok;
  } cases[] = {
      {"http://10.0.0.5:8200\n", 0, "", "http://10.0.0.5:8200", true},
      {"  a b \n", 0, " default ", "a b", true},  // several words are fine here
      {"\u3000\u00a0x\u2003y\r\n", 0, "", "x\u2003y", true},
      {"\n", 0, "", "", false},
      {" \t\n", 0, "d", "", false},
      {"", 1, "d", "", false},
      {"typed\n", 5, "", "typed", false},
  };
  ScopedEnv path("PATH", dir_ / "tools");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output) + " status " + std::to_string(c.status));
    std::filesystem::remove(zenity() + ".stdout");
    std::filesystem::remove(zenity() + ".status");
    installFakeProgram(zenity(), c.output, c.status);
    const TextAnswer got = askText("VORN Viewer", "Nhập địa chỉ", c.default_answer);
    EXPECT_EQ(got.text, c.want_text);
    EXPECT_EQ(got.ok, c.want_ok);
    EXPECT_EQ(fakeArgs(zenity()),
              (Args{"zenity", "--entry", "--title=VORN Viewer", "--text=Nhập địa chỉ",
                    "--entry-text=" + c.default_answer}));
  }
}

TEST_F(DialogTest, AskTextWindowKilledOrNotStartable) {
  ScopedEnv path("PATH", dir_ / "tools");
  testing::writeScript(zenity(), "echo answer\nkill -9 $$\n");
  TextAnswer got = askText("VORN Viewer", "m", "");
  EXPECT_EQ(got.text, "answer");
  EXPECT_FALSE(got.ok);

  // Found but no program: neither form answers, and the console stays quiet.
  testing::writeFile(zenity(), "no program\n", 0755);
  const Console console = withConsole("typed\n", [&] {
    got = askText("VORN Viewer", "m", "");
    showError("VORN Viewer", "m");
  });
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "");
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "");
}

TEST_F(DialogTest, ConsoleShowErrorWritesOneLineToStandardError) {
  ScopedEnv path("PATH", dir_ / "empty");
  const Console console = withConsole("", [] { showError("VORN Viewer", "dòng một\ndòng hai"); });
  EXPECT_EQ(console.err, "VORN Viewer: dòng một\ndòng hai\n");
  EXPECT_EQ(console.out, "");
}

TEST_F(DialogTest, ConsoleAskTextReadsOneLinePerCall) {
  ScopedEnv path("PATH", dir_ / "empty");
  TextAnswer first, second, third;
  const Console console = withConsole("a\nb\n\n", [&] {
    first = askText("VORN Viewer", "Địa chỉ?", "");
    second = askText("VORN Viewer", "Địa chỉ?", "");
    // The default answer is not taken for an empty line.
    third = askText("VORN Viewer", "Địa chỉ?", "http://10.0.0.5:8200");
  });
  EXPECT_EQ(first.text, "a");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(second.text, "b");
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(third.text, "");
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(console.out, "Địa chỉ?\n> Địa chỉ?\n> Địa chỉ?\n> ");
  EXPECT_EQ(console.err, "");
}

// A zenity reached through the current folder is not used, even though an
// absolute entry further on holds one too: the console serves.
TEST_F(DialogTest, ZenityInTheCurrentFolderIsIgnored) {
  installFakeProgram(dir_ / "zenity");
  installFakeProgram(zenity());
  testing::ScopedCwd cwd(dir_.path());
  for (const std::string& first_entry : {std::string(""), std::string("."), std::string("tools")}) {
    SCOPED_TRACE("PATH starts with \"" + first_entry + "\"");
    ScopedEnv path("PATH", first_entry + ":" + zenity().substr(0, zenity().rfind('/')));
    TextAnswer got;
    const Console console = withConsole("c\n", [&] {
      got = askText("VORN Viewer", "q", "d");
      showError("VORN Viewer", "e");
    });
    EXPECT_EQ(got.text, "c");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(console.out, "q\n> ");
    EXPECT_EQ(console.err, "VORN Viewer: e\n");
  }
  EXPECT_TRUE(fakeArgs(dir_ / "zenity").empty());
  EXPECT_TRUE(fakeArgs(zenity()).empty());
}

// A UTF-8 locale that is not installed here, as on a minimal system that
// has only C.UTF-8; empty when every name tried is installed.
std::string uninstalledUtf8Locale() {
  for (const char* name : {"en_US.UTF-8", "vi_VN.UTF-8", "xx_XX.UTF-8"}) {
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name, locale_t{});
    if (locale == locale_t{}) return name;
    ::freelocale(locale);
  }
  return {};
}

// The locale variables of one case; nullopt unsets one.
struct LocaleVars {
  std::optional<std::string> lc_all, lc_ctype, lang;
};

// Sets the three variables for as long as it lives.
class ScopedLocaleVars {
 public:
  explicit ScopedLocaleVars(const LocaleVars& vars)
      : lc_all_("LC_ALL", vars.lc_all),
        lc_ctype_("LC_CTYPE", vars.lc_ctype),
        lang_("LANG", vars.lang) {}

 private:
  ScopedEnv lc_all_, lc_ctype_, lang_;
};

// zenity gets LC_ALL=C.UTF-8 exactly when the C library would not give it a
// UTF-8 character set; everything else of the environment is inherited.
TEST_F(DialogTest, ZenityGetsAUtf8LocaleWhereTheEnvironmentLacksOne) {
  const std::string missing = uninstalledUtf8Locale();
  ASSERT_FALSE(missing.empty()) << "no uninstalled UTF-8 locale name found";
  const std::string seen = zenity() + ".env";
  // What the dialog sees: its LC_ALL, LC_CTYPE, LANG and one more variable,
  // on its standard output and in a file (shell built-ins only: PATH holds
  // nothing else).
  testing::writeScript(zenity(),
                       "seen=\"${LC_ALL-unset}|${LC_CTYPE-unset}|${LANG-unset}|$VORN_MARK\"\n"
                       "printf '%s\\n' \"$seen\"; printf '%s\\n' \"$seen\" > \"$0.env\"\n");
  ScopedEnv path("PATH", dir_ / "tools");
  ScopedEnv mark("VORN_MARK", "kept");
  const std::nullopt_t unset = std::nullopt;
  const struct {
    LocaleVars vars;
    std::string charset;  // what childCharacterSet() gives
    std::string want;     // what zenity sees
  } cases[] = {
      {{unset, unset, "C.UTF-8"}, "UTF-8", "unset|unset|C.UTF-8|kept"},
      {{unset, "C.UTF-8", "C"}, "UTF-8", "unset|C.UTF-8|C|kept"},
      {{"C.UTF-8", "C", "C"}, "UTF-8", "C.UTF-8|C|C|kept"},
      {{unset, unset, "C"}, "ANSI_X3.4-1968", "C.UTF-8|unset|C|kept"},
      {{unset, unset, "POSIX"}, "ANSI_X3.4-1968", "C.UTF-8|unset|POSIX|kept"},
      {{unset, unset, unset}, "ANSI_X3.4-1968", "C.UTF-8|unset|unset|kept"},
      {{unset, "C", "C.UTF-8"}, "ANSI_X3.4-1968", "C.UTF-8|C|C.UTF-8|kept"},
      {{"C", unset, "C.UTF-8"}, "ANSI_X3.4-1968", "C.UTF-8|unset|C.UTF-8|kept"},
      {{unset, unset, missing}, "", "C.UTF-8|unset|" + missing + "|kept"},
      {{missing, unset, "C.UTF-8"}, "", "C.UTF-8|unset|C.UTF-8|kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const ScopedLocaleVars vars(c.vars);
    EXPECT_EQ(childCharacterSet(), c.charset);
    std::filesystem::remove(seen);
    EXPECT_EQ(askText("VORN Viewer", "Nhập địa chỉ", "").text, c.want);
    std::filesystem::remove(seen);
    showError("VORN Viewer", "không kết nối được");
    EXPECT_EQ(testing::readFile(seen), c.want + "\n");
  }
}

// Debian's zenity installed, with no display to open a window on: the
// console serves, as though zenity were missing.
TEST(RealZenityTest, WithoutDisplayTheConsoleServes) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ASSERT_TRUE(lookPath("zenity").found())
      << "zenity is a test dependency: run scripts/deps.sh test";
  TextAnswer got{"unset", false};
  const Console console = withConsole("typed\n", [&] {
    got = askText("VORN Viewer", "Nhập địa chỉ", "http://10.0.0.5:8200");
    showError("VORN Viewer", "không kết nối được");
  });
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "typed");
  EXPECT_EQ(console.out, "Nhập địa chỉ\n> ");
  EXPECT_EQ(console.err, "VORN Viewer: không kết nối được\n");
}

// An Xvfb server on a display number of its own choosing, owned by the test.
class Xvfb {
 public:
  explicit Xvfb(const std::string& path) {
    Pipe ready = makePipe();
    const UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 0);
    ::posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 2);
    ::posix_spawn_file_actions_adddup2(&actions, ready.write_end.get(), 3);
    // -noreset: by default the server resets whenever its last client
    // leaves, and each short xdotool run may be that client; a zenity that
    // connects during such a reset fails to open the display.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-noreset",  "-nolisten",
                                     "tcp",  "-screen",    "0", "800x600x24"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int err = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      pid_ = -1;
      return;
    }
    ready.write_end.reset();
    // Xvfb writes the display number and a line feed once it accepts clients.
    pollfd pfd{ready.read_end.get(), POLLIN, 0};
    while (!display_.ends_with('\n') && ::poll(&pfd, 1, 10000) > 0) {
      char buffer[16];
      const ssize_t n = ::read(ready.read_end.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      display_.append(buffer, static_cast<std::size_t>(n));
    }
    if (display_.ends_with('\n')) {
      display_ = ":" + display_.substr(0, display_.size() - 1);
    } else {
      display_.clear();
    }
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The DISPLAY value, or empty when the server did not come up.
  const std::string& display() const { return display_; }

  void stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Debian's zenity on an Xvfb display of its own, driven with xdotool.
class XvfbZenityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const LookupResult xvfb_path = lookPath("Xvfb");
    xdotool_ = lookPath("xdotool").path;
    if (!xvfb_path.found() || xdotool_.empty()) {
      GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh test installs both)";
    }
    ASSERT_TRUE(lookPath("zenity").found())
        << "zenity is a test dependency: run scripts/deps.sh test";
    xvfb_.emplace(xvfb_path.path);
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    display_.emplace("DISPLAY", xvfb_->display());
    wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
  }

  // Waits for the visible window named `title` while `dialog` runs, focuses
  // it and runs the xdotool commands `keys`; then waits for the dialog to
  // end. Fails the test when no window appears or the dialog does not end;
  // returns whether the dialog ended.
  template <typename T>
  bool answerWindow(const std::string& title, std::future<T>& dialog,
                    const std::vector<Args>& keys) {
    const auto running = [&] {
      return dialog.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    };
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (window.empty() && std::chrono::steady_clock::now() < deadline && running()) {
      window = runAndCapture(xdotool_,
                             {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                   .output;
      window = window.substr(0, window.find('\n'));
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(window.empty()) << "the window did not appear (zenity "
                                 << (running() ? "still runs)" : "ended before showing it)");
    if (!window.empty()) {
      EXPECT_TRUE(
          runAndWait(xdotool_, {"xdotool", "windowfocus", window, "sleep", "0.3"}).succeeded());
      // "type" takes every argument after it as text: one run per command.
      for (const Args& command : keys) EXPECT_TRUE(runAndWait(xdotool_, command).succeeded());
    }
    if (dialog.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "zenity did not end";
      xvfb_->stop();  // takes the window away, so that zenity ends
      return false;
    }
    return true;
  }

  static Args typed(const std::string& text) { return {"xdotool", "type", "--delay", "20", text}; }
  static Args key(const std::string& name) { return {"xdotool", "key", name}; }

  std::string xdotool_;
  std::optional<Xvfb> xvfb_;
  std::optional<ScopedEnv> display_, wayland_;
};

// The arguments really drive Debian's zenity: a typed answer and a
// pre-filled default both come back, trimmed.
TEST_F(XvfbZenityTest, EntryRoundTrip) {
  const std::string title = "VORN Viewer round trip";
  const struct {
    std::string default_answer;
    std::vector<Args> keys;  // xdotool runs after focusing the window
    std::string want;
  } rounds[] = {
      {"", {typed("  http://10.0.0.5:8200 "), key("Return")}, "http://10.0.0.5:8200"},
      {"  http://192.168.1.10:8200  ", {key("Return")}, "http://192.168.1.10:8200"},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE("default \"" + round.default_answer + "\"");
    std::future<TextAnswer> answer = std::async(std::launch::async, [&] {
      return askText(title, "Nhập địa chỉ máy chủ", round.default_answer);
    });
    if (!answerWindow(title, answer, round.keys)) return;
    const TextAnswer got = answer.get();
    EXPECT_EQ(got.text, round.want);
    EXPECT_TRUE(got.ok);
  }
}

// With a locale whose character set is not UTF-8, or a UTF-8 one that is not
// installed, zenity alone would exit at once on the Vietnamese texts: both
// dialogs must still appear, and the typed answer come back.
TEST_F(XvfbZenityTest, DialogsAppearWithoutAUtf8Locale) {
  const std::string missing = uninstalledUtf8Locale();
  ASSERT_FALSE(missing.empty()) << "no uninstalled UTF-8 locale name found";
  const std::string title = "VORN Viewer locale";
  for (const std::string& lang : {std::string("C"), missing}) {
    SCOPED_TRACE("LANG=" + lang);
    const ScopedLocaleVars vars({std::nullopt, std::nullopt, lang});
    std::future<TextAnswer> answer = std::async(std::launch::async, [&] {
      return askText(title, "Nhập địa chỉ máy chủ, ví dụ 192.168.1.10:8200", "");
    });
    if (!answerWindow(title, answer, {typed("10.0.0.5"), key("Return")})) return;
    const TextAnswer got = answer.get();
    EXPECT_EQ(got.text, "10.0.0.5");
    EXPECT_TRUE(got.ok);

    std::future<void> shown = std::async(
        std::launch::async, [&] { showError(title, "không kết nối được http://10.0.0.5:8200"); });
    if (!answerWindow(title, shown, {key("Return")})) return;
  }
}

}  // namespace
}  // namespace vorn
