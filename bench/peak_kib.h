// The peak memory of the running process, for the helpers of the
// benchmarks and of the tests that measure a peak in a process of its own.
#ifndef BENCH_PEAK_KIB_H_
#define BENCH_PEAK_KIB_H_

#include <fstream>
#include <string>

// VmHWM of /proc/self/status, or -1. ru_maxrss would not do: the kernel
// carries the peak of the process image before exec over into it, and a
// child forked from a large test process starts out that large.
inline long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

#endif  // BENCH_PEAK_KIB_H_
