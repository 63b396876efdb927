/* Codebooks: the static form read from the setup header and the expanded
 * form the decoder reads entries and vectors with. */
#ifndef SARNIC_CODEBOOK_H
#define SARNIC_CODEBOOK_H

#include <stdint.h>

#include "sarnic/sarnic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every codebook in the setup header starts with these 24 bits. */
#define BOOK_SYNC_PATTERN 0x564342

typedef struct static_codebook {
  long dimensions;
  long entries;
  signed char *length_list;  /* 0 = unused entry */
  int map_type;              /* 0 none, 1 lattice, 2 explicit list */
  long quant_min;            /* packed float */
  long quant_delta;          /* packed float */
  int value_bits;
  int sequence_flag;
  long *quant_values;
  int heap_allocated;
} static_codebook;

typedef struct codebook {
  long dimensions;
  long entries;
  long used_entries;
  const static_codebook *static_book;  /* encode only */
  float *value_list;        /* decode: used_entries x dimensions, sorted order */
  uint32_t *code_list;      /* decode: bit-reversed, sorted; encode: per entry */
  int *decode_index;        /* sorted position -> entry number */
  signed char *decode_lengths;
  uint32_t *decode_table;   /* first-level lookup; a wider one follows it */
  int decode_table_bits;
  int decode_max_length;
  int lattice_count;        /* encode only */
  int min_value;            /* encode only */
  int delta_value;          /* encode only */
} codebook;

/* Behind the 2^decode_table_bits words of the first-level table the decoder
 * keeps a second one of 2^book_wide_bits words, indexed the same way, that
 * resolves codewords of up to that many bits at once and holds their length:
 * (length << 24) | sorted position, or a range entry as in the first. */
static inline int book_wide_bits(const codebook *c) {
  int bits = c->decode_max_length;
  if (bits < c->decode_table_bits) bits = c->decode_table_bits;
  return bits > 10 ? 10 : bits;
}

int ov_ilog(uint32_t v);

/* Codewords are read first bit lowest but ordered first bit highest. */
static inline uint32_t bitreverse(uint32_t x) {
  x = ((x >> 16) & 0x0000FFFFu) | ((x << 16) & 0xFFFF0000u);
  x = ((x >> 8) & 0x00FF00FFu) | ((x << 8) & 0xFF00FF00u);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x << 4) & 0xF0F0F0F0u);
  x = ((x >> 2) & 0x33333333u) | ((x << 2) & 0xCCCCCCCCu);
  return ((x >> 1) & 0x55555555u) | ((x << 1) & 0xAAAAAAAAu);
}

static_codebook *vorbis_staticbook_unpack(oggpack_buffer *b);
void vorbis_staticbook_destroy(static_codebook *c);
int vorbis_book_init_decode(codebook *dest, const static_codebook *source);
void vorbis_book_clear(codebook *b);
long vorbis_book_decode(codebook *book, oggpack_buffer *b);
long vorbis_book_decodevs_add(codebook *book, float *a, oggpack_buffer *b, int n);
long vorbis_book_decodev_add(codebook *book, float *a, oggpack_buffer *b, int n);
long vorbis_book_decodev_set(codebook *book, float *a, oggpack_buffer *b, int n);
long vorbis_book_decodevv_add(codebook *book, float **a, long offset, int ch,
                              oggpack_buffer *b, int n);
float _float32_unpack(long val);
uint32_t *_make_words(const signed char *l, long n, long sparsecount);
long _book_maptype1_quantvals(const static_codebook *b);
float *_book_unquantize(const static_codebook *b, int n, const int *sparsemap);

#ifdef __cplusplus
}
#endif

#endif
