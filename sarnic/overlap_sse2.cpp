// Overlap-add four values at a time. The window is read backwards for the
// old half, so each group of four is reversed in the register.
#include "overlap.h"

#if defined(__SSE2__)
#include <emmintrin.h>

extern "C" void overlap_add_sse2(float *__restrict b, const float *__restrict p,
                                 const float *__restrict w, long m) {
  long i = 0;
  for (; i + 4 <= m; i += 4) {
    const __m128 rev = _mm_shuffle_ps(_mm_loadu_ps(w + m - 4 - i), _mm_loadu_ps(w + m - 4 - i),
                                      _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 old = _mm_mul_ps(_mm_loadu_ps(b + i), rev);
    const __m128 add = _mm_mul_ps(_mm_loadu_ps(p + i), _mm_loadu_ps(w + i));
    _mm_storeu_ps(b + i, _mm_add_ps(old, add));
  }
  for (; i < m; ++i) b[i] = b[i] * w[m - 1 - i] + p[i] * w[i];
}
#endif
