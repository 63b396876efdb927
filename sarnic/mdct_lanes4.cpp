// The inverse MDCT four lanes at a time, in the compiler's portable vector
// types (SSE2 on x86, whatever the processor has elsewhere), and the choice
// among the forms. The butterfly stages are in mdct_stages.h, shared with
// the forward transform.
#include "mdct_forms.h"
#include "mdct_stages.h"

namespace {

// Pre-rotation of the inverse transform: in[0, n/2) to out_hi = out + n/2,
// n/2 floats. Each loop covers one quarter of out_hi and reads every other
// input of a run of eight.
void backward_prerotate(const float *__restrict in, const float *__restrict trig,
                        float *__restrict out_hi, int n) {
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int steps = n >> 4;
  // Downward from the middle of out_hi; twiddles rising from n/4.
  for (int k = 0; k < steps; ++k) {
    const float *iX = in + n2 - 7 - 8 * k;
    // iX[0, 2, 4, 6]; the second load stops at iX[6], the last input.
    const F4 e = pick<0, 2, 5, 7>(load4(iX), load4(iX + 3));
    const F4 t = load4(trig + n4 + 4 * k);
    const F4 a = pick<5, 0, 7, 2>(e, -e) * pick<3, 3, 1, 1>(t, t);
    const F4 b = e * pick<2, 2, 0, 0>(t, t);
    store4(out_hi + n4 - 4 - 4 * k, a - b);
  }
  // Upward from the middle; twiddles falling from n/4.
  for (int k = 0; k < steps; ++k) {
    const float *iX = in + n2 - 8 - 8 * k;
    const F4 e = pick<0, 2, 4, 6>(load4(iX), load4(iX + 4));  // iX[0, 2, 4, 6]
    const F4 t = load4(trig + n4 - 4 - 4 * k);
    const F4 a = pick<2, 2, 0, 0>(e, e) * pick<3, 2, 1, 0>(t, t);
    const F4 b = pick<3, 3, 1, 1>(e, e) * pick<2, 3, 0, 1>(t, t);
    store4(out_hi + n4 + 4 * k, a + flip(b, kNegOdd));
  }
}

// Post-rotation of four outputs of each kind, on x0, x1 the bit-reversed
// values at 2m and 2m + 4 and T the twiddles from 2m: `down` for
// hi[n/4 - 4 - m, n/4 - m) and `up` for hi[n/4 + m, n/4 + m + 4).
inline void postrotate_group(F4 x0, F4 x1, const float *__restrict T, F4 &down, F4 &up) {
  const F4 t0 = load4(T);
  const F4 t1 = load4(T + 4);
  const F4 a = pick<0, 2, 4, 6>(x0, x1);
  const F4 b = pick<1, 3, 5, 7>(x0, x1);
  const F4 te = pick<0, 2, 4, 6>(t0, t1);
  const F4 to = pick<1, 3, 5, 7>(t0, t1);
  const F4 d = a * to - b * te;     // hi[n4 - 1 - m - j]
  const F4 u = -(a * te + b * to);  // hi[n4 + m + j]
  down = pick<3, 2, 1, 0>(d, d);
  up = u;
}

// The bit-reverse pass and the post-rotation in one: each round takes two
// bit-reverse groups from both ends of the lower half, so the post-rotation
// has its inputs in registers. The upper half is still being read, so the
// rotated values wait in the lower half: down at lo[n/4 - 4 - m] (where
// it stays) and up at lo[n/4 + m], for the unfold to move.
void bitreverse_postrotate(const mdct_lookup *init, float *__restrict lo,
                           const float *__restrict hi) {
  const int n = init->size;
  const int n4 = n >> 2;
  const int *__restrict bit = init->bit_reverse;
  const float *__restrict bit_trig = init->trig + n;
  const float *__restrict T = init->trig + (n >> 1);
  const int steps = n >> 4;
  for (int k = 0; k < steps; k += 2) {
    F4 front0, back0, front1, back1, down, up;
    mdct_bitreverse_group(bit, bit_trig, hi, k, front0, back0);
    mdct_bitreverse_group(bit, bit_trig, hi, k + 1, front1, back1);
    int m = 2 * k;  // lo[4k, 4k + 8)
    postrotate_group(front0, front1, T + 2 * m, down, up);
    store4(lo + n4 - 4 - m, down);
    store4(lo + n4 + m, up);
    m = n4 - 2 * k - 4;  // lo[n/2 - 4k - 8, n/2 - 4k)
    postrotate_group(back1, back0, T + 2 * m, down, up);
    store4(lo + n4 - 4 - m, down);
    store4(lo + n4 + m, up);
  }
}

// From down and up as the pass above leaves them: out[0, n/2) is down, then
// its negated mirror; out[n/2, n) up reversed, then up.
void backward_unfold(float *__restrict lo, float *__restrict hi, int n) {
  const int n4 = n >> 2;
  for (int m = 0; m < n4; m += 4) {
    const F4 down = load4(lo + n4 - 4 - m);
    const F4 up = load4(lo + n4 + m);
    store4(lo + n4 + m, -pick<3, 2, 1, 0>(down, down));
    store4(hi + n4 - 4 - m, pick<3, 2, 1, 0>(up, up));
    store4(hi + n4 + m, up);
  }
}

void butterflies(const mdct_lookup *init, float *x, int points) {
  mdct_butterflies(init, x, points);
}

void bitreverse(const mdct_lookup *init, float *x) { mdct_bitreverse(init, x); }

void backward(const mdct_lookup *init, float *in, float *out) {
  const int n = init->size;
  const int n2 = n >> 1;
  backward_prerotate(in, init->trig, out + n2, n);
  mdct_butterflies(init, out + n2, n2);
  bitreverse_postrotate(init, out, out + n2);
  backward_unfold(out, out + n2, n);
}

}  // namespace

extern "C" {

extern const mdct_form mdct_form_lanes4 = {backward, butterflies, bitreverse};

const mdct_form *mdct_form_select(void) {
  // Every caller would pick the same form, so a race here is harmless; the
  // atomics only keep it defined.
  static const mdct_form *chosen = nullptr;
  const mdct_form *form = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
  if (form) return form;
  form = &mdct_form_lanes4;
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) form = &mdct_form_avx2;
#endif
  __atomic_store_n(&chosen, form, __ATOMIC_RELAXED);
  return form;
}

}  // extern "C"
