// libFuzzer target: arbitrary PCM, chunking and setup through the encoder
// and back through the decoder.
#include "encode_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *failure = fuzzing::run_encode(data, size)) {
    std::fprintf(stderr, "encode invariant broken: %s\n", failure);
    std::abort();
  }
  return 0;
}
