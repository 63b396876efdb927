// Vorbis streams built from a recipe rather than taken from files: the
// corners real files rarely reach (up to 255 channels, 8192-sample blocks,
// stage books of up to 255 dimensions, every residue type), as header
// packets, audio packets and whole Ogg files, for seeds and kept inputs.
#ifndef FUZZ_CRAFTED_STREAMS_H
#define FUZZ_CRAFTED_STREAMS_H

#include <framel/framel.h>

#include <string>
#include <vector>

#include "harness_util.h"

namespace fuzzing {

struct StreamRecipe {
  const char *name;
  int channels;
  int short_exp;  // block sizes 2^short_exp and 2^long_exp
  int long_exp;
  int residue_type;
  int stage_dimensions;  // of the one stage book, 1 to 255
  int partition_size;
  long residue_begin;
  long residue_end;
  int packets;  // audio packets after the headers
};

// Many channels, long blocks and wide stage books, each residue type; the
// first is the stream whose last type-1 partitions, ending within a vector
// of the channel vector's end, once read past the decoder's scratch. Every
// run of a fuzzer sets up a decoder of channels x long block floats and
// decodes that much per packet, so only that one is as wide as the format
// allows: the fuzzers keep their pace.
const StreamRecipe kCraftedStreams[] = {
    {"ch255-8192-res1-dim255", 255, 8, 13, 1, 255, 255, 0, 4096, 1},
    {"ch255-1024-res0-dim255", 255, 7, 10, 0, 255, 255, 0, 512, 2},
    {"ch16-8192-res2-dim255", 16, 8, 13, 2, 255, 255 * 16, 0, 16 * 4096, 2},
    {"ch64-4096-res1-dim200", 64, 9, 12, 1, 200, 400, 100, 2048, 2},
    {"ch8-8192-res2-dim3", 8, 7, 13, 2, 3, 24, 3, 8 * 4096 - 5, 6},
    {"ch3-2048-res1-dim7", 3, 8, 11, 1, 7, 14, 5, 1024, 8},
};
constexpr size_t kCraftedCount = sizeof kCraftedStreams / sizeof kCraftedStreams[0];

namespace crafted_detail {

class BitWriter {
 public:
  BitWriter() { oggpack_writeinit(&b_); }
  ~BitWriter() { oggpack_writeclear(&b_); }
  BitWriter(const BitWriter &) = delete;
  BitWriter &operator=(const BitWriter &) = delete;
  BitWriter &put(unsigned long value, int bits) {
    oggpack_write(&b_, value, bits);
    return *this;
  }
  BitWriter &magic(int type) {
    put(static_cast<unsigned long>(type), 8);
    for (const char *c = "vorbis"; *c; ++c) put(static_cast<unsigned char>(*c), 8);
    return *this;
  }
  Bytes bytes() {
    const unsigned char *p = oggpack_get_buffer(&b_);
    return p ? Bytes(p, p + oggpack_bytes(&b_)) : Bytes();
  }

 private:
  oggpack_buffer b_;
};

// Two entries of one bit each with lattice values; `dimensions` values per
// entry (a lattice of one value past one dimension).
inline void two_entry_book(BitWriter &w, int dimensions) {
  w.put(0x564342, 24).put(static_cast<unsigned long>(dimensions), 16).put(2, 24);
  w.put(0, 1).put(0, 1).put(0, 5).put(0, 5);  // unordered, dense, lengths 1 and 1
  w.put(1, 4).put(0x60000000, 32).put(0x60100000, 32).put(1, 4).put(0, 1);  // min 0, delta 1, 2 bits
  const int values = dimensions == 1 ? 2 : 1;
  for (int i = 0; i < values; ++i) w.put(static_cast<unsigned long>(i + 1), 2);
}

}  // namespace crafted_detail

// The identification, comment and setup headers of a recipe: one floor of
// type 1 with only its two end posts, one residue with two classes (0 codes
// nothing, 1 one stage), one mapping, a short and a long mode.
inline std::vector<Bytes> crafted_headers(const StreamRecipe &r) {
  using crafted_detail::BitWriter;
  std::vector<Bytes> out;
  {
    BitWriter w;
    w.magic(1).put(0, 32).put(static_cast<unsigned long>(r.channels), 8).put(44100, 32);
    w.put(0, 32).put(128000, 32).put(0, 32);
    w.put(static_cast<unsigned long>(r.short_exp), 4).put(static_cast<unsigned long>(r.long_exp), 4).put(1, 1);
    out.push_back(w.bytes());
  }
  {
    BitWriter w;
    w.magic(3).put(7, 32);
    for (const char *c = "crafted"; *c; ++c) w.put(static_cast<unsigned char>(*c), 8);
    w.put(0, 32).put(1, 1);
    out.push_back(w.bytes());
  }
  BitWriter w;
  w.magic(5).put(1, 8);  // two books: the class and floor book, the stage book
  crafted_detail::two_entry_book(w, 1);
  crafted_detail::two_entry_book(w, r.stage_dimensions);
  w.put(0, 6).put(0, 16);  // one time placeholder
  w.put(0, 6).put(1, 16).put(0, 5).put(0, 2).put(static_cast<unsigned long>(r.long_exp - 1), 4);
  w.put(0, 6).put(static_cast<unsigned long>(r.residue_type), 16);
  w.put(static_cast<unsigned long>(r.residue_begin), 24).put(static_cast<unsigned long>(r.residue_end), 24);
  w.put(static_cast<unsigned long>(r.partition_size - 1), 24).put(1, 6).put(0, 8);
  w.put(0, 3).put(0, 1).put(1, 3).put(0, 1).put(1, 8);  // class 1: stage 0 with book 1
  w.put(0, 6).put(0, 16).put(0, 1).put(0, 1).put(0, 2).put(0, 8).put(0, 8).put(0, 8);
  w.put(1, 6);  // two modes
  for (unsigned long flag = 0; flag < 2; ++flag) w.put(flag, 1).put(0, 16).put(0, 16).put(0, 8);
  w.put(1, 1);
  out.push_back(w.bytes());
  return out;
}

// Audio packets: the first codes every floor and every partition with the
// last entry of each book (all bits set after the audio bit), the others
// are pseudo-random, with long and short blocks alternating.
inline std::vector<Bytes> crafted_audio(const StreamRecipe &r) {
  std::vector<Bytes> out;
  const size_t half = size_t{1} << (r.long_exp - 1);
  const size_t size = std::min<size_t>(static_cast<size_t>(r.channels) * (64 + 2 * half / r.partition_size + 8) / 8 + 16, 8000);
  uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(r.channels * 131 + r.stage_dimensions);
  for (int i = 0; i < r.packets; ++i) {
    Bytes p(size, 0xFF);
    if (i > 0)
      for (auto &b : p) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<unsigned char>(state >> 24);
      }
    p[0] &= 0xFE;  // an audio packet
    if (i % 2) p[0] &= 0xFD;  // mode 0: a short block
    else p[0] |= 0x02;
    out.push_back(std::move(p));
  }
  return out;
}

// The headers and audio packets in the layout the seed writers take.
inline std::vector<Packet> crafted_packets(const StreamRecipe &r) {
  std::vector<Packet> out;
  for (Bytes &h : crafted_headers(r)) out.push_back(Packet{std::move(h), out.empty(), false, 0});
  for (Bytes &a : crafted_audio(r)) out.push_back(Packet{std::move(a), false, false, -1});
  return out;
}

// The headers and audio packets as one Ogg file.
inline Bytes crafted_file(const StreamRecipe &r) {
  Bytes file;
  ogg_stream_state os;
  if (ogg_stream_init(&os, 0x5EED) != 0) return file;
  ogg_page og;
  auto take = [&](int (*out)(ogg_stream_state *, ogg_page *)) {
    while (out(&os, &og) > 0) {
      file.insert(file.end(), og.header_data, og.header_data + og.header_size);
      file.insert(file.end(), og.body_data, og.body_data + og.body_size);
    }
  };
  std::vector<Bytes> headers = crafted_headers(r);
  std::vector<Bytes> audio = crafted_audio(r);
  int64_t number = 0;
  for (Bytes &h : headers) {
    ogg_packet op{h.data(), static_cast<long>(h.size()), number == 0 ? 256 : 0, 0, 0, number};
    ogg_stream_packetin(&os, &op);
    ++number;
  }
  take(ogg_stream_flush);
  int64_t granule = 0;
  long previous = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    const long block = 1L << (i % 2 ? r.short_exp : r.long_exp);
    if (previous) granule += previous / 4 + block / 4;
    previous = block;
    const bool last = i + 1 == audio.size();
    ogg_packet op{audio[i].data(), static_cast<long>(audio[i].size()), 0, last ? 512 : 0, granule, number++};
    ogg_stream_packetin(&os, &op);
    take(ogg_stream_pageout);
  }
  take(ogg_stream_flush);
  ogg_stream_clear(&os);
  return file;
}

}  // namespace fuzzing

#endif  // FUZZ_CRAFTED_STREAMS_H
