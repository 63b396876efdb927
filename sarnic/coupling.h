/* Undoes square-polar channel coupling in place, value by value:
 *   m > 0, a > 0: (m, m - a)     m > 0, a <= 0: (m + a, m)
 *   m <= 0, a > 0: (m, m + a)    m <= 0, a <= 0: (m - a, m)
 * With t = -a where m > 0, else a, the new magnitude is m where a > 0,
 * else m - t, and the new angle m + t where a > 0, else m. Every form
 * takes that one sum or difference per value in that operand order and
 * picks by masks (the signs are noise to a branch predictor), so all give
 * the same bits. A scalar form for every processor, vector forms for x86. */
#ifndef SARNIC_COUPLING_H
#define SARNIC_COUPLING_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*inverse_couple_fn)(float *magnitude, float *angle, long n);

void inverse_couple_scalar(float *magnitude, float *angle, long n);
#if defined(__SSE2__)
void inverse_couple_sse2(float *magnitude, float *angle, long n);
#endif
#if defined(SARNIC_HAVE_AVX2)
void inverse_couple_avx2(float *magnitude, float *angle, long n);
#endif

/* The widest form this processor runs, chosen on the first call. */
inverse_couple_fn inverse_couple_select(void);

#ifdef __cplusplus
}

namespace {

// The value-by-value rule, also the vector forms' tail.
inline void inverse_couple_values(float *__restrict magnitude, float *__restrict angle, long j,
                                  long n) {
  for (; j < n; j++) {
    const float m = magnitude[j];
    const float a = angle[j];
    const float t = m > 0 ? -a : a;
    const unsigned keep = 0u - static_cast<unsigned>(a > 0);
    const unsigned mb = __builtin_bit_cast(unsigned, m);
    const unsigned less = __builtin_bit_cast(unsigned, m - t);
    const unsigned more = __builtin_bit_cast(unsigned, m + t);
    magnitude[j] = __builtin_bit_cast(float, (mb & keep) | (less & ~keep));
    angle[j] = __builtin_bit_cast(float, (more & keep) | (mb & ~keep));
  }
}

}  // namespace
#endif

#endif
