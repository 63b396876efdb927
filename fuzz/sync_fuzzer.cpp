// libFuzzer target: page capture and packet reassembly from raw bytes.
#include "sync_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *failure = fuzzing::run_sync(data, size)) {
    std::fprintf(stderr, "sync invariant broken: %s\n", failure);
    std::abort();
  }
  return 0;
}
