// libFuzzer target: the file reader over an in-memory file, reads and seeks from the input.
#include "reader_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *failure = fuzzing::run_reader(data, size)) {
    std::fprintf(stderr, "reader invariant broken: %s\n", failure);
    std::abort();
  }
  return 0;
}
