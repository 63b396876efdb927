// The masking model: lookup tables, the noise floor fit (reflected,
// extrapolated and degenerate windows), tone curves from any masking table,
// the tone mask, the final mix and the peak decay, and hostile inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "codec_setup.h"
#include "enc/psy.h"
#include "enc/tone_curves.h"

namespace {

using sarnic::psy::build_tone_curves;
using sarnic::psy::MaskTable;

// The setup's default record with the tunings a long block gets.
psy_params long_settings() {
  psy_params s{};
  s.block_flag = 1;
  s.ath_relative_db = -26;
  s.ath_min_db = -140;
  s.tone_limit_db = -40;
  s.noise_mask_enabled = 1;
  s.noise_max_db = 0;
  s.noise_window_low_bark = 0.5f;
  s.noise_window_high_bark = 0.5f;
  s.noise_window_low_min = 2;
  s.noise_window_high_min = 2;
  s.noise_window_fixed = 12;
  for (int k = 0; k < 40; ++k) s.noise_compand_db[k] = static_cast<float>(k) * 0.75f;
  for (int b = 0; b < PSY_BANDS; ++b) {
    s.noise_offset_db[0][b] = -10;
    s.noise_offset_db[1][b] = static_cast<float>(b) - 8;
    s.noise_offset_db[2][b] = -30;
  }
  s.tone_offset_db[1] = -2;
  s.tone_curve_max_db = 105;
  return s;
}

psy_global_params global_settings() {
  psy_global_params g{};
  g.lines_per_eighth_octave = 8;
  g.peak_decay_db_per_second = -6;
  return g;
}

class Lookup {
 public:
  Lookup(int n, long rate, psy_params s = long_settings()) : s_(s), g_(global_settings()) {
    _vp_psy_init(&p_, &s_, &g_, n, rate);
  }
  ~Lookup() { _vp_psy_clear(&p_); }
  Lookup(const Lookup &) = delete;
  Lookup &operator=(const Lookup &) = delete;
  psy_lookup p_{};
  psy_params s_;
  psy_global_params g_;
};

bool all_finite(const std::vector<float> &v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

TEST(PsyLookup, TablesAtEncoderSizes) {
  struct Case {
    int n;
    long rate;
    float weight;
  };
  const Case cases[] = {{128, 44100, 1.0f}, {1024, 44100, 1.0f}, {1024, 48000, 1.275f},
                        {256, 32000, 0.94f}, {128, 22050, 0.0f},  {4096, 96000, 1.275f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Lookup l(c.n, c.rate);
    const psy_lookup &p = l.p_;
    ASSERT_EQ(p.size, c.n);
    EXPECT_EQ(p.rate_weight, c.weight);
    EXPECT_EQ(p.octave_shift, 5);  // 8 lines per eighth octave: 64 per octave
    EXPECT_EQ(p.lines_per_eighth_octave, 8);
    for (int i = 0; i < c.n; ++i) {
      // Octave positions ascend inside the seed array, one step per line or less.
      const int oc = p.octave_of_line[i] - p.first_octave_line;
      ASSERT_GE(oc, 8) << i;
      ASSERT_LT(oc, p.octave_line_count) << i;
      if (i > 0) {
        ASSERT_GE(p.octave_of_line[i], p.octave_of_line[i - 1]) << i;
      }
      // Each window holds its own line.
      const int lo = (p.noise_window_of_line[i] >> 16) + 1;
      const int hi = (p.noise_window_of_line[i] & 0xffff) + 1;
      ASSERT_LE(lo, i) << i;
      ASSERT_GT(hi, i) << i;
      ASSERT_LE(hi, c.n + 1) << i;
      // The threshold follows the table, floated by 100 dB.
      ASSERT_GE(p.ath[i], -107 + 100) << i;
      ASSERT_LE(p.ath[i], -30 + 100) << i;
    }
    // About 1 kHz the threshold is near -96 dB (table entries 47 and 48).
    const int k1 = static_cast<int>(1000.0 * 2 * c.n / c.rate);
    EXPECT_NEAR(p.ath[k1], -96 + 100, 1.5);
    for (int b = 0; b < PSY_BANDS; ++b)
      for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
        const float *curve = p.tone_curves[b][m];
        ASSERT_GE(curve[0], 0);
        ASSERT_LE(curve[0], 16);
        ASSERT_GE(curve[1], 17);
        ASSERT_LE(curve[1], 55);
      }
  }
}

// The whole spectrum above the absolute threshold table (an extreme rate):
// every line takes the table's top entry instead of reading before line 0.
TEST(PsyLookup, SpectrumAboveTheThresholdTable) {
  Lookup l(64, 10000000);
  ASSERT_EQ(l.p_.size, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(l.p_.ath[i], -30 + 100) << i;
}

// Rates below twice the line count: the integer line spacing would be 0 Hz
// and every window the whole spectrum, reaching past both of its ends.
TEST(PsyLookup, LowRatesKeepWindowsInsideTheSpectrum) {
  for (long rate : {8000L, 4000L, 1000L, 100L, 1L}) {
    SCOPED_TRACE(rate);
    Lookup l(4096, rate);
    ASSERT_EQ(l.p_.size, 4096);
    int widest = 0;
    for (int i = 0; i < 4096; ++i) {
      const int lo = (l.p_.noise_window_of_line[i] >> 16) + 1;
      const int hi = (l.p_.noise_window_of_line[i] & 0xffff) + 1;
      widest = std::max(widest, hi - lo);
    }
    EXPECT_LT(widest, 4096);
    std::vector<float> logmdct(4096), out(4096);
    for (int i = 0; i < 4096; ++i) logmdct[i] = -60.0f - 20.0f * std::sin(i * 0.01f);
    _vp_noisemask(&l.p_, logmdct.data(), out.data());
    EXPECT_TRUE(all_finite(out));
  }
}

TEST(PsyLookup, RefusedSetupsLeaveAnEmptyLookup) {
  psy_params s = long_settings();
  psy_global_params g = global_settings();
  struct Case {
    int n;
    long rate;
    int per_eighth;
  };
  const Case cases[] = {{0, 44100, 8}, {-4, 44100, 8}, {8192, 44100, 8}, {1024, 0, 8},
                        {1024, -44100, 8}, {1024, 44100, 0}, {1024, 44100, -3}, {1024, 44100, 1 << 20}};
  for (const Case &c : cases) {
    g.lines_per_eighth_octave = c.per_eighth;
    psy_lookup p{};
    _vp_psy_init(&p, &s, &g, c.n, c.rate);
    EXPECT_EQ(p.size, 0) << c.n << " " << c.rate << " " << c.per_eighth;
    EXPECT_EQ(p.ath, nullptr);
    std::vector<float> in(16, -50.0f), out(16, 7.0f);
    _vp_noisemask(&p, in.data(), out.data());
    _vp_tonemask(&p, in.data(), out.data(), 0, 0);
    for (float x : out) EXPECT_EQ(x, 7.0f);
    _vp_psy_clear(&p);
    _vp_psy_clear(&p);
  }
  _vp_psy_init(nullptr, &s, &g, 1024, 44100);
  _vp_psy_clear(nullptr);
}

// The largest rates a platform long holds, at the smallest spectra: the
// tables are built without overflow (the sanitizer checks) or refused.
TEST(PsyLookup, ExtremeRates) {
  for (long rate : {std::numeric_limits<long>::max(), 2147483647L, 192000L})
    for (int n : {1, 32, 4096}) {
      Lookup l(n, rate);
      if (l.p_.size == 0) continue;
      std::vector<float> in(n, -40.0f), out(n);
      _vp_noisemask(&l.p_, in.data(), out.data());
      EXPECT_TRUE(all_finite(out)) << rate << " " << n;
      _vp_tonemask(&l.p_, in.data(), out.data(), 0.0f, -10.0f);
      EXPECT_TRUE(all_finite(out)) << rate << " " << n;
    }
}

// A lookup with hand-made noise windows, for the floor fit alone.
struct HandWindows {
  explicit HandWindows(std::vector<int> windows, int fixed = 0)
      : s(long_settings()), windows_(std::move(windows)), zeros_(windows_.size(), 0.0f),
        scratch_(7 * windows_.size()) {
    s.noise_window_fixed = fixed;
    for (float &c : s.noise_compand_db) c = 0;
    p.size = static_cast<int>(windows_.size());
    p.settings = &s;
    p.noise_window_of_line = windows_.data();
    p.ath = zeros_.data();
    p.scratch = scratch_.data();  // five running sums and two levels per line
  }
  psy_params s;
  psy_lookup p{};
  std::vector<int> windows_;
  std::vector<float> zeros_;
  std::vector<float> scratch_;
};

int pack(int lo, int hi) { return (lo - 1) * 65536 + (hi - 1); }

// Weighted least squares through explicit points, in double: weight y^2.
double fit_at(const std::vector<std::pair<double, double>> &pts, double x) {
  double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (auto [px, py] : pts) {
    const double w = py * py;
    n += w, sx += w * px, sxx += w * px * px, sy += w * py, sxy += w * px * py;
  }
  const double d = n * sxx - sx * sx;
  return ((sy * sxx - sx * sxy) + x * (n * sxy - sx * sy)) / d;
}

// Estimate 1 of the noise mask, with no compand: the fit of each line's
// window, reflected about line 0 (line 0 once), and the last complete fit
// extended over lines whose window passes the top.
TEST(NoiseFit, WindowsReflectedPlainAndExtended) {
  const int n = 40;
  std::vector<int> windows(n);
  for (int i = 0; i < n; ++i) windows[i] = pack(i - 5, i + 6);  // lines i-5 .. i+5
  HandWindows h(windows);
  std::vector<float> logmdct(n);
  for (int i = 0; i < n; ++i) logmdct[i] = -80.0f + 30.0f * std::sin(i * 0.4f) + 0.5f * i;
  // The second estimate fits the residual; pin it to 0 by a residual
  // below 1 everywhere: compare estimate 1 through out - compand.
  std::vector<float> out(n);
  _vp_noisemask(&h.p, logmdct.data(), out.data());
  auto y = [&](int i) { return std::max(1.0, static_cast<double>(logmdct[i]) + 140.0); };
  for (int i = 0; i < n; ++i) {
    // Lines i-5 .. i+5; a window reaching below line 0 takes lines i-6 ..
    // i+5, those below 0 mirrored (the reflected sums include one more line
    // than the plain differences).
    std::vector<std::pair<double, double>> pts;
    const int last = std::min(i, n - 6);  // lines past n - 6 reuse the fit of line n - 6
    const int first = last - 5 > 0 ? last - 5 : last - 6;
    for (int k = first; k <= last + 5; ++k) pts.push_back({static_cast<double>(k), y(k < 0 ? -k : k)});
    const double want = std::max(0.0, fit_at(pts, i)) - 140.0;
    // Estimate 2 adds the rounded fit of the residual, which stays in 0..39.
    EXPECT_NEAR(out[i] - h.s.noise_compand_db[0], want, 0.05) << i;
  }
}

// A spectrum of equal values: estimate 1 is that value, the residual 0 is
// raised to 1, so the mask is the value plus compand[1].
TEST(NoiseFit, FlatSpectrum) {
  Lookup l(1024, 44100);
  for (int k = 0; k < 40; ++k) l.s_.noise_compand_db[k] = 100.0f + k;
  std::vector<float> logmdct(1024, -47.5f), out(1024);
  _vp_noisemask(&l.p_, logmdct.data(), out.data());
  // The prefix sums reach 1e13 in float: the fit is good to a few
  // hundredths of a dB, far finer than a compand step.
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(out[i], -47.5f + 101.0f, 0.05) << i;
}

// One-line windows make the fit's determinant 0 (here exactly: small whole
// levels keep every sum exact): the window's mean, the line's own level,
// stands in for a division by zero.
TEST(NoiseFit, DegenerateWindowsTakeTheWindowMean) {
  const int n = 32;
  std::vector<int> windows(n);
  for (int i = 0; i < n; ++i) windows[i] = pack(i, i + 1);
  HandWindows h(windows, 1);
  std::vector<float> logmdct(n), out(n);
  for (int i = 0; i < n; ++i) logmdct[i] = -140.0f + 2.0f + static_cast<float>(i % 5);
  _vp_noisemask(&h.p, logmdct.data(), out.data());
  EXPECT_NEAR(out[0], logmdct[0], 1e-3);  // lines 0 and its mirror: a true fit
  for (int i = 1; i < n; ++i) EXPECT_EQ(out[i], logmdct[i]) << i;
}

// Non-finite and huge levels reach no float-to-integer conversion: the
// outputs stay finite (the undefined-behaviour sanitizer checks the rest).
TEST(NoiseFit, HostileLevels) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Lookup l(256, 44100);
  for (float bad : {nan, inf, -inf, 3e38f, -3e38f}) {
    SCOPED_TRACE(bad);
    std::vector<float> logmdct(256, -60.0f), out(256), tone(256), mask(256), mdct(256, 0.5f);
    for (int i = 40; i < 60; ++i) logmdct[i] = bad;
    _vp_noisemask(&l.p_, logmdct.data(), out.data());
    EXPECT_TRUE(all_finite(out));
    _vp_tonemask(&l.p_, logmdct.data(), tone.data(), bad, bad);
    EXPECT_TRUE(all_finite(tone));
    _vp_tonemask(&l.p_, logmdct.data(), tone.data(), 0.0f, -10.0f);
    EXPECT_TRUE(all_finite(tone));
    _vp_offset_and_mix(&l.p_, out.data(), tone.data(), 1, mask.data(), mdct.data(), logmdct.data());
    EXPECT_TRUE(all_finite(mask));
  }
}

// Tone curves from a table whose level rows step 10 dB apart: every level
// shifts to the same curve, so each band's points are the table's plateau
// at the attenuation of the neighbour band it is merged with.
TEST(ToneCurves, LevelRowsAndNeighbourBand) {
  static MaskTable table[PSY_BANDS];
  for (auto &band : table)
    for (int l = 0; l < PSY_MASK_LEVELS; ++l)
      for (float &v : band[l]) v = -60.0f + 10.0f * l;
  float att[PSY_BANDS];
  for (int b = 0; b < PSY_BANDS; ++b) att[b] = -static_cast<float>(b);
  const int n = 4096;
  const float bin_hz = 44100.0f * 0.5f / n;
  static psy_tone_curve curves[PSY_BANDS][PSY_CURVE_LEVELS];
  static sarnic::psy::ToneWork work;
  std::vector<float> lines(n);
  build_tone_curves(table, att, bin_hz, n, 0, 0, curves, &work, lines.data());
  for (int b = 0; b < PSY_BANDS; ++b)
    for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
      SCOPED_TRACE(b * 100 + m);
      const float want = -10.0f + att[b < PSY_BANDS - 1 ? b + 1 : b];
      EXPECT_EQ(curves[b][m][0], 0);
      for (int j = 0; j <= static_cast<int>(curves[b][m][1]); ++j) EXPECT_EQ(curves[b][m][j + 2], want) << j;
      for (int j = static_cast<int>(curves[b][m][1]) + 1; j < PSY_MASK_POINTS; ++j)
        EXPECT_EQ(curves[b][m][j + 2], -999.0f) << j;  // beyond the spectrum
    }
}

// Any table is taken: random levels with unreached stretches, at line grids
// from coarse to fine, give well-formed curves that never mask more than
// the table's loudest point raised by the level shift.
TEST(ToneCurves, AnyTable) {
  static MaskTable table[PSY_BANDS];
  static psy_tone_curve curves[PSY_BANDS][PSY_CURVE_LEVELS];
  static sarnic::psy::ToneWork work;
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct Grid {
    int n;
    float bin_hz;
  };
  for (const Grid g : {Grid{32, 689.0f}, Grid{128, 172.3f}, Grid{1024, 21.5f}, Grid{4096, 0.9f},
                       Grid{1, 20000.0f}, Grid{64, 1e-3f}}) {
    for (int round = 0; round < 3; ++round) {
      for (auto &band : table)
        for (auto &row : band)
          for (float &v : row) v = next() % 5 == 0 ? -999.0f : -120.0f + static_cast<float>(next() % 113);
      float att[PSY_BANDS];
      for (float &a : att) a = static_cast<float>(next() % 40) - 20.0f;
      const float boost = round == 1 ? 6.0f : round == 2 ? -4.0f : 0.0f;
      const float decay = round == 1 ? -1.5f : round == 2 ? 0.5f : 0.0f;
      std::vector<float> lines(static_cast<size_t>(g.n));
      build_tone_curves(table, att, g.bin_hz, g.n, boost, decay, curves, &work, lines.data());
      for (auto &band : curves)
        for (auto &c : band) {
          ASSERT_GE(c[0], 0);
          ASSERT_LE(c[0], 16);
          ASSERT_GE(c[1], 17);
          ASSERT_LE(c[1], 55);
          for (int j = 0; j < PSY_MASK_POINTS; ++j) {
            ASSERT_TRUE(std::isfinite(c[j + 2]));
            ASSERT_LE(c[j + 2], -8.0f + 6.0f + 19.0f + 50.0f);  // loudest point, boost, att, 30 dB
          }
        }
    }
  }
}

// The table the encoder ships: the quoted 1 kHz rows, and the spread of
// every row within what the curves accept.
TEST(ToneCurves, ShippedTable) {
  const float row50[] = {-109, -105, -101, -96, -91, -84, -77, -82, -82, -85, -89, -94, -100, -106, -110};
  const float row100[] = {-106, -102, -98, -95, -90, -85, -83, -78, -70, -45, -43, -41, -47, -50,
                          -51,  -50,  -49, -45, -47, -41, -44, -41, -39, -43, -38, -37, -40, -41,
                          -44,  -50,  -58, -65, -73, -79, -85, -92, -97, -101, -105, -109, -113};
  for (int j = 0; j < PSY_MASK_POINTS; ++j) {
    EXPECT_EQ(tonemasks[8][0][j], j >= 9 && j < 24 ? row50[j - 9] : -999.0f) << j;
    EXPECT_EQ(tonemasks[8][5][j], j >= 6 && j < 47 ? row100[j - 6] : -999.0f) << j;
  }
  for (int b = 0; b < PSY_BANDS; ++b)
    for (int l = 0; l < PSY_MASK_LEVELS; ++l) {
      // The tone point is reached, and louder tones mask no less there.
      EXPECT_GT(tonemasks[b][l][16], -120.0f);
      if (l > 0) {
        EXPECT_GE(tonemasks[b][l][16], tonemasks[b][l - 1][16]);
      }
      for (float v : tonemasks[b][l]) EXPECT_TRUE(v == -999.0f || (v >= -120.0f && v <= -8.0f)) << b << " " << l;
    }
}

// The tone mask: the floated threshold alone when nothing stands 6 dB
// above it, and a local rise around a loud tone.
TEST(ToneMask, SeedsOnlyFromAudibleRuns) {
  psy_params s = long_settings();
  s.ath_relative_db = -60;
  Lookup l(1024, 44100, s);
  std::vector<float> logfft(1024, -300.0f), out(1024);
  _vp_tonemask(&l.p_, logfft.data(), out.data(), 0.0f, -20.0f);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], l.p_.ath[i] + (-20.0f - 60.0f)) << i;

  const int tone = 46;  // about 990 Hz
  logfft[tone] = 0.0f;
  _vp_tonemask(&l.p_, logfft.data(), out.data(), 0.0f, 0.0f);
  for (int i = 0; i < 1024; ++i) ASSERT_GE(out[i], l.p_.ath[i] - 60.0f) << i;
  EXPECT_GT(out[tone], l.p_.ath[tone] - 60.0f + 10.0f);
  EXPECT_GT(out[tone + 10], l.p_.ath[tone + 10] - 60.0f);  // spread upwards
  EXPECT_EQ(out[900], l.p_.ath[900] - 60.0f);             // far above the tone
  EXPECT_EQ(out[5], l.p_.ath[5] - 60.0f);                 // far below
}

// The curve level a seed takes follows its amplitude against the block's
// global peak: with flat marker curves (level m at -50 - m dB) the mask at
// the tone's line tells which level was chosen.
TEST(ToneMask, CurveLevelFromThePeak) {
  struct Case {
    float curve_max_db, global_peak, amp;
    int level;
  };
  const Case cases[] = {
      {105, 0, 0, 7},     // the loudest line of the block: trunc(7.5)
      {75, 0, 0, 4},      // trunc(4.5)
      {35, 0, 0, 0},      // trunc(0.5)
      {105, 40, 0, 3},    // 40 dB below the block's peak
      {105, -100, 0, 7},  // above the top level: held to it
      {0, 0, 0, 0},       // below the bottom level: held to it
      {105, 0, -20, 5},   // a quieter tone in a louder block
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.curve_max_db * 1000 + c.global_peak);
    psy_params s = long_settings();
    s.ath_relative_db = -200;
    s.ath_min_db = -200;
    s.tone_limit_db = 100;
    s.tone_curve_max_db = c.curve_max_db;
    Lookup l(1024, 44100, s);
    for (int b = 0; b < PSY_BANDS; ++b)
      for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
        float *curve = l.p_.tone_curves[b][m];
        curve[0] = 0;
        curve[1] = 55;
        for (int j = 0; j < PSY_MASK_POINTS; ++j) curve[j + 2] = -50.0f - static_cast<float>(m);
      }
    std::vector<float> logfft(1024, -300.0f), out(1024);
    const int tone = 200;  // about 4.3 kHz
    logfft[tone] = c.amp;
    _vp_tonemask(&l.p_, logfft.data(), out.data(), c.global_peak, 0.0f);
    EXPECT_EQ(out[tone], c.amp - 50.0f - static_cast<float>(c.level));
  }
}

TEST(Mix, OffsetsLimitsAndMdctWeighting) {
  struct Case {
    long rate;
    float d;       // offset noise mask minus the line's level, dB
    float weight;  // expected factor on the MDCT line
  };
  const Case cases[] = {
      {44100, -27.2f, 1.003f},  // well clear of the mask: lifted
      {44100, 82.8f, 0.5f},     // 100 dB past the damping knee
      {44100, 300.0f, 0.0001f}, // the damping would turn negative
      {48000, 22.8f, 0.745f},
      {22050, 82.8f, 1.0f},     // low rates: left alone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    psy_params s = long_settings();
    s.noise_max_db = 1000;
    Lookup l(64, c.rate, s);
    ASSERT_EQ(l.p_.size, 64);
    const float noise_level = -50.0f;
    std::vector<float> noise(64, noise_level), tone(64, -300.0f), mask(64), mdct(64, 2.0f), logmdct(64);
    for (int i = 0; i < 64; ++i) logmdct[i] = noise_level + l.p_.noise_offsets[1][i] - c.d;
    _vp_offset_and_mix(&l.p_, noise.data(), tone.data(), 1, mask.data(), mdct.data(), logmdct.data());
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(mask[i], noise_level + l.p_.noise_offsets[1][i]) << i;
      ASSERT_NEAR(mdct[i], 2.0f * c.weight, 2e-4) << i;
    }
  }
  // The tone mask with its offset wins where louder; the noise mask is held
  // to its limit; selections other than 1 leave the MDCT alone.
  Lookup l(64, 44100);
  std::vector<float> noise(64, 20.0f), tone(64), mask(64), mdct(64, 3.0f), logmdct(64, 0.0f);
  for (int i = 0; i < 64; ++i) tone[i] = i < 32 ? -5.0f : 5.0f;
  for (int sel : {0, 2}) {
    _vp_offset_and_mix(&l.p_, noise.data(), tone.data(), sel, mask.data(), mdct.data(), logmdct.data());
    for (int i = 0; i < 64; ++i) {
      const float t = tone[i] + l.s_.tone_offset_db[sel];
      const float v = std::min(20.0f + l.p_.noise_offsets[sel][i], l.s_.noise_max_db);
      ASSERT_EQ(mask[i], t > v ? t : v) << i;
      ASSERT_EQ(mdct[i], 3.0f);
    }
  }
  _vp_offset_and_mix(&l.p_, noise.data(), tone.data(), 3, mask.data(), mdct.data(), logmdct.data());
}

TEST(PeakDecay, PerBlockAndFloor) {
  codec_setup ci{};
  ci.block_sizes[0] = 256;
  ci.block_sizes[1] = 2048;
  ci.psy_global.peak_decay_db_per_second = -6;
  vorbis_info vi{};
  vi.rate = 44100;
  vi.codec_setup = &ci;
  vorbis_dsp_state v{};
  v.info = &vi;
  v.block_flag = 1;
  EXPECT_EQ(_vp_ampmax_decay(-10.0f, &v), -10.0f + (1024.0f / 44100.0f) * -6.0f);
  v.block_flag = 0;
  EXPECT_EQ(_vp_ampmax_decay(-10.0f, &v), -10.0f + (128.0f / 44100.0f) * -6.0f);
  EXPECT_EQ(_vp_ampmax_decay(-9999.0f, &v), -9999.0f);
  EXPECT_EQ(_vp_ampmax_decay(std::numeric_limits<float>::quiet_NaN(), &v), -9999.0f);
  vi.rate = 0;
  EXPECT_EQ(_vp_ampmax_decay(-10.0f, &v), -10.0f);
  EXPECT_EQ(_vp_ampmax_decay(-10.0f, nullptr), -10.0f);
}

TEST(PsyRecords, GlobalLookupAndReleases) {
  codec_setup ci{};
  vorbis_info vi{};
  vi.channels = 2;
  vi.codec_setup = &ci;
  psy_global_lookup *g = _vp_global_look(&vi);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->max_amplitude, -9999.0f);
  EXPECT_EQ(g->channels, 2);
  EXPECT_EQ(g->settings, &ci.psy_global);
  _vp_global_free(g);
  _vp_global_free(nullptr);
  EXPECT_EQ(_vp_global_look(nullptr), nullptr);
  _vi_psy_free(static_cast<psy_params *>(std::calloc(1, sizeof(psy_params))));
  _vi_gpsy_free(static_cast<psy_global_params *>(std::calloc(1, sizeof(psy_global_params))));
  _vi_psy_free(nullptr);
  _vi_gpsy_free(nullptr);
}

}  // namespace
