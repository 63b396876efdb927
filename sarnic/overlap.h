/* The overlap-add of a block's windowed first half onto the previous
 * block's second half: b[i] = b[i] * w[m-1-i] + p[i] * w[i]. A scalar form
 * for every processor and vector forms for x86; all give the same bits, as
 * each value takes the same two products and one sum in float. */
#ifndef SARNIC_OVERLAP_H
#define SARNIC_OVERLAP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*overlap_add_fn)(float *b, const float *p, const float *w, long m);

void overlap_add_scalar(float *b, const float *p, const float *w, long m);
#if defined(__SSE2__)
void overlap_add_sse2(float *b, const float *p, const float *w, long m);
#endif
#if defined(SARNIC_HAVE_AVX2)
void overlap_add_avx2(float *b, const float *p, const float *w, long m);
#endif

/* The widest form this processor runs, chosen on the first call. */
overlap_add_fn overlap_add_select(void);

#ifdef __cplusplus
}
#endif

#endif
