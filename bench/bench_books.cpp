// Codebook set-up speed on real streams: every book of the setup header
// expanded for decoding and released again, the headers read once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codebook.h"
#include "codec_setup.h"
#include "sarnic/sarnic.h"

namespace {

namespace fs = std::filesystem;

// The first three packets of the file's first stream.
std::vector<std::vector<unsigned char>> headers(const fs::path &path) {
  std::vector<std::vector<unsigned char>> out;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) return out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *dst = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  if (!dst) return out;
  std::memcpy(dst, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  for (int got; out.size() < 3 && (got = ogg_sync_pageout(&sync, &page)) != 0;) {
    if (got < 0) continue;
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet op;
    for (int r; out.size() < 3 && (r = ogg_stream_packetout(&stream, &op)) != 0;)
      if (r > 0) out.emplace_back(op.data, op.data + op.size);
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

void BM_BookSetup(benchmark::State &state, const fs::path &path) {
  std::vector<std::vector<unsigned char>> packets = headers(path);
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  bool ok = packets.size() == 3;
  for (size_t i = 0; ok && i < 3; ++i) {
    ogg_packet op{};
    op.data = packets[i].data();
    op.size = static_cast<long>(packets[i].size());
    op.begins_stream = i == 0;
    op.packet_number = static_cast<int64_t>(i);
    ok = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
  }
  if (!ok) {
    state.SkipWithError("no Vorbis headers");
  } else {
    const codec_setup *ci = static_cast<const codec_setup *>(vi.codec_setup);
    std::vector<codebook> books(static_cast<size_t>(ci->book_count));
    for (auto _ : state) {
      for (int k = 0; k < ci->book_count; ++k)
        benchmark::DoNotOptimize(vorbis_book_init_decode(&books[static_cast<size_t>(k)], ci->books[k]));
      for (codebook &b : books) vorbis_book_clear(&b);
    }
    state.counters["books"] = static_cast<double>(ci->book_count);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

const int kRegistered = [] {
  for (const char *dir : {CORPUS_DIR, TEST_DATA_DIR}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".ogg" || ext == ".oga") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files)
      benchmark::RegisterBenchmark(("BM_BookSetup/" + f.filename().string()).c_str(), BM_BookSetup, f);
    if (!files.empty()) break;  // the committed files stand in when the corpus is absent
  }
  return 0;
}();

}  // namespace
