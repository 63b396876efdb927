// The inverse MDCT and the inverse coupling alone, each form the build has
// and the processor runs: blocks (or value pairs) per second on random
// spectra, at every block size the format has.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coupling.h"
#include "mdct_forms.h"
#include "transforms.h"

namespace {

std::vector<float> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.f, 1.f);
  std::vector<float> v(n);
  for (float &x : v) x = d(rng);
  return v;
}

void BM_MdctBackward(benchmark::State &state, const mdct_form *form, int n) {
  mdct_lookup m{};
  mdct_init(&m, n);
  const std::vector<float> spectrum = noise(static_cast<size_t>(n / 2), 1);
  std::vector<float> buf(static_cast<size_t>(n));
  for (auto _ : state) {
    // In place, as the decoder runs it; the copy is a small share of a block.
    std::copy(spectrum.begin(), spectrum.end(), buf.begin());
    form->backward(&m, buf.data(), buf.data());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  mdct_clear(&m);
}

void BM_Couple(benchmark::State &state, inverse_couple_fn fn) {
  const long n = 1024;  // a long block's half at 2048
  const std::vector<float> m0 = noise(n, 2), a0 = noise(n, 3);
  std::vector<float> m(n), a(n);
  for (auto _ : state) {
    std::copy(m0.begin(), m0.end(), m.begin());
    std::copy(a0.begin(), a0.end(), a.begin());
    fn(m.data(), a.data(), n);
    benchmark::DoNotOptimize(m.data());
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

int register_all() {
  struct Mdct {
    const char *name;
    const mdct_form *form;
    bool runs;
  };
  std::vector<Mdct> mdcts = {{"lanes4", &mdct_form_lanes4, true}};
  struct Couple {
    const char *name;
    inverse_couple_fn fn;
    bool runs;
  };
  std::vector<Couple> couples = {{"scalar", inverse_couple_scalar, true}};
#if defined(__SSE2__)
  couples.push_back({"sse2", inverse_couple_sse2, true});
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  mdcts.push_back({"avx2", &mdct_form_avx2, avx2});
  couples.push_back({"avx2", inverse_couple_avx2, avx2});
#endif
  for (const Mdct &f : mdcts) {
    if (!f.runs) continue;
    for (int n = 64; n <= 8192; n *= 2)
      benchmark::RegisterBenchmark(
          (std::string("BM_MdctBackward/") + f.name + "/" + std::to_string(n)).c_str(),
          BM_MdctBackward, f.form, n);
  }
  for (const Couple &c : couples)
    if (c.runs)
      benchmark::RegisterBenchmark((std::string("BM_Couple/") + c.name).c_str(), BM_Couple, c.fn);
  return 0;
}

const int registered = register_all();

}  // namespace
