// Shared by the hardening tests: files cut into pages, memory sources for
// the reader, and decoding a whole stream under a call budget.
#ifndef HARDENING_SUPPORT_H
#define HARDENING_SUPPORT_H

#include <framel/framel.h>
#include <quillet/quillet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/harness_util.h"
#include "fuzz/reader_harness.h"
#include "tests/support/pages.h"

namespace hardening {

using fuzzing::Bytes;

// A file as a run of pages and of the bytes between them.
struct Piece {
  Bytes bytes;
  bool is_page = false;
};

inline std::vector<Piece> split_pages(const Bytes &file) {
  std::vector<Piece> out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *dst = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  if (dst && !file.empty()) std::memcpy(dst, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  size_t pos = 0;
  for (;;) {
    ogg_page page;
    long n = ogg_sync_pageseek(&sync, &page);
    if (n == 0) {
      // All bytes are in: what is held can never complete a page. Step past
      // one byte, as the reader does, so pages behind a false header count.
      if (pos >= file.size()) break;
      sync.consumed += 1;
      sync.pending_header_size = sync.pending_body_size = 0;
      n = -1;
    }
    size_t len = static_cast<size_t>(n < 0 ? -n : n);
    Piece p;
    p.bytes.assign(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + len));
    p.is_page = n > 0;
    if (!p.is_page && !out.empty() && !out.back().is_page)
      out.back().bytes.insert(out.back().bytes.end(), p.bytes.begin(), p.bytes.end());
    else
      out.push_back(std::move(p));
    pos += len;
  }
  if (pos < file.size()) out.push_back({Bytes(file.begin() + static_cast<long>(pos), file.end()), false});
  ogg_sync_clear(&sync);
  return out;
}

inline Bytes join(const std::vector<Piece> &pieces) {
  Bytes out;
  for (const Piece &p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

inline int page_segments(const Bytes &page) { return page[26]; }

// Packets that end on the page: lacing values below 255.
inline int page_packet_ends(const Bytes &page) {
  int n = 0;
  for (int i = 0; i < page_segments(page); ++i) n += page[27 + static_cast<size_t>(i)] < 255;
  return n;
}

inline bool page_continued(const Bytes &page) { return page[5] & 1; }

inline int64_t page_granule(const Bytes &page) {
  uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = (g << 8) | page[6 + static_cast<size_t>(i)];
  return static_cast<int64_t>(g);
}

// Recomputes the checksum after a page was edited on purpose.
inline void reseal(Bytes &page) { test_support::reseal_page(page.data(), page.size()); }

// Completed packets on pages whose checksum holds: what any decoder of
// `file` can ever see.
inline long count_packets(const Bytes &file) {
  long packets = 0;
  for (const Piece &p : split_pages(file))
    if (p.is_page) packets += page_packet_ends(p.bytes);
  return packets;
}

struct DecodeResult {
  int open = 0;               // ov_open_callbacks result
  long channels = 0;
  long long_block = 0;
  int64_t samples = 0;        // per channel
  int holes = 0;
  int64_t samples_after_first_hole = 0;
  int errors = 0;             // other negative results (each ends the decode)
  bool budget_exhausted = false;
  int closes = 0;
};

// Opens `file` from memory and reads it to the end with ov_read (16-bit),
// going on after holes. Bounded by `max_calls`.
inline DecodeResult decode_all(const Bytes &file, bool seekable, long max_calls = 200000) {
  DecodeResult r;
  fuzzing::MemoryFile mf;
  mf.data = file.data();
  mf.size = file.size();
  ov_file vf;
  r.open = ov_open_callbacks(&mf, &vf, nullptr, 0, mf.callbacks(seekable));
  if (r.open != 0) {
    r.closes = mf.closes;
    return r;
  }
  vorbis_info *vi = ov_info(&vf, -1);
  r.channels = vi ? vi->channels : 0;
  r.long_block = vi ? vorbis_info_blocksize(vi, 1) : 0;
  static char buf[8192];
  long calls = 0;
  for (; calls < max_calls; ++calls) {
    int link = 0;
    long got = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link);
    if (got == ERR_HOLE) {
      ++r.holes;
      continue;
    }
    if (got == 0) break;
    if (got < 0) {
      ++r.errors;
      break;
    }
    vorbis_info *now = ov_info(&vf, -1);
    long frame = 2 * (now ? now->channels : 1);
    r.samples += got / frame;
    if (r.holes) r.samples_after_first_hole += got / frame;
  }
  r.budget_exhausted = calls >= max_calls;
  ov_clear(&vf);
  r.closes = mf.closes;
  return r;
}

inline std::vector<std::filesystem::path> small_vorbis_files(uintmax_t max_size) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  for (const char *dir : {TEST_DATA_DIR, CORPUS_DIR}) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".ogg" && ext != ".oga")) continue;
      if (e.file_size() > max_size) continue;
      bool seen = false;
      for (const fs::path &p : out) seen |= p.filename() == e.path().filename();
      if (!seen) out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end(), [](const fs::path &a, const fs::path &b) { return a.filename() < b.filename(); });
  return out;
}

}  // namespace hardening

#endif  // HARDENING_SUPPORT_H
