// libFuzzer target: `sarnic info` parsing and reporting on arbitrary bytes.
#include "info_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The reports themselves are not looked at; only the run matters.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *failure = fuzzing::run_info(data, size)) {
    std::fprintf(stderr, "info invariant broken: %s\n", failure);
    std::abort();
  }
  return 0;
}
