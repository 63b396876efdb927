// The PCM word conversion alone, each form the build has, on decoded-like
// values: frames per second for 16-bit little-endian signed words (what
// ov_read is asked for most) and the other layouts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pcm.h"

namespace {

void BM_Pcm(benchmark::State &state, const quillet::PcmForms *forms, int word, bool swap,
            bool is_unsigned, long channels) {
  const long frames = 1024;  // one 4 KiB ov_read of stereo 16-bit words
  std::mt19937 rng(1);
  std::normal_distribution<float> d(0.f, 0.3f);
  std::vector<std::vector<float>> chans(static_cast<size_t>(channels), std::vector<float>(frames));
  std::vector<float *> ptrs;
  for (auto &c : chans) {
    for (float &x : c) x = d(rng);
    ptrs.push_back(c.data());
  }
  std::vector<char> out(static_cast<size_t>(frames * channels * word));
  quillet::PcmConvertFn fn = word == 1 ? forms->bytes8[is_unsigned] : forms->words16[swap][is_unsigned];
  for (auto _ : state) {
    fn(out.data(), ptrs.data(), channels, 0, frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

int register_all() {
  const quillet::PcmForms *all[] = {quillet::pcm_forms_scalar(), quillet::pcm_forms_sse2(),
                                    quillet::pcm_forms_avx2()};
  struct Layout {
    const char *name;
    int word;
    bool swap, is_unsigned;
    long channels;
  } layouts[] = {{"s16le/stereo", 2, false, false, 2}, {"s16le/mono", 2, false, false, 1},
                 {"s16le/6ch", 2, false, false, 6},    {"u16be/stereo", 2, true, true, 2},
                 {"s8/stereo", 1, false, false, 2}};
  for (const quillet::PcmForms *f : all) {
    if (!f) continue;
    for (const Layout &l : layouts)
      benchmark::RegisterBenchmark((std::string("BM_Pcm/") + f->name + "/" + l.name).c_str(), BM_Pcm, f,
                                   l.word, l.swap, l.is_unsigned, l.channels);
  }
  return 0;
}

const int registered = register_all();

}  // namespace
