// Inverse coupling four values at a time; without a blend instruction the
// picks are and, and-not, or.
#include "coupling.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128 pick(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

}  // namespace

extern "C" void inverse_couple_sse2(float *__restrict magnitude, float *__restrict angle, long n) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f);
  long j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 m = _mm_loadu_ps(magnitude + j);
    const __m128 a = _mm_loadu_ps(angle + j);
    const __m128 a_positive = _mm_cmpgt_ps(a, zero);
    const __m128 t = _mm_xor_ps(a, _mm_and_ps(_mm_cmpgt_ps(m, zero), sign));
    _mm_storeu_ps(magnitude + j, pick(a_positive, m, _mm_sub_ps(m, t)));
    _mm_storeu_ps(angle + j, pick(a_positive, _mm_add_ps(m, t), m));
  }
  inverse_couple_values(magnitude, angle, j, n);
}
#endif
