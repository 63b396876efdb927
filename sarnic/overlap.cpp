// Overlap-add: the scalar form and the choice among the forms.
#include "overlap.h"

extern "C" {

void overlap_add_scalar(float *__restrict b, const float *__restrict p, const float *__restrict w,
                        long m) {
  for (long i = 0; i < m; ++i) b[i] = b[i] * w[m - 1 - i] + p[i] * w[i];
}

overlap_add_fn overlap_add_select(void) {
  // Every caller picks the same form, so a race is harmless; the atomics
  // keep it defined without a guarded static.
  static overlap_add_fn chosen = nullptr;
  overlap_add_fn fn = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
  if (fn) return fn;
#if defined(__SSE2__)
  fn = overlap_add_sse2;
#else
  fn = overlap_add_scalar;
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) fn = overlap_add_avx2;
#endif
  __atomic_store_n(&chosen, fn, __ATOMIC_RELAXED);
  return fn;
}

}  // extern "C"
