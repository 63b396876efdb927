// Shared scaffolding for the codec tests: a bit writer and reader, packets
// and header records over owned bytes, and the packets of real Ogg files.
#ifndef TESTS_SARNIC_TEST_SUPPORT_H
#define TESTS_SARNIC_TEST_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "enc/codebook_encode.h"
#include "enc/header_pack.h"
#include "tests/support/codec_private.h"

namespace sarnic_test {

using Bytes = std::vector<unsigned char>;

// Collects bits LSb first, as every Vorbis packet is written.
class Bits {
 public:
  Bits() { oggpack_writeinit(&w_); }
  ~Bits() { oggpack_writeclear(&w_); }
  Bits(const Bits &) = delete;
  Bits &operator=(const Bits &) = delete;

  Bits &put(unsigned long value, int bits) {
    oggpack_write(&w_, value, bits);
    return *this;
  }
  // Entry `entry` of a book whose entries all have `length` bits: the
  // canonical codeword is the entry number itself, sent high bit first.
  Bits &code(unsigned entry, int length) {
    for (int i = length - 1; i >= 0; --i) put((entry >> i) & 1u, 1);
    return *this;
  }
  // A codeword given as text, first transmitted bit first ("10" = 1 then 0).
  Bits &code(const char *text) {
    for (; *text; ++text) put(*text == '1' ? 1 : 0, 1);
    return *this;
  }
  // Bytes of text, eight bits each; embedded zeros included.
  Bits &text(std::string_view s) {
    for (char c : s) put(static_cast<unsigned char>(c), 8);
    return *this;
  }
  oggpack_buffer *writer() { return &w_; }
  long bits() { return oggpack_bits(&w_); }
  Bytes bytes() {
    const unsigned char *p = oggpack_get_buffer(&w_);
    return Bytes(p, p + oggpack_bytes(&w_));
  }

 private:
  oggpack_buffer w_;
};

// A reader over its own copy of the bytes.
struct Reader {
  Bytes data;
  oggpack_buffer b{};
  explicit Reader(Bytes bytes) : data(std::move(bytes)) {
    oggpack_readinit(&b, data.data(), static_cast<int>(data.size()));
  }
};

// An ogg_packet over its own copy of the bytes, exactly their size, so the
// sanitizers catch a read past the end.
struct Packet {
  Bytes data;
  ogg_packet op{};
  Packet(Bytes bytes, bool bos) : data(std::move(bytes)) {
    op.data = data.data();
    op.size = static_cast<long>(data.size());
    op.begins_stream = bos ? 1 : 0;
  }
  Packet(const Packet &) = delete;
  Packet &operator=(const Packet &) = delete;
};

// A vorbis_info and vorbis_comment owned for one test, fed header packets.
struct HeaderReader {
  vorbis_info vi;
  vorbis_comment vc;
  HeaderReader() {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
  }
  ~HeaderReader() {
    vorbis_info_clear(&vi);
    vorbis_comment_clear(&vc);
  }
  HeaderReader(const HeaderReader &) = delete;
  HeaderReader &operator=(const HeaderReader &) = delete;
  int in(Bytes bytes, bool bos = false) {
    Packet p(std::move(bytes), bos);
    return vorbis_synthesis_headerin(&vi, &vc, &p.op);
  }
  codec_setup *ci() { return static_cast<codec_setup *>(vi.codec_setup); }
};

// The .ogg and .oga files of a directory, sorted; none when it is missing.
inline std::vector<std::filesystem::path> ogg_files_in(const std::filesystem::path &dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return files;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".ogg" || ext == ".oga") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A packet as its pages carried it.
struct FilePacket {
  Bytes data;
  int64_t granule;
  int64_t number;
  bool eos;
};

// The packets of the first logical stream of a file, at most `limit`; only
// the pages that carry them are read. Bytes around the Ogg pages (a RIFF
// wrapper, say) are skipped by the page capture.
inline std::vector<FilePacket> read_packets(const std::filesystem::path &path,
                                            size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state stream{};
  bool have_stream = false;
  std::vector<FilePacket> packets;
  while (packets.size() < limit) {
    ogg_page page;
    const int got = ogg_sync_pageout(&sync, &page);
    if (got < 0) continue;
    if (got == 0) {
      constexpr long kChunk = 4096;
      char *dst = ogg_sync_buffer(&sync, kChunk);
      if (!dst || !in) break;
      in.read(dst, kChunk);
      if (in.gcount() <= 0) break;
      ogg_sync_wrote(&sync, static_cast<long>(in.gcount()));
      continue;
    }
    if (!have_stream) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      have_stream = true;
    }
    if (ogg_page_serialno(&page) != static_cast<int>(stream.serial)) continue;
    ogg_stream_pagein(&stream, &page);
    ogg_packet op;
    for (int r; packets.size() < limit && (r = ogg_stream_packetout(&stream, &op)) != 0;) {
      if (r < 0) continue;  // a hole: the packets after it still count
      packets.push_back({Bytes(op.data, op.data + op.size), op.granule_position, op.packet_number,
                         op.ends_stream != 0});
    }
  }
  if (have_stream) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

}  // namespace sarnic_test

#endif
