// Floor type 1 on the encoder side: fitting the posts to a masking curve,
// blending two fits, and writing the posts and the curve the decoder draws.
#ifndef SARNIC_ENC_FLOOR1_ENCODE_H
#define SARNIC_ENC_FLOOR1_ENCODE_H

#include "codec_setup.h"
#include "dsp.h"
#include "floors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Post arrays hold one value per post, in post order; bit 15 marks a post
 * that is only the interpolation of its neighbours. Absent (null) means the
 * channel is silent. All of them come from the block's arena. */
#define FLOOR1_UNDRAWN 0x8000

int *floor1_fit(vorbis_block *vb, floor1_lookup *look, const float *logmdct,
                const float *logmask);
int *floor1_interpolate_fit(vorbis_block *vb, floor1_lookup *look, const int *a, const int *b,
                            int weight);
/* Writes the floor (or one 0 bit for a silent channel) and renders into
 * curve, of half the block's size, the 0..255 indices the decoder uses.
 * Returns 1 when a floor was written, 0 for a silent channel. */
int floor1_encode(oggpack_buffer *opb, vorbis_block *vb, floor1_lookup *look, int *post,
                  int *curve);

#ifdef __cplusplus
}
#endif

#endif
