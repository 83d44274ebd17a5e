// A temporary folder for one test, removed with everything in it when the
// test ends, also when it fails.
#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace vorn::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Writes `content` to `path`, replacing it; mode applies to a new file.
void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);

// The whole content of `path`, or the empty text when it cannot be read.
std::string readFile(const std::string& path);

// A shell script at `path` made executable (mode 0755), "#!/bin/sh" first.
void writeScript(const std::string& path, std::string_view body);

}  // namespace vorn::testing

#endif  // TESTING_TEMP_DIR_H_
