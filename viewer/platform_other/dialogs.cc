#include "viewer/platform_other/dialogs.h"

#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "viewer/environment.h"
#include "viewer/platform_other/process.h"
#include "viewer/text.h"

namespace vorn {
namespace {

constexpr std::string_view kDialogTool = "zenity";

// The environment for zenity: the launcher's own (nullopt) where the C
// library gives zenity a UTF-8 character set, else one with LC_ALL=C.UTF-8.
// C.UTF-8 is built into the C library, so it needs no installed locale.
std::optional<Environment> dialogEnvironment() {
  if (childCharacterSet() == "UTF-8") return std::nullopt;
  return environmentWith("LC_ALL", "C.UTF-8");
}

// Failed console writes are ignored, and that includes a console whose
// reader has gone: SIGPIPE is held back during the write, and one that the
// write raised is taken off again, instead of ending the launcher.
void writeAll(int fd, std::string_view text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// True while `pending` may still grow into one valid multi-byte character:
// a lead byte followed by fewer continuation bytes than it announces. A byte
// that cannot continue it, the line feed included, ends the wait, so no read
// goes past the line feed for the sake of an unfinished character.
bool needsMoreBytes(std::string_view pending) {
  if (pending.size() >= utf8SequenceLength(pending[0])) return false;
  for (std::size_t i = 1; i < pending.size(); ++i) {
    if (!isUtf8Continuation(pending[i])) return false;
  }
  return true;
}

// The path of zenity, when it is on PATH and a display is named for it to
// open its window on (DISPLAY or WAYLAND_DISPLAY not empty); else nothing,
// and the console serves. Without a display zenity would fail like a cancel
// and show nothing. A display that is named but cannot be reached still
// makes zenity fail.
std::optional<std::string> dialogTool() {
  if (environmentValue("DISPLAY").empty() && environmentValue("WAYLAND_DISPLAY").empty()) {
    return std::nullopt;
  }
  LookupResult tool = lookPath(kDialogTool);
  if (!tool.found()) return std::nullopt;
  return std::move(tool.path);
}

// The prompt as zenity's entry window must be given it to show it as
// written: that window turns backslash escapes into characters and takes "_"
// for the mark of a keyboard mnemonic, so each backslash and each "_" is
// doubled. Nothing else is changed.
std::string entryWindowText(std::string_view message) {
  std::string text;
  text.reserve(message.size());
  for (const char c : message) {
    if (c == '\\' || c == '_') text += c;
    text += c;
  }
  return text;
}

}  // namespace

std::string childCharacterSet() {
  // newlocale reads LC_ALL, LC_CTYPE and LANG as setlocale(LC_ALL, "") in
  // the child will, and fails as that does when the locale is not installed,
  // without touching the launcher's own locale.
  const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
  if (locale == locale_t{}) return {};
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset;
}

void showErrorOnConsole(int err_fd, const std::string& title, const std::string& message) {
  writeAll(err_fd, title + ": " + message + "\n");
}

TextAnswer askTextOnConsole(int in_fd, int out_fd, const std::string& message) {
  writeAll(out_fd, message + "\n> ");
  return readConsoleWord(in_fd);
}

TextAnswer readConsoleWord(int in_fd) {
  std::string word;
  bool after_word = false;   // a blank has followed the word
  bool second_word = false;  // the line holds more than one word
  std::string pending;       // bytes of a character not yet complete
  bool line_ended = false;
  bool input_ended = false;

  while (!line_ended && !input_ended) {
    char byte;
    const ssize_t n = ::read(in_fd, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {word, false};
    }
    if (n == 0) {
      input_ended = true;
    } else {
      pending += byte;
    }

    // At the end of input an unfinished character decodes as invalid bytes,
    // which count as part of a word.
    while (!pending.empty() && (input_ended || !needsMoreBytes(pending))) {
      const Utf8Char c = decodeUtf8(pending, 0);
      if (c.valid && c.code == U'\n') {
        line_ended = true;
      } else if (c.valid && isUnicodeSpace(c.code)) {
        after_word = !word.empty();
      } else if (after_word) {
        second_word = true;
      } else {
        word.append(pending, 0, c.size);
      }
      pending.erase(0, c.size);
    }
  }
  const bool ok = !word.empty() && !second_word;
  return {word, ok};
}

void showError(const std::string& title, const std::string& message) {
  const std::optional<std::string> tool = dialogTool();
  if (!tool) {
    showErrorOnConsole(STDERR_FILENO, title, message);
    return;
  }
  // The error window reads its text as Pango markup unless told not to: an
  // address holding "&" or "<" would lose the whole message. Whether the
  // window could be shown changes nothing for the caller.
  runAndWait(*tool,
             {std::string(kDialogTool), "--error", "--title=" + title, "--text=" + message,
              "--no-markup"},
             dialogEnvironment());
}

TextAnswer askText(const std::string& title, const std::string& message,
                   const std::string& default_answer) {
  const std::optional<std::string> tool = dialogTool();
  if (!tool) return askTextOnConsole(STDIN_FILENO, STDOUT_FILENO, message);

  const RunResult run = runAndCapture(
      *tool,
      {std::string(kDialogTool), "--entry", "--title=" + title,
       "--text=" + entryWindowText(message), "--entry-text=" + default_answer},
      dialogEnvironment());
  TextAnswer answer;
  answer.text = std::string(trim(run.output));
  answer.ok = run.succeeded() && !answer.text.empty();
  return answer;
}

}  // namespace vorn
