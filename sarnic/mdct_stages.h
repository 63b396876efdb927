// The MDCT's butterfly stages and bit reversal in four lanes, for
// mdct_lanes4.cpp; the forward transform reaches them, or their eight-lane
// twins, through the form table of mdct_forms.h.
#ifndef SARNIC_MDCT_STAGES_H
#define SARNIC_MDCT_STAGES_H

#include <cstdint>
#include <cstring>

#include "mdct_forms.h"
#include "transforms.h"

namespace {

constexpr float kCosPi8 = 0.9238795f;   // cos(pi/8)
constexpr float kCosPi4 = 0.70710677f;  // cos(pi/4)
constexpr float kSinPi8 = 0.38268343f;  // sin(pi/8)

// Four lanes of the same scalar operations: every lane of a vector sum,
// difference or product is that single float operation on the two lanes,
// so the vector code rounds exactly like the scalar steps it replaces.
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));

inline F4 load4(const float *p) {
  F4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void store4(float *p, F4 v) { std::memcpy(p, &v, sizeof(v)); }

// Two float pairs from anywhere, moved as 64-bit units.
using D2 = double __attribute__((vector_size(16)));
inline F4 load2x2(const float *lo, const float *hi) {
  double a, b;
  std::memcpy(&a, lo, sizeof(a));
  std::memcpy(&b, hi, sizeof(b));
  return __builtin_bit_cast(F4, (D2{a, b}));
}

// Lanes 0-3 name a's lanes, 4-7 b's.
template <int A, int B, int C, int D>
inline F4 pick(F4 a, F4 b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, A, B, C, D);
#else
  return __builtin_shuffle(a, b, I4{A, B, C, D});
#endif
}

// x - y is x + (-y) exactly, so a sum with some lanes of y negated gives
// the sums and differences of those lanes without a blend.
constexpr I4 kNegEven = {INT32_MIN, 0, INT32_MIN, 0};
constexpr I4 kNegOdd = {0, INT32_MIN, 0, INT32_MIN};
inline F4 flip(F4 v, I4 signs) {
  return __builtin_bit_cast(F4, __builtin_bit_cast(I4, v) ^ signs);
}

// Two complex pairs per vector (re, im, re, im): with r the difference and
// c, s the cosines and sines of each pair, (r0 c - r1 s, r1 c + r0 s). `sn`
// holds (-s, s) per pair: (-s) r1 is -(s r1) exactly, so the difference
// needs no sign flip of its own.
inline F4 rotate2(F4 r, F4 c, F4 sn) { return r * c + pick<1, 0, 3, 2>(r, r) * sn; }

// Twiddles t0 and t1 of pairs k + 1 (lanes 0, 1) and k (lanes 2, 3), t the
// twiddle of pair k, each in both lanes of its pair; t1 negated in the
// second lane, for the butterfly below. (Reads t[0 .. 3] and
// t[step .. step + 3], inside the first half of trig.)
inline void mdct_twiddles(const float *t, int step, F4 &t0, F4 &t1n) {
  const F4 ta = load4(t);
  const F4 tb = load4(t + step);
  t0 = pick<0, 0, 4, 4>(tb, ta);
  t1n = flip(pick<1, 1, 5, 5>(tb, ta), kNegOdd);
}

// One butterfly of two pairs: the sum stays in `up`, the rotated
// difference (t0 r0 + t1 r1, t0 r1 - t1 r0) goes to `down`. With t1n =
// (t1, -t1) per pair the difference comes out of the product: (-t1) r0 is
// -(t1 r0) exactly.
inline void mdct_butterfly(F4 &up, F4 &down, F4 t0, F4 t1n) {
  const F4 r = up - down;
  up = up + down;
  down = t0 * r + t1n * pick<1, 0, 3, 2>(r, r);
}

// One stage of the butterfly network: `blocks` blocks of `span` points.
// In each block pair k sits k pairs below the top of each half and uses
// twiddle k * step; its sum stays in the upper half and its rotated
// difference goes to the lower half. Pairs are independent within a
// stage, so each twiddle is loaded once for all blocks, and two pairs
// share a vector.
void mdct_butterfly_generic(const float *__restrict trig, float *__restrict x, int span,
                            int blocks, int step) {
  const int half = span >> 1;
  const int pairs = span >> 2;
  for (int k = 0; k < pairs; k += 2) {
    F4 t0, t1;
    mdct_twiddles(trig + k * step, step, t0, t1);
    const int lo = half - 4 - 2 * k;
    for (int j = 0; j < blocks; ++j) {
      float *x2 = x + j * span + lo;
      float *x1 = x2 + half;
      F4 a = load4(x1);
      F4 b = load4(x2);
      mdct_butterfly(a, b, t0, t1);
      store4(x1, a);
      store4(x2, b);
    }
  }
}

// Two stages in one pass, the second on the halves of each block of the
// first: the four quarters of a block meet at the same offset, so each
// value is loaded and stored once for both. Pair k of the second stage
// shares its place in the quarters with pairs k and k + span / 8 of the
// first.
void mdct_butterfly_two(const float *__restrict trig, float *__restrict x, int span, int blocks,
                        int step) {
  const int half = span >> 1;
  const int quarter = span >> 2;
  const int pairs = span >> 3;
  for (int k = 0; k < pairs; k += 2) {
    F4 a0, a1, b0, b1, c0, c1;
    mdct_twiddles(trig + (k + pairs) * step, step, a0, a1);
    mdct_twiddles(trig + k * step, step, b0, b1);
    mdct_twiddles(trig + k * 2 * step, 2 * step, c0, c1);
    const int lo = quarter - 4 - 2 * k;
    for (int j = 0; j < blocks; ++j) {
      float *p = x + j * span + lo;
      F4 v0 = load4(p);
      F4 v1 = load4(p + quarter);
      F4 v2 = load4(p + half);
      F4 v3 = load4(p + half + quarter);
      mdct_butterfly(v2, v0, a0, a1);
      mdct_butterfly(v3, v1, b0, b1);
      mdct_butterfly(v1, v0, c0, c1);
      mdct_butterfly(v3, v2, c0, c1);
      store4(p, v0);
      store4(p + quarter, v1);
      store4(p + half, v2);
      store4(p + half + quarter, v3);
    }
  }
}

// The last three stages on 32 points, in registers. Rotations by multiples
// of pi/8; the quarter turn and the zero turn are exact moves.

// Eight points, x[0..3] in a and x[4..7] in b: with s = b + a and d = b - a
// lane by lane, a becomes (d2 + d1, d3 - d0, d2 - d1, d3 + d0) and b
// (s2 - s0, s3 - s1, s2 + s0, s3 + s1).
inline void mdct_butterfly_8(F4 &a, F4 &b) {
  const F4 s = b + a;
  const F4 d = b - a;
  const F4 dh = pick<2, 3, 2, 3>(d, d);
  const F4 dl = pick<1, 0, 1, 0>(d, d);
  const F4 sh = pick<2, 3, 2, 3>(s, s);
  const F4 sl = pick<0, 1, 0, 1>(s, s);
  a = dh + flip(dl, I4{0, INT32_MIN, INT32_MIN, 0});
  b = sh + flip(sl, I4{INT32_MIN, INT32_MIN, 0, 0});
}

// (-r1, r0) for the second pair of each half: a quarter turn, exact.
inline F4 quarter_turn_high(F4 rotated, F4 r) {
  return pick<0, 1, 6, 7>(rotated, flip(pick<1, 0, 3, 2>(r, r), kNegEven));
}

// r itself for the second pair: no turn.
inline F4 no_turn_high(F4 rotated, F4 r) { return pick<0, 1, 6, 7>(rotated, r); }

// 16 points in four vectors, x[0..3], x[4..7], x[8..11], x[12..15].
inline void mdct_butterfly_16(F4 &v0, F4 &v1, F4 &v2, F4 &v3) {
  const F4 ca = {-kCosPi4, -kCosPi4, 0, 0}, sa = {-kCosPi4, kCosPi4, 0, 0};
  const F4 cb = {kCosPi4, kCosPi4, 0, 0}, sb = {-kCosPi4, kCosPi4, 0, 0};
  const F4 r0 = v2 - v0;
  v2 = v2 + v0;
  v0 = quarter_turn_high(rotate2(r0, ca, sa), r0);  // 3 pi/4, then pi/2
  const F4 r1 = v3 - v1;
  v3 = v3 + v1;
  v1 = no_turn_high(rotate2(r1, cb, sb), r1);  // pi/4, then 0
  mdct_butterfly_8(v0, v1);
  mdct_butterfly_8(v2, v3);
}

void mdct_butterfly_32(float *x) {
  F4 v0 = load4(x), v1 = load4(x + 4), v2 = load4(x + 8), v3 = load4(x + 12);
  F4 v4 = load4(x + 16), v5 = load4(x + 20), v6 = load4(x + 24), v7 = load4(x + 28);
  // theta = (7 - g) pi/8 for pair g = 0 .. 7, two pairs per vector; the
  // sines with their first lanes negated, as rotate2 takes them.
  F4 r = v4 - v0;
  v4 = v4 + v0;
  v0 = rotate2(r, F4{-kCosPi8, -kCosPi8, -kCosPi4, -kCosPi4},
               F4{-kSinPi8, kSinPi8, -kCosPi4, kCosPi4});
  r = v5 - v1;
  v5 = v5 + v1;
  v1 = quarter_turn_high(
      rotate2(r, F4{-kSinPi8, -kSinPi8, 0, 0}, F4{-kCosPi8, kCosPi8, 0, 0}), r);
  r = v6 - v2;
  v6 = v6 + v2;
  v2 = rotate2(r, F4{kSinPi8, kSinPi8, kCosPi4, kCosPi4},
               F4{-kCosPi8, kCosPi8, -kCosPi4, kCosPi4});
  r = v7 - v3;
  v7 = v7 + v3;
  v3 = no_turn_high(rotate2(r, F4{kCosPi8, kCosPi8, 0, 0}, F4{-kSinPi8, kSinPi8, 0, 0}), r);
  mdct_butterfly_16(v0, v1, v2, v3);
  mdct_butterfly_16(v4, v5, v6, v7);
  store4(x, v0);
  store4(x + 4, v1);
  store4(x + 8, v2);
  store4(x + 12, v3);
  store4(x + 16, v4);
  store4(x + 20, v5);
  store4(x + 24, v6);
  store4(x + 28, v7);
}

void mdct_butterflies(const mdct_lookup *init, float *x, int points) {
  const float *trig = init->trig;
  const int log2n = init->log2_size;
  // Stage s splits the points into 2^s blocks and walks the twiddles with
  // step 4 * 2^s; the stages above the 32-point kernels go two at a time.
  const int stages = log2n - 6;
  int s = 0;
  for (; s + 1 < stages; s += 2) mdct_butterfly_two(trig, x, points >> s, 1 << s, 4 << s);
  if (s < stages) mdct_butterfly_generic(trig, x, points >> s, 1 << s, 4 << s);
  for (int j = 0; j < points; j += 32) mdct_butterfly_32(x + j);
}

// Reads the upper half of x in bit-reversed pair order and writes the lower
// half from both ends towards the middle; the halves never overlap. The two
// sub-steps of each group share one vector: lanes 0, 1 the first, 2, 3 the
// second. Group k gives the values for x[4k, 4k + 4) in `front` and for
// x[n/2 - 4k - 4, n/2 - 4k) in `back`.
inline void mdct_bitreverse_group(const int *__restrict bit, const float *__restrict trig,
                                  const float *__restrict src, int k, F4 &front, F4 &back) {
  const int *b = bit + 4 * k;
  const F4 p = load2x2(src + b[0], src + b[2]);
  const F4 q = load2x2(src + b[1], src + b[3]);
  const F4 t = load4(trig + 4 * k);
  const F4 sum = p + q;   // (r1, 2 h0) per sub-step
  const F4 diff = p - q;  // (2 h1, r0)
  const F4 u = pick<0, 0, 2, 2>(sum, sum) * t;
  const F4 v = pick<1, 1, 3, 3>(diff, diff) * pick<1, 0, 3, 2>(t, t);
  const F4 r = u + flip(v, kNegOdd);  // (r2, r3)
  const F4 h = pick<1, 4, 3, 6>(sum, diff) * 0.5f;
  front = h + r;
  // (h0 - r2, r3 - h1) per sub-step, the second sub-step first.
  const F4 w = flip(h, kNegOdd) + flip(r, kNegEven);
  back = pick<2, 3, 0, 1>(w, w);
}

void mdct_bitreverse(const mdct_lookup *init, float *x) {
  const int n = init->size;
  const int n2 = n >> 1;
  const int *__restrict bit = init->bit_reverse;
  const float *__restrict trig = init->trig + n;
  const float *__restrict src = x + n2;
  float *__restrict dst = x;
  const int steps = n >> 4;
  for (int k = 0; k < steps; ++k) {
    F4 front, back;
    mdct_bitreverse_group(bit, trig, src, k, front, back);
    store4(dst + 4 * k, front);
    store4(dst + n2 - 4 * k - 4, back);
  }
}

}  // namespace

#endif
