// The transient detector: the decibel estimate from a float's bits, marks
// at attacks and decays, none on steady input, the boundary search and the
// block coverage query over a hand-driven block-out.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "sarnic/enc/envelope.h"

namespace {

TEST(Todb, BitPatterns) {
  // The two constants are the floats with these bit patterns.
  EXPECT_EQ(std::bit_cast<uint32_t>(0x1.815182p-21f), 0x3540A8C1u);
  EXPECT_EQ(std::bit_cast<uint32_t>(0x1.7e4ee0p9f), 0x443F2770u);
  struct Case {
    uint32_t bits;
    float db;  // (float)(bits & 0x7fffffff) * c1 - c2 in single precision
  };
  const Case cases[] = {
      {0x00000000u, -764.616211f},   // +0
      {0x80000000u, -764.616211f},   // -0: the sign is ignored
      {0x00000001u, -764.616211f},   // smallest subnormal rounds into the constant
      {0x00800000u, -758.595581f},   // smallest normal
      {0x3F800000u, -6.10351562e-05f},  // 1
      {0xBF800000u, -6.10351562e-05f},  // -1
      {0x41200000u, 19.5668945f},    // 10
      {0x3DCCCCCDu, -20.4700928f},   // 0.1
      {0x3F3504F3u, -3.52679443f},   // sqrt(1/2)
      {0x42C80000u, 39.5101318f},    // 100
      {0x47000000u, 90.30896f},      // 32768
      {0x7F7FFFFFu, 770.636719f},    // largest finite
      {0x7F800000u, 770.636719f},    // +inf
      {0xFF800000u, 770.636719f},    // -inf
      {0x7FC00000u, 773.647095f},    // quiet NaN: finite, above any real level
  };
  for (const Case &c : cases)
    EXPECT_EQ(std::bit_cast<uint32_t>(todB(std::bit_cast<float>(c.bits))), std::bit_cast<uint32_t>(c.db))
        << std::hex << c.bits;
  // Within a dB of 20 log10 |x| across the range the analysis sees.
  for (float x = 1e-9f; x < 1e9f; x *= 1.37f) EXPECT_NEAR(todB(x), 20.0 * std::log10(x), 1.0) << x;
}

constexpr int kRate = 44100;

// A DSP state holding just what the detector reads: the setup's block
// sizes and global settings, the buffer and the block position.
class Detector {
 public:
  Detector(int channels, long bs0, long bs1) : pcm_(static_cast<size_t>(channels)) {
    ci_.block_sizes[0] = bs0;
    ci_.block_sizes[1] = bs1;
    psy_global_params &g = ci_.psy_global;
    const float rise[7] = {14, 10, 10, 10, 10, 10, 10};
    const float fall[7] = {-40, -30, -25, -25, -25, -25, -25};
    for (int b = 0; b < 7; ++b) g.rise_threshold[b] = rise[b], g.fall_threshold[b] = fall[b];
    g.retrigger_penalty = 2;
    g.min_energy_db = -80;
    vi_.channels = channels;
    vi_.rate = kRate;
    vi_.codec_setup = &ci_;
    _ve_envelope_init(&env_, &vi_);
    priv_.envelope = &env_;
    v_.info = &vi_;
    v_.backend = &priv_;
    v_.center = bs1 / 2;
  }
  ~Detector() { _ve_envelope_clear(&env_); }
  Detector(const Detector &) = delete;
  Detector &operator=(const Detector &) = delete;

  // The whole input at once; the lead-in is the first bs1/2 samples.
  void load(const std::vector<std::vector<float>> &channels) {
    for (size_t c = 0; c < pcm_.size(); ++c) pcm_[c] = channels[c];
    ptrs_.clear();
    for (auto &p : pcm_) ptrs_.push_back(p.data());
    v_.pcm = ptrs_.data();
    v_.pcm_filled = static_cast<int>(pcm_[0].size());
  }

  struct Block {
    long flag;
    long begin, end;  // input positions covered, lead-in excluded
    int marked;
  };

  // Block-out's size decisions over the loaded input, until the search
  // runs out of analysed input.
  std::vector<Block> blocks() {
    std::vector<Block> out;
    const long bs[2] = {ci_.block_sizes[0], ci_.block_sizes[1]};
    for (;;) {
      const long r = _ve_envelope_search(&v_);
      if (r < 0) break;
      v_.next_block_flag = r;
      const long next_centre = v_.center + bs[v_.block_flag] / 4 + bs[r] / 4;
      if (v_.pcm_filled < next_centre + bs[r] / 2) break;
      const long half = bs[v_.block_flag] / 2;
      out.push_back({v_.block_flag, consumed_ + v_.center - half - bs[1] / 2,
                     consumed_ + v_.center + half - bs[1] / 2, v_.block_flag ? 0 : _ve_envelope_mark(&v_)});
      const long movement = next_centre - bs[1] / 2;
      _ve_envelope_shift(&env_, movement);
      for (auto &p : pcm_) p.erase(p.begin(), p.begin() + movement);
      v_.pcm_filled -= static_cast<int>(movement);
      consumed_ += movement;
      v_.prev_block_flag = v_.block_flag;
      v_.block_flag = v_.next_block_flag;
      v_.center = bs[1] / 2;
    }
    return out;
  }

  envelope_lookup &env() { return env_; }
  vorbis_dsp_state &state() { return v_; }

 private:
  codec_setup ci_{};
  vorbis_info vi_{};
  dsp_private priv_{};
  envelope_lookup env_{};
  vorbis_dsp_state v_{};
  std::vector<std::vector<float>> pcm_;
  std::vector<float *> ptrs_;
  long consumed_ = 0;
};

std::vector<float> tone(size_t n, double hz, double amp, double phase_at = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * (static_cast<double>(i) + phase_at) / kRate));
  return v;
}

constexpr long kShort = 256;
constexpr long kLong = 2048;

// Steady tones (the lead-in holding the tone too, as the start-of-stream
// extrapolation would make it) and silence: no marks, every block after the
// first short one long.
TEST(Envelope, SteadyInputMarksNothing) {
  struct Case {
    double hz, amp;
  };
  const Case cases[] = {{440, 0.5}, {1000, 0.9}, {5000, 0.1}, {100, 0.7}, {0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hz);
    Detector d(2, kShort, kLong);
    d.load({tone(44100, c.hz, c.amp), tone(44100, c.hz, c.amp * 0.5, 17)});
    const auto blocks = d.blocks();
    ASSERT_GT(blocks.size(), 10u);
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].flag, 1) << i;
    for (int i = 0; i < d.env().analysed_end / ENVELOPE_STEP; ++i) EXPECT_EQ(d.env().marks[i], 0) << i;
  }
}

// Single-sample clicks and drum-like bursts on a quiet tone: each attack
// lies inside a short block that reports it as marked, and long blocks
// return away from the attacks.
TEST(Envelope, AttacksGetShortBlocks) {
  struct Case {
    const char *name;
    bool burst;
  };
  for (const Case c : {Case{"click", false}, Case{"burst", true}}) {
    SCOPED_TRACE(c.name);
    Detector d(1, kShort, kLong);
    std::vector<float> x = tone(4 * 44100, 300, 0.01);
    const long lead = kLong / 2;
    const std::vector<long> attacks = {lead + 20000, lead + 61111, lead + 100000, lead + 150000};
    uint32_t seed = 1;
    for (long a : attacks) {
      if (!c.burst) {
        x[a] = 0.9f;
        continue;
      }
      for (long i = 0; i < 3000; ++i) {  // a noise burst that dies away
        seed = seed * 1664525u + 1013904223u;
        const float n = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
        x[a + i] += 0.8f * n * std::exp(-static_cast<float>(i) / 400.0f);
      }
    }
    d.load({x});
    const auto blocks = d.blocks();
    for (long a : attacks) {
      const long at = a - lead;
      bool covered = false;
      for (const auto &b : blocks)
        if (b.flag == 0 && b.marked && b.begin <= at && at < b.end) covered = true;
      EXPECT_TRUE(covered) << "attack at " << at;
    }
    long longs = 0;
    for (const auto &b : blocks) longs += b.flag;
    EXPECT_GT(longs, static_cast<long>(blocks.size()) / 3);
  }
}

// A level drop marks its step and the one before; a rise marks its step
// and the one after.
TEST(Envelope, MarkPlacement) {
  const long lead = kLong / 2;
  struct Case {
    const char *name;
    bool rise;
  };
  for (const Case c : {Case{"rise", true}, Case{"fall", false}}) {
    SCOPED_TRACE(c.name);
    Detector d(1, kShort, kLong);
    const long edge = lead + 64 * 100;  // a step boundary
    std::vector<float> x = tone(30000, 2000, 0.5);
    for (long i = 0; i < static_cast<long>(x.size()); ++i)
      if ((i < edge) == c.rise) x[i] *= 0.0001f;
    d.load({x});
    _ve_envelope_search(&d.state());
    // Windows starting at step j cover samples 64 j .. 64 j + 127; the
    // first windows compare against an empty history and are not looked at.
    const int first_window = static_cast<int>(edge / 64) - 1;
    std::vector<int> marked;
    for (int i = 20; i < d.env().analysed_end / ENVELOPE_STEP; ++i)
      if (d.env().marks[i]) marked.push_back(i);
    ASSERT_FALSE(marked.empty());
    if (c.rise) {
      EXPECT_EQ(marked.front(), first_window);
      EXPECT_EQ(marked[1], first_window + 1);
    } else {
      EXPECT_GE(marked.front(), first_window - 1);
      EXPECT_LE(marked.back(), first_window + 2);
    }
  }
}

// The search waits (-1) until it has analysed beyond the reach of a long
// next block, then answers 1 on quiet input.
TEST(Envelope, SearchWaitsForInput) {
  Detector d(1, kShort, kLong);
  std::vector<float> x(kLong / 2 + 1000, 0.0f);
  d.load({x});
  EXPECT_EQ(_ve_envelope_search(&d.state()), -1);
  x.resize(kLong / 2 + 4 * kLong, 0.0f);
  d.load({x});
  EXPECT_EQ(_ve_envelope_search(&d.state()), 1);
}

TEST(Envelope, ShiftMovesMarksAndPositions) {
  Detector d(1, kShort, kLong);
  std::vector<float> x = tone(20000, 1000, 0.001);
  x[1500] = 1.0f;  // past the centre, before the reach of a long block
  d.load({x});
  ASSERT_EQ(_ve_envelope_search(&d.state()), 0);
  envelope_lookup &e = d.env();
  const std::vector<int> before(e.marks, e.marks + e.analysed_end / 64 + 2);
  const int end = e.analysed_end, mark = e.last_mark, cursor = e.cursor;
  _ve_envelope_shift(&e, 1280);
  EXPECT_EQ(e.analysed_end, end - 1280);
  EXPECT_EQ(e.last_mark, mark - 1280);
  EXPECT_EQ(e.cursor, cursor - 1280);
  for (size_t i = 20; i < before.size(); ++i) EXPECT_EQ(e.marks[i - 20], before[i]) << i;
}

// Non-finite and huge samples, and a detector that could not be built:
// answers stay defined (and the sanitizers quiet).
TEST(Envelope, HostileInput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {nan, inf, -inf, 3e38f, 1e-45f}) {
    Detector d(2, kShort, kLong);
    std::vector<float> x = tone(30000, 500, 0.5);
    for (size_t i = 7000; i < 7100; ++i) x[i] = bad;
    d.load({x, std::vector<float>(x.size(), bad)});
    const auto blocks = d.blocks();
    EXPECT_FALSE(blocks.empty());
  }
  {
    codec_setup ci{};
    ci.block_sizes[0] = kShort;
    ci.block_sizes[1] = kLong;
    vorbis_info vi{};
    vi.codec_setup = &ci;
    envelope_lookup e{};
    for (int channels : {0, -1, 1 << 30}) {
      vi.channels = channels;
      _ve_envelope_init(&e, &vi);
      EXPECT_EQ(e.channels, 0);
      EXPECT_EQ(e.marks, nullptr);
      _ve_envelope_clear(&e);
    }
    _ve_envelope_init(&e, nullptr);
    _ve_envelope_clear(&e);
    _ve_envelope_clear(nullptr);
    // An empty detector never marks, so blocks may always be long.
    dsp_private priv{};
    priv.envelope = &e;
    vorbis_dsp_state v{};
    v.info = &vi;
    v.backend = &priv;
    EXPECT_EQ(_ve_envelope_search(&v), 1);
    EXPECT_EQ(_ve_envelope_mark(&v), 0);
  }
}

}  // namespace
