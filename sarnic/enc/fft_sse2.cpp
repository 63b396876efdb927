// The real FFT's power-of-two passes four columns at a time.
#include "enc/fft_forms.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

struct Sse2 {
  using V = __m128;
  static constexpr int kLanes = 4;
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static void split(const float *p, V &re, V &im) {
    const V lo = _mm_loadu_ps(p);
    const V hi = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void join(float *p, V re, V im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
  static void join_reversed(float *p, V re, V im) {
    const V lo = _mm_unpacklo_ps(re, im);
    const V hi = _mm_unpackhi_ps(re, im);
    _mm_storeu_ps(p, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  }
};

#include "enc/fft_lanes.h"

}  // namespace

extern "C" const drft_form drft_form_sse2 = {radf2_form<Sse2>, radf4_form<Sse2>};
#endif
