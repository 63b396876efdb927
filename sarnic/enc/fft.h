/* Real FFT: the mixed-radix transform the encoder runs over each windowed
 * block for the tone analysis. */
#ifndef SARNIC_ENC_FFT_H
#define SARNIC_ENC_FFT_H

#ifdef __cplusplus
extern "C" {
#endif

/* One transform length. `work` holds n floats of scratch followed by the
 * twiddle area; `factors` holds n, the factor count and the factors. An
 * empty lookup (size 0, no arrays: never set up, cleared, or set up with a
 * length it could not hold) leaves data unchanged. */
typedef struct drft_lookup {
  int size;
  float *work;
  int *factors;
} drft_lookup;

void drft_init(drft_lookup *l, int n);
void drft_clear(drft_lookup *l);
/* In place: DC, then Re X1, Im X1, Re X2, ..., then Nyquist for even n. */
void drft_forward(drft_lookup *l, float *data);
/* The unnormalised inverse: forward then backward scales by n. */
void drft_backward(drft_lookup *l, float *data);

#ifdef __cplusplus
}
#endif

#endif
