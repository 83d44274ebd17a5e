// The launcher's dialogs: a zenity window when zenity is on PATH and a
// display is named (DISPLAY or WAYLAND_DISPLAY set and not empty), the
// console otherwise. Every call looks both up anew.
#ifndef VIEWER_PLATFORM_OTHER_DIALOGS_H_
#define VIEWER_PLATFORM_OTHER_DIALOGS_H_

#include <string>

namespace vorn {

// An answer to askText; `ok` is false when no usable answer was given.
struct TextAnswer {
  std::string text;
  bool ok = false;
};

// The character set that the C library gives a program started with the
// launcher's environment, as nl_langinfo(CODESET) names it ("UTF-8",
// "ANSI_X3.4-1968"): LC_ALL, LC_CTYPE and LANG decide, in that order. Empty
// when the locale that they name is not installed; such a program runs in
// the "C" locale. The launcher's own locale is neither used nor changed.
std::string childCharacterSet();

// zenity cannot read the Vietnamese texts of its arguments without a UTF-8
// character set: it exits at once, showing nothing. So when
// childCharacterSet() is not "UTF-8", both dialogs start zenity with
// LC_ALL=C.UTF-8 in place of any LC_ALL, the rest of the environment
// inherited unchanged; otherwise zenity's environment is the launcher's.

// Shows an error and returns once the window is closed, or at once after
// writing "title: message\n" to standard error. The window is zenity
// --error with --title, --text and --no-markup, so that the message is shown
// as written ("&" and "<" included). Never fails towards the caller: when
// zenity cannot be started or cannot show its window, nothing is shown and
// nothing is written.
void showError(const std::string& title, const std::string& message);

// Asks for one line of text, pre-filled with `default_answer` in the window
// form, where the answer is zenity's output trimmed of white space at both
// ends. zenity's entry window reads backslash escapes and "_" mnemonics in
// its --text, so there each backslash and each "_" of `message` is doubled,
// and the window shows the message as written. The console form writes
// `message` + "\n> " and accepts exactly one word (readConsoleWord); the
// default answer is not used there. `ok` is false
// when the user cancelled, the tool failed, or the answer was empty; `text`
// is filled in every case.
TextAnswer askText(const std::string& title, const std::string& message,
                   const std::string& default_answer);

// The console forms on given descriptors; showError and askText use standard
// input, output and error. Failed writes are ignored.

// Writes title + ": " + message + "\n" to `err_fd`, and nothing else.
void showErrorOnConsole(int err_fd, const std::string& title, const std::string& message);

// Writes message + "\n> " to `out_fd` (before any read), then reads one word
// from `in_fd` with readConsoleWord.
TextAnswer askTextOnConsole(int in_fd, int out_fd, const std::string& message);

// Reads one line from `in_fd`, one byte at a time and never past the line
// feed that ends it, so that the next call reads the next line. Blanks are
// the Unicode white-space characters other than the line feed (a carriage
// return before the line feed is one). The line is accepted when it holds
// exactly one word, which is the answer. `ok` is false for a line of blanks
// only, for end of input before any word, for a second word on the line
// (the rest of that line is still consumed) and for a read error; `text` is
// then the first word if one was read, else empty.
TextAnswer readConsoleWord(int in_fd);

}  // namespace vorn

#endif  // VIEWER_PLATFORM_OTHER_DIALOGS_H_
