// Window tables, block windowing, and perfect reconstruction through the MDCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "enc/mdct_forward.h"
#include "tests/support/codec_private.h"

// Builds its cases with the encoder's writers.
#if SARNIC_ENCODER

namespace {

constexpr long double kPiL = std::numbers::pi_v<long double>;

long double exact_window(int n, int i) {
  const long double s = std::sin(kPiL * (i + 0.5L) / n);
  return std::sin(kPiL / 2 * s * s);
}

TEST(VorbisWindowGet, EveryTableIsWithinSinglePrecisionOfTheFormula) {
  for (int index = 0; index < 8; ++index) {
    const int n = 64 << index;
    SCOPED_TRACE(n);
    const float *w = _vorbis_window_get(index);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < n / 2; ++i)
      ASSERT_LE(std::fabs(static_cast<long double>(w[i]) - exact_window(n, i)), 3e-8L) << i;
    // The last entry is 1 to about six decimals (vwin64 ends 4.4e-7 short).
    EXPECT_GE(w[n / 2 - 1], 1.0f - 1e-6f);
    EXPECT_LE(w[n / 2 - 1], 1.0f);
  }
}

TEST(VorbisWindowGet, FirstEntryOfTheSmallestTable) {
  EXPECT_NEAR(_vorbis_window_get(0)[0], 0.00094605, 5e-9);
}

TEST(VorbisWindowGet, RisingAndFallingHalvesArePowerComplementary) {
  for (int index = 0; index < 8; ++index) {
    const int half = 32 << index;
    const float *w = _vorbis_window_get(index);
    for (int i = 0; i < half; ++i) {
      const double a = w[i];
      const double b = w[half - 1 - i];
      ASSERT_NEAR(a * a + b * b, 1.0, 2e-7) << "index " << index << " i " << i;
    }
  }
}

TEST(VorbisWindowGet, IndexOutsideTheTablesIsAbsent) {
  EXPECT_EQ(_vorbis_window_get(-1), nullptr);
  EXPECT_EQ(_vorbis_window_get(8), nullptr);
}

TEST(VorbisApplyWindow, ShapesFollowTheNeighbours) {
  long sizes[2] = {256, 2048};
  int winno[2] = {2, 5};  // log2(size) - 6
  struct Case {
    const char *name;
    int lW, W, nW;
    long zero_left, zero_right;  // samples forced to zero at each end
    long rise, fall;             // lengths of the rising and falling slopes
  } const cases[] = {
      {"long between shorts", 0, 1, 0, 448, 448, 128, 128},
      {"long between longs", 1, 1, 1, 0, 0, 1024, 1024},
      {"long after long, before short", 1, 1, 0, 0, 448, 1024, 128},
      {"short with long flags", 1, 0, 1, 0, 0, 128, 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const long n = sizes[c.W];
    std::vector<float> d(static_cast<size_t>(n), 1.0f);
    _vorbis_apply_window(d.data(), winno, sizes, c.lW, c.W, c.nW);
    const float *wl = _vorbis_window_get(c.rise == 1024 ? 5 : 2);
    const float *wr = _vorbis_window_get(c.fall == 1024 ? 5 : 2);
    for (long i = 0; i < n; ++i) {
      float want;
      if (i < c.zero_left || i >= n - c.zero_right)
        want = 0.0f;
      else if (i < c.zero_left + c.rise)
        want = wl[i - c.zero_left];
      else if (i >= n - c.zero_right - c.fall)
        want = wr[n - c.zero_right - 1 - i];
      else
        want = 1.0f;
      ASSERT_EQ(d[static_cast<size_t>(i)], want) << i;
    }
  }
}

TEST(VorbisWindow, HalfRatePicksTheNextSmallerTable) {
  codec_setup ci{};
  ci.block_sizes[0] = 256;
  ci.block_sizes[1] = 2048;
  vorbis_info vi{};
  vi.codec_setup = &ci;
  dsp_private b{};
  b.window_index[0] = 2;
  b.window_index[1] = 5;
  vorbis_dsp_state v{};
  v.info = &vi;
  v.backend = &b;
  EXPECT_EQ(vorbis_window(&v, 0), _vorbis_window_get(2));
  EXPECT_EQ(vorbis_window(&v, 1), _vorbis_window_get(5));
  ci.halfrate = 1;
  EXPECT_EQ(vorbis_window(&v, 0), _vorbis_window_get(1));
  EXPECT_EQ(vorbis_window(&v, 1), _vorbis_window_get(4));
  EXPECT_EQ(vorbis_window(&v, 2), nullptr);
  EXPECT_EQ(vorbis_window(nullptr, 0), nullptr);
}

// Windowing before the forward transform and after the inverse, then adding
// half-overlapped blocks, gives the input back with a gain of 1, across
// every change of block size.
TEST(WindowedMdct, OverlapAddReconstructsTheInput) {
  long sizes[2] = {256, 2048};
  int winno[2] = {2, 5};
  const int flags[] = {1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1};
  const int count = static_cast<int>(sizeof(flags) / sizeof(flags[0]));
  mdct_lookup m[2];
  mdct_init(&m[0], 256);
  mdct_init(&m[1], 2048);

  // Block k starts where its first quarter point meets the previous block's
  // third quarter point.
  std::vector<long> start(count);
  start[0] = 0;
  for (int k = 1; k < count; ++k)
    start[k] = start[k - 1] + 3 * sizes[flags[k - 1]] / 4 - sizes[flags[k]] / 4;
  const long total = start[count - 1] + sizes[flags[count - 1]];
  std::vector<float> signal(static_cast<size_t>(total));
  uint32_t seed = 7;
  for (float &x : signal) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
  }
  std::vector<double> sum(static_cast<size_t>(total), 0.0);
  for (int k = 0; k < count; ++k) {
    const int W = flags[k];
    const int lW = k > 0 ? flags[k - 1] : W;
    const int nW = k + 1 < count ? flags[k + 1] : W;
    const long n = sizes[W];
    std::vector<float> block(signal.begin() + start[k], signal.begin() + start[k] + n);
    _vorbis_apply_window(block.data(), winno, sizes, lW, W, nW);
    std::vector<float> spectrum(static_cast<size_t>(n / 2));
    mdct_forward(&m[W], block.data(), spectrum.data());
    std::vector<float> back(static_cast<size_t>(n));
    mdct_backward(&m[W], spectrum.data(), back.data());
    _vorbis_apply_window(back.data(), winno, sizes, lW, W, nW);
    for (long i = 0; i < n; ++i)
      sum[static_cast<size_t>(start[k] + i)] += back[static_cast<size_t>(i)];
  }
  // Between the middle of the first block and the middle of the last, every
  // sample is covered by two complementary windows.
  const long from = start[0] + sizes[flags[0]] / 2;
  const long to = start[count - 1] + sizes[flags[count - 1]] / 2;
  for (long t = from; t < to; ++t)
    ASSERT_NEAR(sum[static_cast<size_t>(t)], signal[static_cast<size_t>(t)], 2e-5) << t;
  mdct_clear(&m[0]);
  mdct_clear(&m[1]);
}

}  // namespace
#endif  // SARNIC_ENCODER
