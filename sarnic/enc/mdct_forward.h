/* The forward MDCT, on the lookup the inverse one uses. */
#ifndef SARNIC_ENC_MDCT_FORWARD_H
#define SARNIC_ENC_MDCT_FORWARD_H

#include "transforms.h"

#ifdef __cplusplus
extern "C" {
#endif

void mdct_forward(mdct_lookup *init, float *in, float *out);

/* Its forms, for a usable lookup: the scalar rotations around the four-lane
 * stages, and all of it in eight lanes (mdct_forward_avx2.cpp). */
void mdct_forward_scalar(const mdct_lookup *init, const float *in, float *out);
#if defined(SARNIC_HAVE_AVX2)
void mdct_forward_avx2(const mdct_lookup *init, const float *in, float *out);
#endif

#ifdef __cplusplus
}
#endif

#endif
