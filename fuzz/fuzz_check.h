// What the fuzz targets share: a check that stays on in every build and ends
// the run through abort(), which libFuzzer reports as a crash and keeps the
// input of.
#ifndef FUZZ_FUZZ_CHECK_H_
#define FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define VORN_FUZZ_CHECK(condition)                                                    \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)

#endif  // FUZZ_FUZZ_CHECK_H_
