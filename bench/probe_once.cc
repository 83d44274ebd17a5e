// probe_once ADDRESS | probe_once --stalled
//
// Probes ADDRESS once with `healthy` and prints one line: the verdict, the
// seconds that the probe took, and the peak memory of the process in KiB:
//
//   passed 0.001234 9876
//   failed 3.000512 10032
//
// With --stalled it probes a loopback port of its own that completes
// connections and never answers: the listening socket is never accepted
// from, so the kernel takes the connection and the request, and no reply
// ever comes. Exit status: 0 passed, 1 failed, 2 a usage or set-up error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/peak_kib.h"
#include "viewer/fd.h"
#include "viewer/probe.h"

namespace {

// A loopback socket that listens and is never accepted from, and its
// address; nothing when it cannot be made.
vorn::UniqueFd stalledServer(std::string* address) {
  vorn::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), size) != 0 ||
      ::listen(fd.get(), 4) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::fprintf(stderr, "probe_once: stalled server: %s\n", std::strerror(errno));
    return vorn::UniqueFd();
  }
  *address = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: probe_once ADDRESS | probe_once --stalled\n", stderr);
    return 2;
  }
  std::string address = argv[1];
  vorn::UniqueFd stalled;
  if (address == "--stalled") {
    stalled = stalledServer(&address);
    if (!stalled) return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const bool passed = vorn::healthy(address);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::printf("%s %.6f %ld\n", passed ? "passed" : "failed", took.count(), peakKib());
  return passed ? 0 : 1;
}
