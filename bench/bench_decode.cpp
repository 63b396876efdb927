// Decode speed on real streams, as a multiple of real time: packet decode,
// overlap-add and PCM hand-out, with the packets already in memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sarnic/sarnic.h"
#include "stream_packets.h"

namespace {

namespace fs = std::filesystem;

using bench::Stream;

// Headers and decoder state are set up once, untimed. Each round then decodes every packet from
// index 3 on, pulling finished samples out after each block so that overlap-add and hand-out are
// timed too.
void BM_Decode(benchmark::State &state, const fs::path &path) {
  Stream s = bench::load_stream(path);
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  // Packets 0 to 2 are headers, so a stream needs a fourth one to have any audio to decode.
  bool ok = s.packets.size() > 3;
  for (size_t i = 0; ok && i < 3; ++i) ok = vorbis_synthesis_headerin(&vi, &vc, &s.packets[i]) == 0;
  vorbis_dsp_state v;
  vorbis_block vb;
  if (ok) ok = vorbis_synthesis_init(&v, &vi) == 0;
  // Neither v nor vb is ready for use here, so this path clears only the comment and the info.
  if (!ok) {
    state.SkipWithError("cannot read the stream's headers");
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return;
  }
  vorbis_block_init(&v, &vb);
  int64_t samples = 0;
  for (auto _ : state) {
    // Drops the overlap left by the previous round, so that each round starts from the same state.
    vorbis_synthesis_restart(&v);
    samples = 0;
    float sink = 0;
    for (size_t i = 3; i < s.packets.size(); ++i) {
      // A packet that fails to decode is left out of the overlap-add, and the round goes on with
      // the next.
      if (vorbis_synthesis(&vb, &s.packets[i]) != 0) continue;
      vorbis_synthesis_blockin(&v, &vb);
      float **pcm;
      // pcmout only shows the n samples that are ready; the read call below consumes them. Without
      // it the same samples would be offered again and the loop would not end.
      for (int n; (n = vorbis_synthesis_pcmout(&v, &pcm)) > 0;) {
        sink += pcm[0][n - 1];
        vorbis_synthesis_read(&v, n);
        samples += n;
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  // The count restarts in each round, so this is the length of one pass: 441000 samples at 44100
  // Hz give 10 seconds.
  const double seconds = static_cast<double>(samples) / static_cast<double>(vi.rate);
  // This flag multiplies by the iteration count and divides by the time, so 10 seconds of audio
  // decoded in 0.05 seconds per round shows as 200.
  state.counters["x_realtime"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["audio_s"] = seconds;
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&v);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

// Music at 44.1 kHz stereo, speech-like mono at 22 kHz, and a low-rate
// stereo stream; the committed test files stand in when the corpus is absent.
const int kRegistered = [] {
  const char *corpus[] = {"enigma-data__skull_stones.ogg", "hyperrogue-music__hr3-caves.ogg",
                          "fillets-ng-data__rybky10.ogg", "ufoai-sound__radiomessage.ogg"};
  const char *committed[] = {"ufoai-sound__civmaledeath01a.ogg",
                             "sound-theme-freedesktop__camera-shutter.oga",
                             "fillets-ng-data__steel-x-redalert.ogg"};
  std::error_code ec;
  int count = 0;
  for (const char *name : corpus) {
    const fs::path p = fs::path(CORPUS_DIR) / name;
    if (!fs::exists(p, ec)) continue;
    benchmark::RegisterBenchmark(("BM_Decode/" + p.stem().string()).c_str(), BM_Decode, p)
        ->Unit(benchmark::kMillisecond);
    ++count;
  }
  // One corpus file found is enough to leave the committed ones out.
  if (count == 0) {
    for (const char *name : committed) {
      const fs::path p = fs::path(TEST_DATA_DIR) / name;
      benchmark::RegisterBenchmark(("BM_Decode/" + p.stem().string()).c_str(), BM_Decode, p)
          ->Unit(benchmark::kMillisecond);
      ++count;
    }
  }
  return count;
}();

}  // namespace
