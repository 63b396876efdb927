// The fast MDCT against a direct double-precision evaluation of its sums.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "enc/mdct_forward.h"
#include "tests/support/codec_private.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Owns one initialised lookup for the length of a test. mdct_clear runs even when an ASSERT
// returns early. Copying is deleted because two copies would hold the same table pointers and both
// would clear them.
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
  // The table covers m = 0..4n-1, one full period: entry m is cos(pi m / 2n), which repeats after
  // 4n steps.
  explicit DirectSums(int n) : n_(n), cos_(4 * static_cast<size_t>(n)) {
    for (int m = 0; m < 4 * n; ++m) cos_[m] = std::cos(kPi * m / (2.0 * n));
  }
  // Forms the odd-by-odd product and reduces it modulo 4n, so no large angle ever reaches
  // std::cos. For n = 64, i = 63, k = 31 it is 159 * 63 = 10017, and 10017 % 256 = 33, the same
  // entry as i = 0, k = 0.
  double kernel(int i, int k) const {
    const int64_t m = (int64_t{2} * i + 1 + n_ / 2) * (int64_t{2} * k + 1) % (4 * n_);
    return cos_[static_cast<size_t>(m)];
  }
  // Unscaled sum: n/2 coefficients give n samples. The cost is n * n/2 products, so each test
  // calls it once per size.
  std::vector<double> backward(const std::vector<float> &in) const {
    std::vector<double> out(n_);
    for (int i = 0; i < n_; ++i) {
      double s = 0;
      for (int k = 0; k < n_ / 2; ++k) s += in[k] * kernel(i, k);
      out[i] = s;
    }
    return out;
  }
  // The factor 4/n belongs to the forward direction alone. A kernel row has n samples whose
  // squares sum to n/2, so feeding a row back in gives 2, not 1.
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

// A linear congruential generator, so a seed repeats its sequence on every run. The top 24 bits,
// shifted down by 2^23 and divided by it, give values in [-1, 1) that a float holds exactly.
std::vector<float> noise(size_t count, uint32_t seed) {
  std::vector<float> v(count);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) /
        static_cast<float>(1 << 23);
  }
  return v;
}

// Expects a non-empty vector, since the sum is divided by the size.
double rms(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

// Single-precision rounding through log2(n) stages: about one float epsilon per
// stage, relative to the size of the result.
double tolerance(int n, const std::vector<double> &exact) {
  // For n = 64 the factor is 1.5 * 1.19e-7 * 6, about 1.07e-6 of the RMS; for n = 8192, with 13
  // stages, about 2.3e-6. Scaling by the RMS rather than by each sample keeps samples near zero
  // from demanding impossible precision.
  return 1.5 * FLT_EPSILON * std::log2(n) * rms(exact);
}

// The parameter is the block size n. Each TEST_P below runs once for every size in the
// instantiation list.
class MdctSizes : public ::testing::TestWithParam<int> {};

TEST_P(MdctSizes, BackwardMatchesDirectSum) {
  const int n = GetParam();
  Lookup l(n);
  // An unsupported size leaves size at 0 and turns the transforms into no-ops, so this stops the
  // test before it compares meaningless output.
  ASSERT_EQ(l.m.size, n);
  std::vector<float> in = noise(n / 2, 17u + n);
  const std::vector<double> exact = DirectSums(n).backward(in);
  // The fill value lies far from any expected sample, so an output the transform leaves unwritten
  // fails the comparison.
  std::vector<float> out(n, -777.0f);
  mdct_backward(&l.m, in.data(), out.data());
  const double tol = tolerance(n, exact);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(out[i], exact[i], tol) << "i=" << i;
}

#if SARNIC_ENCODER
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
#endif  // SARNIC_ENCODER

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

// The transform written out as plain pointer walks, one float operation at
// a time, over the lookup's own tables. The fast code may group and
// vectorise these steps, but every output must round exactly the same.
class PlainSteps {
 public:
  explicit PlainSteps(const mdct_lookup &m) : m_(m), n_(m.size) {}

  // The input is rotated into the upper half of out, butterflied there, then unscrambled into the
  // lower half. With in == out the coefficients occupy that lower half, so both input loops must
  // finish before bitreverse overwrites it.
  void backward(const float *in, float *out) const {
    const int n2 = n_ / 2, n4 = n_ / 4;
    const float *T = m_.trig + n4;
    float *o = out + n2 + n4;
    // Odd-numbered coefficients, taken from the top down, fill the third quarter of out backwards
    // from 3n/4. For n = 64, i is 25, 17, 9, 1, and T climbs through trig[16..31].
    for (int i = n2 - 7; i >= 0; i -= 8, T += 4) {
      o -= 4;
      o[0] = -in[i + 2] * T[3] - in[i] * T[2];
      o[1] = in[i] * T[3] - in[i + 2] * T[2];
      o[2] = -in[i + 6] * T[1] - in[i + 4] * T[0];
      o[3] = in[i + 4] * T[1] - in[i + 6] * T[0];
    }
    T = m_.trig + n4;
    o = out + n2 + n4;
    // Even-numbered coefficients fill the last quarter upwards while T walks back from trig + n/4
    // to the start of the table.
    for (int i = n2 - 8; i >= 0; i -= 8, o += 4) {
      T -= 4;
      o[0] = in[i + 4] * T[3] + in[i + 6] * T[2];
      o[1] = in[i + 4] * T[2] - in[i + 6] * T[3];
      o[2] = in[i] * T[1] + in[i + 2] * T[0];
      o[3] = in[i] * T[0] - in[i + 2] * T[1];
    }
    butterflies(out + n2, n2);
    bitreverse(out);
    const float *x = out;
    T = m_.trig + n2;
    float *d1 = out + n2 + n4, *d2 = out + n2 + n4;
    // Reads the whole lower half and writes the upper half outwards from 3n/4, d1 downwards and d2
    // upwards, so no value is overwritten before it is read.
    for (int it = 0; it < n_ / 16; ++it, x += 8, T += 8, d2 += 4) {
      d1 -= 4;
      for (int j = 0; j < 4; ++j) {
        d1[3 - j] = x[2 * j] * T[2 * j + 1] - x[2 * j + 1] * T[2 * j];
        d2[j] = -(x[2 * j] * T[2 * j] + x[2 * j + 1] * T[2 * j + 1]);
      }
    }
    // The first half of the output comes from the third quarter alone: a straight copy into the
    // first quarter and a negated mirror image into the second.
    float *r = out + n2 + n4, *e1 = out + n4, *e2 = out + n4;
    for (int it = 0; it < n_ / 16; ++it, e2 += 4) {
      r -= 4;
      e1 -= 4;
      for (int j = 0; j < 4; ++j) {
        e1[3 - j] = r[3 - j];
        e2[j] = -r[3 - j];
      }
    }
    // The third quarter becomes the mirror image of the fourth. This has to come last, because the
    // loop above still needs the old third quarter.
    const float *rd = out + n2 + n4;
    float *wr = out + n2 + n4;
    for (int it = 0; it < n_ / 16; ++it, rd += 4) {
      wr -= 4;
      for (int j = 0; j < 4; ++j) wr[j] = rd[3 - j];
    }
  }

  // Folds n samples into n/2 values in the upper half of a work buffer, then shares the
  // butterflies and bit reversal with backward. The input is never written.
  void forward(const float *in, float *out) const {
    const int n2 = n_ / 2, n4 = n_ / 4, n8 = n_ / 8;
    std::vector<float> w(static_cast<size_t>(n_));
    float *w2 = w.data() + n2;
    const float *x0 = in + n2 + n4, *x1 = in + n2 + n4 + 1;
    const float *T = m_.trig + n2;
    for (int i = 0; i < n2; i += 2, x1 += 4) {
      // The two read pointers wrap at different times. For n = 64, x1 has run off the end of the
      // block at i = 8 and restarts at in + 1; x0 has reached the start at i = 24 and restarts
      // from the end. The signs of the fold change at the same two points.
      if (i == n8) x1 = in + 1;
      if (i == n2 - n8) x0 = in + n_;
      x0 -= 4;
      T -= 2;
      float r0, r1;
      if (i < n8) {
        r0 = x0[2] + x1[0];
        r1 = x0[0] + x1[2];
      } else if (i < n2 - n8) {
        r0 = x0[2] - x1[0];
        r1 = x0[0] - x1[2];
      } else {
        r0 = -x0[2] - x1[0];
        r1 = -x0[0] - x1[2];
      }
      w2[i] = T[0] * r0 + T[1] * r1;
      w2[i + 1] = T[0] * r1 - T[1] * r0;
    }
    butterflies(w2, n2);
    bitreverse(w.data());
    T = m_.trig + n2;
    for (int i = 0; i < n4; ++i, T += 2) {
      const float *v = w.data() + 2 * i;
      // Each rotated pair yields one coefficient from the bottom and one from the top, meeting in
      // the middle. The scale is applied after the sum, and moving it inside would change the
      // rounding.
      out[i] = (v[0] * T[0] + v[1] * T[1]) * m_.scale;
      out[n2 - 1 - i] = (v[0] * T[1] - v[1] * T[0]) * m_.scale;
    }
  }

 private:
  // One radix-2 pass over `points` floats, from the top down: the upper half receives the sums and
  // the lower half the differences, rotated by the table. With `first` set, `step` is ignored and
  // the twiddles advance by 4 floats per pair, 16 per group of eight.
  static void stage(const float *T, float *x, int points, int step, bool first) {
    float *x1 = x + points - 8, *x2 = x + points / 2 - 8;
    for (; x2 >= x; x1 -= 8, x2 -= 8) {
      for (int p = 6, k = 0; p >= 0; p -= 2, ++k) {
        const float *t = first ? T + 4 * k : T;
        const float a = x1[p + 1], b = x2[p + 1], c = x1[p], e = x2[p];
        x1[p] = c + e;
        x1[p + 1] = a + b;
        const float r0 = c - e, r1 = a - b;
        x2[p] = t[0] * r0 + t[1] * r1;
        x2[p + 1] = t[0] * r1 - t[1] * r0;
        if (!first) T += step;
      }
      if (first) T += 16;
    }
  }
  // Pair g of `count`: theta = (count - 1 - g) pi / count, from the three
  // single-precision constants; 0 and pi/2 are plain moves.
  static void turns(float *x, int count) {
    const float c8 = 0.9238795f, c4 = 0.70710677f, s8 = 0.38268343f;
    const float cos32[8] = {-c8, -c4, -s8, 0, s8, c4, c8, 1};
    const float sin32[8] = {s8, c4, c8, 1, c8, c4, s8, 0};
    const float cos16[4] = {-c4, 0, c4, 1};
    const float sin16[4] = {c4, 1, c4, 0};
    for (int g = 0; g < count; ++g) {
      float *u = x + 2 * count + 2 * g, *l = x + 2 * g;
      const float r0 = u[0] - l[0], r1 = u[1] - l[1];
      u[0] = u[0] + l[0];
      u[1] = u[1] + l[1];
      const float c = count == 8 ? cos32[g] : cos16[g];
      const float s = count == 8 ? sin32[g] : sin16[g];
      // Multiplying by the zero would not be equivalent: infinity times 0 gives NaN, and adding a
      // zero product can change the sign of a zero result.
      if (c == 0) {
        l[0] = -r1;
        l[1] = r0;
      } else if (s == 0) {
        l[0] = r0;
        l[1] = r1;
      } else {
        l[0] = r0 * c - r1 * s;
        l[1] = r0 * s + r1 * c;
      }
    }
  }
  // The last butterflies on four complex values. Inputs are copied first because the outputs
  // overwrite them, and the brackets fix which sums are rounded first.
  static void kernel8(float *x) {
    float o[8];
    std::memcpy(o, x, sizeof(o));
    x[6] = (o[2] + o[6]) + (o[0] + o[4]);
    x[4] = (o[2] + o[6]) - (o[0] + o[4]);
    x[0] = (o[6] - o[2]) + (o[5] - o[1]);
    x[2] = (o[6] - o[2]) - (o[5] - o[1]);
    x[3] = (o[7] - o[3]) + (o[4] - o[0]);
    x[1] = (o[7] - o[3]) - (o[4] - o[0]);
    x[7] = (o[3] + o[7]) + (o[1] + o[5]);
    x[5] = (o[3] + o[7]) - (o[1] + o[5]);
  }
  void butterflies(float *x, int points) const {
    const int log2n = m_.log2_size;
    // General stages run only until blocks are 32 floats long. Size 64 starts with a single such
    // block and skips them; size 128 needs this one stage.
    if (log2n >= 7) stage(m_.trig, x, points, 0, true);
    // Stage s splits the data into 2^s blocks and doubles the twiddle stride each time, so every
    // stage spans the same n/2 table floats. For n = 512: two blocks of 128, then four of 64.
    for (int s = 1; s < log2n - 6; ++s)
      for (int j = 0; j < (1 << s); ++j)
        stage(m_.trig, x + j * (points >> s), points >> s, 4 << s, false);
    for (int j = 0; j < points; j += 32) {
      float *b = x + j;
      turns(b, 8);
      turns(b, 4);
      turns(b + 16, 4);
      for (int q = 0; q < 32; q += 8) kernel8(b + q);
    }
  }
  // Reads pairs from the upper half and writes the lower half from both ends until w0 and w1 meet,
  // so source and result never overlap. It uses n/4 index entries and the n/4 trig floats that
  // start at trig + n.
  void bitreverse(float *x) const {
    const int n2 = n_ / 2;
    float *w0 = x, *w1 = x + n2;
    const int *bit = m_.bit_reverse;
    const float *T = m_.trig + n_;
    for (; w0 < w1; w0 += 4, w1 -= 4) {
      for (int sub = 0; sub < 2; ++sub, bit += 2, T += 2) {
        const float *p = x + n2 + bit[0], *q = x + n2 + bit[1];
        const float r0 = p[1] - q[1], r1 = p[0] + q[0];
        const float r2 = r1 * T[0] + r0 * T[1], r3 = r1 * T[1] - r0 * T[0];
        const float h0 = (p[1] + q[1]) / 2, h1 = (p[0] - q[0]) / 2;
        w0[2 * sub] = h0 + r2;
        w0[2 * sub + 1] = h1 + r3;
        w1[-2 - 2 * sub] = h0 - r2;
        w1[-1 - 2 * sub] = r3 - h1;
      }
    }
  }

  // Held by reference, so the lookup must outlive this object; the tests declare the Lookup first.
  const mdct_lookup &m_;
  int n_;
};

// Inputs that reach the corners of float arithmetic: plain noise; noise
// with signed zeros and values far from 1; a sparse spectrum, mostly zeros
// of both signs, as real packets are above their bandwidth, where exact
// zero sums make the sign of zero matter; and a few infinities.
std::vector<float> test_input(size_t count, int kind, uint32_t seed) {
  // noise takes the seed by value, so the loop below replays the same sequence and pick is the top
  // byte behind v[i]. In kind 1, pick < 64 therefore replaces exactly the values below -0.5, and
  // pick >= 250 scales those from about 0.953 up.
  std::vector<float> v = noise(count, seed);
  for (size_t i = 0; kind > 0 && i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t pick = seed >> 24;
    const float zero = pick & 1 ? -0.0f : 0.0f;
    if (kind == 1 && pick < 64) v[i] = zero;
    if (kind == 1 && pick >= 250) v[i] *= 3.0e4f;
    if (kind == 2 && pick < 230) v[i] = zero;
    if (kind == 3 && pick >= 253) v[i] = pick & 1 ? -INFINITY : INFINITY;
  }
  return v;
}

// Bit-identical, except that any two NaNs count as equal: which NaN an
// operation on two NaNs passes on is up to the compiler's operand order.
::testing::AssertionResult same_floats(const std::vector<float> &want,
                                       const std::vector<float> &got) {
  // Walks the length of `want`, so `got` must be at least as long. Comparing bytes keeps +0.0 and
  // -0.0 apart.
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]) && std::isnan(got[i])) continue;
    if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "index " << i << ": " << want[i] << " vs " << got[i];
  }
  return ::testing::AssertionSuccess();
}

TEST_P(MdctSizes, BackwardRoundsLikeThePlainSteps) {
  const int n = GetParam();
  Lookup l(n);
  const PlainSteps plain(l.m);
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    const std::vector<float> in = test_input(n / 2, kind, 33u + n);
    std::vector<float> want(n), got(n);
    plain.backward(in.data(), want.data());
    // Only the first n/2 floats are input; the fast transform runs in place here, while the
    // reference writes to a separate buffer.
    std::memcpy(got.data(), in.data(), sizeof(float) * in.size());
    mdct_backward(&l.m, got.data(), got.data());
    ASSERT_TRUE(same_floats(want, got));
  }
}

#if SARNIC_ENCODER
TEST_P(MdctSizes, ForwardRoundsLikeThePlainSteps) {
  const int n = GetParam();
  Lookup l(n);
  const PlainSteps plain(l.m);
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<float> in = test_input(n, kind, 44u + n);
    std::vector<float> want(n / 2), got(n / 2);
    plain.forward(in.data(), want.data());
    mdct_forward(&l.m, in.data(), got.data());
    ASSERT_TRUE(same_floats(want, got));
  }
}
#endif  // SARNIC_ENCODER

// Every table entry from its formula: angles in double precision, rounded
// once to float; bit-reversal pairs from the reversed low log2(n) - 1 bits.
TEST_P(MdctSizes, TablesFollowTheirFormulas) {
  const int n = GetParam();
  Lookup l(n);
  // Indices run over n/2 positions, hence one bit fewer than log2(n).
  const int bits = l.m.log2_size - 1;
  ASSERT_EQ(1 << l.m.log2_size, n);
  // trig holds three regions: butterfly twiddles in [0, n/2), outer rotation factors in [n/2, n)
  // and half-amplitude factors for the bit reversal in [n, 5n/4).
  for (int i = 0; i < n / 4; ++i) {
    const double a = 4 * kPi * i / n, b = kPi * (2 * i + 1) / (2.0 * n);
    ASSERT_EQ(l.m.trig[2 * i], static_cast<float>(std::cos(a))) << i;
    ASSERT_EQ(l.m.trig[2 * i + 1], static_cast<float>(-std::sin(a))) << i;
    ASSERT_EQ(l.m.trig[n / 2 + 2 * i], static_cast<float>(std::cos(b))) << i;
    ASSERT_EQ(l.m.trig[n / 2 + 2 * i + 1], static_cast<float>(std::sin(b))) << i;
  }
  for (int i = 0; i < n / 8; ++i) {
    const double c = kPi * (4 * i + 2) / n;
    ASSERT_EQ(l.m.trig[n + 2 * i], static_cast<float>(0.5 * std::cos(c))) << i;
    ASSERT_EQ(l.m.trig[n + 2 * i + 1], static_cast<float>(-0.5 * std::sin(c))) << i;
    int r = 0;
    // For n = 64 and i = 3, 00011 reversed in 5 bits is 11000 = 24. The pair is then (~24 & 31) -
    // 1 = 6 and 24.
    for (int j = 0; j < bits; ++j) r |= ((i >> (bits - 1 - j)) & 1) << j;
    ASSERT_EQ(l.m.bit_reverse[2 * i], ((~r) & ((1 << bits) - 1)) - 1) << i;
    ASSERT_EQ(l.m.bit_reverse[2 * i + 1], r) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, MdctSizes,
                         ::testing::Values(64, 128, 256, 512, 1024, 2048, 4096, 8192),
                         [](const ::testing::TestParamInfo<int> &p) {
                           // Puts the size in the test name, such as n64, where the default would
                           // be the position in the list.
                           std::string name = "n";
                           name += std::to_string(p.param);
                           return name;
                         });

TEST(MdctInit, TablesForSize64) {
  Lookup l(64);
  EXPECT_EQ(l.m.log2_size, 6);
  EXPECT_EQ(l.m.scale, 4.0f / 64);
  // Region A starts at angle 0, region B at pi / 2n, region C at pi * 2 / n
  // with half amplitude.
  EXPECT_EQ(l.m.trig[0], 1.0f);
  // Float equality accepts a zero of either sign here.
  EXPECT_EQ(l.m.trig[1], -0.0f);
  EXPECT_FLOAT_EQ(l.m.trig[32], static_cast<float>(std::cos(kPi / 128)));
  EXPECT_FLOAT_EQ(l.m.trig[33], static_cast<float>(std::sin(kPi / 128)));
  EXPECT_FLOAT_EQ(l.m.trig[64], static_cast<float>(0.5 * std::cos(kPi * 2 / 64)));
  EXPECT_FLOAT_EQ(l.m.trig[65], static_cast<float>(-0.5 * std::sin(kPi * 2 / 64)));
  // Pair i = 1: r = 1 reversed in 5 bits = 16; first entry (~16 & 31) - 1.
  EXPECT_EQ(l.m.bit_reverse[2], 14);
  EXPECT_EQ(l.m.bit_reverse[3], 16);
}

// Tables built once per size are kept for later lookups: every size's
// later copies equal the tables its first lookup built, whatever order the
// sizes come in, and each lookup owns its copy.
TEST(MdctInit, LaterLookupsGetTheFirstTablesOfTheirSize) {
  const int sizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};
  std::vector<std::vector<float>> trig;
  std::vector<std::vector<int>> bitrev;
  for (int n : sizes) {
    Lookup l(n);
    trig.emplace_back(l.m.trig, l.m.trig + n + n / 4);
    bitrev.emplace_back(l.m.bit_reverse, l.m.bit_reverse + n / 4);
  }
  // Goes through the sizes in reverse, so tables found by order of creation rather than by size
  // would not match.
  for (int k = 7; k >= 0; --k) {
    const int n = sizes[k];
    SCOPED_TRACE(n);
    Lookup a(n), b(n);
    // Both lookups are alive at this point, so different addresses prove separate storage.
    ASSERT_NE(a.m.trig, b.m.trig);
    EXPECT_EQ(std::vector<float>(b.m.trig, b.m.trig + n + n / 4), trig[k]);
    EXPECT_EQ(std::vector<int>(b.m.bit_reverse, b.m.bit_reverse + n / 4), bitrev[k]);
    a.m.trig[0] = 2.0f;  // a lookup's own copy: nothing shared changes
    Lookup c(n);
    EXPECT_EQ(c.m.trig[0], 1.0f);
  }
}

#if SARNIC_ENCODER
TEST(MdctInit, UnsupportedSizesGiveAnInertLookup) {
  // One size below the smallest supported, one that is not a power of two, one above the largest,
  // and zero.
  for (int n : {0, 32, 100, 16384}) {
    SCOPED_TRACE(n);
    mdct_lookup m;
    // Starts from garbage so that the zero size and null pointer checked below must have been
    // written by mdct_init.
    std::memset(&m, 0x5a, sizeof(m));
    mdct_init(&m, n);
    EXPECT_EQ(m.size, 0);
    EXPECT_EQ(m.trig, nullptr);
    // A non-zero input, so a transform that did run would show up in out[0].
    float in[32] = {1.0f};
    float out[64] = {};
    mdct_backward(&m, in, out);  // ignored, not a crash
    mdct_forward(&m, out, in);
    EXPECT_EQ(out[0], 0.0f);
    mdct_clear(&m);
  }
  mdct_clear(nullptr);
}
#endif  // SARNIC_ENCODER

TEST(MdctBackward, UnitCoefficientGivesOneCosine) {
  Lookup l(64);
  std::vector<float> in(32, 0.0f);
  in[0] = 1.0f;
  std::vector<float> out(64);
  mdct_backward(&l.m, in.data(), out.data());
  for (int i = 0; i < 64; ++i)
    EXPECT_NEAR(out[i], std::cos(2 * kPi / 64 * (i + 16.5) * 0.5), 2e-7) << i;
}

#if SARNIC_ENCODER
TEST(MdctForward, ZeroBlockGivesZeros) {
  Lookup l(256);
  std::vector<float> in(256, 0.0f);
  // Filled with ones so that a coefficient left unwritten is caught.
  std::vector<float> out(128, 1.0f);
  mdct_forward(&l.m, in.data(), out.data());
  for (float x : out) EXPECT_EQ(x, 0.0f);
}
#endif  // SARNIC_ENCODER

#if SARNIC_ENCODER
// The input is kernel row k = 3, since 3.5 = k + 1/2. Its squares sum to 32, and 32 * 4/64 = 2;
// the other rows are orthogonal to it and give 0.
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
#endif  // SARNIC_ENCODER

}  // namespace
