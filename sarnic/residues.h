/* Residue types 0, 1 and 2: settings, derived lookup and the decode side. */
#ifndef SARNIC_RESIDUES_H
#define SARNIC_RESIDUES_H

#include "backends.h"
#include "codebook.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct residue_params {
  long begin;
  long end;
  int partition_size;
  int classifications;
  int class_vectors;
  int class_book;
  /* Bit s set means the class has a book in pass s: cascade 5 uses two stage_books entries over
     three stages, the middle one null. */
  int cascade[64];
  /* Packed without gaps, class by class, lowest stage first. */
  int stage_books[64 * 8];
  int class_max_threshold[64];
  int class_sum_threshold[64];
} residue_params;

typedef struct residue_lookup {
  /* Borrowed: res0_free_look does not free it, so it must outlive the lookup. */
  residue_params *params;
  int classifications;
  int stages;
  codebook *full_books;
  codebook *class_codebook;
  codebook ***stage_codebooks;
  int class_vectors;
  int **decode_map;
  long vector_bits;
  long class_bits;
  long frames;
} residue_lookup;

/* The three types share their header layout and lookup. */
vorbis_info_residue *res0_unpack(vorbis_info *vi, oggpack_buffer *opb);
vorbis_look_residue *res0_look(vorbis_dsp_state *vd, vorbis_info_residue *vr);
void res0_free_info(vorbis_info_residue *i);
void res0_free_look(vorbis_look_residue *i);
/* Packs the pointers of channels flagged in `nonzero` to the front of `in`, overwriting the
   caller's array. */
int res0_inverse(vorbis_block *vb, vorbis_look_residue *vl, float **in, int *nonzero, int ch);
int res1_inverse(vorbis_block *vb, vorbis_look_residue *vl, float **in, int *nonzero, int ch);
/* One flagged channel is enough for the whole interleaved vector to be decoded, so `in` keeps its
   order. */
int res2_inverse(vorbis_block *vb, vorbis_look_residue *vl, float **in, int *nonzero, int ch);

#ifdef __cplusplus
}
#endif

#endif
