// The real FFT against a direct double-precision DFT, its factor order and
// twiddle layout, and the round trip through the inverse.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "sarnic/enc/fft.h"

namespace {

// Checks a packed, in-place real transform by feeding it seeded noise and comparing the result
// with slow double-precision sums, under tolerances that grow with the length and its prime
// factors. Each test builds an Fft for one length, which owns the lookup the transforms read and
// clears it on scope exit; copying is deleted because two copies would clear the same buffers.
// Neither direction normalizes, so a forward and backward pass multiplies the input by n. Other
// tests compare exact values, including the lookup's internal tables.
struct Fft {
  drft_lookup l{};
  explicit Fft(int n) { drft_init(&l, n); }
  ~Fft() { drft_clear(&l); }
  Fft(const Fft &) = delete;
  Fft &operator=(const Fft &) = delete;
};

std::vector<float> noise(int n, uint32_t seed) {
  std::vector<float> v(static_cast<size_t>(n));
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits minus 2^23 lie in -2^23..2^23-1, so both conversion and division are exact
    // in float and samples fall in [-1, 1): a shifted seed of 0 gives -1.
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
  return v;
}

// The packed layout: DC, (Re, Im) pairs, Nyquist last for even n.
std::vector<double> dft(const std::vector<float> &x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> r(x.size());
  // Reducing jk modulo n keeps the angle below one turn, so long inputs lose no precision to large
  // arguments.
  auto term = [&](int64_t jk) { return 2.0 * std::numbers::pi * static_cast<double>(jk % n) / n; };
  for (int k = 0; 2 * k <= n; ++k) {
    double re = 0, im = 0;
    for (int j = 0; j < n; ++j) {
      re += x[j] * std::cos(term(int64_t{j} * k));
      im -= x[j] * std::sin(term(int64_t{j} * k));
    }
    // The imaginary parts of DC and Nyquist are zero and have no slot. For n = 4 the slots are DC,
    // Re 1, Im 1, Nyquist; for n = 2 only DC and Nyquist remain.
    if (k == 0) {
      r[0] = re;
    } else if (2 * k == n) {
      r[n - 1] = re;
    } else {
      r[2 * k - 1] = re;
      r[2 * k] = im;
    }
  }
  return r;
}

double rms(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

// Sums the prime factors with multiplicity: 12 gives 2 + 2 + 3 = 7. A radix-4 pass counts the same
// as two radix-2 passes, so the split doesn't matter.
int factor_sum(int n) {
  int s = 0;
  for (int d = 2; n > 1; ++d)
    while (n % d == 0) s += d, n /= d;
  return s;
}

// Encoder block sizes, every radix the passes have, primes for the general
// passes, and odd lengths without a Nyquist term.
const int kSizes[] = {2,  3,  4,  5,   6,   7,   8,   9,    12,   15,   16,   18,   24,  25,
                      30, 32, 49, 60,  64,  97,  105, 128,  143,  210,  243,  256,  360, 512,
                      1000, 1024, 2048, 4096, 8192};

TEST(Fft, ForwardMatchesDoubleDft) {
  for (int n : kSizes) {
    SCOPED_TRACE(n);
    const auto x = noise(n, 77u + static_cast<uint32_t>(n));
    const auto exact = dft(x);
    auto got = x;
    Fft f(n);
    drft_forward(&f.l, got.data());
    // About a float epsilon per pass; a general pass of factor p rotates its
    // twiddle p/2 times and sums p terms, so its error grows with p.
    const double tol = FLT_EPSILON * (2.0 * std::log2(n) + 4.0 * factor_sum(n)) * rms(exact);
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(got[i] - exact[i]));
    EXPECT_LE(worst, tol);
  }
}

TEST(Fft, BackwardOfForwardScalesByLength) {
  for (int n : kSizes) {
    SCOPED_TRACE(n);
    const auto x = noise(n, 5u + static_cast<uint32_t>(n));
    auto y = x;
    Fft f(n);
    drft_forward(&f.l, y.data());
    drft_backward(&f.l, y.data());
    const double tol = 8.0 * FLT_EPSILON * (std::log2(n) + factor_sum(n)) * n;
    for (int i = 0; i < n; ++i) ASSERT_NEAR(y[i], n * x[i], tol) << i;
  }
}

TEST(Fft, BackwardMatchesDoubleSynthesis) {
  for (int n : {4, 7, 15, 24, 60, 256, 2048}) {
    SCOPED_TRACE(n);
    // The noise is taken directly as a packed spectrum, so an error in the forward transform can't
    // hide one here.
    const auto r = noise(n, 9u);
    auto got = r;
    Fft f(n);
    drft_backward(&f.l, got.data());
    for (int j = 0; j < n; ++j) {
      double x = r[0];
      for (int k = 1; 2 * k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>((int64_t{j} * k) % n) / n;
        // Doubled because each middle bin also stands for its conjugate mirror, which isn't
        // stored.
        x += 2.0 * (r[2 * k - 1] * std::cos(a) - r[2 * k] * std::sin(a));
      }
      // Nyquist is its own mirror, so it counts once, with cos(pi j) alternating in sign.
      if (n % 2 == 0) x += (j % 2 ? -1.0 : 1.0) * r[n - 1];
      ASSERT_NEAR(got[j], x, 8.0 * FLT_EPSILON * n * (std::log2(n) + factor_sum(n))) << j;
    }
  }
}

// Small cases whose sums are exact in float.
TEST(Fft, SmallLengthsExactly) {
  struct Case {
    std::vector<float> in, fwd, bwd;
  };
  const Case cases[] = {
      {{3, 5}, {8, -2}, {8, -2}},
      {{1, 2, 4, 8}, {15, -3, 6, -5}, {1 + 4 + 8, 1 - 8 - 8, 1 - 4 + 8, 1 + 8 - 8}},
      {{7}, {7}, {7}},
  };
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.in.size());
    Fft f(n);
    auto y = c.in;
    drft_forward(&f.l, y.data());
    EXPECT_EQ(y, c.fwd) << n;
    y = c.in;
    drft_backward(&f.l, y.data());
    EXPECT_EQ(y, c.bwd) << n;
  }
}

TEST(Fft, FactorOrder) {
  struct Case {
    int n;
    std::vector<int> factors;
  };
  // A leftover factor 2 is expected ahead of the 4s, not after them: 24 splits into 4, 2, 3 but is
  // stored as 2, 4, 3.
  const Case cases[] = {{2, {2}},       {8, {2, 4}},       {64, {4, 4, 4}},
                        {128, {2, 4, 4, 4}}, {256, {4, 4, 4, 4}}, {2048, {2, 4, 4, 4, 4, 4}},
                        {12, {4, 3}},   {24, {2, 4, 3}},   {18, {2, 3, 3}},
                        {60, {4, 3, 5}}, {7, {7}},         {15, {3, 5}},
                        {98, {2, 7, 7}}, {1000003, {1000003}}};
  for (const Case &c : cases) {
    Fft f(c.n);
    ASSERT_NE(f.l.factors, nullptr);
    EXPECT_EQ(f.l.factors[0], c.n);
    // Slot 0 holds the length, slot 1 the number of factors, and the factors follow.
    const std::vector<int> got(f.l.factors + 2, f.l.factors + 2 + f.l.factors[1]);
    EXPECT_EQ(got, c.factors) << c.n;
  }
}

// Rows of (cos, sin) pairs of i * j * l1 * 2 pi / n per factor but the last,
// in single precision as the passes expect, zeros elsewhere.
TEST(Fft, TwiddleLayout) {
  for (int n : {24, 60, 128, 210}) {
    SCOPED_TRACE(n);
    Fft f(n);
    const float *wa = f.l.work + n;
    const int nf = f.l.factors[1];
    std::vector<float> want(2 * static_cast<size_t>(n), 0.0f);
    // The angle is rounded to float at each product and only then widened for cos and sin; another
    // order of operations could change last bits and fail the exact comparison.
    const float a = 6.2831855f / static_cast<float>(n);
    size_t at = 0;
    int l1 = 1;
    for (int k = 0; k < nf - 1; ++k) {
      const int p = f.l.factors[k + 2];
      const int ido = n / (l1 * p);
      for (int j = 1; j < p; ++j) {
        const float b = static_cast<float>(j * l1) * a;
        for (int i = 1; i <= (ido - 1) / 2; ++i) {
          const float theta = static_cast<float>(i) * b;
          want[at + 2 * (i - 1)] = static_cast<float>(std::cos(static_cast<double>(theta)));
          want[at + 2 * (i - 1) + 1] = static_cast<float>(std::sin(static_cast<double>(theta)));
        }
        // A row takes ido floats even when its pairs fill fewer. For n = 24 the first factor 2 has
        // ido = 12: five pairs, two zeros, and the next row starts at 12.
        at += static_cast<size_t>(ido);
      }
      l1 *= p;
    }
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(wa[i], want[i]) << i;
  }
}

TEST(Fft, EmptyAndTrivialLookups) {
  drft_clear(nullptr);
  for (int n : {0, -5, 1}) {
    Fft f(n);
    float v[2] = {1.5f, -2.0f};
    drft_forward(&f.l, v);
    drft_backward(&f.l, v);
    EXPECT_EQ(v[0], 1.5f) << n;
    EXPECT_EQ(v[1], -2.0f) << n;
    // Clearing must be repeatable: the destructor clears this lookup a third time.
    drft_clear(&f.l);
    drft_clear(&f.l);
    EXPECT_EQ(f.l.size, 0);
    EXPECT_EQ(f.l.work, nullptr);
  }
}

}  // namespace
