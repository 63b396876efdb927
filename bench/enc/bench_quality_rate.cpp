// Bitrate and speed of whole recordings encoded through the public calls at
// every integer quality -1..10 of the usual scale (the library's quality x
// 10). Reports kbit/s of the audio packets and speed x real time. The
// recordings are the training set's: SARNIC_TRAIN_DIR, or the corpus's
// train folder beside the open one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sarnic/sarnic_encode.h"

namespace {

// Reads a recording into floats, encodes it whole at a requested quality and reports the size and
// speed of the result. read_wav hands back one vector per channel, with a channel count of 0
// standing for any failure, which the benchmark turns into a skipped run. encode feeds the samples
// in pieces and sums the packet sizes without keeping the packets. The macro at the end registers
// twelve qualities per recording, and the last file read is kept between those runs.
struct Wav {
  int channels = 0;
  long rate = 0;
  std::vector<std::vector<float>> pcm;
};

// 16-bit PCM only, which is what the training recordings are.
Wav read_wav(const std::string &path) {
  Wav w;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return w;
  std::vector<unsigned char> d;
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) d.insert(d.end(), buf, buf + got);
  std::fclose(f);
  // WAV fields are little-endian, so they are put together byte by byte and do not depend on the
  // host's order.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(d[at] | d[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0) return w;
  int bits = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const size_t size = u32(at + 4), body = at + 8;
    // A chunk that claims more bytes than the file holds ends the scan, and the recording counts
    // as unreadable.
    if (body + size > d.size()) break;
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0) {
      w.channels = static_cast<int>(u16(body + 2));
      w.rate = static_cast<long>(u32(body + 4));
      bits = static_cast<int>(u16(body + 14));
    } else if (std::memcmp(d.data() + at, "data", 4) == 0 && w.channels > 0 && bits == 16) {
      // Reached only when a format chunk came first and said 16 bits; samples are interleaved, so
      // sample c of frame i lies at 2 * (i * ch + c).
      const size_t ch = static_cast<size_t>(w.channels);
      const size_t frames = size / (2 * ch);
      w.pcm.assign(ch, std::vector<float>(frames));
      for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < ch; ++c)
          w.pcm[c][i] = static_cast<float>(static_cast<int16_t>(u16(body + 2 * (i * ch + c)))) / 32768.f;
      return w;
    }
    // RIFF chunks are padded to an even length: a chunk of 5 bytes is followed by one filler byte.
    at = body + size + (size & 1);
  }
  // The format chunk may already have set a count, so it is cleared to mark the failure.
  w.channels = 0;
  return w;
}

// Bytes of the audio packets, or -1 when the encoder refused.
int64_t encode(const Wav &w, float quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, w.channels, w.rate, quality) != 0) return -1;
  vorbis_dsp_state vd;
  vorbis_block vb;
  if (vorbis_analysis_init(&vd, &vi) != 0) {
    vorbis_info_clear(&vi);
    return -1;
  }
  vorbis_block_init(&vd, &vb);
  int64_t bytes = 0;
  // Takes out the blocks that are ready and passes each through analysis and the bitrate stage. It
  // runs after each write, so input does not pile up in the encoder.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) bytes += op.size;
    }
  };
  const size_t frames = w.pcm[0].size();
  for (size_t at = 0; at < frames;) {
    const size_t n = frames - at < 4096 ? frames - at : 4096;
    float **room = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (int c = 0; c < w.channels; ++c) std::memcpy(room[c], w.pcm[static_cast<size_t>(c)].data() + at, n * sizeof(float));
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    at += n;
    drain();
  }
  // Writing zero samples declares the end of input; without it the last blocks would stay inside
  // the encoder.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  // Torn down in reverse order of setup: the block refers to the dsp state, which refers to the
  // info.
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
  return bytes;
}

std::string train_dir() {
  if (const char *d = std::getenv("SARNIC_TRAIN_DIR")) return d;
  return std::string(CORPUS_DIR) + "/../train";
}

void BM_QualityRate(benchmark::State &state, const char *file) {
  // Kept across calls because the twelve qualities of one recording run one after another. A new
  // name replaces the old recording, and a failed read is remembered too.
  static std::string loaded;
  static Wav wav;
  if (loaded != file) {
    wav = read_wav(train_dir() + "/" + file);
    loaded = file;
  }
  if (wav.channels == 0) {
    state.SkipWithError("recording not found");
    return;
  }
  const float quality = static_cast<float>(state.range(0)) / 10.f;
  int64_t bytes = 0;
  for (auto _ : state) bytes = encode(wav, quality);
  if (bytes < 0) {
    state.SkipWithError("refused");
    return;
  }
  const double seconds = static_cast<double>(wav.pcm[0].size()) / static_cast<double>(wav.rate);
  // Example: 160000 bytes over 10 seconds are 128 kbit/s.
  state.counters["kbps"] = static_cast<double>(bytes) * 8 / seconds / 1000;
  // A rate counter is divided by the measured time, which turns seconds of audio into a multiple
  // of real time.
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One iteration encodes the whole recording once. The macro argument serves both as the
// benchmark's name and, with .wav added, as the file name.
#define QUALITY_RATE(file)                                                                    \
  BENCHMARK_CAPTURE(BM_QualityRate, file, #file ".wav")->DenseRange(-1, 10)->Iterations(1)->Unit( \
      benchmark::kMillisecond)
QUALITY_RATE(harpsichord_44k);
QUALITY_RATE(pop_loud_44k);
QUALITY_RATE(noise_44k);
QUALITY_RATE(guitar_quiet_44k);

}  // namespace
