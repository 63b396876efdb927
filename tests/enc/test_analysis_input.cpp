// Sample intake, the extrapolated lead-in and tail, and block-out: what each
// released block carries, its granule position and sequence number, and the
// refusals (end marked twice, samples after the end, oversized requests,
// non-finite input, a setup the analysis would index out of bounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "encoder_setup.h"

namespace {

using enc_test::Encoder;
using enc_test::SetupChoice;

struct Released {
  long flag;
  int64_t granule;
  int64_t sequence;
  int eof;
};

std::vector<Released> drain(Encoder &e) {
  std::vector<Released> out;
  while (vorbis_analysis_blockout(&e.v, &e.vb) == 1)
    out.push_back({e.vb.block_flag, e.vb.granule_position, e.vb.sequence, e.vb.eof});
  return out;
}

float tone(int c, long i) { return 0.5f * std::sin(0.01f * static_cast<float>(i) + static_cast<float>(c)); }

TEST(AnalysisInput, NoBlockBeforeOneLongBlockOfInput) {
  Encoder e;
  ASSERT_EQ(e.init_result, 0);
  const long bs1 = e.block_size(1);
  ASSERT_EQ(e.write(0, static_cast<int>(bs1), tone), 0);
  EXPECT_EQ(vorbis_analysis_blockout(&e.v, &e.vb), 0);
  ASSERT_EQ(e.write(bs1, 1, tone), 0);
  const std::vector<Released> first = drain(e);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].flag, 0);
  EXPECT_EQ(first[0].sequence, 3);
  EXPECT_EQ(first[0].granule, 0);
}

TEST(AnalysisInput, EmptyStreamIsOneShortLastBlock) {
  Encoder e;
  ASSERT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
  const std::vector<Released> blocks = drain(e);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].flag, 0);
  EXPECT_EQ(blocks[0].sequence, 3);
  EXPECT_EQ(blocks[0].granule, 0);
  EXPECT_EQ(blocks[0].eof, 1);
}

// For many lengths and random chunkings: consecutive sequence numbers,
// granule steps of a quarter of each neighbouring block, the last block
// marked and holding the exact length, and each block carrying its input.
TEST(AnalysisInput, GranulesAndBlockContentsForAnyLengthAndChunking) {
  std::mt19937 rng(11);
  for (long length : {0L, 1L, 32L, 33L, 64L, 65L, 255L, 1024L, 2048L, 2049L, 3000L, 6143L, 6144L,
                      6145L, 20000L}) {
    Encoder e;
    const long *bs = e.setup.ci()->block_sizes;
    std::vector<Released> blocks;
    auto check_block = [&]() {
      // Real samples from the block's centre on are the input itself.
      const long half = bs[e.vb.block_flag] / 2;
      for (long j = 0; j < half; ++j) {
        const long at = e.vb.granule_position + j;
        if (at >= length) break;
        ASSERT_EQ(e.vb.pcm[1][half + j], tone(1, at)) << "length " << length << " at " << at;
      }
      blocks.push_back({e.vb.block_flag, e.vb.granule_position, e.vb.sequence, e.vb.eof});
    };
    long fed = 0;
    while (fed < length) {
      const int n = static_cast<int>(std::min<long>(length - fed, 1 + rng() % 3000));
      ASSERT_EQ(e.write(fed, n, tone), 0);
      fed += n;
      while (vorbis_analysis_blockout(&e.v, &e.vb) == 1) check_block();
    }
    ASSERT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
    while (vorbis_analysis_blockout(&e.v, &e.vb) == 1) check_block();

    ASSERT_FALSE(blocks.empty());
    for (size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_EQ(blocks[k].sequence, static_cast<int64_t>(3 + k));
      EXPECT_EQ(blocks[k].eof, k + 1 == blocks.size() ? 1 : 0);
      EXPECT_LE(blocks[k].granule, length);
      if (k + 2 < blocks.size()) {
        EXPECT_EQ(blocks[k + 1].granule - blocks[k].granule,
                  bs[blocks[k].flag] / 4 + bs[blocks[k + 1].flag] / 4);
      }
    }
    EXPECT_EQ(blocks.back().granule, length) << "length " << length;
    // The decoder trims the last block to this position: it must lie within
    // what the last block adds.
    if (blocks.size() > 1) {
      const Released &a = blocks[blocks.size() - 2];
      const Released &b = blocks.back();
      EXPECT_LE(b.granule - a.granule, bs[a.flag] / 4 + bs[b.flag] / 4);
    }
  }
}

TEST(AnalysisInput, OneBlockSizeKeepsFlagZeroYetMarksTransients) {
  SetupChoice choice;
  choice.short_block = 2048;
  Encoder e(choice);
  ASSERT_EQ(e.init_result, 0);
  // Silence with one click: the block over it is typed as an impulse, the
  // others as padding.
  ASSERT_EQ(e.write(0, 20000, [](int, long i) { return i == 9000 ? 1.f : 0.f; }), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
  int impulses = 0;
  int64_t last = -1;
  while (vorbis_analysis_blockout(&e.v, &e.vb) == 1) {
    EXPECT_EQ(e.vb.block_flag, 0);
    const block_internal *vbi = static_cast<const block_internal *>(e.vb.internal);
    impulses += vbi->block_type == 0;
    last = e.vb.granule_position;
  }
  EXPECT_EQ(last, 20000);
  EXPECT_GE(impulses, 1);
  EXPECT_LE(impulses, 3);
}

TEST(AnalysisInput, EndMarkedTwiceReleasesNothingMore) {
  Encoder once;
  Encoder twice;
  for (Encoder *e : {&once, &twice}) ASSERT_EQ(e->write(0, 5000, tone), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&once.v, 0), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&twice.v, 0), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&twice.v, -1), 0);
  const std::vector<Released> a = drain(once);
  const std::vector<Released> b = drain(twice);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(b.back().granule, 5000);
  // Once finished, a further end mark revives nothing.
  ASSERT_EQ(vorbis_analysis_wrote(&twice.v, 0), 0);
  EXPECT_EQ(vorbis_analysis_blockout(&twice.v, &twice.vb), 0);
}

TEST(AnalysisInput, RefusesSamplesAfterTheEnd) {
  Encoder e;
  ASSERT_EQ(e.write(0, 100, tone), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
  EXPECT_EQ(e.write(100, 10, tone), ERR_INVALID);
  const std::vector<Released> blocks = drain(e);
  EXPECT_EQ(blocks.back().granule, 100);
}

TEST(AnalysisInput, RefusesCommitsBeyondTheRoomAndOversizedRequests) {
  Encoder e;
  ASSERT_NE(vorbis_analysis_buffer(&e.v, 100), nullptr);
  EXPECT_EQ(vorbis_analysis_wrote(&e.v, 101), ERR_INVALID);
  // pcm_filled + 2k would overflow an int; a negative count is no request.
  for (int k : {INT_MAX, INT_MAX / 2, -1}) EXPECT_EQ(vorbis_analysis_buffer(&e.v, k), nullptr) << k;
  // Nothing changed: the state still takes samples.
  EXPECT_EQ(e.write(0, 3000, tone), 0);
  EXPECT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
  EXPECT_EQ(drain(e).back().granule, 3000);

  vorbis_dsp_state idle{};
  EXPECT_EQ(vorbis_analysis_buffer(&idle, 10), nullptr);
  EXPECT_EQ(vorbis_analysis_wrote(&idle, 10), ERR_INVALID);
  EXPECT_EQ(vorbis_analysis_blockout(&idle, &e.vb), 0);
}

bool all_finite_and_bounded(const float *x, long n, float bound) {
  for (long i = 0; i < n; ++i)
    if (!std::isfinite(x[i]) || std::fabs(x[i]) > bound) return false;
  return true;
}

TEST(AnalysisInput, NonFiniteSamplesAreMadeFiniteAtIntake) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Encoder e;
  float **room = vorbis_analysis_buffer(&e.v, 4);
  const float in[4] = {nan, inf, -inf, 1e30f};
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4; ++i) room[c][i] = in[i];
  ASSERT_EQ(vorbis_analysis_wrote(&e.v, 4), 0);
  const float *got = e.v.pcm[0] + e.v.pcm_filled - 4;
  EXPECT_EQ(got[0], 0.f);
  EXPECT_GT(got[1], 1.f);
  EXPECT_EQ(got[2], -got[1]);
  EXPECT_EQ(got[3], got[1]);
  // Hostile input throughout: lead-in and tail stay finite.
  ASSERT_EQ(e.write(4, 5000, [&](int, long i) { return in[i % 4]; }), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
  for (int c = 0; c < 2; ++c)
    EXPECT_TRUE(all_finite_and_bounded(e.v.pcm[c], e.v.pcm_filled, 1e30f)) << c;
}

TEST(AnalysisInput, ExtrapolationStaysWithinTheSourcePeak) {
  // Two tones clipped at 0.1: their predictor overshoots the clip level by
  // about 8 % over the appended tail.
  Encoder e;
  auto clipped = [](int, long i) {
    const float t = static_cast<float>(i);
    const float s = std::sin(0.5f * t) + 0.5f * std::sin(1.35f * t);
    return std::clamp(s, -0.1f, 0.1f);
  };
  ASSERT_EQ(e.write(0, 2048, clipped), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&e.v, 0), 0);
  for (int c = 0; c < 2; ++c) EXPECT_TRUE(all_finite_and_bounded(e.v.pcm[c], e.v.pcm_filled, 0.1f)) << c;
}

TEST(AnalysisInput, TooFewPsychoacousticSettingsAreRefused) {
  struct Case {
    int psy_count;
    int missing;  // setting left absent, or -1
    long short_block;
    int expected;
  };
  for (const Case &c : {Case{4, -1, 256, 0}, Case{3, -1, 256, 1}, Case{2, -1, 256, 1},
                        Case{0, -1, 256, 1}, Case{4, 3, 256, 1}, Case{2, -1, 2048, 0}}) {
    SetupChoice choice;
    choice.short_block = c.short_block;
    enc_test::Setup s(choice);
    codec_setup *ci = s.ci();
    for (int i = c.psy_count; i < 4; ++i) {
      std::free(ci->psy_settings[i]);
      ci->psy_settings[i] = nullptr;
    }
    if (c.missing >= 0) {
      std::free(ci->psy_settings[c.missing]);
      ci->psy_settings[c.missing] = nullptr;
    }
    ci->psy_count = c.psy_count;
    vorbis_dsp_state v{};
    EXPECT_EQ(vorbis_analysis_init(&v, &s.vi), c.expected) << c.psy_count << " " << c.missing;
    vorbis_dsp_clear(&v);
  }
}

}  // namespace
