/* sarnic: Vorbis I headers, codebooks and the decoder. */
#ifndef SARNIC_H
#define SARNIC_H

#include <stdint.h>

#include "framel/framel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes shared by the codec library and the file reader. */
#define ERR_FALSE (-1)
#define ERR_EOF (-2)
#define ERR_HOLE (-3)
#define ERR_READ (-128)
#define ERR_FAULT (-129)
#define ERR_NOT_IMPLEMENTED (-130)
#define ERR_INVALID (-131)
#define ERR_NOT_VORBIS (-132)
#define ERR_BAD_HEADER (-133)
#define ERR_VERSION (-134)
#define ERR_NOT_AUDIO (-135)
#define ERR_BAD_PACKET (-136)
#define ERR_BAD_LINK (-137)
#define ERR_NO_SEEK (-138)

/* Stream parameters from the identification header. The codec's private
 * tables hang off codec_setup and are released by vorbis_info_clear. */
typedef struct vorbis_info {
  int version;
  int channels;
  long rate;
  long bitrate_maximum;
  long bitrate_nominal;
  long bitrate_minimum;
  long averaging_window;
  void *codec_setup;
} vorbis_info;

/* The comment header: vendor text and user comments, all owned. */
typedef struct vorbis_comment {
  char **user_comments;   /* comment_count entries plus a null terminator */
  int *comment_lengths;   /* true lengths; comments may hold zero bytes */
  int comment_count;
  char *vendor;           /* null until a comment header has been read */
} vorbis_comment;

/* Per-stream state shared by decoder and encoder. */
typedef struct vorbis_dsp_state {
  int analysis_mode;
  vorbis_info *info;
  float **pcm;
  float **pcm_out;
  int pcm_capacity;
  int pcm_filled;
  int pcm_consumed;
  int lead_in_extrapolated;
  int eof;
  long prev_block_flag;
  long block_flag;
  long next_block_flag;
  long center;
  int64_t granule_position;
  int64_t sequence;
  int64_t misc_bit_count;
  int64_t time_bit_count;
  int64_t floor_bit_count;
  int64_t residue_bit_count;
  void *backend;
} vorbis_dsp_state;

struct arena_chunk;

/* One block in flight, with its own memory arena. */
typedef struct vorbis_block {
  float **pcm;
  oggpack_buffer packer;
  long prev_block_flag;
  long block_flag;
  long next_block_flag;
  int pcm_end;
  int mode;
  int eof;
  int64_t granule_position;
  int64_t sequence;
  vorbis_dsp_state *dsp;
  void *arena;
  long arena_used;
  long arena_size;
  long arena_retired;
  struct arena_chunk *retired_chunks;
  long misc_bit_count;
  long time_bit_count;
  long floor_bit_count;
  long residue_bit_count;
  void *internal;
} vorbis_block;

/* Stream info and headers */
void vorbis_info_init(vorbis_info *vi);
void vorbis_info_clear(vorbis_info *vi);
long vorbis_info_blocksize(vorbis_info *vi, int index);
int vorbis_synthesis_idheader(ogg_packet *op);
int vorbis_synthesis_headerin(vorbis_info *vi, vorbis_comment *vc, ogg_packet *op);
double vorbis_granule_time(vorbis_dsp_state *v, int64_t granulepos);
const char *vorbis_version_string(void);

/* Comments */
void vorbis_comment_init(vorbis_comment *vc);
void vorbis_comment_add(vorbis_comment *vc, const char *comment);
void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents);
char *vorbis_comment_query(vorbis_comment *vc, const char *tag, int count);
int vorbis_comment_query_count(vorbis_comment *vc, const char *tag);
void vorbis_comment_clear(vorbis_comment *vc);
/* The packet's data is the caller's, to be released with free(). */
int vorbis_commentheader_out(vorbis_comment *vc, ogg_packet *op);

/* Decoding */
int vorbis_synthesis_init(vorbis_dsp_state *v, vorbis_info *vi);
int vorbis_synthesis_restart(vorbis_dsp_state *v);
void vorbis_dsp_clear(vorbis_dsp_state *v);
int vorbis_block_init(vorbis_dsp_state *v, vorbis_block *vb);
int vorbis_block_clear(vorbis_block *vb);
int vorbis_synthesis(vorbis_block *vb, ogg_packet *op);
int vorbis_synthesis_trackonly(vorbis_block *vb, ogg_packet *op);
int vorbis_synthesis_blockin(vorbis_dsp_state *v, vorbis_block *vb);
int vorbis_synthesis_pcmout(vorbis_dsp_state *v, float ***pcm);
int vorbis_synthesis_read(vorbis_dsp_state *v, int samples);
int vorbis_synthesis_lapout(vorbis_dsp_state *v, float ***pcm);
long vorbis_packet_blocksize(vorbis_info *vi, ogg_packet *op);
int vorbis_synthesis_halfrate(vorbis_info *vi, int flag);
int vorbis_synthesis_halfrate_p(vorbis_info *vi);
/* The rising half of the window for that block size (static table). */
const float *vorbis_window(vorbis_dsp_state *v, int block_flag);

/* Encoding */
int vorbis_analysis_init(vorbis_dsp_state *v, vorbis_info *vi);
/* The packets' data stays owned by the state until the next call of this
 * function or of vorbis_analysis_buffer. */
int vorbis_analysis_headerout(vorbis_dsp_state *v, vorbis_comment *vc, ogg_packet *op,
                              ogg_packet *op_comm, ogg_packet *op_code);
/* Room for vals samples per channel, or null when the state is not set up
 * for encoding or the room cannot be made. */
float **vorbis_analysis_buffer(vorbis_dsp_state *v, int vals);
/* Commits samples written into the room; 0 or less marks the end. */
int vorbis_analysis_wrote(vorbis_dsp_state *v, int vals);
int vorbis_analysis_blockout(vorbis_dsp_state *v, vorbis_block *vb);
/* Codes a released block. With a packet, it receives the block's packet
 * (owned by the block until it is analysed again or cleared); without one,
 * the packet is left for the bitrate manager. */
int vorbis_analysis(vorbis_block *vb, ogg_packet *op);

/* Bitrate management: after analysing a block, add it, then take packets
 * until none is left. A packet's data belongs to the block and stays valid
 * until the block is analysed again or cleared. */
int vorbis_bitrate_addblock(vorbis_block *vb);
int vorbis_bitrate_flushpacket(vorbis_dsp_state *vd, ogg_packet *op);

#ifdef __cplusplus
}
#endif

#endif
