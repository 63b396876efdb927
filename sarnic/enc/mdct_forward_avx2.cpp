// The forward MDCT's rotations eight values at a time; the butterflies and
// bit reversal between them come from the eight-lane form of the inverse
// transform. Built with AVX2 but without fused multiply-add, each lane takes
// the scalar form's operations in its order, so the bits are the same. Only
// intrinsics here, so no code built for AVX2 can be shared with other units.
#include "enc/mdct_forward.h"
#include "mdct_forms.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

#include <climits>

namespace {

constexpr int lanes(int a, int b, int c, int d) { return a | b << 2 | c << 4 | d << 6; }

template <int A, int B, int C, int D>
inline __m256 units(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), lanes(A, B, C, D)));
}

inline __m256 swap_pairs(__m256 v) { return _mm256_permute_ps(v, lanes(1, 0, 3, 2)); }

inline __m256 negate_odd(__m256 v) {
  return _mm256_xor_ps(v, _mm256_castsi256_ps(_mm256_setr_epi32(0, INT_MIN, 0, INT_MIN, 0,
                                                                 INT_MIN, 0, INT_MIN)));
}

inline __m256 negate(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }

// (in[x0], in[x0 + 2]) for x0 = top, top - 4, top - 8, top - 12, pair by pair.
inline __m256 falling_pairs(const float *in, int top) {
  const __m256 mixed =
      _mm256_shuffle_ps(_mm256_loadu_ps(in + top - 12), _mm256_loadu_ps(in + top - 4),
                        lanes(0, 2, 0, 2));
  return units<3, 1, 2, 0>(mixed);
}

// (in[x1], in[x1 + 2]) for x1 = bottom, bottom + 4, bottom + 8, bottom + 12;
// the second load stops at in[bottom + 14], which may be the last input.
inline __m256 rising_pairs(const float *in, int bottom) {
  const __m256 mixed =
      _mm256_shuffle_ps(_mm256_loadu_ps(in + bottom), _mm256_loadu_ps(in + bottom + 7),
                        lanes(0, 2, 1, 3));
  return units<0, 2, 1, 3>(mixed);
}

// Four output pairs (c r0 + s r1, c r1 - s r0) from the pairs (r0, r1) and
// the twiddles of rounds q .. q + 3, which lie below trig[t] falling.
inline void rotate_out(float *w2, int i, __m256 r, const float *trig, int t) {
  const __m256 tw = units<3, 2, 1, 0>(_mm256_loadu_ps(trig + t - 8));
  const __m256 e = _mm256_mul_ps(_mm256_moveldup_ps(tw), r);
  const __m256 f = _mm256_mul_ps(_mm256_movehdup_ps(tw), swap_pairs(r));
  _mm256_storeu_ps(w2 + i, _mm256_add_ps(e, negate_odd(f)));
}

}  // namespace

extern "C" void mdct_forward_avx2(const mdct_lookup *init, const float *in, float *out) {
  const int n = init->size;
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int n8 = n >> 3;
  float w[kMaxSize];
  float *w2 = w + n2;
  const float *trig = init->trig;

  // The scalar form's three runs, four rounds (eight outputs) at a time.
  int x0 = n2 + n4 - 4;  // the first round's x0
  int x1 = n2 + n4 + 1;
  int t = n2;
  int i = 0;
  for (; i < n8; i += 8, x0 -= 16, x1 += 16, t -= 8) {
    const __m256 p = falling_pairs(in, x0);
    const __m256 q = rising_pairs(in, x1);
    rotate_out(w2, i, _mm256_add_ps(swap_pairs(p), q), trig, t);
  }
  x1 = 1;
  for (; i < n2 - n8; i += 8, x0 -= 16, x1 += 16, t -= 8) {
    const __m256 p = falling_pairs(in, x0);
    const __m256 q = rising_pairs(in, x1);
    rotate_out(w2, i, _mm256_sub_ps(swap_pairs(p), q), trig, t);
  }
  x0 = n - 4;
  for (; i < n2; i += 8, x0 -= 16, x1 += 16, t -= 8) {
    const __m256 p = falling_pairs(in, x0);
    const __m256 q = rising_pairs(in, x1);
    rotate_out(w2, i, _mm256_sub_ps(negate(swap_pairs(p)), q), trig, t);
  }

  mdct_form_avx2.butterflies(init, w2, n2);
  mdct_form_avx2.bitreverse(init, w);

  // Pairs k .. k + 7 of w; splitting even and odd values in each half
  // leaves them in the lanes as k + 0, 1, 4, 5, 2, 3, 6, 7.
  const float *T = trig + n2;
  const __m256 scale = _mm256_set1_ps(init->scale);
  const __m256i down_order = _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0);
  for (int k = 0; k < n4; k += 8) {
    const __m256 x0v = _mm256_loadu_ps(w + 2 * k);
    const __m256 x1v = _mm256_loadu_ps(w + 2 * k + 8);
    const __m256 t0 = _mm256_loadu_ps(T + 2 * k);
    const __m256 t1 = _mm256_loadu_ps(T + 2 * k + 8);
    const __m256 a = _mm256_shuffle_ps(x0v, x1v, lanes(0, 2, 0, 2));
    const __m256 b = _mm256_shuffle_ps(x0v, x1v, lanes(1, 3, 1, 3));
    const __m256 te = _mm256_shuffle_ps(t0, t1, lanes(0, 2, 0, 2));
    const __m256 to = _mm256_shuffle_ps(t0, t1, lanes(1, 3, 1, 3));
    const __m256 up =
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, te), _mm256_mul_ps(b, to)), scale);
    const __m256 down =
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(a, to), _mm256_mul_ps(b, te)), scale);
    _mm256_storeu_ps(out + k, units<0, 2, 1, 3>(up));
    _mm256_storeu_ps(out + n2 - 8 - k, _mm256_permutevar8x32_ps(down, down_order));
  }
}

#endif
