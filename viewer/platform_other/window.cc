#include "viewer/platform_other/window.h"

#include <string_view>
#include <vector>

#include "viewer/dashboard.h"
#include "viewer/environment.h"
#include "viewer/paths.h"
#include "viewer/platform_other/process.h"

namespace vorn {
namespace {

constexpr std::string_view kSnapBin = "/snap/bin/";

std::string fileNameOf(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

bool isSnapNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The NAME of the first "/snap/bin/NAME" in the start of a "#!" script at
// `path`, or empty.
std::string snapAppInScript(const std::string& path) {
  const FileRead start = readRegularFile(path, kScriptStartBytes, ReadExtent::kStart);
  if (start.state != FileRead::State::kRead) return {};
  const std::string_view text = start.content;
  if (!text.starts_with("#!")) return {};
  for (std::size_t at = text.find(kSnapBin); at != std::string_view::npos;
       at = text.find(kSnapBin, at + 1)) {
    const std::size_t begin = at + kSnapBin.size();
    std::size_t end = begin;
    while (end < text.size() && isSnapNameChar(text[end])) ++end;
    if (end > begin) return std::string(text.substr(begin, end - begin));
  }
  return {};
}

// The snap that the application `app` belongs to: "foo.bar" is the
// application "bar" of the snap "foo".
std::string snapOfApp(std::string_view app) { return std::string(app.substr(0, app.find('.'))); }

// The name of the snap that the browser at `path` runs, or empty when it is
// not snap-packaged.
std::string snapNameOf(const std::string& path) {
  if (folderOf(path) + "/" == kSnapBin) return snapOfApp(fileNameOf(path));
  if (const std::string resolved = resolvedPath(path);
      !resolved.empty() && fileNameOf(resolved) == "snap") {
    return snapOfApp(fileNameOf(path));
  }
  return snapOfApp(snapAppInScript(path));
}

// openApp's error for a program that did not outlive the watch, or empty.
std::string startFailure(const std::string& path, const StartOutcome& outcome) {
  switch (outcome.state) {
    case StartOutcome::State::kNotStarted:
      return outcome.error;
    case StartOutcome::State::kRunning:
      return {};
    case StartOutcome::State::kExited:
      if (outcome.code == 0) return {};
      return path + " dừng ngay sau khi khởi động (mã thoát " + std::to_string(outcome.code) + ")";
    case StartOutcome::State::kSignalled:
      return path + " dừng ngay sau khi khởi động (tín hiệu " + std::to_string(outcome.code) + ")";
  }
  return {};
}

}  // namespace

BrowserProfile browserProfile(const std::string& path, const ProfileNames& names) {
  BrowserProfile profile;
  profile.snap_name = snapNameOf(path);
  profile.snap = !profile.snap_name.empty();
  if (!profile.snap) {
    profile.folder = profileFolder(names);
    return profile;
  }
  // Under ~/snap/NAME the snap's own folders are writable to it; "common" is
  // the one that its revisions share, so the profile survives an update.
  profile.folder = joinPath(
      {environmentValue("HOME"), "snap", profile.snap_name, "common", names.snap_folder});
  return profile;
}

AppChoice chooseBrowser(const ProfileNames& names) {
  AppChoice choice;
  for (const std::string_view candidate : kBrowserCandidates) {
    const LookupResult browser = lookPath(candidate);
    if (!browser.found()) continue;
    choice.path = browser.path;
    choice.browser = true;
    choice.profile = browserProfile(browser.path, names);
    return choice;
  }
  return choice;
}

AppChoice chooseApp() {
  AppChoice choice = chooseBrowser();
  if (choice.browser) return choice;
  const LookupResult opener = lookPath(kDesktopOpener);
  if (opener.found()) {
    choice.path = opener.path;
  } else {
    choice.error = opener.error;
  }
  return choice;
}

std::string openApp(const std::string& address, std::chrono::milliseconds watch) {
  // The launcher's own profile folder is made first, whatever is started
  // later. Without it the browser makes it itself or fails on its own.
  makeFolders(profileFolder());

  const AppChoice choice = chooseApp();
  if (choice.path.empty()) return choice.error;
  if (!choice.browser) {
    return startFailure(choice.path, startWatched(choice.path,
                                                  {std::string(kDesktopOpener), address}, watch));
  }
  if (choice.profile.snap) makeFolders(choice.profile.folder);
  std::vector<std::string> argv = {choice.path};
  const std::vector<std::string> args = appArgs(address, choice.profile.folder);
  argv.insert(argv.end(), args.begin(), args.end());
  // On X11 the window's class would otherwise be the browser's own, and
  // the desktop would group the window under the browser. Wayland has no
  // such switch: the app id there is the browser's choice.
  argv.push_back("--class=" + std::string(kWindowClass));
  // The first browser found is the one used, also when it cannot be
  // started or stops at once: the user then sees why.
  return startFailure(choice.path, startWatched(choice.path, argv, watch));
}

}  // namespace vorn
