/* Channel coupling, noise normalisation and quantisation of one block at
 * one bitrate level: the spectrum over the floor the decoder draws becomes
 * the integer residue values, coupled pairs as magnitude and angle. */
#ifndef SARNIC_ENC_COUPLING_H
#define SARNIC_ENC_COUPLING_H

#include "backends.h"
#include "enc/psy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* work[c] holds channel c's floor curve (0..255 indices) on entry and its
 * residue values on return, n = p->size lines each; nonzero[c] is 1 for a
 * channel whose floor was coded and is set for both channels of a pair when
 * either is. Lines from `lowpass` on are zero in coupled channels. Values
 * are kept within +-SARNIC_RESIDUE_LIMIT. */
#define SARNIC_RESIDUE_LIMIT (1 << 20)
void _vp_couple_quantize_normalize(int k, const psy_global_params *g, const psy_lookup *p,
                                   const mapping0_params *vi, float **mdct, int **work,
                                   int *nonzero, int lowpass, int ch);

#ifdef __cplusplus
}
#endif

#endif
