// Overlap-add eight values at a time; built with AVX2 but without fused
// multiply-add, so each value takes the same rounding steps as the scalar form.
#include "overlap.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

extern "C" void overlap_add_avx2(float *__restrict b, const float *__restrict p,
                                 const float *__restrict w, long m) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  long i = 0;
  for (; i + 8 <= m; i += 8) {
    const __m256 rev = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + m - 8 - i), reverse);
    const __m256 old = _mm256_mul_ps(_mm256_loadu_ps(b + i), rev);
    const __m256 add = _mm256_mul_ps(_mm256_loadu_ps(p + i), _mm256_loadu_ps(w + i));
    _mm256_storeu_ps(b + i, _mm256_add_ps(old, add));
  }
  for (; i < m; ++i) b[i] = b[i] * w[m - 1 - i] + p[i] * w[i];
}
#endif
