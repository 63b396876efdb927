// SPDX-License-Identifier: BSD-3-Clause
// The fast MDCT against a direct double-precision evaluation of its sums.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "sarnic/codec_internal.h"

namespace {

constexpr double kPi = std::numbers::pi;

struct Lookup {
  mdct_lookup m{};
  explicit Lookup(int n) { mdct_init(&m, n); }
  ~Lookup() { mdct_clear(&m); }
  Lookup(const Lookup &) = delete;
  Lookup &operator=(const Lookup &) = delete;
};

// The kernel cos(2 pi / n * (i + 1/2 + n/4) * (k + 1/2)) is
// cos(pi / 2n * (2i + 1 + n/2) * (2k + 1)): an integer multiple of pi / 2n,
// so one table of 4n cosines serves every (i, k).
class DirectSums {
 public:
  explicit DirectSums(int n) : n_(n), cos_(4 * static_cast<size_t>(n)) {
    for (int m = 0; m < 4 * n; ++m) cos_[m] = std::cos(kPi * m / (2.0 * n));
  }
  double kernel(int i, int k) const {
    const int64_t m = (int64_t{2} * i + 1 + n_ / 2) * (int64_t{2} * k + 1) % (4 * n_);
    return cos_[static_cast<size_t>(m)];
  }
  std::vector<double> backward(const std::vector<float> &in) const {
    std::vector<double> out(n_);
    for (int i = 0; i < n_; ++i) {
      double s = 0;
      for (int k = 0; k < n_ / 2; ++k) s += in[k] * kernel(i, k);
      out[i] = s;
    }
    return out;
  }
  std::vector<double> forward(const std::vector<float> &in) const {
    std::vector<double> out(n_ / 2);
    for (int k = 0; k < n_ / 2; ++k) {
      double s = 0;
      for (int i = 0; i < n_; ++i) s += in[i] * kernel(i, k);
      out[k] = s * 4.0 / n_;
    }
    return out;
  }

 private:
  int n_;
  std::vector<double> cos_;
};

std::vector<float> noise(size_t count, uint32_t seed) {
  std::vector<float> v(count);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) /
        static_cast<float>(1 << 23);
  }
  return v;
}

double rms(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

// Single-precision rounding through log2(n) stages: about one float epsilon per
// stage, relative to the size of the result.
double tolerance(int n, const std::vector<double> &exact) {
  return 1.5 * FLT_EPSILON * std::log2(n) * rms(exact);
}

class MdctSizes : public ::testing::TestWithParam<int> {};

TEST_P(MdctSizes, BackwardMatchesDirectSum) {
  const int n = GetParam();
  Lookup l(n);
  ASSERT_EQ(l.m.size, n);
  std::vector<float> in = noise(n / 2, 17u + n);
  const std::vector<double> exact = DirectSums(n).backward(in);
  std::vector<float> out(n, -777.0f);
  mdct_backward(&l.m, in.data(), out.data());
  const double tol = tolerance(n, exact);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(out[i], exact[i], tol) << "i=" << i;
}

TEST_P(MdctSizes, ForwardMatchesDirectSum) {
  const int n = GetParam();
  Lookup l(n);
  std::vector<float> in = noise(n, 91u + n);
  const std::vector<double> exact = DirectSums(n).forward(in);
  std::vector<float> out(n / 2, -777.0f);
  mdct_forward(&l.m, in.data(), out.data());
  const double tol = tolerance(n, exact);
  for (int k = 0; k < n / 2; ++k) ASSERT_NEAR(out[k], exact[k], tol) << "k=" << k;
}

TEST_P(MdctSizes, BackwardInPlaceIsBitIdentical) {
  const int n = GetParam();
  Lookup l(n);
  std::vector<float> in = noise(n / 2, 5u + n);
  std::vector<float> apart(n);
  mdct_backward(&l.m, in.data(), apart.data());
  std::vector<float> inplace(n);
  std::memcpy(inplace.data(), in.data(), sizeof(float) * in.size());
  mdct_backward(&l.m, inplace.data(), inplace.data());
  EXPECT_EQ(0, std::memcmp(apart.data(), inplace.data(), sizeof(float) * n));
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, MdctSizes,
                         ::testing::Values(64, 128, 256, 512, 1024, 2048, 4096, 8192),
                         [](const ::testing::TestParamInfo<int> &p) {
                           return "n" + std::to_string(p.param);
                         });

TEST(MdctInit, TablesForSize64) {
  Lookup l(64);
  EXPECT_EQ(l.m.log2_size, 6);
  EXPECT_EQ(l.m.scale, 4.0f / 64);
  // Region A starts at angle 0, region B at pi / 2n, region C at pi * 2 / n
  // with half amplitude.
  EXPECT_EQ(l.m.trig[0], 1.0f);
  EXPECT_EQ(l.m.trig[1], -0.0f);
  EXPECT_FLOAT_EQ(l.m.trig[32], static_cast<float>(std::cos(kPi / 128)));
  EXPECT_FLOAT_EQ(l.m.trig[33], static_cast<float>(std::sin(kPi / 128)));
  EXPECT_FLOAT_EQ(l.m.trig[64], static_cast<float>(0.5 * std::cos(kPi * 2 / 64)));
  EXPECT_FLOAT_EQ(l.m.trig[65], static_cast<float>(-0.5 * std::sin(kPi * 2 / 64)));
  // Pair i = 1: r = 1 reversed in 5 bits = 16; first entry (~16 & 31) - 1.
  EXPECT_EQ(l.m.bit_reverse[2], 14);
  EXPECT_EQ(l.m.bit_reverse[3], 16);
}

TEST(MdctInit, UnsupportedSizesGiveAnInertLookup) {
  for (int n : {0, 32, 100, 16384}) {
    SCOPED_TRACE(n);
    mdct_lookup m;
    std::memset(&m, 0x5a, sizeof(m));
    mdct_init(&m, n);
    EXPECT_EQ(m.size, 0);
    EXPECT_EQ(m.trig, nullptr);
    float in[32] = {1.0f};
    float out[64] = {};
    mdct_backward(&m, in, out);  // ignored, not a crash
    mdct_forward(&m, out, in);
    EXPECT_EQ(out[0], 0.0f);
    mdct_clear(&m);
  }
  mdct_clear(nullptr);
}

TEST(MdctBackward, UnitCoefficientGivesOneCosine) {
  Lookup l(64);
  std::vector<float> in(32, 0.0f);
  in[0] = 1.0f;
  std::vector<float> out(64);
  mdct_backward(&l.m, in.data(), out.data());
  for (int i = 0; i < 64; ++i)
    EXPECT_NEAR(out[i], std::cos(2 * kPi / 64 * (i + 16.5) * 0.5), 2e-7) << i;
}

TEST(MdctForward, ZeroBlockGivesZeros) {
  Lookup l(256);
  std::vector<float> in(256, 0.0f);
  std::vector<float> out(128, 1.0f);
  mdct_forward(&l.m, in.data(), out.data());
  for (float x : out) EXPECT_EQ(x, 0.0f);
}

TEST(MdctForward, KernelRowPicksOneCoefficient) {
  const int n = 64;
  Lookup l(n);
  std::vector<float> in(n);
  for (int i = 0; i < n; ++i)
    in[i] = static_cast<float>(std::cos(2 * kPi / n * (i + 0.5 + n / 4.0) * 3.5));
  std::vector<float> out(n / 2);
  mdct_forward(&l.m, in.data(), out.data());
  for (int k = 0; k < n / 2; ++k) EXPECT_NEAR(out[k], k == 3 ? 2.0 : 0.0, 1e-6) << k;
}

}  // namespace
