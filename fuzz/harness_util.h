// Helpers shared by the fuzz harnesses: input splitting, verdicts, and
// packet extraction from whole files. Header-only, so the libFuzzer targets
// and the normally linked regression test run the very same code.
#ifndef FUZZ_HARNESS_UTIL_H
#define FUZZ_HARNESS_UTIL_H

#include <framel/framel.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzing {

using Bytes = std::vector<unsigned char>;

// First broken invariant of one run; null while all held. A harness keeps
// going after a failure only as far as is safe, then reports it.
struct Verdict {
  const char *failure = nullptr;
  bool check(bool ok, const char *what) {
    if (!ok && !failure) failure = what;
    return ok;
  }
  bool ok() const { return failure == nullptr; }
};

// Consumes the input front to back; reads past the end give zeros, so every
// input, however short, is a valid program for the harness.
class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : p_(data), n_(size) {}
  size_t left() const { return n_; }
  uint8_t u8() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  // Up to `want` bytes.
  Bytes take(size_t want) {
    size_t n = want < n_ ? want : n_;
    Bytes out(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return out;
  }
  Bytes rest() { return take(n_); }
  // A packet length: one byte below 0x80, else 15 bits in two bytes.
  size_t varlen() {
    unsigned b = u8();
    if (b < 0x80) return b;
    return ((b & 0x7Fu) << 8) | u8();
  }

 private:
  const uint8_t *p_;
  size_t n_;
};

inline void put_varlen(Bytes &out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    out.push_back(static_cast<unsigned char>(0x80 | ((n >> 8) & 0x7F)));
    out.push_back(static_cast<unsigned char>(n & 0xFF));
  }
}

// Reads every byte so that the sanitizers see any read out of bounds, and
// folds them into a value the optimiser cannot drop.
inline unsigned touch(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum = sum * 31u + b[i];
  volatile unsigned sink = sum;
  return sink;
}

inline bool read_file(const std::string &path, Bytes &out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// One packet copied out of the framing layer.
struct Packet {
  Bytes data;
  bool bos = false;
  bool eos = false;
  int64_t granule = -1;
};

// The packets of the first logical stream of a file, in order; holes are
// skipped. At most `limit` packets.
inline std::vector<Packet> first_stream_packets(const Bytes &file, size_t limit = ~size_t{0}) {
  std::vector<Packet> out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state os;
  bool have_stream = false;
  char *dst = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  if (dst && !file.empty()) {
    std::memcpy(dst, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  }
  ogg_page page;
  for (int got; out.size() < limit && (got = ogg_sync_pageout(&sync, &page)) != 0;) {
    if (got < 0) continue;
    if (!have_stream) {
      ogg_stream_init(&os, ogg_page_serialno(&page));
      have_stream = true;
    }
    if (ogg_stream_pagein(&os, &page) != 0) continue;
    ogg_packet op;
    for (int r; out.size() < limit && (r = ogg_stream_packetout(&os, &op)) != 0;) {
      if (r < 0) continue;
      Packet p;
      p.data.assign(op.data, op.data + op.size);
      p.bos = op.begins_stream != 0;
      p.eos = op.ends_stream != 0;
      p.granule = op.granule_position;
      out.push_back(std::move(p));
    }
  }
  if (have_stream) ogg_stream_clear(&os);
  ogg_sync_clear(&sync);
  return out;
}

inline ogg_packet packet_view(Bytes &data, bool bos, bool eos, int64_t granule, int64_t number) {
  // The framing layer never hands out a null pointer, not even for an
  // empty packet, so neither does this.
  static unsigned char empty_byte = 0;
  ogg_packet op;
  op.data = data.empty() ? &empty_byte : data.data();
  op.size = static_cast<long>(data.size());
  op.begins_stream = bos ? 256 : 0;
  op.ends_stream = eos ? 512 : 0;
  op.granule_position = granule;
  op.packet_number = number;
  return op;
}

// Reader target input: control bytes (see reader_harness.h), then the file.
constexpr size_t kReaderControlBytes = 8;
inline Bytes make_reader_input(const Bytes &file, unsigned char flags) {
  Bytes out{flags, 0x23, 0x40, 0x10, 0xC0, 0x80, 0x01, 0xFF};
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

}  // namespace fuzzing

#endif  // FUZZ_HARNESS_UTIL_H
