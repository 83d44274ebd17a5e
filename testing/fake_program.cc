/*
 * Controls and inspects a fake program through files beside its path, with no pipe or shared
 * memory. A test installs a copy, may script single runs, has it started, waits for its record,
 * and then reads the arguments, descriptors or signals it left.
 */
#include "testing/fake_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "testing/temp_dir.h"

namespace vorn::testing {

void installFakeProgram(const std::string& path, std::string_view output, int exit_status) {
  std::filesystem::copy_file(VORN_FAKE_PROGRAM, path,
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  if (!output.empty()) writeFile(path + ".stdout", output);
  if (exit_status != 0) writeFile(path + ".status", std::to_string(exit_status));
}

void scriptFakeRun(const std::string& path, int run, std::string_view output, int exit_status) {
  const std::string suffix = "." + std::to_string(run);
  // Both files are written even for no output and status 0: if one were absent, the fake would
  // fall back to the file that serves every run.
  writeFile(path + ".stdout" + suffix, output);
  writeFile(path + ".status" + suffix, std::to_string(exit_status));
}

namespace {

// Splits at the NUL that ends each argument, so empty arguments survive: "a", NUL, NUL gives "a"
// and "".
std::vector<std::string> argsIn(const std::string& record_path) {
  const std::string record = readFile(record_path);
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (pos < record.size()) {
    const std::size_t end = record.find('\0', pos);
    if (end == std::string::npos) throw std::runtime_error("unterminated record " + record_path);
    args.push_back(record.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

}  // namespace

std::vector<std::string> fakeArgs(const std::string& path) { return argsIn(path + ".args"); }

std::vector<std::string> fakeArgs(const std::string& path, int run) {
  return argsIn(path + ".args." + std::to_string(run));
}

// Probes PATH.args.1, PATH.args.2 and so on up to the first gap, so a later run that records early
// is not counted until the earlier ones have recorded too.
int fakeRuns(const std::string& path) {
  int runs = 0;
  struct stat st {};
  while (::stat((path + ".args." + std::to_string(runs + 1)).c_str(), &st) == 0) ++runs;
  return runs;
}

std::string fakeDescriptors(const std::string& path) { return readFile(path + ".fds"); }

std::string fakeSignals(const std::string& path, std::string_view name) {
  // The added newline lets the first line match like the others, while the key still matches only
  // at the start of a line.
  const std::string lines = "\n" + readFile(path + ".signals");
  const std::string key = "\n" + std::string(name) + ":\t";
  const std::size_t at = lines.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return lines.substr(begin, lines.find('\n', begin) - begin);
}

// The record of any earlier run satisfies this at once; to await a further run, use
// waitForFakeRuns() with the higher count.
bool waitForFakeRun(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string record = path + ".args";
  struct stat st {};
  while (::stat(record.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool waitForFakeRuns(const std::string& path, int count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fakeRuns(path) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void keepInheritedDescriptorsFromChildren() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // The entries "." and ".." become 0 in atoi() and drop out here. The other descriptor flags
    // are read first and kept.
    if (fd > 2 && fd != ::dirfd(dir)) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace vorn::testing
