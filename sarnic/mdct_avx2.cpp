// The inverse MDCT eight lanes at a time: each stage of mdct.cpp and
// mdct_stages.h with two of their four-lane groups in one register. Built
// with AVX2 but without fused multiply-add, and every lane takes the
// four-lane form's operations in its order, so the bits are the same. Only
// intrinsics here (no library templates), so no code built for AVX2 can be
// shared with units built without it.
#include "mdct_forms.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

#include <climits>

namespace {

constexpr float kCosPi8 = 0.9238795f;   // cos(pi/8)
constexpr float kCosPi4 = 0.70710677f;  // cos(pi/4)
constexpr float kSinPi8 = 0.38268343f;  // sin(pi/8)

// The permute immediates below name source lanes, lane 0 first.
constexpr int lanes(int a, int b, int c, int d) { return a | b << 2 | c << 4 | d << 6; }

inline __m256 signs(int a, int b, int c, int d) {
  return _mm256_castsi256_ps(_mm256_setr_epi32(a ? INT_MIN : 0, b ? INT_MIN : 0, c ? INT_MIN : 0,
                                               d ? INT_MIN : 0, a ? INT_MIN : 0, b ? INT_MIN : 0,
                                               c ? INT_MIN : 0, d ? INT_MIN : 0));
}

// x - y is x + (-y) exactly: a sign flip stands in for a subtraction.
inline __m256 flip(__m256 v, __m256 sign) { return _mm256_xor_ps(v, sign); }

inline __m256 swap_pairs(__m256 v) { return _mm256_permute_ps(v, lanes(1, 0, 3, 2)); }

inline __m256 swap_halves(__m256 v) { return _mm256_permute2f128_ps(v, v, 0x01); }

inline __m256 reverse8(__m256 v) {
  return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// 64-bit units a, b, c, d of v as lanes 0 .. 3.
template <int A, int B, int C, int D>
inline __m256 units(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), lanes(A, B, C, D)));
}

// Float pairs from four places, lanes 0, 1 from the first.
inline double pair_bits(const float *p) {
  double d;
  __builtin_memcpy(&d, p, sizeof(d));
  return d;
}

inline __m256 load_pairs(const float *a, const float *b, const float *c, const float *d) {
  return _mm256_castpd_ps(
      _mm256_setr_pd(pair_bits(a), pair_bits(b), pair_bits(c), pair_bits(d)));
}

// Two complex pairs per half (re, im): (r0 c - r1 s, r1 c + r0 s), with
// `sn` holding (-s, s) per pair: (-s) r1 is -(s r1) exactly, so the
// difference needs no sign flip of its own.
inline __m256 rotate2(__m256 r, __m256 c, __m256 sn) {
  return _mm256_add_ps(_mm256_mul_ps(r, c), _mm256_mul_ps(swap_pairs(r), sn));
}

// (-r1, r0): the exact quarter turn.
inline __m256 quarter_turn(__m256 r) { return flip(swap_pairs(r), signs(1, 0, 1, 0)); }

// The pre-rotation in rounds of two: the downward loop's rounds k + 1
// (lanes 0-3) and k (lanes 4-7) write out_hi[n/4 - 8 - 4k, n/4 - 4k), the
// upward loop's rounds k (lanes 0-3) and k + 1 write out_hi[n/4 + 4k, n/4 +
// 4k + 8). Each takes iX[0, 2, .., 14] in `e` and two twiddle vectors.
inline __m256 inputs_down(const float *iX) {
  // The second load stops at iX[14], the last input.
  return units<0, 2, 1, 3>(
      _mm256_shuffle_ps(_mm256_loadu_ps(iX), _mm256_loadu_ps(iX + 7), lanes(0, 2, 1, 3)));
}

inline __m256 inputs_up(const float *iX) {
  return units<1, 3, 0, 2>(
      _mm256_shuffle_ps(_mm256_loadu_ps(iX), _mm256_loadu_ps(iX + 8), lanes(0, 2, 0, 2)));
}

// The twiddles of a round, spread to the lanes they multiply. Each product
// that is subtracted or negated takes its sign from the twiddle: (-a) b is
// -(a b) exactly.
inline void twiddles_down(const float *t, __m256 &ta, __m256 &tb) {
  const __m256 v = swap_halves(_mm256_loadu_ps(t));
  ta = flip(_mm256_permute_ps(v, lanes(3, 3, 1, 1)), signs(1, 0, 1, 0));
  tb = _mm256_permute_ps(v, lanes(2, 2, 0, 0));
}

inline void twiddles_up(const float *t, __m256 &ta, __m256 &tb) {
  const __m256 v = swap_halves(_mm256_loadu_ps(t));
  ta = _mm256_permute_ps(v, lanes(3, 2, 1, 0));
  tb = flip(_mm256_permute_ps(v, lanes(2, 3, 0, 1)), signs(0, 1, 0, 1));
}

inline __m256 rotate_down(__m256 e, __m256 ta, __m256 tb) {
  return _mm256_sub_ps(_mm256_mul_ps(swap_pairs(e), ta), _mm256_mul_ps(e, tb));
}

inline __m256 rotate_up(__m256 e, __m256 ta, __m256 tb) {
  return _mm256_add_ps(_mm256_mul_ps(_mm256_permute_ps(e, lanes(2, 2, 0, 0)), ta),
                       _mm256_mul_ps(_mm256_permute_ps(e, lanes(3, 3, 1, 1)), tb));
}

// `ready`, where there is one, holds each round's twiddle vectors in loop
// order (see ready_twiddles); without it they are spread from trig.
void prerotate(const float *__restrict in, const float *__restrict trig,
               const float *__restrict ready, float *__restrict out_hi, int n) {
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int steps = n >> 4;
  __m256 ta, tb;
  if (ready) {
    for (int k = 0; k < steps; k += 2) {
      const __m256 e = inputs_down(in + n2 - 15 - 8 * k);
      ta = _mm256_load_ps(ready + 8 * k);
      tb = _mm256_load_ps(ready + 8 * k + 8);
      _mm256_storeu_ps(out_hi + n4 - 8 - 4 * k, rotate_down(e, ta, tb));
    }
    for (int k = 0; k < steps; k += 2) {
      const __m256 e = inputs_up(in + n2 - 16 - 8 * k);
      ta = _mm256_load_ps(ready + n2 + 8 * k);
      tb = _mm256_load_ps(ready + n2 + 8 * k + 8);
      _mm256_storeu_ps(out_hi + n4 + 4 * k, rotate_up(e, ta, tb));
    }
    return;
  }
  for (int k = 0; k < steps; k += 2) {
    twiddles_down(trig + n4 + 4 * k, ta, tb);
    const __m256 e = inputs_down(in + n2 - 15 - 8 * k);
    _mm256_storeu_ps(out_hi + n4 - 8 - 4 * k, rotate_down(e, ta, tb));
  }
  for (int k = 0; k < steps; k += 2) {
    twiddles_up(trig + n4 - 8 - 4 * k, ta, tb);
    const __m256 e = inputs_up(in + n2 - 16 - 8 * k);
    _mm256_storeu_ps(out_hi + n4 + 4 * k, rotate_up(e, ta, tb));
  }
}

// Twiddles t0 and t1 of pairs k + 3 (lanes 0, 1) down to k (lanes 6, 7),
// t the twiddle of pair k, each in both lanes of its pair; t1 negated in
// the second lane, for the butterfly below.
inline void twiddles(const float *t, int step, __m256 &t0, __m256 &t1n) {
  const __m256 tw = load_pairs(t + 3 * step, t + 2 * step, t + step, t);
  t0 = _mm256_moveldup_ps(tw);
  t1n = flip(_mm256_movehdup_ps(tw), signs(0, 1, 0, 1));
}

// One butterfly of four pairs: the sum stays in `up`, the rotated
// difference (t0 r0 + t1 r1, t0 r1 - t1 r0) goes to `down`. With t1n =
// (t1, -t1) per pair the difference comes out of the product: (-t1) r0 is
// -(t1 r0) exactly.
inline void butterfly(__m256 &up, __m256 &down, __m256 t0, __m256 t1n) {
  const __m256 r = _mm256_sub_ps(up, down);
  up = _mm256_add_ps(up, down);
  down = _mm256_add_ps(_mm256_mul_ps(t0, r), _mm256_mul_ps(t1n, swap_pairs(r)));
}

// Two stages in one pass, the second on the halves of each block of the
// first: the four quarters of a block meet at the same offset, so each
// value is loaded and stored once for both. Pair k of the second stage
// shares its place in the quarters with pairs k and k + span / 8 of the
// first.
void butterfly_two(const float *__restrict trig, float *__restrict x, int span, int blocks,
                   int step) {
  const int half = span >> 1;
  const int quarter = span >> 2;
  const int pairs = span >> 3;
  for (int k = 0; k < pairs; k += 4) {
    __m256 a0, a1, b0, b1, c0, c1;
    twiddles(trig + (k + pairs) * step, step, a0, a1);
    twiddles(trig + k * step, step, b0, b1);
    twiddles(trig + k * 2 * step, 2 * step, c0, c1);
    const int lo = quarter - 8 - 2 * k;
    for (int j = 0; j < blocks; ++j) {
      float *p = x + j * span + lo;
      __m256 v0 = _mm256_loadu_ps(p);
      __m256 v1 = _mm256_loadu_ps(p + quarter);
      __m256 v2 = _mm256_loadu_ps(p + half);
      __m256 v3 = _mm256_loadu_ps(p + half + quarter);
      butterfly(v2, v0, a0, a1);
      butterfly(v3, v1, b0, b1);
      butterfly(v1, v0, c0, c1);
      butterfly(v3, v2, c0, c1);
      _mm256_storeu_ps(p, v0);
      _mm256_storeu_ps(p + quarter, v1);
      _mm256_storeu_ps(p + half, v2);
      _mm256_storeu_ps(p + half + quarter, v3);
    }
  }
}

// Twiddles spread to their lanes ahead, once per size for the life of the
// process, in static storage: for the pre-rotation, where spreading them
// took four of a round's ten vector operations, each round's pair as
// prerotate loads them (n floats), then for the butterflies' first pass
// (stages 0 and 1 on one block of n/2 points, where every twiddle serves one
// block, so building them took a third of the pass), a0, a1, b0, b1, c0, c1
// of each k as butterfly_two builds them (3n/4 floats, n from 256).
constexpr int kSlots = 8;  // n = 64 << slot
alignas(32) float g_ready[112 * ((1 << kSlots) - 1)];
enum : int { kEmpty, kFilling, kReady };
// Only the caller that moves a slot from empty to filling writes it, and
// readers use it only once it is ready; the others spread their twiddles as
// they go.
int g_ready_state[kSlots];

const float *ready_twiddles(const mdct_lookup *init) {
  const int slot = init->log2_size - 6;
  if (slot < 0 || slot >= kSlots) return nullptr;
  float *table = g_ready + 112 * ((1 << slot) - 1);
  if (__atomic_load_n(&g_ready_state[slot], __ATOMIC_ACQUIRE) == kReady) return table;
  int expected = kEmpty;
  if (!__atomic_compare_exchange_n(&g_ready_state[slot], &expected, kFilling, false,
                                   __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    return nullptr;
  const float *trig = init->trig;
  const int n = init->size;
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  __m256 v[6];
  for (int k = 0; k < n >> 4; k += 2) {
    twiddles_down(trig + n4 + 4 * k, v[0], v[1]);
    twiddles_up(trig + n4 - 8 - 4 * k, v[2], v[3]);
    _mm256_store_ps(table + 8 * k, v[0]);
    _mm256_store_ps(table + 8 * k + 8, v[1]);
    _mm256_store_ps(table + n2 + 8 * k, v[2]);
    _mm256_store_ps(table + n2 + 8 * k + 8, v[3]);
  }
  const int pairs = n >> 4;
  float *t = table + n;
  for (int k = 0; n >= 256 && k < pairs; k += 4, t += 48) {
    twiddles(trig + (k + pairs) * 4, 4, v[0], v[1]);
    twiddles(trig + k * 4, 4, v[2], v[3]);
    twiddles(trig + k * 8, 8, v[4], v[5]);
    for (int i = 0; i < 6; ++i) _mm256_store_ps(t + 8 * i, v[i]);
  }
  __atomic_store_n(&g_ready_state[slot], kReady, __ATOMIC_RELEASE);
  return table;
}

// butterfly_two on one block of `span` points, its twiddles from the table.
void butterfly_first(const float *__restrict tw, float *__restrict x, int span) {
  const int half = span >> 1;
  const int quarter = span >> 2;
  const int pairs = span >> 3;
  for (int k = 0; k < pairs; k += 4, tw += 48) {
    const int lo = quarter - 8 - 2 * k;
    float *p = x + lo;
    __m256 v0 = _mm256_loadu_ps(p);
    __m256 v1 = _mm256_loadu_ps(p + quarter);
    __m256 v2 = _mm256_loadu_ps(p + half);
    __m256 v3 = _mm256_loadu_ps(p + half + quarter);
    butterfly(v2, v0, _mm256_load_ps(tw), _mm256_load_ps(tw + 8));
    butterfly(v3, v1, _mm256_load_ps(tw + 16), _mm256_load_ps(tw + 24));
    const __m256 c0 = _mm256_load_ps(tw + 32), c1 = _mm256_load_ps(tw + 40);
    butterfly(v1, v0, c0, c1);
    butterfly(v3, v2, c0, c1);
    _mm256_storeu_ps(p, v0);
    _mm256_storeu_ps(p + quarter, v1);
    _mm256_storeu_ps(p + half, v2);
    _mm256_storeu_ps(p + half + quarter, v3);
  }
}

// Two eight-point kernels, on x[0..7] in ya and x[8..15] in yb: each half of
// a register holds four points of one kernel.
inline void butterfly_8x2(__m256 &ya, __m256 &yb) {
  const __m256 lo = _mm256_permute2f128_ps(ya, yb, 0x20);
  const __m256 hi = _mm256_permute2f128_ps(ya, yb, 0x31);
  const __m256 s = _mm256_add_ps(hi, lo);
  const __m256 d = _mm256_sub_ps(hi, lo);
  const __m256 a = _mm256_add_ps(_mm256_permute_ps(d, lanes(2, 3, 2, 3)),
                                 flip(_mm256_permute_ps(d, lanes(1, 0, 1, 0)), signs(0, 1, 1, 0)));
  const __m256 b = _mm256_add_ps(_mm256_permute_ps(s, lanes(2, 3, 2, 3)),
                                 flip(_mm256_permute_ps(s, lanes(0, 1, 0, 1)), signs(1, 1, 0, 0)));
  ya = _mm256_permute2f128_ps(a, b, 0x20);
  yb = _mm256_permute2f128_ps(a, b, 0x31);
}

// 16 points, x[0..7] in ya and x[8..15] in yb: turns 3 pi/4, pi/2, pi/4, 0.
inline void butterfly_16(__m256 &ya, __m256 &yb) {
  const __m256 c = _mm256_setr_ps(-kCosPi4, -kCosPi4, 0, 0, kCosPi4, kCosPi4, 0, 0);
  const __m256 sn = _mm256_setr_ps(-kCosPi4, kCosPi4, 0, 0, -kCosPi4, kCosPi4, 0, 0);
  const __m256 r = _mm256_sub_ps(yb, ya);
  yb = _mm256_add_ps(yb, ya);
  ya = _mm256_blend_ps(_mm256_blend_ps(rotate2(r, c, sn), quarter_turn(r), 0x0c), r, 0xc0);
  butterfly_8x2(ya, yb);
}

__attribute__((always_inline)) inline void butterfly_32(__m256 &y0, __m256 &y1, __m256 &y2, __m256 &y3) {
  // theta = (7 - g) pi/8 for pair g = 0 .. 7, four pairs per register; the
  // sines with their first lanes negated, as rotate2 takes them.
  const __m256 c0 = _mm256_setr_ps(-kCosPi8, -kCosPi8, -kCosPi4, -kCosPi4, -kSinPi8, -kSinPi8, 0, 0);
  const __m256 sn0 = _mm256_setr_ps(-kSinPi8, kSinPi8, -kCosPi4, kCosPi4, -kCosPi8, kCosPi8, 0, 0);
  const __m256 c1 = _mm256_setr_ps(kSinPi8, kSinPi8, kCosPi4, kCosPi4, kCosPi8, kCosPi8, 0, 0);
  const __m256 sn1 = _mm256_setr_ps(-kCosPi8, kCosPi8, -kCosPi4, kCosPi4, -kSinPi8, kSinPi8, 0, 0);
  __m256 r = _mm256_sub_ps(y2, y0);
  y2 = _mm256_add_ps(y2, y0);
  y0 = _mm256_blend_ps(rotate2(r, c0, sn0), quarter_turn(r), 0xc0);  // g = 3: pi/2
  r = _mm256_sub_ps(y3, y1);
  y3 = _mm256_add_ps(y3, y1);
  y1 = _mm256_blend_ps(rotate2(r, c1, sn1), r, 0xc0);  // g = 7: no turn
  butterfly_16(y0, y1);
  butterfly_16(y2, y3);
}

void butterfly_32(float *x) {
  __m256 y0 = _mm256_loadu_ps(x), y1 = _mm256_loadu_ps(x + 8);
  __m256 y2 = _mm256_loadu_ps(x + 16), y3 = _mm256_loadu_ps(x + 24);
  butterfly_32(y0, y1, y2, y3);
  _mm256_storeu_ps(x, y0);
  _mm256_storeu_ps(x + 8, y1);
  _mm256_storeu_ps(x + 16, y2);
  _mm256_storeu_ps(x + 24, y3);
}

// The stage of 64-point blocks and the 32-point kernels after it, each
// block in registers throughout.
void butterfly_64(const float *__restrict trig, float *__restrict x, int points, int step) {
  __m256 a0, a1, b0, b1, c0, c1, d0, d1;
  twiddles(trig + 12 * step, step, a0, a1);
  twiddles(trig + 8 * step, step, b0, b1);
  twiddles(trig + 4 * step, step, c0, c1);
  twiddles(trig, step, d0, d1);
  for (int j = 0; j < points; j += 64) {
    float *p = x + j;
    __m256 y0 = _mm256_loadu_ps(p), y1 = _mm256_loadu_ps(p + 8);
    __m256 y2 = _mm256_loadu_ps(p + 16), y3 = _mm256_loadu_ps(p + 24);
    __m256 y4 = _mm256_loadu_ps(p + 32), y5 = _mm256_loadu_ps(p + 40);
    __m256 y6 = _mm256_loadu_ps(p + 48), y7 = _mm256_loadu_ps(p + 56);
    butterfly(y4, y0, a0, a1);
    butterfly(y5, y1, b0, b1);
    butterfly(y6, y2, c0, c1);
    butterfly(y7, y3, d0, d1);
    butterfly_32(y0, y1, y2, y3);
    butterfly_32(y4, y5, y6, y7);
    _mm256_storeu_ps(p, y0);
    _mm256_storeu_ps(p + 8, y1);
    _mm256_storeu_ps(p + 16, y2);
    _mm256_storeu_ps(p + 24, y3);
    _mm256_storeu_ps(p + 32, y4);
    _mm256_storeu_ps(p + 40, y5);
    _mm256_storeu_ps(p + 48, y6);
    _mm256_storeu_ps(p + 56, y7);
  }
}

// `ready` as ready_twiddles gives it, or null.
void butterflies_with(const mdct_lookup *init, const float *ready, float *x, int points) {
  const float *trig = init->trig;
  const int log2n = init->log2_size;
  // Stage s splits the points into 2^s blocks, twiddle step 4 * 2^s. The
  // stages above the 32-point kernels go two at a time; an odd one left
  // over is the 64-point stage, which goes with the kernels.
  const int stages = log2n - 6;
  int s = 0;
  if (ready && stages >= 2 && points == init->size >> 1) {
    butterfly_first(ready + init->size, x, points);
    s = 2;
  }
  for (; s + 1 < stages; s += 2) butterfly_two(trig, x, points >> s, 1 << s, 4 << s);
  if (s < stages) {
    butterfly_64(trig, x, points, 4 << s);
  } else {
    for (int j = 0; j < points; j += 32) butterfly_32(x + j);
  }
}

void butterflies(const mdct_lookup *init, float *x, int points) {
  butterflies_with(init, ready_twiddles(init), x, points);
}

// Groups k (lanes 0-3) and k + 1 of the four-lane bit-reverse pass: the
// values for x[4k, 4k + 8) in `front` and for x[n/2 - 4k - 8, n/2 - 4k) in
// `back`, from the upper half of x.
inline void bitreverse_group(const int *__restrict bit, const float *__restrict trig,
                             const float *__restrict src, int k, __m256 &front, __m256 &back) {
  const int *b = bit + 4 * k;
  const __m256 p = load_pairs(src + b[0], src + b[2], src + b[4], src + b[6]);
  const __m256 q = load_pairs(src + b[1], src + b[3], src + b[5], src + b[7]);
  const __m256 t = _mm256_loadu_ps(trig + 4 * k);
  const __m256 sum = _mm256_add_ps(p, q);   // (r1, 2 h0) per sub-step
  const __m256 diff = _mm256_sub_ps(p, q);  // (2 h1, r0)
  const __m256 u = _mm256_mul_ps(_mm256_moveldup_ps(sum), t);
  const __m256 v = _mm256_mul_ps(_mm256_movehdup_ps(diff), swap_pairs(t));
  const __m256 r = _mm256_add_ps(u, flip(v, signs(0, 1, 0, 1)));  // (r2, r3)
  const __m256 h = _mm256_mul_ps(
      _mm256_blend_ps(_mm256_movehdup_ps(sum), _mm256_moveldup_ps(diff), 0xaa),
      _mm256_set1_ps(0.5f));
  front = _mm256_add_ps(h, r);
  const __m256 w = _mm256_add_ps(flip(h, signs(0, 1, 0, 1)), flip(r, signs(1, 0, 1, 0)));
  back = units<3, 2, 1, 0>(w);
}

void bitreverse(const mdct_lookup *init, float *x) {
  const int n = init->size;
  const int n2 = n >> 1;
  const int *__restrict bit = init->bit_reverse;
  const float *__restrict trig = init->trig + n;
  const float *__restrict src = x + n2;
  float *__restrict dst = x;
  const int steps = n >> 4;
  for (int k = 0; k < steps; k += 2) {
    __m256 front, back;
    bitreverse_group(bit, trig, src, k, front, back);
    _mm256_storeu_ps(dst + 4 * k, front);
    _mm256_storeu_ps(dst + n2 - 4 * k - 8, back);
  }
}

// Rounds m and m + 4 of the four-lane post-rotation, on x0, x1 the
// bit-reversed values at 2m and 2m + 8 and T the twiddles from 2m; `down`
// is for hi[n/4 - 8 - m, n/4 - m) and `up` for hi[n/4 + m, n/4 + m + 8).
// Splitting even and odd values in each half leaves pairs j = 0, 1, 4, 5,
// 2, 3, 6, 7 in the lanes.
inline void postrotate_group(__m256 x0, __m256 x1, const float *__restrict T, __m256 &down,
                             __m256 &up) {
  const __m256 t0 = _mm256_loadu_ps(T);
  const __m256 t1 = _mm256_loadu_ps(T + 8);
  const __m256 a = _mm256_shuffle_ps(x0, x1, lanes(0, 2, 0, 2));
  const __m256 b = _mm256_shuffle_ps(x0, x1, lanes(1, 3, 1, 3));
  const __m256 te = _mm256_shuffle_ps(t0, t1, lanes(0, 2, 0, 2));
  const __m256 to = _mm256_shuffle_ps(t0, t1, lanes(1, 3, 1, 3));
  const __m256 d = _mm256_sub_ps(_mm256_mul_ps(a, to), _mm256_mul_ps(b, te));
  const __m256 u = flip(_mm256_add_ps(_mm256_mul_ps(a, te), _mm256_mul_ps(b, to)),
                        signs(1, 1, 1, 1));
  down = _mm256_permutevar8x32_ps(d, _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0));
  up = units<0, 2, 1, 3>(u);
}

// The bit-reverse pass and the post-rotation in one: each round takes two
// bit-reverse groups from both ends of the lower half, so the post-rotation
// has its inputs in registers. The upper half is still being read, so the
// rotated values wait in the lower half: down at lo[n/4 - 8 - m] (where
// it stays) and up at lo[n/4 + m], for the unfold to move.
void bitreverse_postrotate(const mdct_lookup *init, float *__restrict lo,
                           const float *__restrict hi) {
  const int n = init->size;
  const int n4 = n >> 2;
  const int *__restrict bit = init->bit_reverse;
  const float *__restrict bit_trig = init->trig + n;
  const float *__restrict T = init->trig + (n >> 1);
  const int steps = n >> 4;
  for (int k = 0; k < steps; k += 4) {
    __m256 front0, back0, front1, back1, down, up;
    bitreverse_group(bit, bit_trig, hi, k, front0, back0);
    bitreverse_group(bit, bit_trig, hi, k + 2, front1, back1);
    int m = 2 * k;  // lo[4k, 4k + 16)
    postrotate_group(front0, front1, T + 2 * m, down, up);
    _mm256_storeu_ps(lo + n4 - 8 - m, down);
    _mm256_storeu_ps(lo + n4 + m, up);
    m = n4 - 2 * k - 8;  // lo[n/2 - 4k - 16, n/2 - 4k)
    postrotate_group(back1, back0, T + 2 * m, down, up);
    _mm256_storeu_ps(lo + n4 - 8 - m, down);
    _mm256_storeu_ps(lo + n4 + m, up);
  }
}

// From down and up as the pass above leaves them: out[0, n/2) is down, then
// its negated mirror; out[n/2, n) up reversed, then up.
void unfold(float *__restrict lo, float *__restrict hi, int n) {
  const int n4 = n >> 2;
  for (int m = 0; m < n4; m += 8) {
    const __m256 down = _mm256_loadu_ps(lo + n4 - 8 - m);
    const __m256 up = _mm256_loadu_ps(lo + n4 + m);
    _mm256_storeu_ps(lo + n4 + m, flip(reverse8(down), signs(1, 1, 1, 1)));
    _mm256_storeu_ps(hi + n4 - 8 - m, reverse8(up));
    _mm256_storeu_ps(hi + n4 + m, up);
  }
}

void backward(const mdct_lookup *init, float *in, float *out) {
  const int n = init->size;
  const int n2 = n >> 1;
  const float *ready = ready_twiddles(init);
  prerotate(in, init->trig, ready, out + n2, n);
  butterflies_with(init, ready, out + n2, n2);
  bitreverse_postrotate(init, out, out + n2);
  unfold(out, out + n2, n);
}

}  // namespace

extern "C" const mdct_form mdct_form_avx2 = {backward, butterflies, bitreverse};

#endif
