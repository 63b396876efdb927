// Framing throughput: page writing, page capture with packet reassembly, and
// the page checksum.
#include <benchmark/benchmark.h>
#include <framel/framel.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "framel/page_crc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The fixed seed gives the same bytes in every run, so results can be compared.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &v : b) v = static_cast<unsigned char>(rng());
  return b;
}

// Packet sizes around the given mean, as an encoder's would vary.
std::vector<long> packet_sizes(long mean, size_t count) {
  // Seeding with the mean gives each mean its own repeatable sequence of sizes.
  std::mt19937 rng(static_cast<unsigned>(mean));
  std::vector<long> sizes(count);
  // Sizes run from mean / 2 to mean / 2 + mean: for a mean of 40, the remainder is 0 to 40 and the
  // size 20 to 60.
  for (auto &s : sizes) s = mean / 2 + static_cast<long>(rng() % static_cast<unsigned>(mean + 1));
  return sizes;
}

void BM_PageWrite(benchmark::State &state) {
  const std::vector<long> sizes = packet_sizes(state.range(0), 512);
  // All packets share the start of one buffer, which must hold the largest of them: for a mean of
  // 40 it has 81 bytes and the largest packet 60.
  const Bytes data = random_bytes(static_cast<size_t>(2 * state.range(0) + 1), 1);
  int64_t bytes = 0;
  for (long s : sizes) bytes += s;
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_page og;
  int64_t granule = 0;
  for (auto _ : state) {
    long out = 0;
    for (long s : sizes) {
      // The granule position keeps rising across rounds, because a single stream state serves the
      // whole benchmark.
      ogg_packet op{const_cast<unsigned char *>(data.data()), s, 0, 0, granule += 1024, 0};
      ogg_stream_packetin(&os, &op);
      while (ogg_stream_pageout(&os, &og) > 0) out += og.header_size + og.body_size;
    }
    benchmark::DoNotOptimize(out);
  }
  ogg_stream_clear(&os);
  // Only packet payload is counted here; the page headers are written but not included in the
  // rate.
  state.SetBytesProcessed(state.iterations() * bytes);
}
// A 40-byte packet fits one lacing segment, while a 40000-byte one takes 157: 156 full segments of
// 255 bytes and a last one of 220.
BENCHMARK(BM_PageWrite)->Arg(40)->Arg(400)->Arg(4000)->Arg(40000);

// Builds the input for the capture benchmark: packets go in one at a time, finished pages are
// appended as they appear, and a final flush brings out what is still held back.
Bytes encode_stream(long mean_packet, size_t packets) {
  const std::vector<long> sizes = packet_sizes(mean_packet, packets);
  const Bytes data = random_bytes(static_cast<size_t>(2 * mean_packet + 1), 2);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  Bytes stream;
  ogg_page og;
  // The page only points at its header and body, so both are copied out before the next call on
  // the stream.
  auto put = [&] {
    stream.insert(stream.end(), og.header_data, og.header_data + og.header_size);
    stream.insert(stream.end(), og.body_data, og.body_data + og.body_size);
  };
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Only the last packet carries the end-of-stream mark.
    ogg_packet op{const_cast<unsigned char *>(data.data()), sizes[i], 0, i + 1 == sizes.size(),
                  static_cast<int64_t>(i), 0};
    ogg_stream_packetin(&os, &op);
    while (ogg_stream_pageout(&os, &og) > 0) put();
  }
  while (ogg_stream_flush(&os, &og) > 0) put();
  ogg_stream_clear(&os);
  return stream;
}

// Bytes arrive in 4096-byte reads, as from a file, and every packet is taken.
void BM_PageCaptureAndReassembly(benchmark::State &state) {
  const long mean = state.range(0);
  // The packet count is chosen for about 8 MiB of payload at every mean: 209715 packets of 40
  // bytes, or 209 of 40000.
  const Bytes stream = encode_stream(mean, static_cast<size_t>(8 << 20) / static_cast<size_t>(mean));
  for (auto _ : state) {
    // Both states are made anew in each round, so no bytes or partial packets carry over; their
    // set-up and release are timed as well.
    ogg_sync_state oy;
    ogg_stream_state os;
    ogg_sync_init(&oy);
    ogg_stream_init(&os, 1);
    long got = 0;
    ogg_page og;
    ogg_packet op;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t n = std::min<size_t>(4096, stream.size() - pos);
      // The sync state lends space for n bytes, and ogg_sync_wrote must then report how many were
      // filled before they can be searched for pages.
      std::memcpy(ogg_sync_buffer(&oy, static_cast<long>(n)), stream.data() + pos, n);
      ogg_sync_wrote(&oy, static_cast<long>(n));
      pos += n;
      // One read may complete several pages or none, and one page may complete several packets or
      // none, so both levels are drained before more bytes are added.
      while (ogg_sync_pageout(&oy, &og) > 0) {
        ogg_stream_pagein(&os, &og);
        while (ogg_stream_packetout(&os, &op) > 0) got += op.size;
      }
    }
    benchmark::DoNotOptimize(got);
    ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_PageCaptureAndReassembly)->Arg(40)->Arg(400)->Arg(4000)->Arg(40000);

// A full page: 255 segments of 255 bytes, or a shorter body.
struct FullPage {
  // 27 fixed bytes and 255 lacing values make 282 bytes, whatever the body size.
  Bytes header = Bytes(27 + 255, 255);
  Bytes body;
  explicit FullPage(size_t body_size = 255 * 255) : body(random_bytes(body_size, 3)) {
    std::memcpy(header.data(), "OggS", 4);
    // Byte 26 of an Ogg page header is the segment count.
    header[26] = 255;
  }
};

// Full pages, and the 4 KiB and 200-byte bodies of ordinary audio pages.
void BM_Checksum(benchmark::State &state) {
  FullPage p(static_cast<size_t>(state.range(0)));
  ogg_page og{p.header.data(), static_cast<long>(p.header.size()), p.body.data(),
              static_cast<long>(p.body.size())};
  for (auto _ : state) {
    ogg_page_checksum_set(&og);
    // The checksum field of an Ogg page header starts at byte 22, so this keeps the stored result
    // in use.
    benchmark::DoNotOptimize(p.header[22]);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(p.header.size() + p.body.size()));
}
BENCHMARK(BM_Checksum)->Arg(255 * 255)->Arg(4096)->Arg(200);

// The one-byte-per-step definition, for comparison.
void BM_ChecksumBytewise(benchmark::State &state) {
  // The default body of 65025 bytes matches the largest case of BM_Checksum, which is the one to
  // compare with.
  FullPage p;
  for (auto _ : state) {
    // The checksum runs on from header to body: the value returned for the first is the start
    // value for the second.
    uint32_t crc = framel::crc_update_bytewise(0, p.header.data(), p.header.size());
    benchmark::DoNotOptimize(crc = framel::crc_update_bytewise(crc, p.body.data(), p.body.size()));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(p.header.size() + p.body.size()));
}
BENCHMARK(BM_ChecksumBytewise);

}  // namespace
