// Bitrate manager: level choice, padding and truncation, the pending-packet
// rules, a long managed run held to its limits over every stretch, and a
// pending block that is reused or goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "encoder_setup.h"
#include "tests/support/codec_private.h"
#include "sarnic/enc/bitrate.h"

namespace {

struct Limits {
  long avg_bps, min_bps, max_bps, reservoir;
  double bias = 0.1, slew = 2.0;
};

// An encoder just large enough for the manager: stream info, setup, a DSP
// state in analysis mode and one block with fifteen packet writers.
class Manager {
 public:
  explicit Manager(Limits l, long rate = 44100, long short_size = 256, long long_size = 2048) {
    vi_.channels = 2;
    vi_.rate = rate;
    vi_.codec_setup = &ci_;
    ci_.block_sizes[0] = short_size;
    ci_.block_sizes[1] = long_size;
    ci_.bitrate_params = {l.avg_bps, l.min_bps, l.max_bps, l.reservoir, l.bias, l.slew};
    vd_.info = &vi_;
    vd_.backend = &priv_;
    vd_.analysis_mode = 1;
    vorbis_bitrate_init(&vi_, &state());
    for (vorbis_block &b : blocks_) vorbis_block_init(&vd_, &b);
  }
  ~Manager() {
    for (vorbis_block &b : blocks_) vorbis_block_clear(&b);
  }
  Manager(const Manager &) = delete;
  Manager &operator=(const Manager &) = delete;

  bitrate_manager_state &state() { return priv_.bitrate_state; }
  vorbis_dsp_state *vd() { return &vd_; }

  // Fills block `which` with level l's packet of bytes[l] bytes (byte l+1
  // repeated, so the level handed out can be told apart).
  vorbis_block *fill(int which, int block_flag, const std::vector<long> &bytes) {
    vorbis_block *vb = &blocks_[which];
    vb->block_flag = block_flag;
    auto *vbi = static_cast<block_internal *>(vb->internal);
    for (int l = 0; l < BITRATE_LEVELS; ++l) {
      oggpack_reset(vbi->packet_blobs[l]);
      for (long i = 0; i < bytes[static_cast<size_t>(l)]; ++i)
        oggpack_write(vbi->packet_blobs[l], static_cast<unsigned long>(l + 1), 8);
    }
    return vb;
  }
  vorbis_block *fill(int which, int block_flag, long bytes_each) {
    return fill(which, block_flag, std::vector<long>(BITRATE_LEVELS, bytes_each));
  }

 private:
  vorbis_info vi_{};
  codec_setup ci_{};
  dsp_private priv_{};
  vorbis_dsp_state vd_{};
  vorbis_block blocks_[2]{};
};

// Level l is `base + l * step` bytes.
std::vector<long> ramp(long base, long step) {
  std::vector<long> v;
  for (int l = 0; l < BITRATE_LEVELS; ++l) v.push_back(base + l * step);
  return v;
}

TEST(BitrateInit, TargetsPerShortStep) {
  struct Case {
    const char *name;
    Limits limits;
    long rate;
    int managed;
    long avg, min, max;
  };
  const Case cases[] = {
      // 128 x 128000 / 44100 = 371.5 rounds to 372 per short step.
      {"average", {128000, 0, 0, 100000}, 44100, 1, 372, 0, 0},
      {"max only", {-1, -1, 160000, 100000}, 44100, 1, 0, 0, 464},
      {"no reservoir", {128000, 64000, 160000, 0}, 44100, 0, 0, 0, 0},
      {"no rate", {128000, 64000, 160000, 1000}, 0, 0, 0, 0, 0},
      {"absurd rate", {LONG_MAX, LONG_MIN, LONG_MAX, 1000}, 1, 1, 1L << 20, -(1L << 20),
       1L << 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Manager m(c.limits, c.rate);
    EXPECT_EQ(m.state().managed, c.managed);
    EXPECT_EQ(m.state().avg_block_bits, c.avg);
    EXPECT_EQ(m.state().min_block_bits, c.min);
    EXPECT_EQ(m.state().max_block_bits, c.max);
    if (c.managed) {
      EXPECT_EQ(m.state().shorts_per_long, 8);
      EXPECT_EQ(m.state().level_estimate, 7.0);
      EXPECT_EQ(m.state().limit_fill, 10 * c.limits.reservoir / 100);
    }
  }
}

TEST(BitrateInit, DesiredFillStaysInsideTheReservoir) {
  const double biases[] = {-3.0, 7.0, std::nan("")};
  const long wanted[] = {0, 1000, 0};
  for (int i = 0; i < 3; ++i) {
    Manager m({128000, 0, 0, 1000, biases[i]});
    EXPECT_EQ(m.state().avg_fill, wanted[i]) << i;
  }
}

TEST(Bitrate, UnmanagedPassesLevelSevenThroughAndKeepsAPendingPacket) {
  Manager m({0, 0, 0, 0});
  vorbis_block *first = m.fill(0, 1, ramp(10, 1));
  first->eof = 1;
  first->granule_position = 4410;
  first->sequence = 12;
  ASSERT_EQ(vorbis_bitrate_addblock(first), 0);
  // A second block before the first is taken must not replace it.
  EXPECT_EQ(vorbis_bitrate_addblock(m.fill(1, 0, ramp(30, 1))), ERR_FALSE);

  ogg_packet op{};
  ASSERT_EQ(vorbis_bitrate_flushpacket(m.vd(), &op), 1);
  EXPECT_EQ(op.size, 17);
  ASSERT_NE(op.data, nullptr);
  EXPECT_EQ(op.data[0], 8);  // level 7
  EXPECT_EQ(op.begins_stream, 0);
  EXPECT_EQ(op.ends_stream, 1);
  EXPECT_EQ(op.granule_position, 4410);
  EXPECT_EQ(op.packet_number, 12);
  EXPECT_EQ(vorbis_bitrate_flushpacket(m.vd(), &op), 0);
}

TEST(Bitrate, ManagedRefusesASecondBlockBeforeTheFirstIsTaken) {
  Manager m({0, 0, 160000, 100000});
  ASSERT_EQ(vorbis_bitrate_addblock(m.fill(0, 0, ramp(10, 1))), 0);
  EXPECT_EQ(vorbis_bitrate_addblock(m.fill(1, 0, ramp(30, 1))), ERR_FALSE);
  ogg_packet op{};
  ASSERT_EQ(vorbis_bitrate_flushpacket(m.vd(), &op), 1);
  EXPECT_EQ(op.size, 17);  // the first block's level 7
  // Once taken, the next block is accepted; without an out-record it is dropped.
  EXPECT_EQ(vorbis_bitrate_addblock(m.fill(1, 0, ramp(30, 1))), 0);
  EXPECT_EQ(vorbis_bitrate_flushpacket(m.vd(), nullptr), 1);
  EXPECT_EQ(vorbis_bitrate_flushpacket(m.vd(), &op), 0);
}

TEST(Bitrate, RefusesBlocksItCannotRead) {
  Manager m({0, 0, 0, 0});
  vorbis_block bare{};
  EXPECT_EQ(vorbis_bitrate_addblock(nullptr), ERR_INVALID);
  EXPECT_EQ(vorbis_bitrate_addblock(&bare), ERR_INVALID);
  bare.dsp = m.vd();  // a decoder's block: no packet writers
  EXPECT_EQ(vorbis_bitrate_addblock(&bare), ERR_INVALID);
  EXPECT_EQ(vorbis_bitrate_flushpacket(nullptr, nullptr), 0);
  EXPECT_EQ(vorbis_bitrate_managed(nullptr), 0);
}

// One managed block, with the level, the packet handed out and the fill.
struct OneBlock {
  const char *name;
  Limits limits;
  int block_flag;
  std::vector<long> bytes;
  double estimate;  // the level estimate before the block
  long fill_before;
  int level;
  long size;
  long fill_after;
};

TEST(Bitrate, OneBlockCases) {
  // Short blocks of 256 at 44100: 160000 bit/s is 464 bits per short step,
  // 64000 bit/s is 186.
  const OneBlock cases[] = {
      // Only a maximum: no average tracking, the estimate's level 7 fits.
      {"max only", {-1, -1, 160000, 4000, 0.5}, 0, ramp(10, 2), 7.0, 2000, 7, 24, 2000},
      // Level 0 is 200 bytes against 464 + 4000 - 3900 = 564 bits left: cut
      // to 564 / 8 = 70 bytes.
      {"truncated", {-1, -1, 160000, 4000, 0.5}, 0, ramp(200, 1), 7.0, 3900, 0, 70, 3996},
      // The same on a long block: 8 x 464 + 4000 - 3900 bits, 476 bytes.
      {"truncated long", {-1, -1, 160000, 4000, 0.5}, 1, ramp(600, 1), 7.0, 3900, 0, 476, 3996},
      // A minimum the reservoir cannot cover even at level 14: padded to
      // (186 - 100 + 7) / 8 = 11 bytes, the reservoir emptied.
      {"padded", {-1, 64000, -1, 4000, 0.5}, 0, ramp(1, 0), 7.0, 100, 14, 11, 2},
      // Halves above the last level stay on it.
      {"estimate 14.5", {-1, -1, 160000, 4000, 0.5}, 0, ramp(10, 1), 14.5, 2000, 14, 24, 2000},
      {"estimate 14.9", {-1, -1, 160000, 4000, 0.5}, 0, ramp(10, 1), 14.9, 2000, 14, 24, 2000},
      {"estimate NaN", {-1, -1, 160000, 4000, 0.5}, 0, ramp(10, 1), std::nan(""), 2000, 0, 10,
       2000},
  };
  for (const OneBlock &c : cases) {
    SCOPED_TRACE(c.name);
    Manager m(c.limits);
    m.state().level_estimate = c.estimate;
    m.state().limit_fill = c.fill_before;
    ASSERT_EQ(vorbis_bitrate_addblock(m.fill(0, c.block_flag, c.bytes)), 0);
    EXPECT_EQ(m.state().chosen_level, c.level);
    ogg_packet op{};
    ASSERT_EQ(vorbis_bitrate_flushpacket(m.vd(), &op), 1);
    EXPECT_EQ(op.size, c.size);
    if (op.size > 0) {
      EXPECT_EQ(op.data[0], c.level + 1);
    }
    EXPECT_EQ(m.state().limit_fill, c.fill_after);
  }
}

TEST(Bitrate, AverageReservoirSaturates) {
  Manager m({128000, 0, 0, 100000});
  m.state().avg_fill = LONG_MAX - 10;
  m.state().level_estimate = 0;
  // Every level far above the target: the fill would pass the long range.
  ASSERT_EQ(vorbis_bitrate_addblock(m.fill(0, 1, 100000)), 0);
  EXPECT_EQ(m.state().avg_fill, LONG_MAX);
  ASSERT_EQ(vorbis_bitrate_flushpacket(m.vd(), nullptr), 1);
  m.state().avg_fill = LONG_MIN + 10;
  ASSERT_EQ(vorbis_bitrate_addblock(m.fill(0, 1, 0L)), 0);
  EXPECT_EQ(m.state().avg_fill, LONG_MIN);
}

// A long managed run over synthetic packet sizes whose levels straddle the
// limits: over every stretch of blocks the bits stay within max x time plus
// the reservoir and min x time minus it, and the whole run near its average.
TEST(Bitrate, ManagedRunStaysWithinItsLimitsOverEveryStretch) {
  struct Case {
    const char *name;
    Limits limits;
    double spread;  // how far the level sizes reach around the average
  };
  const Case cases[] = {
      {"average, min and max", {128000, 96000, 160000, 20000, 0.2, 1.0}, 2.0},
      {"average and max", {128000, -1, 150000, 30000, 0.5, 2.0}, 3.0},
      {"average and min", {128000, 110000, -1, 10000, 0.1, 2.0}, 3.0},
      {"min and max only", {-1, 100000, 140000, 8000, 0.3, 2.0}, 4.0},
      // Limits the middle level breaks on every block.
      {"max below the middle level", {-1, -1, 100000, 8000, 0.5, 2.0}, 2.0},
      {"min above the middle level", {-1, 150000, -1, 8000, 0.5, 2.0}, 1.5},
      {"max below every level", {-1, -1, 40000, 8000, 0.5, 2.0}, 1.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Manager m(c.limits);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> jitter(0.7, 1.3);
    std::bernoulli_distribution long_block(0.8);
    const bitrate_manager_state &bm = m.state();
    std::vector<int64_t> bits, min_t, max_t, avg_t;
    for (int block = 0; block < 4000; ++block) {
      const int flag = long_block(rng) ? 1 : 0;
      const long steps = flag ? bm.shorts_per_long : 1;
      // Level 7 is near the average; the ends are `spread` times off it.
      const double mid = 128000.0 * 128 / 44100 * steps / 8 * jitter(rng);
      std::vector<long> bytes;
      for (int l = 0; l < BITRATE_LEVELS; ++l)
        bytes.push_back(static_cast<long>(mid * std::pow(c.spread, (l - 7) / 7.0)));
      ASSERT_EQ(vorbis_bitrate_addblock(m.fill(block & 1, flag, bytes)), 0);
      ogg_packet op{};
      ASSERT_EQ(vorbis_bitrate_flushpacket(m.vd(), &op), 1);
      bits.push_back(8 * op.size);
      min_t.push_back(bm.min_block_bits * steps);
      max_t.push_back(bm.max_block_bits * steps);
      avg_t.push_back(bm.avg_block_bits * steps);
    }
    // Over every stretch [a, b): with prefix sums O and U of the excess over
    // the maximum and under the minimum, the worst stretch ending at b
    // starts at the smallest prefix before it.
    const int64_t reservoir = c.limits.reservoir;
    int64_t over = 0, under = 0, least_over = 0, least_under = 0;
    int64_t worst_over = INT64_MIN, worst_under = INT64_MIN, total = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
      over += bits[i] - max_t[i];
      under += min_t[i] - bits[i];
      total += bits[i];
      worst_over = std::max(worst_over, over - least_over - reservoir);
      worst_under = std::max(worst_under, under - least_under - reservoir);
      least_over = std::min(least_over, over);
      least_under = std::min(least_under, under);
    }
    if (c.limits.max_bps > 0) {
      EXPECT_LE(worst_over, 0);
    }
    if (c.limits.min_bps > 0) {
      EXPECT_LE(worst_under, 0);
    }
    if (c.limits.avg_bps > 0) {
      int64_t target = 0;
      for (int64_t t : avg_t) target += t;
      EXPECT_NEAR(static_cast<double>(total) / static_cast<double>(target), 1.0, 0.03);
    }
  }
}

// A real encoder, managed or not, with input for a few blocks.
struct Stream {
  enc_test::Encoder e;
  explicit Stream(long managed_bps) : e(choice(managed_bps)) {
    EXPECT_EQ(e.init_result, 0);
    auto tone = [](int c, long i) {
      return 0.2f * std::sin(0.01f * static_cast<float>((c + 1) * i));
    };
    EXPECT_EQ(e.write(0, 20000, tone), 0);
  }
  static enc_test::SetupChoice choice(long managed_bps) {
    enc_test::SetupChoice c;
    c.managed_bps = managed_bps;
    return c;
  }
  // Block-out, analysis and hand-over of one block to the manager.
  bool add(vorbis_block *vb) {
    return vorbis_analysis_blockout(&e.v, vb) == 1 && vorbis_analysis(vb, nullptr) == 0 &&
           vorbis_bitrate_addblock(vb) == 0;
  }
};

TEST(BitratePending, AWaitingBlockIsNotReusedBeforeItsPacketIsTaken) {
  for (long bps : {0L, 128000L}) {
    SCOPED_TRACE(bps);
    Stream s(bps);
    vorbis_block *vb = &s.e.vb;
    ASSERT_TRUE(s.add(vb));
    const int64_t granule = vb->granule_position;
    const int64_t sequence = vb->sequence;
    // Either would rewrite the packet or the position it is handed out with.
    EXPECT_EQ(vorbis_analysis_blockout(&s.e.v, vb), ERR_INVALID);
    EXPECT_EQ(vorbis_analysis(vb, nullptr), ERR_INVALID);
    ogg_packet op{};
    ASSERT_EQ(vorbis_bitrate_flushpacket(&s.e.v, &op), 1);
    EXPECT_EQ(op.granule_position, granule);
    EXPECT_EQ(op.packet_number, sequence);
    EXPECT_GT(op.size, 0);
    // Nothing was used up by the refusals: the next block follows on.
    ASSERT_TRUE(s.add(vb));
    EXPECT_EQ(vb->sequence, sequence + 1);
  }
}

// The manager must not read a waiting block after it was released, freed or
// set up afresh, nor the block a DSP state released before it.
TEST(BitratePending, AWaitingBlockThatGoesAwayIsForgotten) {
  enum Gone { kClearedAndFreed, kInitialisedAgain, kStateClearedFirst };
  for (Gone gone : {kClearedAndFreed, kInitialisedAgain, kStateClearedFirst}) {
    SCOPED_TRACE(gone);
    Stream s(128000);
    auto *vb = new vorbis_block{};
    ASSERT_EQ(vorbis_block_init(&s.e.v, vb), 0);
    ASSERT_TRUE(s.add(vb));
    ogg_packet op{};
    if (gone == kClearedAndFreed) {
      vorbis_block_clear(vb);
      delete vb;
      vb = nullptr;
      EXPECT_EQ(vorbis_bitrate_flushpacket(&s.e.v, &op), 0);
    } else if (gone == kInitialisedAgain) {
      const vorbis_block first = *vb;  // what the new set-up forgets, released below
      ASSERT_EQ(vorbis_block_init(&s.e.v, vb), 0);
      EXPECT_EQ(vorbis_bitrate_flushpacket(&s.e.v, &op), 0);
      vorbis_block_clear(vb);
      *vb = first;
    } else {
      vorbis_dsp_clear(&s.e.v);
      EXPECT_EQ(vorbis_bitrate_flushpacket(&s.e.v, &op), 0);
    }
    if (vb) {
      vorbis_block_clear(vb);
      delete vb;
    }
  }
}

}  // namespace
