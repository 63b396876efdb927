// Inverse coupling: the scalar form and the choice among the forms.
#include "coupling.h"

extern "C" {

void inverse_couple_scalar(float *__restrict magnitude, float *__restrict angle, long n) {
  inverse_couple_values(magnitude, angle, 0, n);
}

inverse_couple_fn inverse_couple_select(void) {
  // Every caller picks the same form, so a race is harmless; the atomics
  // keep it defined without a guarded static.
  static inverse_couple_fn chosen = nullptr;
  inverse_couple_fn fn = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
  if (fn) return fn;
#if defined(__SSE2__)
  fn = inverse_couple_sse2;
#else
  fn = inverse_couple_scalar;
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) fn = inverse_couple_avx2;
#endif
  __atomic_store_n(&chosen, fn, __ATOMIC_RELAXED);
  return fn;
}

}  // extern "C"
