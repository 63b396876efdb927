// libFuzzer target: audio packets after fixed valid headers.
#include "decode_harness.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Filled once before the first input; run_decode takes it non-const because each set parses its
// headers on first use and keeps them for later inputs.
std::vector<fuzzing::HeaderSet> g_sets;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *dir = std::getenv("FUZZ_HEADER_DIR");
  g_sets = fuzzing::load_header_sets(dir ? dir : FUZZ_TEST_DATA);
  size_t usable = 0;
  for (const auto &s : g_sets) usable += !s.packets[0].empty();
  if (!usable) {
    std::fprintf(stderr, "no header sets found in %s\n", dir ? dir : FUZZ_TEST_DATA);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A null result means no check failed; otherwise the abort makes libFuzzer report and save this
  // input.
  if (const char *failure = fuzzing::run_decode(g_sets, data, size)) {
    std::fprintf(stderr, "decode invariant broken: %s\n", failure);
    std::abort();
  }
  return 0;
}
