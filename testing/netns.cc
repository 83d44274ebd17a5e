#include "testing/netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "testing/emulator.h"
#include "viewer/fd.h"

extern char** environ;

namespace vorn::testing {
namespace {

// Whether the last enterTestNetwork() succeeded: runIp is allowed then only.
bool ready = false;

std::string systemError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::size_t threadCount() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
  }
  return count;
}

// The namespace identity of this process, or 0 when unknown.
ino_t networkNamespaceId() {
  struct stat info {};
  if (::stat("/proc/self/ns/net", &info) != 0) return 0;
  return info.st_ino;
}

std::string writeProcFile(const char* path, const std::string& content) {
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return systemError(std::string("open ") + path);
  if (::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    return systemError(std::string("write ") + path);
  }
  return {};
}

std::string unshareNetwork() {
  if (::unshare(CLONE_NEWNET) == 0) return {};
  const std::string as_root = systemError("unshare(CLONE_NEWNET)");
  // Unprivileged, or a container that withholds CAP_SYS_ADMIN: a user
  // namespace of our own grants it over a network namespace made with it.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return as_root + "; " + systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
  }
  if (std::string error = writeProcFile("/proc/self/setgroups", "deny"); !error.empty()) {
    return error;
  }
  if (std::string error = writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      !error.empty()) {
    return error;
  }
  return writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

std::string findIp() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs ip with `args`, its output collected, and waits for it.
std::string runIpHere(const std::vector<std::string>& args) {
  std::string command = "ip";
  for (const std::string& arg : args) command += " " + arg;
  const std::string program = findIp();
  if (program.empty()) return "the ip command (iproute2) was not found";

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return systemError("pipe2");
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  std::vector<char*> argv;
  std::string name = "ip";
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return command + ": " + std::strerror(spawned);
  write_end.reset();

  std::string output;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return systemError("waitpid " + command);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return command + " failed: " + (output.empty() ? "no output" : output);
}

std::string buildNetwork() {
  const std::string host = std::string(kHostAddress) + "/24";
  const std::string server = std::string(kServerAddress) + "/32";
  if (std::string error = runIpHere({"link", "set", "lo", "up"}); !error.empty()) return error;
  // A bridge without ports has a broadcast address and needs no peer; where
  // the kernel has no bridges, a veth whose peer stays down does the same.
  if (std::string bridge = runIpHere({"link", "add", kTestInterface, "type", "bridge"});
      !bridge.empty()) {
    if (std::string veth = runIpHere({"link", "add", kTestInterface, "type", "veth", "peer",
                                      "name", std::string(kTestInterface) + "p"});
        !veth.empty()) {
      return bridge + "; " + veth;
    }
  }
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"addr", "add", host, "dev", kTestInterface},
           {"link", "set", kTestInterface, "up"},
           {"route", "add", "255.255.255.255/32", "dev", kTestInterface},
           {"addr", "add", server, "dev", "lo"},
       }) {
    if (std::string error = runIpHere(step); !error.empty()) return error;
  }
  return {};
}

// The threads that the process had before main(): 1, or under a user-mode
// emulator also the emulator's own (qemu's RCU thread), which run no code of
// the program and start nothing.
const std::size_t threads_at_start = threadCount();

}  // namespace

std::string enterTestNetwork() {
  ready = false;
  // unshare moves only the calling thread; another one would stay behind,
  // and whatever it started later would be on the old network.
  const std::size_t allowed = underEmulator() ? threads_at_start : 1;
  if (const std::size_t threads = threadCount(); threads != allowed) {
    return "the process has " + std::to_string(threads) + " threads, not " +
           std::to_string(allowed);
  }
  const ino_t original = networkNamespaceId();
  if (original == 0) return "cannot read /proc/self/ns/net";
  if (std::string error = unshareNetwork(); !error.empty()) {
    return "no network namespace could be made: " + error;
  }
  // Whatever unshare said, nothing is configured unless the process really
  // is somewhere else than the network it was on.
  const ino_t current = networkNamespaceId();
  if (current == 0 || current == original) return "the process did not leave its network namespace";
  if (std::string error = buildNetwork(); !error.empty()) {
    return "the test network could not be built: " + error;
  }
  ready = true;
  return {};
}

std::string runIp(const std::vector<std::string>& args) {
  if (!ready) return "ip: refused, the process is not in a test network";
  return runIpHere(args);
}

void NetnsTest::SetUp() {
  if (std::string error = enterTestNetwork(); !error.empty()) {
    GTEST_SKIP() << "needs a private network namespace (as root, or where unprivileged user "
                    "namespaces are allowed): "
                 << error;
  }
}

}  // namespace vorn::testing
