// Masking model speed per channel and block: the noise floor fit, the tone
// mask and the final mix on a music-like spectrum, at the long and short
// block sizes of 44.1 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "enc/psy.h"

namespace {

// Times the noise mask, the tone mask, their mix and the building of the lookup tables on a
// made-up spectrum of n lines. Setup fills the parameters, has the library derive its tables and
// then writes the spectrum from a fixed seed, so runs are comparable. The mix needs both masks, so
// that benchmark computes them once before its loop.
struct Setup {
  psy_params s{};
  psy_global_params g{};
  psy_lookup p{};
  std::vector<float> logmdct, logfft, noise, tone, mask, mdct;

  explicit Setup(int n) {
    s.ath_relative_db = -26;
    s.ath_min_db = -140;
    s.tone_limit_db = -40;
    s.noise_window_low_bark = 0.5f;
    s.noise_window_high_bark = 0.5f;
    s.noise_window_low_min = 2;
    s.noise_window_high_min = 2;
    s.noise_window_fixed = 12;
    s.tone_curve_max_db = 105;
    // An identity table: a level of k dB is companded to k dB.
    for (int k = 0; k < 40; ++k) s.noise_compand_db[k] = static_cast<float>(k);
    g.lines_per_eighth_octave = 8;
    _vp_psy_init(&p, &s, &g, n, 44100);
    uint32_t seed = 7;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The upper 24 bits divided by 2^24 give 0 up to 1, hence a jitter of 0 up to 12 dB.
      const float jitter = static_cast<float>(seed >> 8) / 16777216.0f * 12.0f;
      // A falling spectrum with a few partials standing out of it.
      const float level = -30.0f - 40.0f * static_cast<float>(i) / static_cast<float>(n) - jitter;
      logmdct.push_back(i % 37 == 5 ? level + 30.0f : level);
      logfft.push_back(logmdct.back() + 3.0f);
    }
    noise.resize(n);
    tone.resize(n);
    mask.resize(n);
    mdct.assign(n, 0.01f);
  }
  ~Setup() { _vp_psy_clear(&p); }
};

void noisemask(benchmark::State &state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    _vp_noisemask(&s.p, s.logmdct.data(), s.noise.data());
    benchmark::DoNotOptimize(s.noise.data());
  }
}
BENCHMARK(noisemask)->Arg(1024)->Arg(128);

void tonemask(benchmark::State &state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    _vp_tonemask(&s.p, s.logfft.data(), s.tone.data(), -10.0f, -10.0f);
    benchmark::DoNotOptimize(s.tone.data());
  }
}
BENCHMARK(tonemask)->Arg(1024)->Arg(128);

void mix(benchmark::State &state) {
  Setup s(static_cast<int>(state.range(0)));
  _vp_noisemask(&s.p, s.logmdct.data(), s.noise.data());
  _vp_tonemask(&s.p, s.logfft.data(), s.tone.data(), -10.0f, -10.0f);
  for (auto _ : state) {
    // Selection 1 also rescales mdct in place. Setup leaves rate_weight at 0, which makes that
    // gain 1, so the spectrum does not drift over the iterations.
    _vp_offset_and_mix(&s.p, s.noise.data(), s.tone.data(), 1, s.mask.data(), s.mdct.data(), s.logmdct.data());
    benchmark::DoNotOptimize(s.mask.data());
  }
}
BENCHMARK(mix)->Arg(1024)->Arg(128);

void lookup_setup(benchmark::State &state) {
  for (auto _ : state) {
    // Built and destroyed inside the loop, so the time includes generating the spectrum and
    // freeing the tables.
    Setup s(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(s.p.ath);
  }
}
BENCHMARK(lookup_setup)->Arg(1024)->Arg(128);

}  // namespace
