// The encoder under arbitrary input: the first byte picks the setup
// (channels, floors, transient detection, managed bitrate) and the sample
// format, the next two seed the chunk sizes, the rest is PCM (16-bit, or
// raw 32-bit floats with NaN, infinities and huge values). The stream is
// encoded twice with the same chunking, which must give the same packets,
// and decoded, which must give back exactly as many samples.
#ifndef FUZZ_ENCODE_HARNESS_H
#define FUZZ_ENCODE_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/enc/encode_loop.h"

namespace fuzzing {

inline const char *run_encode(const uint8_t *data, size_t size) {
  if (size < 3) return nullptr;
  const uint8_t pick = data[0];
  enc_test::SetupChoice choice;
  choice.channels = 1 + (pick & 7);
  choice.floors = (pick & 8) ? enc_test::Floors::Setting0 : enc_test::Floors::Setting4;
  choice.transients = (pick & 16) == 0;
  choice.managed_bps = (pick & 32) ? 64000L * choice.channels : 0;
  const bool floats = (pick & 64) != 0;
  const uint32_t seed = static_cast<uint32_t>(data[1] | data[2] << 8);
  data += 3;
  size -= 3;

  const size_t width = floats ? 4 : 2;
  const size_t frames = size / (width * static_cast<size_t>(choice.channels));
  enc_test::Pcm pcm(static_cast<size_t>(choice.channels), std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < pcm.size(); ++c) {
      const uint8_t *p = data + (i * pcm.size() + c) * width;
      float x;
      if (floats) {
        std::memcpy(&x, p, 4);
      } else {
        x = static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) / 32768.f;
      }
      pcm[c][i] = x;
    }

  auto chunks = [seed]() mutable {
    return [s = seed]() mutable {
      s = s * 1103515245u + 12345u;
      return 1 + static_cast<int>((s >> 16) % 3000);
    };
  };
  // One stream info per setup choice for the whole run: its codebooks are
  // expanded for encoding once, as an application encoding many streams
  // with one setup would have them.
  static std::unique_ptr<enc_test::Setup> setups[64];
  std::unique_ptr<enc_test::Setup> &setup = setups[pick & 63];
  if (!setup) setup = std::make_unique<enc_test::Setup>(choice);
  const enc_test::Encoded a = enc_test::encode_with(&setup->vi, pcm, chunks());
  const enc_test::Encoded b = enc_test::encode_with(&setup->vi, pcm, chunks());
  if (a.result != 0) return "encoding failed";
  if (b.result != 0 || a.packets.size() != b.packets.size()) return "second encoding differs";
  for (size_t k = 0; k < a.packets.size(); ++k)
    if (a.packets[k].data != b.packets[k].data) return "second encoding differs";
  for (int i = 0; i < 3; ++i)
    if (a.headers[i] != b.headers[i]) return "second encoding differs";

  const enc_test::Decoded d = enc_test::decode(a);
  if (d.result != 0) return "decoder refused the stream";
  for (const std::vector<float> &ch : d.pcm)
    if (ch.size() != frames) return "decoded length differs";
  if (a.packets.empty() || a.packets.back().granule != static_cast<int64_t>(frames))
    return "last granule position is not the length";
  return nullptr;
}

}  // namespace fuzzing

#endif
