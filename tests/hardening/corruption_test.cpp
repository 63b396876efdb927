// Damaged real files through the reader: byte flips, truncation, dropped,
// duplicated and swapped pages, garbage between pages, and pages whose body
// was damaged and resealed with a valid checksum. Decoding never crashes or
// hangs, never hands out more samples than the surviving packets can hold,
// reports a lost page as a hole and carries on after it.
#include <gtest/gtest.h>

#include <random>

#include "hardening_support.h"

namespace {

using hardening::Bytes;
using hardening::Piece;

constexpr uintmax_t kMaxFileSize = 24 * 1024;  // keeps the suite within seconds
constexpr int kCasesPerKind = 6;

enum class Damage { kFlips, kTruncate, kDropPage, kDuplicatePage, kSwapPages, kGarbage, kResealedBody };

struct Kind {
  Damage damage;
  const char *name;
};

const Kind kKinds[] = {
    {Damage::kFlips, "flips"},
    {Damage::kTruncate, "truncate"},
    {Damage::kDropPage, "drop_page"},
    {Damage::kDuplicatePage, "duplicate_page"},
    {Damage::kSwapPages, "swap_pages"},
    {Damage::kGarbage, "garbage"},
    {Damage::kResealedBody, "resealed_body"},
};

struct Original {
  std::string name;
  Bytes file;
  std::vector<Piece> pieces;
  std::vector<size_t> pages;  // indices into pieces
  size_t first_audio_page = 0;  // index into pages: first page after the headers
  int64_t max_granule = 0;
};

Original load(const std::filesystem::path &path) {
  Original o;
  o.name = path.filename().string();
  EXPECT_TRUE(fuzzing::read_file(path.string(), o.file));
  o.pieces = hardening::split_pages(o.file);
  int ends = 0;
  for (size_t i = 0; i < o.pieces.size(); ++i) {
    if (!o.pieces[i].is_page) continue;
    const Bytes &page = o.pieces[i].bytes;
    o.max_granule = std::max(o.max_granule, hardening::page_granule(page));
    if (ends < 3) {
      ends += hardening::page_packet_ends(page);
      o.first_audio_page = o.pages.size() + 1;
    }
    o.pages.push_back(i);
  }
  return o;
}

// The damaged file, and for a dropped page whether decoding must resume.
struct Damaged {
  Bytes file;
  bool expect_hole = false;
  bool expect_resume = false;
  bool first_audio_page_lost = false;
  bool only_removes = false;  // no page added, repeated, moved or altered
};

Damaged damage(const Original &o, Damage kind, std::mt19937 &rng) {
  Damaged d;
  std::vector<Piece> pieces = o.pieces;
  auto pick = [&](size_t lo, size_t hi) {  // uniform in [lo, hi]
    return std::uniform_int_distribution<size_t>(lo, hi)(rng);
  };
  const size_t audio_lo = std::min(o.first_audio_page, o.pages.size() - 1);
  d.only_removes = kind == Damage::kFlips || kind == Damage::kTruncate || kind == Damage::kDropPage ||
                   kind == Damage::kGarbage;
  switch (kind) {
    case Damage::kFlips: {
      d.file = o.file;
      const size_t flips = pick(1, 8);
      for (size_t i = 0; i < flips; ++i)
        d.file[pick(0, d.file.size() - 1)] ^= static_cast<unsigned char>(pick(1, 255));
      return d;
    }
    case Damage::kTruncate:
      d.file.assign(o.file.begin(), o.file.begin() + static_cast<long>(pick(0, o.file.size() - 1)));
      return d;
    case Damage::kDropPage: {
      const size_t k = pick(0, o.pages.size() - 1);
      pieces.erase(pieces.begin() + static_cast<long>(o.pages[k]));
      // A lost audio page is a hole; decoding resumes when at least two
      // whole packets follow it.
      if (k >= o.first_audio_page && k + 1 < o.pages.size()) {
        d.expect_hole = true;
        d.first_audio_page_lost = k == o.first_audio_page;
        int after = 0;
        for (size_t j = k + 1; j < o.pages.size(); ++j) {
          const Bytes &page = o.pieces[o.pages[j]].bytes;
          after += hardening::page_packet_ends(page) - (j == k + 1 && hardening::page_continued(page));
        }
        d.expect_resume = after >= 2;
      }
      break;
    }
    case Damage::kDuplicatePage: {
      const size_t k = pick(0, o.pages.size() - 1);
      pieces.insert(pieces.begin() + static_cast<long>(o.pages[k]) + 1, pieces[o.pages[k]]);
      break;
    }
    case Damage::kSwapPages: {
      if (o.pages.size() < 2) break;
      const size_t k = pick(0, o.pages.size() - 2);
      std::swap(pieces[o.pages[k]], pieces[o.pages[k + 1]]);
      break;
    }
    case Damage::kGarbage: {
      Bytes junk(pick(1, 300));
      for (auto &b : junk) b = static_cast<unsigned char>(pick(0, 255));
      if (junk.size() >= 4 && pick(0, 1))  // a false capture pattern
        std::copy_n("OggS", 4, junk.begin() + static_cast<long>(pick(0, junk.size() - 4)));
      pieces.insert(pieces.begin() + static_cast<long>(o.pages[pick(0, o.pages.size() - 1)]),
                    Piece{junk, false});
      break;
    }
    case Damage::kResealedBody: {
      // Valid framing around damaged packet data: only the decoder can tell.
      Bytes &page = pieces[o.pages[pick(audio_lo, o.pages.size() - 1)]].bytes;
      const size_t header = 27 + static_cast<size_t>(hardening::page_segments(page));
      if (page.size() > header) {
        const size_t hits = pick(1, 16);
        for (size_t i = 0; i < hits; ++i)
          page[pick(header, page.size() - 1)] ^= static_cast<unsigned char>(pick(1, 255));
        hardening::reseal(page);
      }
      break;
    }
  }
  d.file = hardening::join(pieces);
  return d;
}

class Corruption : public ::testing::TestWithParam<Kind> {};

TEST_P(Corruption, DecodingStaysBoundedAndRecovers) {
  const Kind kind = GetParam();
  const auto paths = hardening::small_vorbis_files(kMaxFileSize);
  ASSERT_FALSE(paths.empty());
  for (size_t f = 0; f < paths.size(); ++f) {
    const Original o = load(paths[f]);
    ASSERT_GE(o.pages.size(), 2u) << o.name;
    for (int c = 0; c < kCasesPerKind; ++c) {
      std::mt19937 rng(static_cast<unsigned>(f * 7919 + static_cast<size_t>(kind.damage) * 131 + c));
      const Damaged d = damage(o, kind.damage, rng);
      const bool seekable = c & 1;
      SCOPED_TRACE(o.name + " " + kind.name + " case " + std::to_string(c) +
                   (seekable ? " seekable" : " stream-only"));
      const hardening::DecodeResult r = hardening::decode_all(d.file, seekable);
      EXPECT_FALSE(r.budget_exhausted) << "decoding did not finish";
      if (r.open != 0) {
        EXPECT_LT(r.open, 0);
        EXPECT_EQ(r.closes, 0) << "a failed open closed the caller's source";
        continue;
      }
      EXPECT_EQ(r.closes, 1);
      // Every handed-out block comes from a packet that survived, and one
      // packet yields at most half a long block.
      const int64_t bound = (hardening::count_packets(d.file) + 1) * (r.long_block / 2);
      EXPECT_LE(r.samples, bound) << "more samples than the surviving packets hold";
      // Damage that only takes pages away leaves a subset of the original
      // packets in order: no more than the granule positions announce, but
      // for one block of slack per gap (the blocks around it overlap anew).
      if (d.only_removes) {
        EXPECT_LE(r.samples, o.max_granule + (r.holes + 1) * r.long_block)
            << "more samples than the original stream holds";
      }
      // A seekable source is positioned at the first audio page when it is
      // opened, which restarts the framing: a loss right there is no gap.
      if (d.expect_hole && !(seekable && d.first_audio_page_lost)) {
        EXPECT_GE(r.holes, 1) << "lost page not reported";
        if (d.expect_resume) {
          EXPECT_GT(r.samples_after_first_hole, 0) << "no samples after the hole";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Corruption, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

// The undamaged files give the length their granule positions announce.
TEST(Corruption, IntactFilesDecodeToTheirAnnouncedLength) {
  for (const auto &path : hardening::small_vorbis_files(kMaxFileSize)) {
    const Original o = load(path);
    SCOPED_TRACE(o.name);
    for (bool seekable : {true, false}) {
      const hardening::DecodeResult r = hardening::decode_all(o.file, seekable);
      ASSERT_EQ(r.open, 0);
      EXPECT_EQ(r.holes, 0);
      EXPECT_EQ(r.errors, 0);
      EXPECT_GT(r.samples, 0);
      EXPECT_LE(r.samples, o.max_granule);
    }
  }
}

}  // namespace
