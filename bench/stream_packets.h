// The packets of a file's first logical stream, read into memory for the
// benchmarks that time the codec alone.
#ifndef BENCH_STREAM_PACKETS_H
#define BENCH_STREAM_PACKETS_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "framel/framel.h"

namespace bench {

// Splits an Ogg file held in memory into packets, following the stream whose serial number the
// first page carries. Entry i of data owns the bytes that packets[i] points to: moving a Stream
// keeps those pointers good, while a copy would still point into the original.
struct Stream {
  std::vector<std::vector<unsigned char>> data;
  std::vector<ogg_packet> packets;
};

inline Stream load_stream(const std::filesystem::path &path) {
  Stream s;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) return s;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *dst = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  if (!dst) return s;
  std::memcpy(dst, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
    // A negative result marks skipped bytes, not the end.
    if (got < 0) continue;
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet op;
    for (int r; (r = ogg_stream_packetout(&stream, &op)) != 0;) {
      if (r < 0) continue;
      s.data.emplace_back(op.data, op.data + op.size);
      s.packets.push_back(op);
    }
  }
  // Packets from the stream state point into its own buffer, which ogg_stream_clear frees, so they
  // are turned to the copies before that call.
  for (size_t i = 0; i < s.packets.size(); ++i) s.packets[i].data = s.data[i].data();
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return s;
}

}  // namespace bench

#endif
