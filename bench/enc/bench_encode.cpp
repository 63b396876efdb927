// Encoding speed on the hand-built 44.1 kHz stereo setup, in multiples of
// real time: a whole stream of real music (the training corpus's loud pop
// mix when present, else a synthetic mix of tones and noise), unmanaged and
// managed (fifteen packet levels per block); and the forward MDCT per block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "enc/mdct_forward.h"
#include "tests/enc/encode_loop.h"

namespace {

constexpr long kRate = 44100;

const enc_test::Pcm &music() {
  static const enc_test::Pcm pcm = [] {
    enc_test::Pcm p = enc_test::read_wav(std::string(CORPUS_DIR) + "/../train/pop_loud_44k.wav",
                                         nullptr, 10 * kRate);
    if (p.size() == 2) return p;
    p.assign(2, std::vector<float>(static_cast<size_t>(10 * kRate)));
    uint32_t s = 1;
    for (size_t i = 0; i < p[0].size(); ++i) {
      s = s * 1664525u + 1013904223u;
      const float noise = static_cast<float>(static_cast<int32_t>(s)) * (0.05f / 2147483648.0f);
      const float t = static_cast<float>(i) / kRate;
      p[0][i] = 0.3f * std::sin(6.2831853f * 220.f * t) + noise;
      p[1][i] = 0.3f * std::sin(6.2831853f * 330.f * t) - noise;
    }
    return p;
  }();
  return pcm;
}

void encode_stream(benchmark::State &state) {
  const enc_test::Pcm &pcm = music();
  enc_test::SetupChoice choice;
  choice.managed_bps = state.range(0);
  size_t bytes = 0;
  for (auto _ : state) {
    const enc_test::Encoded e = enc_test::encode(pcm, choice, [] { return 1024; });
    if (e.result != 0) state.SkipWithError("encoding failed");
    bytes = 0;
    for (const enc_test::Packet &p : e.packets) bytes += p.data.size();
    benchmark::DoNotOptimize(bytes);
  }
  const double seconds = static_cast<double>(pcm[0].size()) / kRate;
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / seconds / 1000;
}
BENCHMARK(encode_stream)->Arg(0)->Arg(128000)->Unit(benchmark::kMillisecond)->UseRealTime();

void mdct_forward_block(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  mdct_lookup m{};
  mdct_init(&m, n);
  std::vector<float> in(music()[0].begin(), music()[0].begin() + n);
  std::vector<float> out(static_cast<size_t>(n / 2));
  for (auto _ : state) {
    mdct_forward(&m, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  mdct_clear(&m);
}
BENCHMARK(mdct_forward_block)->Arg(256)->Arg(2048);

}  // namespace
