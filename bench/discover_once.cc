// discover_once [WAIT_MS]
//
// Calls `discover` once with a wait of WAIT_MS milliseconds (2500 unless
// given) and prints one line: the address found, or "-", and the seconds
// that the call took:
//
//   - 2.500734
//
// It broadcasts, so it runs only inside a network namespace made for it
// (bench/run.sh makes one): it refuses to run in the namespace of process 1,
// which on a machine or in a container is its own network, and in the one
// whose inode number VORN_OUTER_NETNS names (bench/run.sh passes the one
// that it left, since an unprivileged process cannot look at process 1's).
// When it can compare with neither, it refuses too. Exit status: 0 a server
// was found, 1 none, 2 a usage error or a refusal.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer/discovery.h"

namespace {

// True only when this process's network namespace is known to differ from
// the outer ones above, and at least one of them could be compared.
bool inOwnNetworkNamespace() {
  struct stat self {};
  if (::stat("/proc/self/ns/net", &self) != 0) return false;
  bool compared = false;
  if (struct stat init {}; ::stat("/proc/1/ns/net", &init) == 0) {
    if (self.st_ino == init.st_ino) return false;
    compared = true;
  }
  if (const char* outer = std::getenv("VORN_OUTER_NETNS"); outer != nullptr && *outer != '\0') {
    if (std::to_string(self.st_ino) == outer) return false;
    compared = true;
  }
  return compared;
}

}  // namespace

int main(int argc, char** argv) {
  long wait_ms = 2500;
  if (argc > 2 || (argc == 2 && (wait_ms = std::strtol(argv[1], nullptr, 10)) < 0)) {
    std::fputs("usage: discover_once [WAIT_MS]\n", stderr);
    return 2;
  }
  if (!inOwnNetworkNamespace()) {
    std::fputs("discover_once: refused: not in a network namespace of its own "
               "(e.g. unshare -n, or unshare -rn unprivileged)\n",
               stderr);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const std::string found = vorn::discover(std::chrono::milliseconds(wait_ms));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::printf("%s %.6f\n", found.empty() ? "-" : found.c_str(), took.count());
  return found.empty() ? 1 : 0;
}
