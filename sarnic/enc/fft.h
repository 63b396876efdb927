/* Real FFT: the mixed-radix transform the encoder runs over each windowed
 * block for the tone analysis. */
#ifndef SARNIC_ENC_FFT_H
#define SARNIC_ENC_FFT_H

#include "encoder_fields.h"

#ifdef __cplusplus
extern "C" {
#endif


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
