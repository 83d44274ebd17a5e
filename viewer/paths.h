// Lexical path handling and folder creation, shared by the settings file and
// the browser profile folder.
#ifndef VIEWER_PATHS_H_
#define VIEWER_PATHS_H_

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

}  // namespace vorn

#endif  // VIEWER_PATHS_H_
