// The forward MDCT, on the lookup and butterfly stages of the inverse one:
// its scalar form and the choice of the widest form the processor runs.
#include "enc/mdct_forward.h"
#include "mdct_forms.h"

extern "C" {

void mdct_forward_scalar(const mdct_lookup *init, const float *in, float *out) {
  const int n = init->size;
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int n8 = n >> 3;
  float w[kMaxSize];
  float *w2 = w + n2;
  const float *trig = init->trig;

  // Three runs over the output pairs: the first and last fold the window
  // edges, the middle one the centre. x0 walks down, x1 up.
  int x0 = n2 + n4;
  int x1 = n2 + n4 + 1;
  int t = n2;
  int i = 0;
  for (; i < n8; i += 2) {
    x0 -= 4;
    t -= 2;
    const float r0 = in[x0 + 2] + in[x1];
    const float r1 = in[x0] + in[x1 + 2];
    w2[i] = trig[t] * r0 + trig[t + 1] * r1;
    w2[i + 1] = trig[t] * r1 - trig[t + 1] * r0;
    x1 += 4;
  }
  x1 = 1;
  for (; i < n2 - n8; i += 2) {
    x0 -= 4;
    t -= 2;
    const float r0 = in[x0 + 2] - in[x1];
    const float r1 = in[x0] - in[x1 + 2];
    w2[i] = trig[t] * r0 + trig[t + 1] * r1;
    w2[i + 1] = trig[t] * r1 - trig[t + 1] * r0;
    x1 += 4;
  }
  x0 = n;
  for (; i < n2; i += 2) {
    x0 -= 4;
    t -= 2;
    const float r0 = -in[x0 + 2] - in[x1];
    const float r1 = -in[x0] - in[x1 + 2];
    w2[i] = trig[t] * r0 + trig[t + 1] * r1;
    w2[i + 1] = trig[t] * r1 - trig[t + 1] * r0;
    x1 += 4;
  }

  mdct_form_lanes4.butterflies(init, w2, n2);
  mdct_form_lanes4.bitreverse(init, w);

  const float *__restrict T = trig + n2;
  const float scale = init->scale;
  for (int k = 0; k < n4; ++k) {
    const float a = w[2 * k];
    const float b = w[2 * k + 1];
    out[k] = (a * T[2 * k] + b * T[2 * k + 1]) * scale;
    out[n2 - 1 - k] = (a * T[2 * k + 1] - b * T[2 * k]) * scale;
  }
}

void mdct_forward(mdct_lookup *init, float *in, float *out) {
  if (!usable(init)) return;
  // Every caller would pick the same form, so a race here is harmless; the
  // atomics only keep it defined.
  using Form = void (*)(const mdct_lookup *, const float *, float *);
  static Form chosen = nullptr;
  Form form = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
  if (!form) {
    form = mdct_forward_scalar;
#if defined(SARNIC_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) form = mdct_forward_avx2;
#endif
    __atomic_store_n(&chosen, form, __ATOMIC_RELAXED);
  }
  form(init, in, out);
}

}  // extern "C"
