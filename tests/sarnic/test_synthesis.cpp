// DSP state, block arena, packet headers and the overlap-add with its
// granule bookkeeping, driven by hand-made blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/codec_private.h"

namespace {

using Samples = std::vector<std::vector<float>>;  // per channel

// A stream info with hand-set block sizes and modes (mode i uses block flag
// mode_flags[i]), no floors, residues or codebooks: enough for the DSP state,
// the packet header and the overlap-add.
class Stream {
 public:
  // Builds the info by hand, with no header packets, then runs the set-up calls in the order they
  // depend on each other: half rate, DSP state, block. The results are stored instead of asserted,
  // so that a test can expect a refusal.
  Stream(long short_size, long long_size, int channels, int halfrate = 0,
         std::vector<int> mode_flags = {0, 1}) {
    vorbis_info_init(&vi);
    vi.channels = channels;
    vi.rate = 44100;
    ci = static_cast<codec_setup *>(vi.codec_setup);
    ci->block_sizes[0] = short_size;
    ci->block_sizes[1] = long_size;
    ci->mode_count = static_cast<int>(mode_flags.size());
    for (size_t i = 0; i < mode_flags.size(); ++i) {
      // Zeroed memory leaves each field but block_flag at 0. The setup holds the only pointer to
      // it, so it goes away with vorbis_info_clear in the destructor.
      ci->modes[i] = static_cast<mode_params *>(std::calloc(1, sizeof(mode_params)));
      ci->modes[i]->block_flag = mode_flags[i];
    }
    // Must come before vorbis_synthesis_init, which sizes the transforms from the rate in force: a
    // 2048 block gets a transform of 1024 once half rate is on.
    if (halfrate) halfrate_result = vorbis_synthesis_halfrate(&vi, 1);
    init_result = vorbis_synthesis_init(&v, &vi);
    vorbis_block_init(&v, &vb);
  }
  // Clears in reverse order of set-up: the block was initialised with v, and v with vi, so each
  // goes while the object it was built on still exists.
  ~Stream() {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&v);
    vorbis_info_clear(&vi);
  }
  // v and vb were initialised with the addresses of vi and v. A copy would carry pointers into the
  // original, and two destructors would clear the same memory.
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  int hs() const { return ci->halfrate; }
  // Block length at the output rate: a 2048 block gives 2048 at full rate and 2048 >> 1 = 1024 at
  // half rate.
  long size(int flag) const { return ci->block_sizes[flag] >> hs(); }

  // Puts a block of deterministic samples (or none) through blockin; the
  // samples are remembered for the reference computation.
  int feed(int flag, int64_t sequence, int64_t granule = -1, int eof = 0, bool samples = true) {
    // Releases what the previous feed allocated from the block arena, so sample pointers from an
    // earlier feed are dead from here on.
    _vorbis_block_ripcord(&vb);
    vb.block_flag = flag;
    vb.sequence = sequence;
    vb.granule_position = granule;
    vb.eof = eof;
    vb.pcm = nullptr;
    vb.pcm_end = 0;
    // Without samples pcm stays null and pcm_end 0, as for a tracking-only block. Such a block is
    // not added to `blocks`, so reference() knows nothing of it.
    if (samples) {
      // The buffer has the full block size even at half rate; only the first size(flag) samples
      // are remembered below, 1024 of 2048 for a long block.
      vb.pcm_end = static_cast<int>(ci->block_sizes[flag]);
      vb.pcm = static_cast<float **>(_vorbis_block_alloc(&vb, sizeof(float *) * vi.channels));
      Samples kept(vi.channels);
      for (int c = 0; c < vi.channels; ++c) {
        vb.pcm[c] = static_cast<float *>(_vorbis_block_alloc(&vb, sizeof(float) * vb.pcm_end));
        // The seed mixes sequence and channel, so blocks and channels differ while each run
        // repeats the same data. Sequence 1, channel 1 starts from 977 + 131 + 1 = 1109.
        uint32_t seed = static_cast<uint32_t>(sequence * 977 + c * 131 + 1);
        for (int i = 0; i < vb.pcm_end; ++i) {
          seed = seed * 1664525u + 1013904223u;
          // The upper 24 bits of the seed, shifted down by 2^23 and divided by 2^23, give a value
          // in [-1, 1): 0 becomes -1 and 2^24 - 1 lands just below 1. Floats hold these values
          // exactly.
          vb.pcm[c][i] = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) /
                         static_cast<float>(1 << 23);
        }
        kept[c].assign(vb.pcm[c], vb.pcm[c] + size(flag));
      }
      // Recorded before blockin has answered, so a refused block stays in the list too. Compare
      // with reference() only where each feed returned 0.
      blocks.push_back({flag, kept});
    }
    return vorbis_synthesis_blockin(&v, &vb);
  }

  // Everything pcmout offers, consumed.
  Samples drain() {
    Samples out(vi.channels);
    float **pcm = nullptr;
    // Returns the number of finished samples and points pcm into the decoder's own buffers, hence
    // the copy. With nothing finished pcm may still be null, and each channel comes out empty.
    const int n = vorbis_synthesis_pcmout(&v, &pcm);
    for (int c = 0; c < vi.channels; ++c)
      out[c].assign(pcm ? pcm[c] : nullptr, pcm ? pcm[c] + n : nullptr);
    // Marks the samples as read. Without this the next feed would be refused with ERR_INVALID.
    EXPECT_EQ(vorbis_synthesis_read(&v, n), 0);
    return out;
  }

  // A null pointer argument asks for the count alone; nothing is consumed, so a drain() afterwards
  // still gets the same samples.
  int pending() { return vorbis_synthesis_pcmout(&v, nullptr); }

  struct Block {
    int flag;
    Samples samples;
  };
  vorbis_info vi;
  codec_setup *ci = nullptr;
  vorbis_dsp_state v;
  vorbis_block vb;
  int init_result = -99;
  // Also 0 when half rate was never asked for; only with a nonzero `halfrate` argument does it
  // tell how the call went.
  int halfrate_result = 0;
  std::vector<Block> blocks;
};

// Value j of the rising half, 0 <= j < n/2, of a Vorbis window of n samples. Mirrored values are
// power complementary: for n = 4 they are about 0.228 and 0.974, whose squares add up to 1. That
// is what makes windowing twice and overlapping restore the signal level.
double window(long n, long j) {
  const double s = std::sin(std::numbers::pi * (j + 0.5) / static_cast<double>(n));
  return std::sin(std::numbers::pi / 2 * s * s);
}

// Direct computation: every block windowed for its neighbours, placed so that
// its first quarter point meets the previous block's third quarter point, and
// summed. Block k (k >= 1) finishes the span from the middle of block k-1 to
// its own middle.
std::vector<Samples> reference(const std::vector<Stream::Block> &blocks, int channels) {
  const size_t count = blocks.size();
  std::vector<long> start(count, 0);
  for (size_t k = 1; k < count; ++k) {
    const long prev = static_cast<long>(blocks[k - 1].samples[0].size());
    const long cur = static_cast<long>(blocks[k].samples[0].size());
    // Two long blocks of 2048 start at 0 and 0 + 1536 - 512 = 1024; a short block of 256 after
    // them starts at 1024 + 1536 - 64 = 2496.
    start[k] = start[k - 1] + 3 * prev / 4 - cur / 4;
  }
  long total = 0;  // a long block can reach past the short blocks after it
  for (size_t k = 0; k < count; ++k)
    total = std::max(total, start[k] + static_cast<long>(blocks[k].samples[0].size()));
  // Summed in double and narrowed to float only at the end, so that rounding here takes almost
  // nothing from the tolerance of the comparison.
  std::vector<std::vector<double>> sum(channels, std::vector<double>(total, 0.0));
  for (size_t k = 0; k < count; ++k) {
    const long n = static_cast<long>(blocks[k].samples[0].size());
    // The smaller of two neighbours sets the slope they share. The first block has no left
    // neighbour and the last no right one; their own size stands in, which changes no result, as
    // the spans start at the middle of the first block and end at the middle of the last.
    const long ln = k > 0 ? std::min(n, static_cast<long>(blocks[k - 1].samples[0].size())) : n;
    const long rn =
        k + 1 < count ? std::min(n, static_cast<long>(blocks[k + 1].samples[0].size())) : n;
    // Each slope is centred on a quarter point of the block. For n = 2048 between two blocks of
    // 256, lb = 512 - 64 = 448 and rb = 1536 - 64 = 1472: the window rises over 448..575, stays at
    // 1 up to 1471, falls over 1472..1599 and is 0 outside.
    const long lb = n / 4 - ln / 4;
    const long rb = n / 2 + n / 4 - rn / 4;
    for (long i = 0; i < n; ++i) {
      // The value of the flat part, kept when no branch below applies. Between neighbours of equal
      // size there is no flat part, since lb + ln / 2 equals rb.
      double w = 1.0;
      if (i < lb || i >= rb + rn / 2)
        w = 0.0;
      else if (i < lb + ln / 2)
        w = window(ln, i - lb);
      else if (i >= rb)
        w = window(rn, rn / 2 - 1 - (i - rb));
      for (int c = 0; c < channels; ++c) sum[c][start[k] + i] += w * blocks[k].samples[c][i];
    }
  }
  // Entry 0 stays empty, so that spans[k] lines up with the output of the k-th feed.
  std::vector<Samples> spans(count);
  for (size_t k = 1; k < count; ++k) {
    // From middle to middle is a quarter of the previous block plus a quarter of this one: 512 +
    // 64 = 576 samples for a 2048 block followed by one of 256.
    const long from = start[k - 1] + static_cast<long>(blocks[k - 1].samples[0].size()) / 2;
    const long to = start[k] + static_cast<long>(blocks[k].samples[0].size()) / 2;
    spans[k].resize(channels);
    for (int c = 0; c < channels; ++c)
      for (long t = from; t < to; ++t) spans[k][c].push_back(static_cast<float>(sum[c][t]));
  }
  return spans;
}

// Checks that each channel of `got` has exactly `count` samples and that they match `want` from
// index `want_from` on. `want` must hold at least want_from + count samples per channel. A failed
// ASSERT leaves only this function; the calling test carries on.
void expect_samples_near(const Samples &got, const Samples &want, size_t want_from, size_t count) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), count);
    for (size_t i = 0; i < count; ++i)
      ASSERT_NEAR(got[c][i], want[c][want_from + i], 2e-6) << "channel " << c << " sample " << i;
  }
}

// ---- Overlap-add ------------------------------------------------------------

class OverlapAdd : public ::testing::TestWithParam<int> {};

TEST_P(OverlapAdd, MatchesDirectComputationAcrossBlockSizeChanges) {
  Stream s(256, 2048, 2, GetParam());
  ASSERT_EQ(s.init_result, 0);
  // Holds all four neighbour pairs (long-long, long-short, short-short, short-long), with a lone
  // short between two longs and a lone long between two shorts.
  const int flags[] = {1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1};
  std::vector<Samples> got;
  int64_t seq = 0;
  for (int flag : flags) {
    ASSERT_EQ(s.feed(flag, seq++), 0);
    // Draining after each block keeps the outputs apart, one per span of reference(), and lets the
    // next block in.
    got.push_back(s.drain());
  }
  const std::vector<Samples> want = reference(s.blocks, 2);
  EXPECT_EQ(got[0][0].size(), 0u);  // the first block only primes the overlap
  for (size_t k = 1; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    expect_samples_near(got[k], want[k], 0, want[k][0].size());
  }
}

// The parameter goes straight into the `halfrate` argument of Stream, so the whole block sequence
// runs once at each rate.
INSTANTIATE_TEST_SUITE_P(Rates, OverlapAdd, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                           return p.param ? std::string("HalfRate") : std::string("FullRate");
                         });

TEST(SynthesisBlockin, SamplesPerBlockFollowTheBlockSizes) {
  struct Case {
    const char *name;
    int halfrate;
    int counts[4];  // long, long, short, long
  } const cases[] = {{"full rate", 0, {0, 1024, 576, 576}}, {"half rate", 1, {0, 512, 288, 288}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(256, 2048, 1, c.halfrate);
    ASSERT_EQ(s.halfrate_result, 0);
    ASSERT_EQ(s.init_result, 0);
    // Each count is a quarter of the previous block plus a quarter of the current one: 512 + 512,
    // 512 + 64 and 64 + 512 at full rate, half of that at half rate. The first block finishes
    // nothing.
    const int flags[] = {1, 1, 0, 1};
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(s.feed(flags[k], k), 0);
      EXPECT_EQ(s.pending(), c.counts[k]) << k;
      s.drain();
    }
  }
}

TEST(SynthesisBlockin, FirstGranuleTrimsTheFrontOrTheEnd) {
  // Two long blocks finish 1024 samples; the page says 424, so 600 go.
  struct Case {
    const char *name;
    int eof;
    size_t kept_from;  // index of the first kept sample in the untrimmed output
  } const cases[] = {{"stream starts mid-block", 0, 600}, {"single short page", 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(256, 2048, 2);
    ASSERT_EQ(s.feed(1, 0), 0);
    // The end-of-stream flag decides which side loses the 600 surplus samples. Without it they go
    // from the front, leaving 600..1023 of the untrimmed output; with it they go from the end,
    // leaving 0..423.
    ASSERT_EQ(s.feed(1, 1, 424, c.eof), 0);
    const Samples got = s.drain();
    const std::vector<Samples> want = reference(s.blocks, 2);
    expect_samples_near(got, want[1], c.kept_from, 424);
    EXPECT_EQ(s.v.granule_position, 424);
    EXPECT_EQ(s.v.eof, c.eof);
  }
}

TEST(SynthesisBlockin, EndOfStreamGranuleTrimsTheLastBlock) {
  // Granules: 0 after the first block, 1024, then 1600, then 1728 for a
  // final short block of 128 samples.
  struct Case {
    const char *name;
    int64_t last_granule;
    int kept;
  } const cases[] = {
      {"100 below", 1628, 28}, {"1000 below, only 128 there", 728, 0}, {"exact", 1728, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(256, 2048, 1);
    ASSERT_EQ(s.feed(1, 0), 0);
    ASSERT_EQ(s.feed(1, 1, 1024), 0);
    s.drain();
    // Carries no granule, so the decoder counts on by itself: 1024 + 512 + 64 = 1600.
    ASSERT_EQ(s.feed(0, 2), 0);
    s.drain();
    // The cut is the counted position minus the page's: 1728 - 1628 = 100 leaves 28 of 128
    // samples. For 728 it would be 1000, more than the block has, so all 128 go.
    ASSERT_EQ(s.feed(0, 3, c.last_granule, 1), 0);
    const Samples got = s.drain();
    const std::vector<Samples> want = reference(s.blocks, 1);
    expect_samples_near(got, want[3], 0, static_cast<size_t>(c.kept));
    // The position ends up at the page's value even when the cut was limited to the samples at
    // hand.
    EXPECT_EQ(s.v.granule_position, c.last_granule);
  }
}

TEST(SynthesisBlockin, GapInPacketNumbersForgetsTheGranule) {
  Stream s(256, 2048, 1);
  ASSERT_EQ(s.feed(1, 0), 0);
  ASSERT_EQ(s.feed(1, 1, 1024), 0);
  s.drain();
  ASSERT_EQ(s.feed(1, 5), 0);  // packets 2 to 4 are missing
  // -1 stands for an unknown position. The gap costs only the position: the overlap with the last
  // block seen still finishes 1024 samples.
  EXPECT_EQ(s.v.granule_position, -1);
  EXPECT_EQ(s.pending(), 1024);
  s.drain();
  // The next page's position is adopted; it is far ahead, so nothing is cut.
  ASSERT_EQ(s.feed(1, 6, 50000), 0);
  EXPECT_EQ(s.v.granule_position, 50000);
  EXPECT_EQ(s.pending(), 1024);
}

TEST(SynthesisBlockin, UnreadSamplesRefuseTheNextBlock) {
  Stream s(256, 2048, 1);
  ASSERT_EQ(s.feed(1, 0), 0);
  ASSERT_EQ(s.feed(1, 1), 0);
  // A plain byte copy, used only to show that the refused call changes nothing in the state. It
  // shares its pointers with s.v and must not be cleared.
  vorbis_dsp_state before = s.v;
  EXPECT_EQ(s.feed(1, 2), ERR_INVALID);
  EXPECT_EQ(0, std::memcmp(&before, &s.v, sizeof(before)));
  // Reading 1000 of the 1024 finished samples is not enough; the next block is accepted only after
  // the last 24 are read as well.
  EXPECT_EQ(vorbis_synthesis_read(&s.v, 1000), 0);
  EXPECT_EQ(s.feed(1, 2), ERR_INVALID);  // 24 still unread
  EXPECT_EQ(vorbis_synthesis_read(&s.v, 24), 0);
  EXPECT_EQ(s.feed(1, 2), 0);
  EXPECT_EQ(vorbis_synthesis_blockin(&s.v, nullptr), ERR_INVALID);
}

TEST(SynthesisRead, CountsMustStayWithinTheFinishedSamples) {
  Stream s(256, 2048, 1);
  EXPECT_EQ(vorbis_synthesis_read(&s.v, 0), 0);  // nothing pending, still fine
  EXPECT_EQ(vorbis_synthesis_read(&s.v, 1), ERR_INVALID);
  ASSERT_EQ(s.feed(1, 0), 0);
  ASSERT_EQ(s.feed(1, 1), 0);
  // One more than the 1024 finished samples. A refused count consumes nothing, as the pending
  // check below shows.
  EXPECT_EQ(vorbis_synthesis_read(&s.v, 1025), ERR_INVALID);
  EXPECT_EQ(vorbis_synthesis_read(&s.v, -1), ERR_INVALID);
  EXPECT_EQ(s.pending(), 1024);
  EXPECT_EQ(vorbis_synthesis_read(&s.v, 1024), 0);
  EXPECT_EQ(s.pending(), 0);
}

TEST(SynthesisBlockin, TrackingOnlyBlocksKeepTheBookkeeping) {
  Stream s(256, 2048, 1);
  ASSERT_EQ(s.feed(1, 0), 0);
  ASSERT_EQ(s.feed(1, 1, 1024), 0);
  s.drain();
  // With two modes the mode number takes one bit, so bit 1 is the mode, bit 2 the previous flag
  // and bit 3, here 0, the next flag.
  unsigned char packet[] = {0x02 | 0x04};  // audio, mode 1 (long), previous long, next short
  ogg_packet op{};
  op.data = packet;
  op.size = 1;
  op.granule_position = -1;
  op.packet_number = 2;
  ASSERT_EQ(vorbis_synthesis_trackonly(&s.vb, &op), 0);
  EXPECT_EQ(s.vb.pcm, nullptr);
  EXPECT_EQ(s.vb.pcm_end, 0);
  EXPECT_EQ(s.vb.prev_block_flag, 1);
  EXPECT_EQ(s.vb.next_block_flag, 0);
  // The block has no samples, so none become pending, yet the position and the sample count move
  // on by 512 + 512, from 1024 to 2048.
  ASSERT_EQ(vorbis_synthesis_blockin(&s.v, &s.vb), 0);
  EXPECT_EQ(s.pending(), 0);
  EXPECT_EQ(s.v.sequence, 2);
  EXPECT_EQ(s.v.block_flag, 1);
  EXPECT_EQ(s.v.granule_position, 2048);
  EXPECT_EQ(static_cast<dsp_private *>(s.v.backend)->sample_count, 2048);
}

TEST(SynthesisBlockin, HostileGranulesNeitherOverflowNorExposeSamples) {
  Stream s(256, 2048, 1);
  // A tracking-only first block whose page claims a negative position: no
  // samples exist yet, so none may appear.
  ASSERT_EQ(s.feed(1, 0, -5, 0, false), 0);
  EXPECT_EQ(s.pending(), 0);
  // Puts the position at the top of its range, so that the 1024 samples of the next block would
  // carry it past the end.
  ASSERT_EQ(s.feed(1, 1, INT64_MAX), 0);
  EXPECT_EQ(s.pending(), 0);       // the first block with samples only primes the overlap
  ASSERT_EQ(s.feed(1, 2, -1), 0);  // position saturates instead of overflowing
  EXPECT_EQ(s.v.granule_position, INT64_MAX);
  s.drain();
  // The distance from INT64_MAX down to INT64_MIN does not fit in 64 signed bits, so the cut has
  // to be bounded without computing it directly.
  ASSERT_EQ(s.feed(1, 3, INT64_MIN, 1), 0);  // cut limited to what is there
  EXPECT_EQ(s.pending(), 0);

  // The first granule far below the samples finished: the front cut stops at what exists.
  Stream t(256, 2048, 1);
  ASSERT_EQ(t.feed(1, 0), 0);
  // The same extreme on the other path: first granule, no end of stream. All 1024 finished samples
  // are cut and none remain.
  ASSERT_EQ(t.feed(1, 1, INT64_MIN), 0);
  EXPECT_EQ(t.pending(), 0);
}

TEST(SynthesisRestart, ForgetsPositionsAndStartsOver) {
  Stream s(256, 2048, 1);
  ASSERT_EQ(s.feed(1, 0), 0);
  ASSERT_EQ(s.feed(1, 1, 1024), 0);
  // Called with 1024 samples still unread. Restart drops them, so the feed further down is not
  // refused.
  ASSERT_EQ(vorbis_synthesis_restart(&s.v), 0);
  EXPECT_EQ(s.v.pcm_consumed, -1);
  EXPECT_EQ(s.v.granule_position, -1);
  EXPECT_EQ(s.v.sequence, -1);
  // Half of the long block size, the same value as right after vorbis_synthesis_init.
  EXPECT_EQ(s.v.center, 1024);
  EXPECT_EQ(s.pending(), 0);
  // Any packet number will do after a restart. Like the very first block, this one only primes the
  // overlap.
  ASSERT_EQ(s.feed(1, 7), 0);
  EXPECT_EQ(s.pending(), 0);
  // A zeroed state was never set up and is refused in the same way as a null pointer.
  vorbis_dsp_state empty{};
  EXPECT_EQ(vorbis_synthesis_restart(&empty), ERR_FALSE);
  EXPECT_EQ(vorbis_synthesis_restart(nullptr), ERR_FALSE);
}

// The lapping span is the unread finished samples followed by the parked
// second half of the last block, contiguous, for every pair of block sizes
// and both buffer halves.
TEST(SynthesisLapout, FinishedThenParkedSamplesInOneRun) {
  const int pairs[][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const auto &pair : pairs) {
    // One extra leading block changes which half of the buffer the pair lands in, so both
    // arrangements are met.
    for (int lead : {1, 2}) {
      SCOPED_TRACE(testing::Message() << pair[0] << pair[1] << " lead " << lead);
      Stream s(256, 2048, 2);
      int64_t seq = 0;
      for (int i = 0; i < lead; ++i) {
        ASSERT_EQ(s.feed(1, seq++), 0);
        s.drain();
      }
      ASSERT_EQ(s.feed(pair[0], seq++), 0);
      s.drain();
      ASSERT_EQ(s.feed(pair[1], seq++), 0);
      float **pcm = nullptr;
      const int finished = vorbis_synthesis_pcmout(&s.v, &pcm);
      // Copied before lapout is called, because pcm points into the decoder's buffer and lapout
      // may move samples there to make the run contiguous.
      Samples expect_head(2);
      for (int c = 0; c < 2; ++c) expect_head[c].assign(pcm[c], pcm[c] + finished);
      const int span = vorbis_synthesis_lapout(&s.v, &pcm);
      const long n = s.size(pair[1]) / 2;
      // For a long block followed by a short one this is 576 finished samples plus a parked half
      // of 128, 704 in all.
      ASSERT_EQ(span, finished + n);
      const Samples &last = s.blocks.back().samples;
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < finished; ++i) ASSERT_EQ(pcm[c][i], expect_head[c][i]) << i;
        // Compared for exact equality: the parked half is the block's raw second half, before any
        // window is applied, so no rounding is involved.
        for (long i = 0; i < n; ++i) ASSERT_EQ(pcm[c][finished + i], last[c][n + i]) << i;
      }
      // Asking for the lapping span consumes nothing and leaves the parked samples out of the
      // finished count.
      EXPECT_EQ(vorbis_synthesis_pcmout(&s.v, nullptr), finished);
    }
  }
}

// Right after the first block nothing is finished: the span is the parked
// half alone, whatever the flags of the blocks before the restart were.
TEST(SynthesisLapout, FirstBlockGivesItsParkedHalf) {
  for (int before : {0, 1}) {
    for (int first : {0, 1}) {
      SCOPED_TRACE(testing::Message() << before << first);
      Stream s(256, 2048, 1);
      // Leaves a block flag of either value behind, which must have no effect on the span after
      // the restart.
      ASSERT_EQ(s.feed(before, 0), 0);
      ASSERT_EQ(vorbis_synthesis_restart(&s.v), 0);
      ASSERT_EQ(s.feed(first, 5), 0);
      float **pcm = nullptr;
      const long n = s.size(first) / 2;
      ASSERT_EQ(vorbis_synthesis_lapout(&s.v, &pcm), n);
      const std::vector<float> &last = s.blocks.back().samples[0];
      for (long i = 0; i < n; ++i) ASSERT_EQ(pcm[0][i], last[n + i]) << i;
    }
  }
}

// ---- Packet headers -----------------------------------------------------------

ogg_packet packet_of(unsigned char *data, long size, int64_t number = 0) {
  // Flags not set here stay 0. The data is borrowed, so the caller's bytes must outlive the
  // packet.
  ogg_packet op{};
  op.data = data;
  op.size = size;
  op.granule_position = -1;
  op.packet_number = number;
  return op;
}

TEST(SynthesisHeader, MalformedPacketsAreRefused) {
  // Three modes (2-bit mode numbers): short, long, long; 64 modes for the
  // case whose window flags fall off the end of the byte.
  std::vector<int> sixty_four(64, 1);
  // Bit 0 is the audio flag and the mode number follows. With three modes 0x06 reads as mode 3,
  // which is not below 3. With 64 modes the number takes 6 bits, so 0x02 is mode 1, a long one;
  // audio bit, mode and two window flags need 9 bits, and the byte has 8.
  struct Case {
    const char *name;
    std::vector<int> modes;
    std::vector<unsigned char> bytes;
    int want;
  } const cases[] = {
      {"empty packet", {0, 1, 1}, {}, ERR_NOT_AUDIO},
      {"header packet", {0, 1, 1}, {0x01}, ERR_NOT_AUDIO},
      {"mode not below the count", {0, 1, 1}, {0x06}, ERR_BAD_PACKET},
      {"window flags cut off", sixty_four, {0x02}, ERR_BAD_PACKET},
      {"short mode", {0, 1, 1}, {0x00}, 0},
      {"long mode with flags", {0, 1, 1}, {0x02 | 0x08 | 0x10}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(256, 2048, 1, 0, c.modes);
    ASSERT_EQ(s.init_result, 0);
    std::vector<unsigned char> bytes = c.bytes;
    ogg_packet op = packet_of(bytes.data(), static_cast<long>(bytes.size()));
    EXPECT_EQ(vorbis_synthesis_trackonly(&s.vb, &op), c.want);
    // Full decoding is tried only on packets whose header is refused, since this setup has no
    // floors or residues to decode a good one with.
    if (c.want != 0) {
      EXPECT_EQ(vorbis_synthesis(&s.vb, &op), c.want);
    }
    // Works from the info and the packet alone. It goes no further than the mode number, which is
    // why it can succeed where the window flags are missing.
    const long size = vorbis_packet_blocksize(&s.vi, &op);
    if (c.want == 0)
      EXPECT_EQ(size, s.ci->block_sizes[s.ci->modes[s.vb.mode]->block_flag]);
    else if (std::string(c.name) == "window flags cut off")
      EXPECT_EQ(size, 2048);  // the size is known before the flags
    else
      EXPECT_EQ(size, c.want);
  }
}

TEST(SynthesisHeader, LongBlockFlagsAndPacketFieldsAreTaken) {
  Stream s(256, 2048, 1, 0, {0, 1, 1});
  // Bit 0 audio flag, bits 1-2 mode number, bit 3 previous flag, bit 4 next flag.
  unsigned char byte = static_cast<unsigned char>((2 << 1) | (1 << 3));
  // The byte is 4 + 8 = 12: mode 2, previous flag 1, next flag 0. Packet number and granule
  // differ, so a mix-up of the two fields would show.
  ogg_packet op = packet_of(&byte, 1, 42);
  op.granule_position = 12345;
  op.ends_stream = 1;
  ASSERT_EQ(vorbis_synthesis_trackonly(&s.vb, &op), 0);
  EXPECT_EQ(s.vb.mode, 2);
  EXPECT_EQ(s.vb.block_flag, 1);
  EXPECT_EQ(s.vb.prev_block_flag, 1);
  EXPECT_EQ(s.vb.next_block_flag, 0);
  EXPECT_EQ(s.vb.granule_position, 12345);
  EXPECT_EQ(s.vb.sequence, 42);
  EXPECT_EQ(s.vb.eof, 1);
}

TEST(SynthesisHeader, SingleModeTakesNoBits) {
  Stream s(256, 2048, 1, 0, {1});
  unsigned char byte = 0x02 | 0x04;  // bit 1 is already the previous-block flag
  ogg_packet op = packet_of(&byte, 1);
  ASSERT_EQ(vorbis_synthesis_trackonly(&s.vb, &op), 0);
  EXPECT_EQ(s.vb.mode, 0);
  EXPECT_EQ(s.vb.prev_block_flag, 1);
  EXPECT_EQ(s.vb.next_block_flag, 1);
  EXPECT_EQ(vorbis_packet_blocksize(&s.vi, &op), 2048);
}

TEST(SynthesisHeader, BlockWithoutDecoderStateIsABadPacket) {
  vorbis_block vb;
  // A block set up without a DSP state; both decoding calls must notice this before they look for
  // modes.
  vorbis_block_init(nullptr, &vb);
  unsigned char byte = 0;
  ogg_packet op = packet_of(&byte, 1);
  EXPECT_EQ(vorbis_synthesis(&vb, &op), ERR_BAD_PACKET);
  EXPECT_EQ(vorbis_synthesis_trackonly(&vb, &op), ERR_BAD_PACKET);
  vorbis_block_clear(&vb);
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_packet_blocksize(&vi, &op), ERR_FAULT);  // no modes read yet
  vorbis_info_clear(&vi);
}

// ---- Half rate ---------------------------------------------------------------

TEST(SynthesisHalfrate, NeedsShortBlocksAbove64) {
  // A short block of exactly 64 is already too small to be halved. The refusal leaves the info at
  // full rate, as the next check shows.
  Stream small(64, 512, 1, 1);
  EXPECT_EQ(small.halfrate_result, -1);
  EXPECT_EQ(vorbis_synthesis_halfrate_p(&small.vi), 0);
  Stream usual(256, 2048, 1, 1);
  EXPECT_EQ(usual.halfrate_result, 0);
  EXPECT_EQ(vorbis_synthesis_halfrate_p(&usual.vi), 1);
  EXPECT_EQ(static_cast<dsp_private *>(usual.v.backend)->transforms[1]->size, 1024);
  EXPECT_EQ(vorbis_synthesis_halfrate(&usual.vi, 0), 0);
  EXPECT_EQ(vorbis_synthesis_halfrate_p(&usual.vi), 0);
}

// ---- DSP set-up ----------------------------------------------------------------

TEST(SynthesisInit, UnusableSetupsAreRefusedWithAClearedState) {
  struct Case {
    const char *name;
    long short_size, long_size;
    int channels;
    std::vector<int> modes;
  } const cases[] = {
      {"no modes", 256, 2048, 1, {}},         {"short block below 64", 32, 2048, 1, {0}},
      {"long below short", 512, 256, 1, {0}}, {"not a power of two", 256, 1000, 1, {0}},
      {"no channels", 256, 2048, 0, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor and destructor of Stream run in full here, so this also exercises block
    // set-up and clean-up on a state whose initialisation failed.
    Stream s(c.short_size, c.long_size, c.channels, 0, c.modes);
    EXPECT_EQ(s.init_result, 1);
    vorbis_dsp_state zero{};
    // The whole state has to be zero bytes after a failure, which lets the destructor clear it
    // again.
    EXPECT_EQ(0, std::memcmp(&zero, &s.v, sizeof(zero)));
  }
  vorbis_dsp_state v;
  std::memset(&v, 0x5a, sizeof(v));  // never initialised: must not be freed
  EXPECT_EQ(vorbis_synthesis_init(&v, nullptr), 1);
  vorbis_dsp_clear(nullptr);
}

TEST(SynthesisInit, SetsUpTransformsWindowsAndBuffers) {
  Stream s(256, 2048, 3);
  ASSERT_EQ(s.init_result, 0);
  const dsp_private *b = static_cast<const dsp_private *>(s.v.backend);
  EXPECT_EQ(b->transforms[0]->size, 256);
  EXPECT_EQ(b->transforms[1]->size, 2048);
  // The index counts doublings from 64: 64 << 2 = 256 and 64 << 5 = 2048.
  EXPECT_EQ(b->window_index[0], 2);
  EXPECT_EQ(b->window_index[1], 5);
  EXPECT_EQ(b->mode_bits, 1);
  EXPECT_EQ(s.v.pcm_capacity, 2048);
  EXPECT_EQ(s.v.pcm_consumed, -1);
  EXPECT_EQ(s.v.center, 1024);
  EXPECT_EQ(b->sample_count, -1);
  EXPECT_EQ(s.v.analysis_mode, 0);
}

TEST(SynthesisInit, CodebookThatDoesNotExpandFailsAndReleasesTheBooks) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vi.channels = 1;
  codec_setup *ci = static_cast<codec_setup *>(vi.codec_setup);
  ci->block_sizes[0] = 256;
  ci->block_sizes[1] = 2048;
  ci->mode_count = 1;
  ci->modes[0] = static_cast<mode_params *>(std::calloc(1, sizeof(mode_params)));
  ci->book_count = 3;
  // Books 0 and 2 are complete trees, book 1 is over-full (three 1-bit codes).
  const signed char lengths[3][3] = {{1, 2, 2}, {1, 1, 1}, {2, 2, 1}};
  // The books come from the heap and are marked heap_allocated, because the test hands them over
  // and never frees them itself.
  for (int i = 0; i < 3; ++i) {
    static_codebook *b = static_cast<static_codebook *>(std::calloc(1, sizeof(static_codebook)));
    b->dimensions = 1;
    b->entries = 3;
    b->length_list = static_cast<signed char *>(std::malloc(3));
    std::memcpy(b->length_list, lengths[i], 3);
    b->heap_allocated = 1;
    ci->books[i] = b;
  }
  vorbis_dsp_state v;
  // Book 0 expands before book 1 fails, so the error path has to release an expanded book as well
  // as those not yet reached.
  EXPECT_EQ(vorbis_synthesis_init(&v, &vi), 1);
  vorbis_dsp_state zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &v, sizeof(zero)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ci->books[i], nullptr) << i;
  // Nothing usable is left, so a second attempt fails the same way.
  EXPECT_EQ(ci->full_books, nullptr);
  EXPECT_EQ(vorbis_synthesis_init(&v, &vi), 1);
  vorbis_info_clear(&vi);
}

// ---- Block arena ------------------------------------------------------------------

TEST(BlockArena, AllocationsAreRoundedAndAligned) {
  vorbis_block vb;
  vorbis_block_init(nullptr, &vb);
  // 3 bytes are rounded up to 8 and the 13 below to 16, which gives the sizes checked further
  // down.
  void *a = _vorbis_block_alloc(&vb, 3);
  void *b = _vorbis_block_alloc(&vb, 13);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  // The first chunk held exactly the first request; the second request did
  // not fit, so that chunk was retired and a new one of exactly 16 started.
  EXPECT_EQ(vb.arena_size, 16);
  EXPECT_EQ(vb.arena_used, 16);
  EXPECT_EQ(vb.arena_retired, 8);
  EXPECT_EQ(static_cast<char *>(b), static_cast<char *>(vb.arena));
  // A negative size is refused with a null pointer and starts no chunk.
  EXPECT_EQ(_vorbis_block_alloc(&vb, -1), nullptr);
  vorbis_block_clear(&vb);
}

TEST(BlockArena, ConsolidationServesTheNextBlockFromOneChunk) {
  vorbis_block vb;
  vorbis_block_init(nullptr, &vb);
  const long pattern[] = {64, 4096, 100, 8192, 24};
  // Writes over every requested byte, so the sanitizers catch an allocation shorter than asked
  // for. The lambda returns nothing, as ASSERT_NE requires.
  auto one_block = [&] {
    for (long bytes : pattern) {
      char *p = static_cast<char *>(_vorbis_block_alloc(&vb, bytes));
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xab, static_cast<size_t>(bytes));
    }
  };
  one_block();
  EXPECT_NE(vb.retired_chunks, nullptr);
  // Ends the block: the retired chunks are dropped and the arena becomes a single chunk as large
  // as all the rounded requests together, 12480 bytes. 100 is the one size that rounding changes,
  // to 104.
  _vorbis_block_ripcord(&vb);
  EXPECT_EQ(vb.retired_chunks, nullptr);
  EXPECT_EQ(vb.arena_retired, 0);
  EXPECT_EQ(vb.arena_used, 0);
  EXPECT_EQ(vb.arena_size, 64 + 4096 + 104 + 8192 + 24);
  // From now on the same requests fill the chunk to the last byte, with no new chunk and no move,
  // round after round.
  for (int round = 0; round < 3; ++round) {
    void *chunk = vb.arena;
    one_block();
    EXPECT_EQ(vb.arena, chunk);
    EXPECT_EQ(vb.retired_chunks, nullptr);
    EXPECT_EQ(vb.arena_used, vb.arena_size);
    _vorbis_block_ripcord(&vb);
    EXPECT_EQ(vb.arena, chunk);
  }
  vorbis_block_clear(&vb);
  vorbis_block zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &vb, sizeof(zero)));
}

#if SARNIC_ENCODER
TEST(BlockInit, EncoderBlocksGetFifteenPackers) {
  // No encoder set-up is needed: analysis_mode alone makes vorbis_block_init create the encoder's
  // part of the block.
  vorbis_dsp_state v{};
  v.analysis_mode = 1;
  vorbis_block vb;
  vorbis_block_init(&v, &vb);
  const block_internal *vbi = static_cast<const block_internal *>(vb.internal);
  ASSERT_NE(vbi, nullptr);
  EXPECT_EQ(vbi->max_amplitude, -9999.0f);
  for (int i = 0; i < 15; ++i) {
    ASSERT_NE(vbi->packet_blobs[i], nullptr);
    EXPECT_EQ(oggpack_writecheck(vbi->packet_blobs[i]), 0) << i;
  }
  // Slot 7, the middle one, is the block's own packer and not a separate buffer, so whatever is
  // written through one shows in the other.
  EXPECT_EQ(vbi->packet_blobs[7], &vb.packer);
  vorbis_block_clear(&vb);
  EXPECT_EQ(vb.internal, nullptr);
}
#endif  // SARNIC_ENCODER

}  // namespace
