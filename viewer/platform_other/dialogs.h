// The launcher's dialogs: a zenity window when zenity is on PATH, the
// console otherwise. Every call looks zenity up anew.
#ifndef VIEWER_PLATFORM_OTHER_DIALOGS_H_
#define VIEWER_PLATFORM_OTHER_DIALOGS_H_

#include <string>

namespace vorn {

// An answer to askText; `ok` is false when no usable answer was given.
struct TextAnswer {
  std::string text;
  bool ok = false;
};

// Shows an error and returns once the window is closed, or at once after
// writing "title: message\n" to standard error. Never fails towards the
// caller.
void showError(const std::string& title, const std::string& message);

// Asks for one line of text, pre-filled with `default_answer` in the window
// form. The console form writes `message` + "\n> " and accepts exactly one
// word. `ok` is false when the user cancelled, the tool failed, or the answer
// was empty.
TextAnswer askText(const std::string& title, const std::string& message,
                   const std::string& default_answer);

}  // namespace vorn

#endif  // VIEWER_PLATFORM_OTHER_DIALOGS_H_
