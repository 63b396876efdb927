// Audio packets after valid headers. The headers are fixed, taken from a few
// small real files; the input picks one set (first byte), sets flags
// (second byte: half rate, granules, end-of-stream, restart, tracking-only,
// lapping span; see decode_packets) and carries the packets, each behind a
// varlen.
#ifndef FUZZ_DECODE_HARNESS_H
#define FUZZ_DECODE_HARNESS_H

#include <memory>

#include "crafted_streams.h"
#include "headers_harness.h"

namespace fuzzing {

// Mono and stereo, block sizes 512/512, 512/1024, 512/4096, 256/2048 (42
// codebooks), 2048/2048.
constexpr const char *kDecodeHeaderFiles[] = {
    "warzone2100-data__silence.ogg",       "ufoai-sound__femaledeath04.ogg",
    "fillets-ng-data__steel-x-redalert.ogg", "lmms-common__clav01.ogg",
    "sound-theme-freedesktop__camera-shutter.oga", "kapman__pill.ogg",
};
constexpr size_t kDecodeHeaderCount = sizeof kDecodeHeaderFiles / sizeof kDecodeHeaderFiles[0];
constexpr int kDecodeMaxPackets = 256;

// The parsed headers of one set at full and at half rate, built on first
// use and kept: the decoder expands the codebooks once and then only reads
// them, so later runs start from the same state without the set-up cost.
struct ParsedHeaders {
  vorbis_info vi[2];
  vorbis_comment vc[2];
  bool ok[2] = {false, false};
  ParsedHeaders(const Bytes (&packets)[3]) {
    for (int h = 0; h < 2; ++h) {
      vorbis_info_init(&vi[h]);
      vorbis_comment_init(&vc[h]);
      bool good = true;
      for (int i = 0; i < 3 && good; ++i) {
        Bytes copy = packets[i];
        ogg_packet op = packet_view(copy, i == 0, false, 0, i);
        good = vorbis_synthesis_headerin(&vi[h], &vc[h], &op) == 0;
      }
      ok[h] = good && (h == 0 || vorbis_synthesis_halfrate(&vi[h], 1) == 0);
    }
  }
  ParsedHeaders(const ParsedHeaders &) = delete;
  ParsedHeaders &operator=(const ParsedHeaders &) = delete;
  ~ParsedHeaders() {
    for (int h = 0; h < 2; ++h) {
      vorbis_comment_clear(&vc[h]);
      vorbis_info_clear(&vi[h]);
    }
  }
};

struct HeaderSet {
  Bytes packets[3];
  std::shared_ptr<ParsedHeaders> parsed;
  ParsedHeaders &headers() {
    if (!parsed) parsed = std::make_shared<ParsedHeaders>(packets);
    return *parsed;
  }
};

// Loads the header sets from `dir`, then those of the crafted streams; a
// file that is missing or has fewer than three packets leaves an empty set,
// which the harness skips.
inline std::vector<HeaderSet> load_header_sets(const std::string &dir) {
  std::vector<HeaderSet> sets(kDecodeHeaderCount + kCraftedCount);
  for (size_t i = 0; i < kDecodeHeaderCount; ++i) {
    Bytes file;
    if (!read_file(dir + "/" + kDecodeHeaderFiles[i], file)) continue;
    std::vector<Packet> packets = first_stream_packets(file, 3);
    if (packets.size() < 3) continue;
    for (int k = 0; k < 3; ++k) sets[i].packets[k] = packets[static_cast<size_t>(k)].data;
  }
  for (size_t i = 0; i < kCraftedCount; ++i) {
    std::vector<Bytes> headers = crafted_headers(kCraftedStreams[i]);
    for (int k = 0; k < 3; ++k) sets[kDecodeHeaderCount + i].packets[k] = headers[static_cast<size_t>(k)];
  }
  return sets;
}

inline Bytes make_decode_input(size_t set, unsigned flags, const std::vector<Packet> &packets) {
  Bytes out{static_cast<unsigned char>(set), static_cast<unsigned char>(flags)};
  for (size_t i = 3; i < packets.size() && i < 3 + kDecodeMaxPackets; ++i) {
    size_t n = std::min<size_t>(packets[i].data.size(), 0x7FFF);
    put_varlen(out, n);
    out.insert(out.end(), packets[i].data.begin(), packets[i].data.begin() + n);
  }
  return out;
}

inline const char *run_decode(std::vector<HeaderSet> &sets, const uint8_t *data, size_t size) {
  Verdict v;
  if (sets.empty()) return nullptr;
  ByteReader in(data, size);
  HeaderSet &set = sets[in.u8() % sets.size()];
  if (set.packets[0].empty()) return nullptr;
  unsigned flags = in.u8();
  ParsedHeaders &h = set.headers();
  const int half = flags & 1;
  if (v.check(h.ok[half], half ? "valid headers refused at half rate" : "valid headers refused"))
    v.check(decode_packets(v, &h.vi[half], in, kDecodeMaxPackets, flags, true),
            "decoder set-up failed on valid headers");
  return v.failure;
}

}  // namespace fuzzing

#endif  // FUZZ_DECODE_HARNESS_H
