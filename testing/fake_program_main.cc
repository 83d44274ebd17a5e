// A stand-in for the programs that the launcher starts (zenity, browsers,
// xdg-open). Tests copy it under the name wanted; each copy is driven by
// files beside it, named after the path it runs from:
//   PATH.stdout  written to standard output when present
//   PATH.status  the exit status, 0 when absent
// and leaves a record of its run:
//   PATH.fds     one line per open descriptor: "N TARGET"
//   PATH.args    its arguments, argument zero first, each ended by a NUL;
//                written last and renamed into place, so that a test that
//                sees it sees a whole record.
// Unlike a script, it sees its real argument zero.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string selfPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "?\n";
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (const int fd : fds) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    text += std::to_string(fd) + " " +
            (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = selfPath();
  if (self.empty()) return 99;

  const std::string fds = descriptors();  // before opening anything of its own
  std::ofstream(self + ".fds") << fds;

  std::ifstream out_file(self + ".stdout", std::ios::binary);
  if (out_file) {
    const std::string text{std::istreambuf_iterator<char>(out_file),
                           std::istreambuf_iterator<char>()};
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::fputs("fake program: standard error\n", stderr);

  {
    std::ofstream record(self + ".args.tmp", std::ios::binary);
    for (int i = 0; i < argc; ++i) record << argv[i] << '\0';
  }
  std::rename((self + ".args.tmp").c_str(), (self + ".args").c_str());

  int status = 0;
  std::ifstream(self + ".status") >> status;
  return status;
}
