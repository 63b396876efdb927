// SPDX-License-Identifier: BSD-3-Clause
// The MDCT of one block size: twiddle and bit-reversal tables, the butterfly
// stages, and the inverse (decoder) and forward (encoder) transforms.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "sarnic/codec_internal.h"

namespace {

constexpr int kMinSize = 64;
constexpr int kMaxSize = 8192;  // largest Vorbis block; bounds the forward scratch

constexpr float kCosPi8 = 0.9238795f;   // cos(pi/8)
constexpr float kCosPi4 = 0.70710677f;  // cos(pi/4)
constexpr float kSinPi8 = 0.38268343f;  // sin(pi/8)

// One butterfly on pair (x1[0], x1[1]) and (x2[0], x2[1]) with twiddle
// (t0, t1): the sum stays in x1, the rotated difference goes to x2.
inline void butterfly_pair(float *x1, float *x2, float t0, float t1) {
  const float r0 = x1[0] - x2[0];
  const float r1 = x1[1] - x2[1];
  x1[0] = x1[0] + x2[0];
  x1[1] = x1[1] + x2[1];
  x2[0] = t0 * r0 + t1 * r1;
  x2[1] = t0 * r1 - t1 * r0;
}

// Pairs are independent of each other within a stage, so they run as one
// flat loop; pair k sits k pairs below the top of each half and uses
// twiddle k * step.
void mdct_butterfly_generic(const float *__restrict trig, float *__restrict x, int points,
                            int step) {
  const int half = points >> 1;
  const int pairs = points >> 2;
  for (int k = 0; k < pairs; ++k) {
    const int lo = half - 2 - 2 * k;
    butterfly_pair(x + half + lo, x + lo, trig[k * step], trig[k * step + 1]);
  }
}

// The first stage walks the twiddles with step 4.
void mdct_butterfly_first(const float *__restrict trig, float *__restrict x, int points) {
  mdct_butterfly_generic(trig, x, points, 4);
}

// Rotation of the difference r by theta, written out for the multiples of
// pi/8 that the small kernels need; 0 and pi/2 are exact.
inline void rotate(float *l, float r0, float r1, float c, float s) {
  l[0] = r0 * c - r1 * s;
  l[1] = r0 * s + r1 * c;
}

void mdct_butterfly_8(float *x) {
  const float r0 = x[6] + x[2];
  const float r1 = x[6] - x[2];
  const float r2 = x[4] + x[0];
  const float r3 = x[4] - x[0];
  x[6] = r0 + r2;
  x[4] = r0 - r2;
  const float s0 = x[5] - x[1];
  const float s2 = x[7] - x[3];
  x[0] = r1 + s0;
  x[2] = r1 - s0;
  const float u0 = x[5] + x[1];
  const float u1 = x[7] + x[3];
  x[3] = s2 + r3;
  x[1] = s2 - r3;
  x[7] = u1 + u0;
  x[5] = u1 - u0;
}

void mdct_butterfly_16(float *x) {
  // theta = (3 - g) pi/4 for g = 0..3
  static constexpr float kCos[4] = {-kCosPi4, 0.0f, kCosPi4, 1.0f};
  static constexpr float kSin[4] = {kCosPi4, 1.0f, kCosPi4, 0.0f};
  for (int g = 0; g < 4; ++g) {
    float *u = x + 8 + 2 * g;
    float *l = x + 2 * g;
    const float r0 = u[0] - l[0];
    const float r1 = u[1] - l[1];
    u[0] = u[0] + l[0];
    u[1] = u[1] + l[1];
    if (g == 1) {
      l[0] = -r1;
      l[1] = r0;
    } else if (g == 3) {
      l[0] = r0;
      l[1] = r1;
    } else {
      rotate(l, r0, r1, kCos[g], kSin[g]);
    }
  }
  mdct_butterfly_8(x);
  mdct_butterfly_8(x + 8);
}

void mdct_butterfly_32(float *x) {
  // theta = (7 - g) pi/8 for g = 0..7
  static constexpr float kCos[8] = {-kCosPi8, -kCosPi4, -kSinPi8, 0.0f,
                                    kSinPi8,  kCosPi4,  kCosPi8,  1.0f};
  static constexpr float kSin[8] = {kSinPi8, kCosPi4, kCosPi8, 1.0f,
                                    kCosPi8, kCosPi4, kSinPi8, 0.0f};
  for (int g = 0; g < 8; ++g) {
    float *u = x + 16 + 2 * g;
    float *l = x + 2 * g;
    const float r0 = u[0] - l[0];
    const float r1 = u[1] - l[1];
    u[0] = u[0] + l[0];
    u[1] = u[1] + l[1];
    if (g == 3) {
      l[0] = -r1;
      l[1] = r0;
    } else if (g == 7) {
      l[0] = r0;
      l[1] = r1;
    } else {
      rotate(l, r0, r1, kCos[g], kSin[g]);
    }
  }
  mdct_butterfly_16(x);
  mdct_butterfly_16(x + 16);
}

void mdct_butterflies(const mdct_lookup *init, float *x, int points) {
  const float *trig = init->trig;
  const int log2n = init->log2_size;
  if (log2n >= 7) mdct_butterfly_first(trig, x, points);
  for (int s = 1; s < log2n - 6; ++s) {
    const int span = points >> s;
    for (int j = 0; j < (1 << s); ++j) mdct_butterfly_generic(trig, x + j * span, span, 4 << s);
  }
  for (int j = 0; j < points; j += 32) mdct_butterfly_32(x + j);
}

// Reads the upper half of x in bit-reversed pair order and writes the lower
// half from both ends towards the middle; the halves never overlap.
void mdct_bitreverse(const mdct_lookup *init, float *x) {
  const int n = init->size;
  const int n2 = n >> 1;
  const int *__restrict bit = init->bit_reverse;
  const float *__restrict trig = init->trig + n;
  const float *__restrict src = x + n2;
  float *__restrict dst = x;
  const int steps = n >> 4;
  for (int k = 0; k < steps; ++k) {
    const int w0 = 4 * k;
    const int w1 = n2 - 4 * k;
    for (int sub = 0; sub < 2; ++sub) {
      const float *p = src + bit[4 * k + 2 * sub];
      const float *q = src + bit[4 * k + 2 * sub + 1];
      const float t0 = trig[4 * k + 2 * sub];
      const float t1 = trig[4 * k + 2 * sub + 1];
      const float r0 = p[1] - q[1];
      const float r1 = p[0] + q[0];
      const float r2 = r1 * t0 + r0 * t1;
      const float r3 = r1 * t1 - r0 * t0;
      const float h0 = (p[1] + q[1]) * 0.5f;
      const float h1 = (p[0] - q[0]) * 0.5f;
      dst[w0 + 2 * sub] = h0 + r2;
      dst[w0 + 2 * sub + 1] = h1 + r3;
      dst[w1 - 2 - 2 * sub] = h0 - r2;
      dst[w1 - 1 - 2 * sub] = r3 - h1;
    }
  }
}

// Pre-rotation of the inverse transform: in[0, n/2) to out_hi = out + n/2,
// n/2 floats. Each loop covers one quarter of out_hi.
void backward_prerotate(const float *__restrict in, const float *__restrict trig,
                        float *__restrict out_hi, int n) {
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int steps = n >> 4;
  // Downward from the middle of out_hi; twiddles rising from n/4.
  for (int k = 0; k < steps; ++k) {
    const float *iX = in + n2 - 7 - 8 * k;
    const float *T = trig + n4 + 4 * k;
    float *o = out_hi + n4 - 4 - 4 * k;
    o[0] = -iX[2] * T[3] - iX[0] * T[2];
    o[1] = iX[0] * T[3] - iX[2] * T[2];
    o[2] = -iX[6] * T[1] - iX[4] * T[0];
    o[3] = iX[4] * T[1] - iX[6] * T[0];
  }
  // Upward from the middle; twiddles falling from n/4.
  for (int k = 0; k < steps; ++k) {
    const float *iX = in + n2 - 8 - 8 * k;
    const float *T = trig + n4 - 4 - 4 * k;
    float *o = out_hi + n4 + 4 * k;
    o[0] = iX[4] * T[3] + iX[6] * T[2];
    o[1] = iX[4] * T[2] - iX[6] * T[3];
    o[2] = iX[0] * T[1] + iX[2] * T[0];
    o[3] = iX[0] * T[0] - iX[2] * T[1];
  }
}

// Post-rotation: lo = the bit-reversed data in out[0, n/2), hi = out + n/2.
void backward_postrotate(const float *__restrict lo, const float *__restrict trig,
                         float *__restrict hi, int n) {
  const int n4 = n >> 2;
  const float *__restrict T = trig + (n >> 1);
  for (int m = 0; m < n4; ++m) {
    const float a = lo[2 * m];
    const float b = lo[2 * m + 1];
    hi[n4 - 1 - m] = a * T[2 * m + 1] - b * T[2 * m];
    hi[n4 + m] = -(a * T[2 * m] + b * T[2 * m + 1]);
  }
}

// out[0, n/2) from the first quarter of hi: a copy then a negated mirror,
// and the first quarter of hi from the second, reversed.
void backward_unfold(float *__restrict lo, float *__restrict hi, int n) {
  const int n4 = n >> 2;
  for (int t = 0; t < n4; ++t) lo[t] = hi[t];
  for (int u = 0; u < n4; ++u) lo[n4 + u] = -hi[n4 - 1 - u];
  for (int j = 0; j < n4; ++j) hi[n4 - 1 - j] = hi[n4 + j];
}

inline bool usable(const mdct_lookup *init) {
  return init && init->trig && init->bit_reverse && init->size >= kMinSize;
}

}  // namespace

extern "C" {

void mdct_init(mdct_lookup *lookup, int n) {
  if (!lookup) return;
  std::memset(lookup, 0, sizeof(*lookup));
  // Only the powers of two the format uses; anything else leaves an empty
  // lookup that both transforms ignore.
  if (n < kMinSize || n > kMaxSize || (n & (n - 1)) != 0) return;
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int n8 = n >> 3;
  float *trig = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n + n4)));
  int *bitrev = static_cast<int *>(std::malloc(sizeof(int) * static_cast<size_t>(n4)));
  if (!trig || !bitrev) {
    std::free(trig);
    std::free(bitrev);
    return;
  }
  const int log2n = static_cast<int>(
      std::floor(std::log(static_cast<double>(static_cast<float>(n))) / 0.6931471805599453 + 0.5));
  constexpr double kPi = std::numbers::pi;
  const double dn = n;
  for (int i = 0; i < n4; ++i) {
    const double a = 4.0 * kPi * i / dn;
    trig[i * 2] = static_cast<float>(std::cos(a));
    trig[i * 2 + 1] = static_cast<float>(-std::sin(a));
    const double b = kPi * (2 * i + 1) / (2.0 * dn);
    trig[n2 + i * 2] = static_cast<float>(std::cos(b));
    trig[n2 + i * 2 + 1] = static_cast<float>(std::sin(b));
  }
  for (int i = 0; i < n8; ++i) {
    const double c = kPi * (4 * i + 2) / dn;
    trig[n + i * 2] = static_cast<float>(std::cos(c) * 0.5);
    trig[n + i * 2 + 1] = static_cast<float>(-std::sin(c) * 0.5);
  }
  const int mask = (1 << (log2n - 1)) - 1;
  for (int i = 0; i < n8; ++i) {
    int r = 0;
    for (int j = 0; j < log2n - 1; ++j)
      if (i & (1 << (log2n - 2 - j))) r |= 1 << j;
    bitrev[i * 2] = ((~r) & mask) - 1;
    bitrev[i * 2 + 1] = r;
  }
  lookup->size = n;
  lookup->log2_size = log2n;
  lookup->trig = trig;
  lookup->bit_reverse = bitrev;
  lookup->scale = 4.0f / static_cast<float>(n);
}

void mdct_clear(mdct_lookup *lookup) {
  if (!lookup) return;
  std::free(lookup->trig);
  std::free(lookup->bit_reverse);
  std::memset(lookup, 0, sizeof(*lookup));
}

// `in` may be the first half of `out`: the pre-rotation reads only in[0, n/2)
// and writes only out[n/2, n), and everything after works inside `out`.
void mdct_backward(mdct_lookup *init, float *in, float *out) {
  if (!usable(init)) return;
  const int n = init->size;
  const int n2 = n >> 1;
  backward_prerotate(in, init->trig, out + n2, n);
  mdct_butterflies(init, out + n2, n2);
  mdct_bitreverse(init, out);
  backward_postrotate(out, init->trig, out + n2, n);
  backward_unfold(out, out + n2, n);
}

void mdct_forward(mdct_lookup *init, float *in, float *out) {
  if (!usable(init)) return;
  const int n = init->size;
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int n8 = n >> 3;
  float w[kMaxSize];
  float *w2 = w + n2;
  const float *trig = init->trig;

  // Three runs over the output pairs: the first and last fold the window
  // edges, the middle one the centre. x0 walks down, x1 up.
  int x0 = n2 + n4;
  int x1 = n2 + n4 + 1;
  int t = n2;
  int i = 0;
  for (; i < n8; i += 2) {
    x0 -= 4;
    t -= 2;
    const float r0 = in[x0 + 2] + in[x1];
    const float r1 = in[x0] + in[x1 + 2];
    w2[i] = trig[t] * r0 + trig[t + 1] * r1;
    w2[i + 1] = trig[t] * r1 - trig[t + 1] * r0;
    x1 += 4;
  }
  x1 = 1;
  for (; i < n2 - n8; i += 2) {
    x0 -= 4;
    t -= 2;
    const float r0 = in[x0 + 2] - in[x1];
    const float r1 = in[x0] - in[x1 + 2];
    w2[i] = trig[t] * r0 + trig[t + 1] * r1;
    w2[i + 1] = trig[t] * r1 - trig[t + 1] * r0;
    x1 += 4;
  }
  x0 = n;
  for (; i < n2; i += 2) {
    x0 -= 4;
    t -= 2;
    const float r0 = -in[x0 + 2] - in[x1];
    const float r1 = -in[x0] - in[x1 + 2];
    w2[i] = trig[t] * r0 + trig[t + 1] * r1;
    w2[i + 1] = trig[t] * r1 - trig[t + 1] * r0;
    x1 += 4;
  }

  mdct_butterflies(init, w2, n2);
  mdct_bitreverse(init, w);

  const float *__restrict T = trig + n2;
  const float scale = init->scale;
  for (int k = 0; k < n4; ++k) {
    const float a = w[2 * k];
    const float b = w[2 * k + 1];
    out[k] = (a * T[2 * k] + b * T[2 * k + 1]) * scale;
    out[n2 - 1 - k] = (a * T[2 * k + 1] - b * T[2 * k]) * scale;
  }
}

}  // extern "C"
