// libFuzzer target: the three header packets, decoder set-up, audio after them.
#include "headers_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *failure = fuzzing::run_headers(data, size)) {
    std::fprintf(stderr, "headers invariant broken: %s\n", failure);
    std::abort();
  }
  return 0;
}
