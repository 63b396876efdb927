/* The DSP state's private part, the block arena and the per-block
 * encoder record. */
#ifndef SARNIC_DSP_H
#define SARNIC_DSP_H

#include <stdint.h>

#include "backends.h"
#include "encoder_fields.h"
#include "transforms.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct arena_chunk {
  void *memory;
  struct arena_chunk *next;
} arena_chunk;

/* The bitrate manager's running state, one per encoder. */
typedef struct bitrate_manager_state {
  int managed;
  long avg_fill;
  long limit_fill;
  long avg_block_bits;   /* per short-block step */
  long min_block_bits;
  long max_block_bits;
  long shorts_per_long;
  double level_estimate;
  vorbis_block *pending_block;
  int chosen_level;
} bitrate_manager_state;

typedef struct dsp_private {
  void *envelope;            /* encoder only */
  int window_index[2];
  mdct_lookup *transforms[2];
  drft_lookup fft[2];        /* encoder only, per block flag */
  int mode_bits;
  vorbis_look_floor **floor_looks;
  vorbis_look_residue **residue_looks;
  void *psy_looks;           /* encoder only */
  void *psy_global_look;     /* encoder only */
  unsigned char *id_header;
  unsigned char *comment_header;
  unsigned char *setup_header;
  bitrate_manager_state bitrate_state;  /* encoder only */
  int64_t sample_count;
  int analysis_room;         /* encoder: samples the last buffer request made room for */
} dsp_private;

typedef struct block_internal {
  float **pcm_delay;
  float max_amplitude;
  int block_type;
  oggpack_buffer *packet_blobs[15];
  /* The manager holding this block's packet, until it is taken; the link
   * is cut from whichever side is released first. */
  bitrate_manager_state *waiting_in;
} block_internal;

void *_vorbis_block_alloc(vorbis_block *vb, long bytes);
void _vorbis_block_ripcord(vorbis_block *vb);
int _vds_shared_init(vorbis_dsp_state *v, vorbis_info *vi, int encode);

/* The encoder's branches of the set-up and release above. registry.cpp
 * fills these in the full library and leaves them null in the decoder-only
 * one, where _vds_shared_init refuses to set up for encoding. */
typedef struct dsp_encode_ops {
  int (*shared_init)(vorbis_dsp_state *v);  /* 0, or failure */
  void (*dsp_clear)(vorbis_dsp_state *v);
  int (*block_init)(vorbis_block *vb);      /* vorbis_block_init's result */
  void (*block_clear)(vorbis_block *vb);
} dsp_encode_ops;

extern const dsp_encode_ops _vorbis_encode_ops;

#ifdef __cplusplus
}
#endif

#endif
