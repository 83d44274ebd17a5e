/*
 * Gives a test a uniquely named folder that lives as long as its object, and helpers that write
 * and read whole files in one call. Setup and write failures throw, while cleanup ignores errors
 * because it runs in a destructor.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vorn::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the pattern holds the
  // real name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions away; give them back so that
  // everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Both calls follow links, so without the symlink test a folder outside could change mode. The
    // iterator opens a subfolder only on the next increment, after this chmod.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void writeFile(const std::string& path, std::string_view content, unsigned mode) {
  // Removing first means that a link at this path is replaced, not written through.
  std::filesystem::remove(path);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopened stream ends at once, hence the empty text.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeScript(const std::string& path, std::string_view body) {
  writeFile(path, "#!/bin/sh\n" + std::string(body), 0755);
}

}  // namespace vorn::testing
