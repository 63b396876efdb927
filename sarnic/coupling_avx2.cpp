// Inverse coupling eight values at a time, the picks by blend.
#include "coupling.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

extern "C" void inverse_couple_avx2(float *__restrict magnitude, float *__restrict angle, long n) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 sign = _mm256_set1_ps(-0.0f);
  long j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 m = _mm256_loadu_ps(magnitude + j);
    const __m256 a = _mm256_loadu_ps(angle + j);
    const __m256 a_positive = _mm256_cmp_ps(a, zero, _CMP_GT_OQ);
    // The sign bit passes the mask only in lanes where m > 0, so the xor negates a there and
    // leaves it alone elsewhere. With m = 3 and a = 2, t is -2 and the lane ends as (3, 1).
    const __m256 t = _mm256_xor_ps(a, _mm256_and_ps(_mm256_cmp_ps(m, zero, _CMP_GT_OQ), sign));
    _mm256_storeu_ps(magnitude + j, _mm256_blendv_ps(_mm256_sub_ps(m, t), m, a_positive));
    _mm256_storeu_ps(angle + j, _mm256_blendv_ps(m, _mm256_add_ps(m, t), a_positive));
  }
  // At most seven values remain, starting at j.
  inverse_couple_values(magnitude, angle, j, n);
}
#endif
