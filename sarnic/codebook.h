/* Codebooks: the static form read from the setup header and the expanded
 * form the decoder reads entries and vectors with. */
#ifndef SARNIC_CODEBOOK_H
#define SARNIC_CODEBOOK_H

#include <stddef.h>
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
  uint16_t *decode_table;   /* the lookup table, its range words behind it */
  const uint16_t *decode_sub; /* a second-level table per range word */
  int decode_sub_bits;      /* its index bits, the ones after the table's */
  int decode_table_bits;    /* the table is at least this wide */
  int decode_max_length;
  uint32_t decode_mask;     /* the table's index bits */
  int decode_need;          /* bits a lookup looks at: the table's or the longest codeword's */
  int lattice_count;        /* encode only */
  int min_value;            /* encode only */
  int delta_value;          /* encode only */
} codebook;

/* Every codeword is looked up in a table of 2^book_wide_bits 16-bit entries,
 * indexed by the next bits of the packet, first code bit lowest: as wide as
 * the longest codeword, at least decode_table_bits and at most 10 bits. */
static inline int book_wide_bits(const codebook *c) {
  int bits = c->decode_max_length;
  if (bits < c->decode_table_bits) bits = c->decode_table_bits;
  return bits > 10 ? 10 : bits;
}

/* An entry whose bits hold a whole codeword resolves it: (position << 6) |
 * length, the length lowest so that it shifts the bit word without being
 * extracted. Any other entry has bit 5 set, which no length of up to 10
 * has, and the index of a range word above it; the range words follow the
 * table, one per slot at most. A range word holds the first sorted position
 * a codeword beginning with the slot's bits can have (bits 15 to 29) and how
 * many positions lie above the last one (bits 0 to 14), each held at
 * BOOK_RANGE_LIMIT, which only widens the search. 16-bit entries keep the
 * tables of the books a residue takes turns with in the first-level cache;
 * the few codewords of books past BOOK_ENTRY_REACH used entries whose
 * position an entry cannot hold get a range of that one position. */
#define BOOK_ENTRY_RANGE 0x20u
#define BOOK_ENTRY_REACH 1024
#define BOOK_RANGE_LIMIT 0x7FFF

static inline uint16_t book_entry_resolved(int length, long position) {
  return (uint16_t)((uint32_t)position << 6 | (uint32_t)length);
}
static inline uint16_t book_entry_range(long index) {
  return (uint16_t)((uint32_t)index << 6 | BOOK_ENTRY_RANGE);
}
static inline int book_entry_is_range(uint32_t entry) { return (entry & BOOK_ENTRY_RANGE) != 0; }
static inline long book_entry_position(uint32_t entry) { return (long)(entry >> 6); }
static inline int book_entry_length(uint32_t entry) { return (int)(entry & 63); }
static inline long book_entry_range_index(uint32_t entry) { return (long)(entry >> 6); }

static inline uint32_t book_range_word(long first, long above) {
  if (first > BOOK_RANGE_LIMIT) first = BOOK_RANGE_LIMIT;
  if (above > BOOK_RANGE_LIMIT) above = BOOK_RANGE_LIMIT;
  return (uint32_t)first << 15 | (uint32_t)above;
}
static inline long book_range_first(uint32_t word) { return (long)((word >> 15) & BOOK_RANGE_LIMIT); }
static inline long book_range_above(uint32_t word) { return (long)(word & BOOK_RANGE_LIMIT); }
/* The range words behind a table of `slots` entries. */
static inline const uint32_t *book_range_words(const uint16_t *table, size_t slots) {
  return (const uint32_t *)(const void *)(table + slots);
}

int ov_ilog(uint32_t v);

/* Codewords are read first bit lowest but ordered first bit highest.
 * Exported too: the codec's callers inline it, and "used" keeps the one
 * out-of-line copy the export needs. */
__attribute__((used)) inline uint32_t bitreverse(uint32_t x) {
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
