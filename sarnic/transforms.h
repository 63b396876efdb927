/* The inverse MDCT and the overlap windows. */
#ifndef SARNIC_TRANSFORMS_H
#define SARNIC_TRANSFORMS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mdct_lookup {
  int size;
  int log2_size;
  float *trig;
  int *bit_reverse;
  float scale;
  /* The inverse transform of an all +0.0 spectrum, size words (it holds
   * -0.0 in places); it shares trig's allocation. */
  float *silence;
} mdct_lookup;

/* 0, or -1 for an unsupported size or no memory (the lookup stays empty). */
int mdct_init(mdct_lookup *lookup, int n);
void mdct_clear(mdct_lookup *lookup);
void mdct_backward(mdct_lookup *init, float *in, float *out);
/* Writes what mdct_backward writes for a spectrum of n/2 words all +0.0. */
void mdct_backward_silent(const mdct_lookup *init, float *out);

const float *_vorbis_window_get(int index);
void _vorbis_apply_window(float *d, int *winno, long *blocksizes, int lW, int W, int nW);

#ifdef __cplusplus
}
#endif

#endif
