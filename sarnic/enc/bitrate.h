// The bitrate manager: picks one of a block's fifteen packet levels so that
// the stream keeps near its average and within its limits.
#ifndef SARNIC_ENC_BITRATE_H
#define SARNIC_ENC_BITRATE_H

#include "codec_setup.h"
#include "dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packet levels a managed block is coded at; level 7 is the block's own
 * packer and the only one written without management. */
#define BITRATE_LEVELS 15
#define BITRATE_UNMANAGED_LEVEL 7

void vorbis_bitrate_init(vorbis_info *vi, bitrate_manager_state *bm);
void vorbis_bitrate_clear(bitrate_manager_state *bm);
int vorbis_bitrate_managed(vorbis_block *vb);

#ifdef __cplusplus
}

namespace sarnic {
/* Whether the block's packet still waits in the manager: its writers and
 * position must not change until the packet is taken. */
bool bitrate_block_waiting(const vorbis_block *vb);
/* A released block's packet is dropped, never read later. */
void bitrate_forget_block(vorbis_block *vb);
}  // namespace sarnic
#endif

#endif
