// Shared helpers for the file reader tests: test files, in-memory sources,
// page surgery, a reference decode straight through the framing and codec
// calls, and whole-file reads through the reader.
#ifndef QUILLET_TEST_SUPPORT_H
#define QUILLET_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <quillet/quillet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pages.h"
#include "tests/support/pcm_decoder.h"

namespace quillet_test {

using Bytes = std::vector<unsigned char>;

using test_support::read_file;

// files_dir uses this to pick one directory for a whole listing, while find_file tries both for
// each name.
inline bool corpus_present() { return std::filesystem::is_directory(CORPUS_DIR); }

// The corpus when it is there, else the committed subset.
inline std::string files_dir() { return corpus_present() ? CORPUS_DIR : TEST_DATA_DIR; }

struct TestFile {
  std::string name;
  std::string path;
  // Taken from the directory entry, so tests can choose between whole and prefix decoding without
  // reading the file.
  size_t size;
};

// Vorbis files (.ogg, .oga) no larger than max_size, smallest first.
inline std::vector<TestFile> vorbis_files(size_t max_size) {
  std::vector<TestFile> out;
  std::error_code ec;
  // With the error code a directory that cannot be opened gives an empty list and no exception.
  for (const auto &entry : std::filesystem::directory_iterator(files_dir(), ec)) {
    std::string ext = entry.path().extension().string();
    // The comparison is case-sensitive, so a name ending in .OGG is skipped.
    if (ext != ".ogg" && ext != ".oga") continue;
    size_t size = static_cast<size_t>(entry.file_size());
    if (size > max_size) continue;
    out.push_back({entry.path().filename().string(), entry.path().string(), size});
  }
  // Directory order is unspecified. Breaking ties by name gives the parameterized tests the same
  // order on every run.
  std::sort(out.begin(), out.end(), [](const TestFile &a, const TestFile &b) {
    return a.size != b.size ? a.size < b.size : a.name < b.name;
  });
  return out;
}

// Path of a named test file, from the corpus or the committed subset; empty
// when neither has it.
inline std::string find_file(const std::string &name) {
  for (std::string dir : {std::string(CORPUS_DIR), std::string(TEST_DATA_DIR)}) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p)) return p.string();
  }
  return {};
}

// For example, aisleriot__click.ogg becomes aisleriot__click_ogg. Names that differ only in
// punctuation map to the same result, which gtest rejects as a duplicate within one suite.
inline std::string test_name(const std::string &file) {
  std::string s;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char c : file) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

// ---- In-memory source ------------------------------------------------------

struct MemSource {
  Bytes data;
  // Must not exceed data.size(), since read subtracts it from the unsigned size. Tests that assign
  // it directly have to respect this.
  size_t pos = 0;
  // Counts calls, including those that fail or return nothing.
  int reads = 0;
  int closes = 0;
  bool fail_reads = false;  // every read reports an error
  bool fail_seeks = false;  // every seek fails

  static size_t read(void *dst, size_t each, size_t count, void *source) {
    auto *m = static_cast<MemSource *>(source);
    ++m->reads;
    if (m->fail_reads) {
      // Returning 0 alone would mean the end of data; errno marks it as an error.
      errno = EIO;
      return 0;
    }
    size_t want = each * count;
    // With 100 bytes left, a request for 4096 gets 100 and the next one gets 0.
    size_t n = std::min(want, m->data.size() - m->pos);
    if (n) std::memcpy(dst, m->data.data() + m->pos, n);
    m->pos += n;
    return n;
  }
  static int seek(void *source, int64_t offset, int origin) {
    auto *m = static_cast<MemSource *>(source);
    if (m->fail_seeks) return -1;
    // Any origin other than SEEK_SET and SEEK_CUR is taken as relative to the end.
    int64_t base = origin == SEEK_SET ? 0
                   : origin == SEEK_CUR ? static_cast<int64_t>(m->pos)
                                        : static_cast<int64_t>(m->data.size());
    int64_t to = base + offset;
    // The position just past the last byte is allowed, so a reader can seek to the end to learn
    // the length. A rejected seek leaves pos where it was.
    if (to < 0 || to > static_cast<int64_t>(m->data.size())) return -1;
    m->pos = static_cast<size_t>(to);
    return 0;
  }
  static int close(void *source) {
    // Only counted: the data stays, so a test can rewind the same source and open it again.
    ++static_cast<MemSource *>(source)->closes;
    return 0;
  }
  static long tell(void *source) { return static_cast<long>(static_cast<MemSource *>(source)->pos); }

  ov_callbacks callbacks(bool seekable) const {
    // The order is read, seek, close, tell. With seek and tell left null the reader treats the
    // source as a stream.
    ov_callbacks cb{&MemSource::read, nullptr, &MemSource::close, nullptr};
    if (seekable) {
      cb.seek = &MemSource::seek;
      cb.tell = &MemSource::tell;
    }
    return cb;
  }
};

// Always starts at the first byte, so tests with initial bytes call ov_open_callbacks themselves.
// The source must outlive the handle, which keeps the pointer.
inline int open_memory(ov_file *vf, MemSource *src, bool seekable) {
  src->pos = 0;
  return ov_open_callbacks(src, vf, nullptr, 0, src->callbacks(seekable));
}

// ---- Pages -----------------------------------------------------------------

struct Page {
  size_t offset = 0;  // where it was found
  Bytes bytes;

  int64_t granule() const {
    uint64_t g = 0;
    // The position is stored low byte first in bytes 6 to 13, so it is built from byte 13 down.
    // Eight bytes of 0xFF give -1, which in Ogg means that no packet ends on the page.
    for (int i = 7; i >= 0; --i) g = (g << 8) | bytes[6 + i];
    return static_cast<int64_t>(g);
  }
  uint32_t u32(int at) const {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  }
  uint32_t serial() const { return u32(14); }
  uint32_t sequence() const { return u32(18); }
  // Byte 5 holds the page flags: 1 for a continued packet, 2 for the first page of a stream, 4 for
  // the last.
  bool bos() const { return bytes[5] & 2; }
  bool eos() const { return bytes[5] & 4; }
  // Leaves the page unsealed, so that several fields can be written before one call to fix. The
  // set_ methods reseal on their own.
  void put32(int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  void set_serial(uint32_t s) { put32(14, s), fix(); }
  void set_sequence(uint32_t s) { put32(18, s), fix(); }
  void set_granule(int64_t g) {
    for (int i = 0; i < 8; ++i) bytes[6 + i] = static_cast<unsigned char>(static_cast<uint64_t>(g) >> (8 * i));
    fix();
  }
  // Replaces the whole flag byte, so the continued-packet bit is lost unless the caller includes
  // it.
  void set_flags(unsigned char f) { bytes[5] = f, fix(); }
  void fix() { test_support::reseal_page(bytes.data(), bytes.size()); }
};

inline std::vector<Page> split_pages(const Bytes &file) {
  std::vector<Page> pages;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char *dst = ogg_sync_buffer(&oy, static_cast<long>(file.size()));
  std::memcpy(dst, file.data(), file.size());
  ogg_sync_wrote(&oy, static_cast<long>(file.size()));
  size_t at = 0;
  ogg_page og;
  // The result is the length of a page, or minus the number of bytes skipped, or 0 when more data
  // is needed. The whole file is already buffered, so 0 means the end. With 10 stray bytes in
  // front, the first result is -10 and the page is recorded at offset 10.
  for (long n; (n = ogg_sync_pageseek(&oy, &og)) != 0;) {
    if (n < 0) {
      at += static_cast<size_t>(-n);
      continue;
    }
    Page p;
    p.offset = at;
    // The page points into the sync buffer, whose contents may move on the next call, so header
    // and body are copied.
    p.bytes.assign(og.header_data, og.header_data + og.header_size);
    p.bytes.insert(p.bytes.end(), og.body_data, og.body_data + og.body_size);
    pages.push_back(std::move(p));
    at += static_cast<size_t>(n);
  }
  ogg_sync_clear(&oy);
  return pages;
}

// Bytes that split_pages skipped are not restored, so the result can be shorter than the original
// file.
inline Bytes join_pages(const std::vector<Page> &pages) {
  Bytes out;
  for (const Page &p : pages) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

// A file's pages with every serial number replaced.
inline Bytes with_serial(const Bytes &file, uint32_t serial) {
  std::vector<Page> pages = split_pages(file);
  // Every page gets the same number, so the input should hold a single logical stream; interleaved
  // ones would be merged.
  for (Page &p : pages) p.set_serial(serial);
  return join_pages(pages);
}

// ---- Reference decode ------------------------------------------------------

struct Link {
  int channels = 0;
  long rate = 0;
  std::vector<std::vector<float>> pcm;  // per channel
  // All channels are the same length, so the first one speaks for the link.
  size_t samples() const { return pcm.empty() ? 0 : pcm[0].size(); }
};

// Decodes every link of a chain with the framing and codec calls alone: the
// samples a reader must hand out, link by link.
inline std::vector<Link> reference_decode(const Bytes &file, bool half_rate = false) {
  std::vector<Link> links;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char *dst = ogg_sync_buffer(&oy, static_cast<long>(file.size()));
  std::memcpy(dst, file.data(), file.size());
  ogg_sync_wrote(&oy, static_cast<long>(file.size()));

  ogg_stream_state os;
  // The serial number 0 is a placeholder: each candidate first page resets the stream to its own
  // number.
  ogg_stream_init(&os, 0);
  vorbis_info vi;
  vorbis_comment vc;
  test_support::PcmDecoder decoder;
  // in_link means that vi and vc are initialized, have_stream that a Vorbis identification header
  // was accepted, and decoding that the decoder runs on vi.
  bool have_stream = false, decoding = false, in_link = false;
  int headers = 0;
  auto end_link = [&] {
    // The decoder was started with a pointer to vi, so it has to stop before vi is cleared.
    decoder.stop();
    if (in_link) {
      vorbis_comment_clear(&vc);
      vorbis_info_clear(&vi);
    }
    decoding = have_stream = in_link = false;
    headers = 0;
  };
  ogg_page og;
  for (int r; (r = ogg_sync_pageout(&oy, &og)) != 0;) {
    if (r < 0) continue;  // bytes outside any page
    if (ogg_page_bos(&og)) {
      // First pages that arrive before all three headers belong to the same link, as streams
      // interleaved in one link all begin together. Only after the third header does another first
      // page mean a new link.
      if (headers >= 3) end_link();  // a new link begins
      if (!in_link) {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
        in_link = true;
      }
      // Each first page is tried until one proves to be Vorbis. First pages of other streams after
      // that fall through to the serial check and are ignored.
      if (!have_stream) {
        ogg_stream_reset_serialno(&os, ogg_page_serialno(&og));
        ogg_stream_pagein(&os, &og);
        ogg_packet op;
        if (ogg_stream_packetout(&os, &op) == 1 && vorbis_synthesis_idheader(&op) &&
            vorbis_synthesis_headerin(&vi, &vc, &op) == 0) {
          have_stream = true;
          headers = 1;
        }
        continue;
      }
    }
    if (!have_stream || ogg_page_serialno(&og) != os.serial) continue;
    ogg_stream_pagein(&os, &og);
    ogg_packet op;
    for (int got; (got = ogg_stream_packetout(&os, &op)) != 0;) {
      // A negative result marks a gap in the packets, and decoding continues with the next one.
      if (got < 0) continue;
      if (headers < 3) {
        // The identification header was counted as the first, so two more accepted headers,
        // comment and setup, bring the count to 3.
        if (vorbis_synthesis_headerin(&vi, &vc, &op) == 0) ++headers;
        continue;
      }
      // The link is added on its first audio packet, so one that has headers but no audio leaves
      // no entry.
      if (!decoding) {
        decoder.start(&vi, half_rate);
        decoding = true;
        Link link;
        link.channels = vi.channels;
        link.rate = vi.rate;
        link.pcm.resize(static_cast<size_t>(vi.channels));
        links.push_back(std::move(link));
      }
      decoder.decode(&op, [&](float **pcm, int n) {
        for (int c = 0; c < vi.channels; ++c) {
          std::vector<float> &out = links.back().pcm[static_cast<size_t>(c)];
          out.insert(out.end(), pcm[c], pcm[c] + n);
        }
      });
    }
  }
  // No first page follows the last link, so it is closed here.
  end_link();
  ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return links;
}

// The links one after another, as (link, channel, index) lookups.
struct Timeline {
  std::vector<Link> links;
  std::vector<int64_t> starts;  // first position of each link
  int64_t total = 0;

  explicit Timeline(std::vector<Link> l, int shift = 0) : links(std::move(l)) {
    for (const Link &link : links) {
      starts.push_back(total);
      // Positions count at full rate: with a shift of 1, 500 half-rate samples cover 1000
      // positions.
      total += static_cast<int64_t>(link.samples()) << shift;
    }
  }
  int link_at(int64_t position) const {
    // Searching from the back returns the last link that starts at or before the position. With
    // starts 0 and 1000, 999 is in link 0 and 1000 in link 1. Positions past the total stay in the
    // last link, and an empty timeline gives -1.
    int i = static_cast<int>(links.size()) - 1;
    while (i > 0 && position < starts[static_cast<size_t>(i)]) --i;
    return i;
  }
};

// ---- Reading through the reader ------------------------------------------------

struct Decoded {
  std::vector<Link> links;  // split where the link out value changes
  std::vector<int> link_ids;
  // Includes the holes, which are also counted separately.
  long errors = 0;          // negative results seen
  long holes = 0;
};

// Reads to the end with ov_read_float; errors are counted and skipped.
inline Decoded read_all_float(ov_file *vf, int max_calls = 1 << 22) {
  Decoded d;
  int last = -1;
  // The limit ends the loop even if a faulty reader never reports the end of the stream.
  for (int calls = 0; calls < max_calls; ++calls) {
    float **pcm = nullptr;
    int link = -1;
    long n = ov_read_float(vf, &pcm, 4096, &link);
    if (n == 0) break;
    if (n < 0) {
      ++d.errors;
      if (n == ERR_HOLE) ++d.holes;
      if (d.errors > 1000) break;
      continue;
    }
    vorbis_info *vi = ov_info(vf, -1);
    // The second condition covers a first result whose link is still -1, which equals the starting
    // value of last.
    if (link != last || d.links.empty()) {
      Link l;
      l.channels = vi->channels;
      l.rate = vi->rate;
      l.pcm.resize(static_cast<size_t>(vi->channels));
      d.links.push_back(std::move(l));
      d.link_ids.push_back(link);
      last = link;
    }
    for (int c = 0; c < vi->channels; ++c)
      d.links.back().pcm[static_cast<size_t>(c)].insert(d.links.back().pcm[static_cast<size_t>(c)].end(),
                                                        pcm[c], pcm[c] + n);
  }
  return d;
}

// True when the two hold the same links with bit-identical samples; the
// first difference goes to the failure message.
inline ::testing::AssertionResult same_pcm(const std::vector<Link> &got, const std::vector<Link> &want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " links, expected " << want.size();
  for (size_t l = 0; l < got.size(); ++l) {
    // The shape is checked before the samples so that the indexing below stays in range. The
    // sample rate is not compared.
    if (got[l].channels != want[l].channels)
      return ::testing::AssertionFailure() << "link " << l << ": " << got[l].channels << " channels";
    if (got[l].samples() != want[l].samples())
      return ::testing::AssertionFailure()
             << "link " << l << ": " << got[l].samples() << " samples, expected " << want[l].samples();
    for (size_t c = 0; c < got[l].pcm.size(); ++c)
      for (size_t i = 0; i < got[l].samples(); ++i)
        if (std::memcmp(&got[l].pcm[c][i], &want[l].pcm[c][i], sizeof(float)) != 0)
          return ::testing::AssertionFailure() << "link " << l << " channel " << c << " sample " << i
                                               << ": " << got[l].pcm[c][i] << " != " << want[l].pcm[c][i];
  }
  return ::testing::AssertionSuccess();
}

// Reads up to n samples per channel from the current position with
// ov_read_float, following link changes. Result is channel-major per read.
struct Span {
  std::vector<std::vector<float>> pcm;  // per channel
  // Its size is the number of samples read, which stays meaningful when pcm has no channels yet.
  std::vector<int> link;                // per sample
};

// Stops early at the end of the stream or at any error, so callers that need all n samples must
// check the size of link.
inline Span read_span(ov_file *vf, size_t n) {
  Span s;
  while (s.link.size() < n) {
    float **pcm = nullptr;
    int link = -1;
    // Asking only for the remainder leaves the handle exactly n samples further on when nothing
    // fails.
    long want = static_cast<long>(std::min<size_t>(n - s.link.size(), 4096));
    long got = ov_read_float(vf, &pcm, static_cast<int>(want), &link);
    if (got <= 0) break;
    int channels = ov_info(vf, -1)->channels;
    if (s.pcm.size() < static_cast<size_t>(channels)) s.pcm.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
      auto &v = s.pcm[static_cast<size_t>(c)];
      // Pads a channel that was absent from earlier reads. After 300 mono samples, the second
      // channel of a stereo link first gets 300 zeros, so one index means the same moment in every
      // channel.
      v.resize(s.link.size());
      v.insert(v.end(), pcm[c], pcm[c] + got);
    }
    // Appended after the channel loop, which relies on the old size for its padding.
    s.link.insert(s.link.end(), static_cast<size_t>(got), link);
  }
  return s;
}

// Checks that `span` equals the timeline from `position` on, sample by sample
// and link by link.
inline ::testing::AssertionResult span_matches(const Span &span, const Timeline &t, int64_t position,
                                               int shift = 0) {
  // Only the samples in the span are checked, so an empty span matches any position.
  for (size_t i = 0; i < span.link.size(); ++i) {
    int64_t p = position + (static_cast<int64_t>(i) << shift);
    int l = t.link_at(p);
    const Link &link = t.links[static_cast<size_t>(l)];
    // With a shift of 1, position 100 and i = 3, p is 106, and in a link starting at 0 that is
    // sample 53.
    size_t k = static_cast<size_t>((p - t.starts[static_cast<size_t>(l)]) >> shift);
    if (span.link[i] != l)
      return ::testing::AssertionFailure() << "sample " << i << " from link " << span.link[i] << ", expected " << l;
    if (k >= link.samples()) return ::testing::AssertionFailure() << "sample " << i << " past the end";
    for (int c = 0; c < link.channels; ++c) {
      float got = span.pcm[static_cast<size_t>(c)][i];
      float want = link.pcm[static_cast<size_t>(c)][k];
      // Compares bits, not values, so 0 and -0 count as different.
      if (std::memcmp(&got, &want, sizeof got) != 0)
        return ::testing::AssertionFailure() << "sample " << i << " (position " << p << ") channel " << c
                                             << ": " << got << " != " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillet_test

#endif  // QUILLET_TEST_SUPPORT_H
