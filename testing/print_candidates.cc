// Prints configCandidates() of its own process, one path a line, so that a
// test can see what the real program path and environment give. With an
// argument, it first removes that file: given its own program file, this
// makes the kernel mark /proc/self/exe as deleted.
#include <unistd.h>

#include <cstdio>

#include "viewer/settings.h"

int main(int argc, char** argv) {
  if (argc > 1 && ::unlink(argv[1]) != 0) {
    std::perror("unlink");
    return 2;
  }
  for (const std::string& path : vorn::configCandidates()) std::printf("%s\n", path.c_str());
  return 0;
}
