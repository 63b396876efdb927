/* The codec setup behind vorbis_info: modes, the backends' settings and the
 * codebooks, and the readers of the three header packets. */
#ifndef SARNIC_CODEC_SETUP_H
#define SARNIC_CODEC_SETUP_H

#include <stdlib.h>

#include "codebook.h"
#include "encoder_fields.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VI_TIMEB 1
#define VI_FLOORB 2
#define VI_RESB 3
#define VI_MAPB 1
#define VI_WINDOWB 1

#define MAX_MODES 64
#define MAX_MAPPINGS 64
#define MAX_FLOORS 64
#define MAX_RESIDUES 64
#define MAX_BOOKS 256
#define MAX_PSY 4

typedef struct mode_params {
  int block_flag;
  int window_type;
  int transform_type;
  int mapping;
} mode_params;

/* Bitrate management settings; all zero when management is off. */
typedef struct bitrate_manager_params {
  long avg_bps;
  long min_bps;
  long max_bps;
  long reservoir_size;   /* bits; management is active only when > 0 */
  double reservoir_bias; /* desired reservoir fill, fraction of its size */
  double slew_damping;
} bitrate_manager_params;

typedef struct codec_setup {
  long block_sizes[2];
  int mode_count;
  int mapping_count;
  int floor_count;
  int residue_count;
  int book_count;
  int psy_count;
  mode_params *modes[MAX_MODES];
  int mapping_types[MAX_MAPPINGS];
  void *mappings[MAX_MAPPINGS];
  int floor_types[MAX_FLOORS];
  void *floors[MAX_FLOORS];
  int residue_types[MAX_RESIDUES];
  void *residues[MAX_RESIDUES];
  static_codebook *books[MAX_BOOKS];
  codebook *full_books;
  psy_params *psy_settings[MAX_PSY];
  psy_global_params psy_global;  /* encoder only */
  bitrate_manager_params bitrate_params;  /* encoder only */
  highlevel_setup highlevel;              /* encoder only */
  int halfrate;
} codec_setup;

static inline codec_setup *setup_of(const vorbis_info *vi) {
  return vi ? (codec_setup *)vi->codec_setup : 0;
}

/* Drops the expanded codebooks, for a set-up that has to start over. */
static inline void setup_release_full_books(codec_setup *ci) {
  for (int k = 0; k < ci->book_count; ++k) vorbis_book_clear(ci->full_books + k);
  free(ci->full_books);
  ci->full_books = 0;
}

int _vorbis_unpack_info(vorbis_info *vi, oggpack_buffer *opb);
int _vorbis_unpack_comment(vorbis_comment *vc, oggpack_buffer *opb);
int _vorbis_unpack_books(vorbis_info *vi, oggpack_buffer *opb);
void _v_readstring(oggpack_buffer *o, char *buf, int bytes);
/* 0 when the first n bytes match with ASCII letters case folded, else 1. */
int tagcompare(const char *s1, const char *s2, int n);

/* Writing the comment header stays with the decode side: a tag editor
 * rewrites that packet and copies the other two unchanged. */
int _vorbis_pack_comment(oggpack_buffer *opb, vorbis_comment *vc);
void _v_writestring(oggpack_buffer *o, const char *s, int bytes);

/* Packet type numbers of the three headers, each followed by "vorbis". */
#define HEADER_TYPE_ID 1
#define HEADER_TYPE_COMMENT 3
#define HEADER_TYPE_SETUP 5

static inline void _v_writemagic(oggpack_buffer *opb, int type) {
  oggpack_write(opb, (unsigned long)type, 8);
  _v_writestring(opb, "vorbis", 6);
}

#ifdef __cplusplus
}
#endif

#endif
