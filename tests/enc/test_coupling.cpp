// Coupling, quantisation and noise normalisation: the lossless transform's
// worked examples, point coupling, the thresholds, a true lowpass for
// coupled pairs, pooled unit pulses in one fixed order, and hostile spectra.
// Floors at index 255 have amplitude 1, so energies are the squares.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sarnic/enc/coupling.h"

namespace {

struct Coupling {
  psy_params settings{};
  psy_lookup look{};
  psy_global_params g{};
  mapping0_params map{};
  std::vector<std::vector<float>> mdct;
  std::vector<std::vector<int>> work;
  std::vector<int> nonzero;

  Coupling(int channels, int n, bool coupled = true) {
    look.size = n;
    look.settings = &settings;
    settings.normalize_partition = 16;
    settings.normalize_threshold = 1.0;
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 15; ++k) g.coupling_point_limit[f][k] = n;
    if (coupled) {
      map.coupling_steps = 1;
      map.coupling_magnitude[0] = 0;
      map.coupling_angle[0] = 1;
    }
    mdct.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n), 0.f));
    work.assign(static_cast<size_t>(channels), std::vector<int>(static_cast<size_t>(n), 255));
    nonzero.assign(static_cast<size_t>(channels), 1);
  }
  void run(int lowpass, int level = 7) {
    std::vector<float *> m;
    std::vector<int *> w;
    for (auto &v : mdct) m.push_back(v.data());
    for (auto &v : work) w.push_back(v.data());
    _vp_couple_quantize_normalize(level, &g, &look, &map, m.data(), w.data(), nonzero.data(),
                                  lowpass, static_cast<int>(mdct.size()));
  }
};

// Below the point limit with threshold 0 every line is coupled losslessly.
TEST(Coupling, LosslessPairsAreTheDecodersSquarePolarInverse) {
  struct Case {
    float a, b;
    int mag, ang;
  };
  const Case cases[] = {{5, 3, 5, 2}, {-5, 3, -5, 8}, {2, -6, -6, -8}, {0, 0, 0, 0}, {-4, -4, -4, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    Coupling t(2, 32);
    t.mdct[0][3] = c.a;
    t.mdct[1][3] = c.b;
    t.run(32);
    EXPECT_EQ(t.work[0][3], c.mag);
    EXPECT_EQ(t.work[1][3], c.ang);
    // The decoder's inverse gives back the quantised pair.
    const int m = t.work[0][3], a = t.work[1][3];
    int l, r;
    if (m > 0) {
      l = a > 0 ? m : m + a;
      r = a > 0 ? m - a : m;
    } else {
      l = a > 0 ? m : m - a;
      r = a > 0 ? m + a : m;
    }
    EXPECT_EQ(l, static_cast<int>(c.a));
    EXPECT_EQ(r, static_cast<int>(c.b));
  }
}

TEST(Coupling, ThresholdsChooseLosslessOrPointCoupling) {
  struct Case {
    const char *name;
    int n, limit, pre, post;
    float m, a;
    int mag, ang;
  };
  const Case cases[] = {
      // Never lossless: energies pooled into the magnitude, floors summed
      // (9 + 16) / 2 = 12.5, so 4; below the limit the signed energies add.
      {"point, above the limit", 32, 0, 8, 8, 3, 4, 4, 0},
      {"point, below the limit", 32, 32, 8, 8, 3, -4, -2, 0},
      {"lossless at threshold 0", 32, 32, 0, 8, 3, -4, -4, -7},
      // 2.2 against post-point index 4: 2.5 for short transforms, 2 for long.
      {"index 4 is 2.5 up to 1000 lines", 512, 0, 8, 4, 2.2f, 1, 2, 0},
      {"index 4 is 2 beyond 1000 lines", 1024, 0, 8, 4, 2.2f, 1, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Coupling t(2, c.n);
    for (int f = 0; f < 2; ++f) t.g.coupling_point_limit[f][7] = c.limit;
    t.g.coupling_pre_point[7] = c.pre;
    t.g.coupling_post_point[7] = c.post;
    t.mdct[0][1] = c.m;
    t.mdct[1][1] = c.a;
    t.run(c.n);
    EXPECT_EQ(t.work[0][1], c.mag);
    EXPECT_EQ(t.work[1][1], c.ang);
  }
}

// Above the lowpass a coupled pair is silent in both channels; a channel
// outside any pair keeps its lines.
TEST(Coupling, CoupledPairsAreTrulyLowpassed) {
  for (int post : {0, 8}) {
    SCOPED_TRACE(post);
    Coupling t(3, 32);
    t.g.coupling_post_point[7] = post;
    t.g.coupling_point_limit[0][7] = 0;
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < 32; ++x) t.mdct[c][x] = static_cast<float>(3 + c + (x & 3));
    t.run(8);
    for (int x = 0; x < 32; ++x) {
      if (x >= 8) {
        EXPECT_EQ(t.work[0][x], 0) << x;
        EXPECT_EQ(t.work[1][x], 0) << x;
      } else {
        EXPECT_NE(t.work[0][x], 0) << x;
      }
      EXPECT_EQ(t.work[2][x], 5 + (x & 3)) << x;
    }
  }
}

TEST(Coupling, SilentChannelCoupledWithACodedOneIsCoded) {
  Coupling t(2, 32);
  t.nonzero = {0, 1};
  t.g.coupling_pre_point[7] = 0;
  t.mdct[0][0] = 100;  // a silent channel's spectrum is not used
  t.mdct[1][0] = 6;
  t.work[0].assign(32, 0);
  t.run(32);
  EXPECT_EQ(t.nonzero[0], 1);
  EXPECT_EQ(t.nonzero[1], 1);
  // (0, 6): magnitude 6, angle 6 - 0 with the angle the larger.
  EXPECT_EQ(t.work[0][0], 6);
  EXPECT_EQ(t.work[1][0], -6);
}

// One uncoupled channel, one partition of 16 lines with the given energies.
TEST(Coupling, NoiseNormalisationPoolsSmallValues) {
  struct Case {
    const char *name;
    int enabled;
    std::vector<float> energy;  // sign = the line's sign
    std::vector<int> want;
  };
  const Case cases[] = {
      // 0.24 + 0.23 + 10 x 0.203 = 2.5: the two largest get pulses (2.5,
      // 1.5 left), the rest nothing.
      {"two pulses",
       1,
       {0.203f, -0.24f, 0.203f, 0.203f, 0.23f, 0.203f, 0.203f, 0.203f, 0.203f, 0.203f, 0.203f,
        0.203f, 0, 0, 0, 0},
       {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Equal values: lower lines first.
      {"equal values in line order",
       1,
       {0, 0, 0, 0, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f, 0.21f,
        -0.21f},
       {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"below the threshold all vanish",
       1,
       {0.2f, 0.2f, 0.2f, 0.2f, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::vector<int>(16, 0)},
      {"larger values are rounded", 1, {4, -9, 2.25f, 2.2f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {2, -3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"off: every value rounded",
       0,
       {0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.24f, 0.3f,
        -0.3f, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Coupling t(1, 16, false);
    t.settings.normalize_enabled = c.enabled;
    for (int x = 0; x < 16; ++x) {
      const float e = c.energy[static_cast<size_t>(x)];
      t.mdct[0][x] = std::copysign(std::sqrt(std::fabs(e)), e);
    }
    t.run(16);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(t.work[0][x], c.want[static_cast<size_t>(x)]) << x;
  }
}

TEST(Coupling, LastPartitionIsShorter) {
  Coupling t(1, 40, false);
  for (int x = 0; x < 40; ++x) t.mdct[0][x] = static_cast<float>(x % 7) - 3;
  t.run(40);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(t.work[0][x], x % 7 - 3) << x;
}

TEST(Coupling, HostileSpectraStayWithinTheResidueRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f, 3e38f, 1e-30f};
  for (int pre : {0, 8}) {
    Coupling t(2, 32);
    t.g.coupling_pre_point[7] = pre;
    for (int x = 0; x < 32; ++x) {
      t.mdct[0][x] = values[x % 7];
      t.mdct[1][x] = values[(x + 3) % 7];
      t.work[0][x] = x * 40 - 300;  // floor indices past both ends
    }
    t.run(32);
    for (int c = 0; c < 2; ++c)
      for (int x = 0; x < 32; ++x) {
        EXPECT_LE(t.work[c][x], SARNIC_RESIDUE_LIMIT);
        EXPECT_GE(t.work[c][x], -SARNIC_RESIDUE_LIMIT);
      }
  }
}

}  // namespace
