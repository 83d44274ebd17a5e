#include "viewer/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "viewer/fd.h"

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

std::string resolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

FileRead readRegularFile(const std::string& path, std::size_t limit, ReadExtent extent) {
  using State = FileRead::State;
  FileRead result;
  // O_NONBLOCK keeps the open of a FIFO without a writer (or of a device
  // that waits for a carrier) from hanging; it changes nothing for a regular
  // file. O_NOCTTY: a terminal found there must not become ours.
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  const UniqueFd fd(raw);
  if (!fd) {
    result.error = errno;
    if (errno == ENOENT || errno == ENOTDIR) {
      result.state = State::kMissing;
    } else if (errno == ENXIO || errno == ENODEV) {
      // What a socket, or a device without its hardware, answers to an open.
      result.state = State::kNotRegular;
    } else {
      result.state = State::kUnreadable;
    }
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.error = errno;
    result.state = State::kUnreadable;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.state = State::kNotRegular;
    return result;
  }
  if (extent == ReadExtent::kWhole && static_cast<unsigned long long>(st.st_size) > limit) {
    result.state = State::kTooLarge;
    return result;
  }

  // One byte beyond the limit tells a whole read that the file grew.
  const std::size_t wanted = extent == ReadExtent::kWhole ? limit + 1 : limit;
  std::string content;
  char buffer[4096];
  while (content.size() < wanted) {
    const std::size_t chunk = std::min(sizeof buffer, wanted - content.size());
    const ssize_t n = ::read(fd.get(), buffer, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      result.state = State::kUnreadable;
      return result;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (content.size() > limit) {
    result.state = State::kTooLarge;
    return result;
  }
  result.state = State::kRead;
  result.content = std::move(content);
  return result;
}

}  // namespace vorn
