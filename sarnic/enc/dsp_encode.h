/* The encoder's branches of the DSP state and block set-up and release,
 * reached from block.cpp through _vorbis_encode_ops (see dsp.h). */
#ifndef SARNIC_ENC_DSP_ENCODE_H
#define SARNIC_ENC_DSP_ENCODE_H

#include "dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

int _vds_encode_init(vorbis_dsp_state *v);
void _vds_encode_clear(vorbis_dsp_state *v);
int _vorbis_block_encode_init(vorbis_block *vb);
void _vorbis_block_encode_clear(vorbis_block *vb);

#ifdef __cplusplus
}
#endif

#endif
