/* The forward MDCT, on the lookup the inverse one uses. */
#ifndef SARNIC_ENC_MDCT_FORWARD_H
#define SARNIC_ENC_MDCT_FORWARD_H

#include "transforms.h"

#ifdef __cplusplus
extern "C" {
#endif

void mdct_forward(mdct_lookup *init, float *in, float *out);

#ifdef __cplusplus
}
#endif

#endif
