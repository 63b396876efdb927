// Real FFT speed at the encoder's block sizes: one forward transform of a
// windowed block, as the tone analysis runs it per channel and block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sarnic/enc/fft.h"

namespace {

std::vector<float> block(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  uint32_t s = 12345u;
  for (float &x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(s)) * (1.0f / 2147483648.0f);
  }
  return v;
}

// One transform direction over a fresh copy of the block each time.
void transform(benchmark::State &state, void (*run)(drft_lookup *, float *)) {
  const int n = static_cast<int>(state.range(0));
  drft_lookup l{};
  drft_init(&l, n);
  const std::vector<float> in = block(n);
  std::vector<float> data = in;
  for (auto _ : state) {
    data = in;
    run(&l, data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  drft_clear(&l);
}
BENCHMARK_CAPTURE(transform, forward, drft_forward)->Arg(256)->Arg(2048)->Arg(8192);
BENCHMARK_CAPTURE(transform, backward, drft_backward)->Arg(256)->Arg(2048);

}  // namespace
