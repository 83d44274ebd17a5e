// A stand-in for the doctor's user side (split.h), for the tests of the
// root side's start and wait. The root side executes it as the user, with
// "--user-side=N"; what it does is named by its own file name:
//   report  sends, as the reason of a failure record, what it was given:
//           "uid=R,E,S gid=R,E,S groups=G,... cwd=PATH fds=N:TARGET ...
//           blocked=HEX env=NAME,..."
//   hang    sends nothing and sleeps for a minute
//   traced  as hang, once a process of its own (the same user) has it
//           under ptrace; that tracer lives 20 s and never reaps it, so
//           that its end, even by SIGKILL, reaches its parent only then
//   die     ends at once, with status 3, sending nothing
//   junk    sends a text that is no record
//   huge    sends 2 MiB
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string link(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

std::string given() {
  uid_t u[3];
  gid_t g[3];
  ::getresuid(&u[0], &u[1], &u[2]);
  ::getresgid(&g[0], &g[1], &g[2]);
  std::string text = "uid=" + std::to_string(u[0]) + "," + std::to_string(u[1]) + "," +
                     std::to_string(u[2]) + " gid=" + std::to_string(g[0]) + "," +
                     std::to_string(g[1]) + "," + std::to_string(g[2]) + " groups=";
  std::vector<gid_t> groups(256);
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i)
    text += (i ? "," : "") + std::to_string(groups[static_cast<std::size_t>(i)]);
  text += " cwd=" + link("/proc/self/cwd") + " fds=";
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir)) {
        fds.push_back(std::atoi(entry->d_name));
      }
    }
    ::closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  for (const int fd : fds)
    text += std::to_string(fd) + ":" + link("/proc/self/fd/" + std::to_string(fd)) + " ";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:"))
      text += "blocked=" + line.substr(line.find_first_not_of("\t ", 7));
  }
  text += " env=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    text += (entry == environ ? "" : ",") + variable.substr(0, variable.find('='));
  }
  return text;
}

void send(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Has a child of its own trace this process, as its user may; returns once
// it does. False, with the reason in `why`, when it cannot.
bool traceMe(std::string& why) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // where Yama allows descendants alone
  const pid_t me = ::getpid();
  if (::fork() == 0) {
    const bool seized = ::ptrace(PTRACE_SEIZE, me, nullptr, nullptr) == 0;
    const std::string said = seized ? "+" : std::string("ptrace: ") + std::strerror(errno);
    (void)!::write(ready[1], said.data(), said.size());
    if (seized) ::sleep(20);
    ::_exit(0);
  }
  ::close(ready[1]);
  char said[256] = {};
  const ssize_t n = ::read(ready[0], said, sizeof said - 1);
  why = n > 0 ? std::string(said, static_cast<std::size_t>(n)) : "the tracer said nothing";
  return why == "+";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "--user-side=", 12) != 0) return 2;
  const int fd = std::atoi(argv[1] + 12);
  const std::string self = link("/proc/self/exe");
  const std::string name = self.substr(self.rfind('/') + 1);
  if (name == "report") {
    std::string text;
    for (const char c : given()) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    send(fd, "{\"failed\":\"" + text + "\"}");
  } else if (name == "hang") {
    ::sleep(60);
  } else if (name == "traced") {
    std::string why;
    if (!traceMe(why)) send(fd, "{\"failed\":\"" + why + "\"}");
    ::sleep(60);
  } else if (name == "die") {
    return 3;
  } else if (name == "junk") {
    send(fd, "not a record");
  } else if (name == "huge") {
    send(fd, std::string(2 << 20, ' '));
  }
  return 0;
}
