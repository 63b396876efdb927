/* Block analysis: the forward slot of mapping type 0. */
#ifndef SARNIC_ENC_ANALYSIS_H
#define SARNIC_ENC_ANALYSIS_H

#include "sarnic/sarnic.h"

#ifdef __cplusplus
extern "C" {
#endif

int mapping0_forward(vorbis_block *vb);

#ifdef __cplusplus
}
#endif

#endif
