#include "viewer/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace vorn {

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }

  if (parts.empty()) return rooted ? "/" : ".";
  std::string cleaned;
  for (const std::string_view part : parts) {
    if (rooted || !cleaned.empty()) cleaned += '/';
    cleaned += part;
  }
  return cleaned;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? joined : cleanPath(joined);
}

std::string folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);

  const std::string parent = folderOf(path);
  if (parent != path && parent != "." && parent != "/") makeFolders(parent);
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // Somebody else may have made it in the meantime.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vorn
