// A stand-in for the programs that the launcher starts (zenity, browsers,
// xdg-open). Tests copy it under the name wanted; each copy is driven by
// files beside it, named after the path it runs from:
//   PATH.stdout    written to standard output when present
//   PATH.status    the exit status, 0 when absent
//   PATH.stdout.N  and PATH.status.N: the same for the Nth run only (1 for
//                  the first), in place of the two above when present
// and leaves a record of its run:
//   PATH.run.N     made when the Nth run starts; runs are numbered in the
//                  order in which they start
//   PATH.fds       one line per open descriptor: "N TARGET"
//   PATH.signals   the signal lines of /proc/self/status ("SigBlk:\tHEX"
//                  and the others) as they were when it started
//   PATH.args.N    its arguments, argument zero first, each ended by a NUL
//   PATH.args      the same, of the latest run; written last and renamed
//                  into place, so that a test that sees it sees a whole
//                  record.
// Unlike a script, it sees its real argument zero.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The number of this run: the first N for which PATH.run.N can be made anew.
int claimRunNumber(const std::string& self) {
  for (int run = 1; run < 10000; ++run) {
    const std::string marker = self + ".run." + std::to_string(run);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return run;
    }
    if (errno != EEXIST) return 0;
  }
  return 0;
}

// PATH.NAME.N when it exists, else PATH.NAME.
std::string controlFile(const std::string& self, const std::string& name, int run) {
  const std::string for_run = self + "." + name + "." + std::to_string(run);
  return ::access(for_run.c_str(), F_OK) == 0 ? for_run : self + "." + name;
}

void writeRecord(const std::string& path, int argc, char** argv) {
  {
    std::ofstream record(path + ".tmp", std::ios::binary);
    for (int i = 0; i < argc; ++i) record << argv[i] << '\0';
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// The lines of /proc/self/status that tell the signal mask and dispositions.
std::string signalLines() {
  std::ifstream status("/proc/self/status");
  std::string text;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Sig") || line.starts_with("ShdPnd")) text += line + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = selfPath();
  if (self.empty()) return 99;

  const std::string fds = descriptors();  // before opening anything of its own
  std::ofstream(self + ".fds") << fds;
  std::ofstream(self + ".signals") << signalLines();
  const int run = claimRunNumber(self);
  if (run == 0) return 98;

  std::ifstream out_file(controlFile(self, "stdout", run), std::ios::binary);
  if (out_file) {
    const std::string text{std::istreambuf_iterator<char>(out_file),
                           std::istreambuf_iterator<char>()};
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::fputs("fake program: standard error\n", stderr);

  writeRecord(self + ".args." + std::to_string(run), argc, argv);
  writeRecord(self + ".args", argc, argv);

  int status = 0;
  std::ifstream(controlFile(self, "status", run)) >> status;
  return status;
}
