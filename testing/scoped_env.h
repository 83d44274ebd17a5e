// Temporary changes to the process's environment and working folder, undone
// when the test ends, also when it fails.
#ifndef TESTING_SCOPED_ENV_H_
#define TESTING_SCOPED_ENV_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace vorn::testing {

// Sets (or, with std::nullopt, unsets) one environment variable.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working folder.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& path) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
    old_ = buffer;
    if (::chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
  }
  ~ScopedCwd() {
    if (::chdir(old_.c_str()) != 0) std::abort();  // later tests would run in the wrong place
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

}  // namespace vorn::testing

#endif  // TESTING_SCOPED_ENV_H_
