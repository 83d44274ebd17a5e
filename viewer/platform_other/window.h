// Opening the dashboard window.
#ifndef VIEWER_PLATFORM_OTHER_WINDOW_H_
#define VIEWER_PLATFORM_OTHER_WINDOW_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "viewer/dashboard.h"

namespace vorn {

// How long openApp watches the program that it started. Debian's Chromium
// that cannot open a window (no display, or run as root) exits with status 1
// 0.2 to 4.5 s after its start on a busy 2-core machine, on Debian 12 and 13
// alike (README, "When the browser fails at once"; bench/browser_failure.sh
// measures it). The watch is the slowest failure seen plus one second,
// capped at 5 s.
inline constexpr std::chrono::milliseconds kStartWatch{5000};

// How much of a browser's wrapper script is read to see what it runs: a
// script names its program near its start, and a few lines suffice.
inline constexpr std::size_t kScriptStartBytes = 4096;

// The window class that a browser's window gets on X11 (its WM_CLASS
// class, which the desktop entry's StartupWMClass names), so that docks and
// task bars show the window as the launcher's and not as the browser's.
inline constexpr std::string_view kWindowClass = "vorn-viewer";

// Creates the profile folder (failures ignored), then starts the first
// Chromium-family browser found on PATH (kBrowserCandidates, in order) at the
// path found, with that path as argument zero, appArgs after it and
// "--class=" kWindowClass last, or else "xdg-open" with the address alone. A snap-packaged browser is given the
// profile folder of browserProfile instead, created the same way.
//
// Then it watches the program for at most `watch` (startWatched). The result
// is empty when the program ends with status 0 within the watch (a browser
// that handed the address to one already running, an opener that handed it
// to the desktop; openApp returns at once then) or is still running when the
// watch ends (it is left running). It is "PATH dừng ngay sau khi khởi động
// (mã thoát N)" or "... (tín hiệu N)" when the program ends with another
// status N, or by signal N, within the watch; PATH is the path that the
// lookup found. It is the start error of the browser found when that cannot
// be executed, and the failed lookup of "xdg-open" when nothing is found. In
// no case is another program tried.
std::string openApp(const std::string& address, std::chrono::milliseconds watch = kStartWatch);

// The profile folder that openApp gives a browser found at a path.
struct BrowserProfile {
  bool snap = false;      // the browser is snap-packaged
  std::string snap_name;  // the snap it belongs to; empty unless `snap`
  std::string folder;     // the folder passed as --user-data-dir
};

// What openApp starts, by its own lookup: the first Chromium-family browser
// found on PATH, else the desktop opener.
struct AppChoice {
  std::string path;        // the program found; empty when there is none
  bool browser = false;    // a browser of kBrowserCandidates, else the opener
  BrowserProfile profile;  // the folder the browser is given; unset for the opener
  std::string error;       // the opener's failed lookup when nothing was found
};

// The lookup that openApp makes, without starting anything or creating a
// folder. Cannot fail: nothing found is a choice with an error.
AppChoice chooseApp();

// The browser part of that lookup: the first Chromium-family browser found
// on PATH, with the profile folder that browserProfile gives it for
// `names`. No desktop opener: a choice with an empty path when none is found.
AppChoice chooseBrowser(const ProfileNames& names = kLauncherProfile);

// Tells whether the browser found at `path` (as lookPath gives it) is
// snap-packaged, and which profile folder openApp gives it. It is when
//   - `path` lies in /snap/bin/; the snap name is its file name;
//   - `path`, links followed, is a program named "snap" (what /snap/bin/NAME
//     links to); the snap name is the file name of `path`;
//   - it is a script: its first 4 KiB start with "#!" and hold "/snap/bin/"
//     followed by a NAME of ASCII letters, digits, ".", "_" and "-" (the
//     first such NAME counts); the snap name is that NAME.
// An application name "foo.bar" belongs to the snap "foo": the name is cut at
// its first ".", and a name that comes out empty does not count. Snap
// confinement denies a browser the hidden folders at the top of the home
// folder, so a snap browser gets $HOME/snap/NAME/common/vorn-viewer-profile
// (names.snap_folder in place of the last name), which it may write; every
// other browser gets profileFolder(names). With HOME
// unset or empty, both are the same paths made relative. Nothing is created
// here. Cannot fail: a path that cannot be resolved or read (missing, no
// permission, not a regular file; a FIFO is never waited for) just fails the
// test that needed it.
BrowserProfile browserProfile(const std::string& path,
                              const ProfileNames& names = kLauncherProfile);

}  // namespace vorn

#endif  // VIEWER_PLATFORM_OTHER_WINDOW_H_
