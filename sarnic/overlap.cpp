// Overlap-add: the scalar form and the choice among the forms.
#include "overlap.h"

extern "C" {

void overlap_add_scalar(float *__restrict b, const float *__restrict p, const float *__restrict w,
                        long m) {
  for (long i = 0; i < m; ++i) b[i] = b[i] * w[m - 1 - i] + p[i] * w[i];
}

overlap_add_fn overlap_add_select(void) {
  static const overlap_add_fn chosen = [] {
#if defined(SARNIC_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return overlap_add_avx2;
#endif
#if defined(__SSE2__)
    return overlap_add_sse2;
#else
    return overlap_add_scalar;
#endif
  }();
  return chosen;
}

}  // extern "C"
