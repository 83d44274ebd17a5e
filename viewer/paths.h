// Lexical path handling, folder creation and reading files that must be
// regular ones, shared by the settings file and the dashboard window.
#ifndef VIEWER_PATHS_H_
#define VIEWER_PATHS_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

// Cleans a path lexically, without looking at the file system: runs of "/"
// become one, "." parts vanish, a part followed by ".." vanishes with it,
// ".." right after a leading "/" vanishes, and no "/" is left at the end
// (but "/" itself stays). An empty path cleans to ".".
std::string cleanPath(std::string_view path);

// Joins parts with "/", dropping empty parts, and cleans the result. All
// parts empty gives the empty text.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The folder of a path: everything up to its last "/", cleaned ("." when
// the path has no "/").
std::string folderOf(std::string_view path);

// Creates a folder with every missing parent, each with mode 0755 less the
// process's file-creation mask. Returns true when the folder exists
// afterwards; callers that may ignore a failure simply do.
bool makeFolders(const std::string& path);

// `path` with every symbolic link and relative part resolved, as the file
// system sees it now; the empty text when that fails (nothing there, a link
// loop, no permission on a folder on the way).
std::string resolvedPath(const std::string& path);

// What readRegularFile found at a path.
struct FileRead {
  enum class State {
    kRead,        // a regular file, read as asked
    kMissing,     // nothing there, or a folder on the way is missing
    kUnreadable,  // it could not be opened or read (permissions, a link loop, I/O)
    kNotRegular,  // links followed, a folder, FIFO, device or socket (the last
                  // two may not even open: `error` is then ENXIO or ENODEV)
    kTooLarge,    // a whole read was asked, and the file holds more than the limit
  };
  State state = State::kMissing;
  int error = 0;        // the errno of a failed open or read, else 0
  std::string content;  // the bytes read; empty unless kRead
};

// How much of a file readRegularFile reads.
enum class ReadExtent {
  kWhole,  // all of it, or nothing when it holds more than the limit
  kStart,  // at most the first `limit` bytes
};

// Reads a regular file, symbolic links followed, without ever blocking: the
// path is opened non-blocking and the open descriptor is checked, so nothing
// can swap the file between the check and the read, and a FIFO or a device
// found there is closed unread. With kWhole, a file whose size exceeds
// `limit` is not read at all, and one that grows beyond it while being read
// is kTooLarge too, so memory stays bounded.
FileRead readRegularFile(const std::string& path, std::size_t limit, ReadExtent extent);

}  // namespace vorn

#endif  // VIEWER_PATHS_H_
