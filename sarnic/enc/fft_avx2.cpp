// The real FFT's power-of-two passes eight columns at a time. Built with
// AVX2 but without fused multiply-add; everything here is in an unnamed
// namespace, so no code built for AVX2 is shared with other units.
#include "enc/fft_forms.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

namespace {

#include "enc/fft_lanes.h"

struct Avx2 {
  using V = __m256;
  using Narrow = Lanes4;
  static constexpr int kLanes = 8;
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  // The lanes come out as columns 0 1 4 5 2 3 6 7; join puts them back, and
  // the arithmetic between does not care.
  static void split(const float *p, V &re, V &im) {
    const V lo = _mm256_loadu_ps(p);
    const V hi = _mm256_loadu_ps(p + 8);
    re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void join(float *p, V re, V im) {
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(re, im));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re, im));
  }
  // Pairs reversed: the four 64-bit pairs of each half in the other order.
  static V reverse_pairs(V v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(0, 1, 2, 3)));
  }
  static void join_reversed(float *p, V re, V im) {
    _mm256_storeu_ps(p, reverse_pairs(_mm256_unpackhi_ps(re, im)));
    _mm256_storeu_ps(p + 8, reverse_pairs(_mm256_unpacklo_ps(re, im)));
  }
};

}  // namespace

extern "C" const drft_form drft_form_avx2 = {radf2_form<Avx2>, radf4_form<Avx2>};
#endif
