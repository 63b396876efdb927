// Shared helpers for the framing tests: a bitwise checksum, page copies,
// packet streams and file access.
#ifndef FRAMEL_TEST_SUPPORT_H
#define FRAMEL_TEST_SUPPORT_H

#include <framel/framel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace framel_test {

using Bytes = std::vector<unsigned char>;

// The checksum straight from its definition, one bit at a time.
inline uint32_t reference_crc(const unsigned char *p, size_t n, uint32_t crc = 0) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t{p[i]} << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

inline uint32_t le32(const unsigned char *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A page copied out of the state that produced it.
struct Page {
  Bytes header;
  Bytes body;

  static Page from(const ogg_page &og) {
    Page p;
    p.header.assign(og.header_data, og.header_data + og.header_size);
    p.body.assign(og.body_data, og.body_data + og.body_size);
    return p;
  }
  Bytes bytes() const {
    Bytes b = header;
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }
  // A view for the accessors; valid while this Page lives.
  ogg_page view() {
    return ogg_page{header.data(), static_cast<long>(header.size()), body.data(),
                    static_cast<long>(body.size())};
  }
  int segments() const { return header[26]; }
  int flags() const { return header[5]; }
  int64_t granule() const {
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | header[6 + i];
    return static_cast<int64_t>(g);
  }
  uint32_t sequence() const { return le32(header.data() + 18); }
  uint32_t stored_crc() const { return le32(header.data() + 22); }
  uint32_t expected_crc() const {
    Bytes h = header;
    if (h.size() < 27) return 0;
    std::fill(h.begin() + 22, h.begin() + 26, 0);
    return reference_crc(body.data(), body.size(), reference_crc(h.data(), h.size()));
  }
  // Rewrites the header fields and fixes the checksum.
  void set_sequence(uint32_t seq) {
    for (int i = 0; i < 4; ++i) header[18 + i] = static_cast<unsigned char>(seq >> (8 * i));
    ogg_page og = view();
    ogg_page_checksum_set(&og);
  }
};

struct Packet {
  Bytes data;
  int64_t granule = 0;
};

inline Bytes random_bytes(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &v : b) v = static_cast<unsigned char>(rng());
  return b;
}

// Packets 0..n-1 with the given sizes; granules count bytes so they are distinct.
inline std::vector<Packet> make_packets(std::mt19937 &rng, const std::vector<size_t> &sizes) {
  std::vector<Packet> out;
  int64_t g = 0;
  for (size_t s : sizes) {
    g += static_cast<int64_t>(s) + 1;
    out.push_back(Packet{random_bytes(rng, s), g});
  }
  return out;
}

// Submits every packet (the last with the end flag), takes pages with
// ogg_stream_pageout after each, and returns them in order.
inline std::vector<Page> encode(const std::vector<Packet> &packets, int serial) {
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::vector<Page> pages;
  ogg_page og;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{};
    op.data = const_cast<unsigned char *>(packets[i].data.data());
    op.size = static_cast<long>(packets[i].data.size());
    op.ends_stream = i + 1 == packets.size();
    op.granule_position = packets[i].granule;
    ogg_stream_packetin(&os, &op);
    while (ogg_stream_pageout(&os, &og) > 0) pages.push_back(Page::from(og));
  }
  while (ogg_stream_flush(&os, &og) > 0) pages.push_back(Page::from(og));
  ogg_stream_clear(&os);
  return pages;
}

inline Bytes concat(const std::vector<Page> &pages) {
  Bytes out;
  for (const Page &p : pages) {
    const Bytes b = p.bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

inline void feed(ogg_sync_state *oy, const unsigned char *p, size_t n) {
  char *dst = ogg_sync_buffer(oy, static_cast<long>(n));
  ASSERT_NE(dst, nullptr);
  if (n) std::memcpy(dst, p, n);
  ASSERT_EQ(ogg_sync_wrote(oy, static_cast<long>(n)), 0);
}

using test_support::read_file;

// The Ogg files in a folder, sorted; empty if the folder is missing.
inline std::vector<std::filesystem::path> ogg_files(const std::string &dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".ogg" || ext == ".oga" || ext == ".opus") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace framel_test

#endif  // FRAMEL_TEST_SUPPORT_H
