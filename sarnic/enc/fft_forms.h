/* The forms of the real FFT's radix-2 and radix-4 forward passes, the ones
 * every power-of-two length runs: scalar for every processor, four lanes
 * with SSE2 and eight with AVX2 on x86. Every lane takes the scalar pass's
 * float operations in its order, so all forms give the same bits. */
#ifndef SARNIC_ENC_FFT_FORMS_H
#define SARNIC_ENC_FFT_FORMS_H

#include "encoder_fields.h"

#ifdef __cplusplus
extern "C" {
#endif

/* sqrt(1/2) in float, as the radix-4 forward pass's even-row tail uses it. */
#define DRFT_HSQT2 0.70710678118654752f

typedef struct drft_form {
  void (*radf2)(int ido, int l1, const float *cc, float *ch, const float *wa1);
  void (*radf4)(int ido, int l1, const float *cc, float *ch, const float *wa1, const float *wa2,
                const float *wa3);
} drft_form;

extern const drft_form drft_form_scalar;
#if defined(__SSE2__)
extern const drft_form drft_form_sse2;
#endif
#if defined(SARNIC_HAVE_AVX2)
extern const drft_form drft_form_avx2;
#endif

/* The widest form this processor runs, chosen on the first call. */
const drft_form *drft_form_select(void);

/* drft_forward with the given form. */
void drft_forward_with(const drft_form *form, drft_lookup *l, float *data);

/* The parts of the scalar passes the vector forms leave to it: the first
 * and last element of each row (`edges`), and the (re, im) columns from
 * column `first` (1-based, odd) to the end of each row. */
void drft_radf2_edges(int ido, int l1, const float *cc, float *ch);
void drft_radf2_columns(int ido, int l1, const float *cc, float *ch, const float *wa1, int first);
void drft_radf4_edges(int ido, int l1, const float *cc, float *ch);
void drft_radf4_columns(int ido, int l1, const float *cc, float *ch, const float *wa1,
                        const float *wa2, const float *wa3, int first);

#ifdef __cplusplus
}
#endif

#endif
