/* Private records and entry points shared between the codec's modules. */
#ifndef SARNIC_CODEC_INTERNAL_H
#define SARNIC_CODEC_INTERNAL_H

#include <stdint.h>

#include "sarnic/alloc.h"
#include "sarnic/sarnic.h"
#include "sarnic/enc/fft.h"
#include "sarnic/enc/psy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shared record layouts and entry points of the codec, for decoding and encoding alike. The header
   readers fill codec_setup, where type numbers sit beside untyped settings pointers and select the
   backend that understands them. A backend's look function turns such settings into the tables
   kept in dsp_private for one stream. Blocks then run through a mapping backend, which drives the
   floor and residue backends with those tables. */
#define VI_TIMEB 1
#define VI_FLOORB 2
#define VI_RESB 3
#define VI_MAPB 1
#define VI_WINDOWB 1

/* These size the fixed arrays in codec_setup: a count may equal its limit, but an index must stay
   below it. */
#define MAX_MODES 64
#define MAX_MAPPINGS 64
#define MAX_FLOORS 64
#define MAX_RESIDUES 64
#define MAX_BOOKS 256
#define MAX_PSY 4

/* ---- Codebooks ---------------------------------------------------------- */

typedef struct static_codebook {
  long dimensions;
  long entries;
  signed char *length_list;  /* 0 = unused entry */
  int map_type;              /* 0 none, 1 lattice, 2 explicit list */
  long quant_min;            /* packed float */
  long quant_delta;          /* packed float */
  int value_bits;
  int sequence_flag;
  /* How many values this holds depends on map_type. A lattice has the largest v with v^dimensions
     <= entries, so 81 entries of 4 dimensions need only 3 values; an explicit list has entries x
     dimensions. */
  long *quant_values;
  int heap_allocated;
} static_codebook;

/* One record serves both directions, but the same field can differ between them: code_list is in
   sorted order after decode set-up and in entry order after encode set-up. A book prepared for one
   direction therefore cannot be used for the other. */
typedef struct codebook {
  long dimensions;
  long entries;
  long used_entries;
  const static_codebook *static_book;  /* encode only */
  float *value_list;        /* decode: used_entries x dimensions, sorted order */
  uint32_t *code_list;      /* decode: bit-reversed, sorted; encode: per entry */
  int *decode_index;        /* sorted position -> entry number */
  signed char *decode_lengths;
  /* Holds 2^decode_table_bits + 2^book_wide_bits words. With 5 table bits and a longest codeword
     of 8 bits that is 32 + 256 = 288, and the wider table starts at index 32. */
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
  /* The cap comes last and so wins over both widths. With 5 table bits, a longest codeword of 3
     gives 5, one of 7 gives 7 and one of 24 gives 10; codewords beyond the cap need a range entry. */
  int bits = c->decode_max_length;
  if (bits < c->decode_table_bits) bits = c->decode_table_bits;
  return bits > 10 ? 10 : bits;
}

int ov_ilog(uint32_t v);

/* Codewords are read first bit lowest but ordered first bit highest. */
static inline uint32_t bitreverse(uint32_t x) {
  /* Swaps halves, bytes, nibbles, pairs and then single bits. 0x0000000D becomes 0x000D0000,
     0x0D000000, 0xD0000000, 0x70000000 and finally 0xB0000000. The first code bit ends up highest,
     so plain integer comparison orders codewords. */
  x = ((x >> 16) & 0x0000FFFFu) | ((x << 16) & 0xFFFF0000u);
  x = ((x >> 8) & 0x00FF00FFu) | ((x << 8) & 0xFF00FF00u);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x << 4) & 0xF0F0F0F0u);
  x = ((x >> 2) & 0x33333333u) | ((x << 2) & 0xCCCCCCCCu);
  return ((x >> 1) & 0x55555555u) | ((x << 1) & 0xAAAAAAAAu);
}
static_codebook *vorbis_staticbook_unpack(oggpack_buffer *b);
int vorbis_staticbook_pack(const static_codebook *c, oggpack_buffer *b);
void vorbis_staticbook_destroy(static_codebook *c);
int vorbis_book_init_decode(codebook *dest, const static_codebook *source);
int vorbis_book_init_encode(codebook *dest, const static_codebook *source);
/* Releases what the book holds, not the record itself: the books are elements of the full_books
   array, which is freed as a whole after each has been cleared. */
void vorbis_book_clear(codebook *b);
long vorbis_book_decode(codebook *book, oggpack_buffer *b);
long vorbis_book_decodevs_add(codebook *book, float *a, oggpack_buffer *b, int n);
long vorbis_book_decodev_add(codebook *book, float *a, oggpack_buffer *b, int n);
long vorbis_book_decodev_set(codebook *book, float *a, oggpack_buffer *b, int n);
/* Both offset and n count values across all channels together. With ch 2, offset 64 and n 32,
   positions 32 up to but not including 48 of each channel are added to. */
long vorbis_book_decodevv_add(codebook *book, float **a, long offset, int ch,
                              oggpack_buffer *b, int n);
int vorbis_book_encode(codebook *book, int a, oggpack_buffer *b);
int vorbis_book_codeword(codebook *book, int entry);
int vorbis_book_codelen(codebook *book, int entry);
long _float32_pack(float val);
float _float32_unpack(long val);
uint32_t *_make_words(const signed char *l, long n, long sparsecount);
long _book_maptype1_quantvals(const static_codebook *b);
float *_book_unquantize(const static_codebook *b, int n, const int *sparsemap);

/* ---- Codec setup -------------------------------------------------------- */

typedef struct mode_params {
  /* Indexes the two-element arrays kept per block size, such as block_sizes and transforms: 0 is
     the short block, 1 the long one. */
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
  /* A bias of 0.2 with a reservoir of 100000 bits aims at a fill of 20000 bits. */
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
  /* An array of book_count expanded books, parallel to books, so a book number from the headers
     indexes either. */
  codebook *full_books;
  psy_params *psy_settings[MAX_PSY];
  psy_global_params psy_global;  /* encoder only */
  bitrate_manager_params bitrate_params;  /* encoder only */
  int halfrate;
} codec_setup;

int _vorbis_unpack_info(vorbis_info *vi, oggpack_buffer *opb);
int _vorbis_unpack_comment(vorbis_comment *vc, oggpack_buffer *opb);
int _vorbis_unpack_books(vorbis_info *vi, oggpack_buffer *opb);
int _vorbis_pack_info(oggpack_buffer *opb, vorbis_info *vi);
int _vorbis_pack_comment(oggpack_buffer *opb, vorbis_comment *vc);
int _vorbis_pack_books(oggpack_buffer *opb, vorbis_info *vi);
void _v_readstring(oggpack_buffer *o, char *buf, int bytes);
/* The length is explicit, so no terminator is written: the header magic passes "vorbis" with 6. */
void _v_writestring(oggpack_buffer *o, const char *s, int bytes);

/* ---- Backends ------------------------------------------------------------ */

typedef void vorbis_info_floor;
typedef void vorbis_look_floor;
typedef void vorbis_info_residue;
typedef void vorbis_look_residue;
typedef void vorbis_info_mapping;

/* The info and look types are all void, so the compiler will not notice one passed for the other
   or handed to the wrong backend. Settings from unpack go to look and free_info; the result of
   look goes to the inverse calls and free_look. */
typedef struct floor_backend {
  void (*pack)(vorbis_info_floor *, oggpack_buffer *);
  vorbis_info_floor *(*unpack)(vorbis_info *, oggpack_buffer *);
  vorbis_look_floor *(*look)(vorbis_dsp_state *, vorbis_info_floor *);
  void (*free_info)(vorbis_info_floor *);
  void (*free_look)(vorbis_look_floor *);
  /* Decoding is split in two: this reads the channel's floor from the packet, and its result is
     handed to inverse2 as the void pointer. The residue is read from the packet in between. */
  void *(*inverse1)(vorbis_block *, vorbis_look_floor *);
  int (*inverse2)(vorbis_block *, vorbis_look_floor *, void *, float *);
} floor_backend;

typedef struct residue_backend {
  void (*pack)(vorbis_info_residue *, oggpack_buffer *);
  vorbis_info_residue *(*unpack)(vorbis_info *, oggpack_buffer *);
  vorbis_look_residue *(*look)(vorbis_dsp_state *, vorbis_info_residue *);
  void (*free_info)(vorbis_info_residue *);
  void (*free_look)(vorbis_look_residue *);
  /* The underscore avoids the C++ keyword. The classification returned here is the long **
     argument that forward takes, so this runs first. */
  long **(*class_)(vorbis_block *, vorbis_look_residue *, int **, int *, int);
  int (*forward)(oggpack_buffer *, vorbis_block *, vorbis_look_residue *, int **, int *,
                 int, long **, int);
  int (*inverse)(vorbis_block *, vorbis_look_residue *, float **, int *, int);
} residue_backend;

typedef struct mapping_backend {
  void (*pack)(vorbis_info *, vorbis_info_mapping *, oggpack_buffer *);
  vorbis_info_mapping *(*unpack)(vorbis_info *, oggpack_buffer *);
  void (*free_info)(vorbis_info_mapping *);
  int (*forward)(vorbis_block *);
  int (*inverse)(vorbis_block *, vorbis_info_mapping *);
} mapping_backend;

/* Indexed by the type number, which must be below the matching _TYPES count before it is used
   here. */
extern const floor_backend *const _floor_P[];
extern const residue_backend *const _residue_P[];
extern const mapping_backend *const _mapping_P[];

extern const floor_backend floor0_exportbundle;
extern const floor_backend floor1_exportbundle;
extern const residue_backend residue0_exportbundle;
extern const residue_backend residue1_exportbundle;
extern const residue_backend residue2_exportbundle;
extern const mapping_backend mapping0_exportbundle;

/* Number of types each registry knows. */
#define FLOOR_TYPES 2
#define RESIDUE_TYPES 3
#define MAPPING_TYPES 1

typedef struct mapping0_params {
  int submap_count;
  /* Two-step lookup: if channel_submap[2] is 1 and submap_floor[1] is 3, channel 2 uses floor 3 of
     the setup. submap_residue works the same way. */
  int channel_submap[256];
  int submap_floor[16];
  int submap_residue[16];
  int coupling_steps;
  /* Step i couples channel coupling_magnitude[i] with channel coupling_angle[i]. Decoding undoes
     the steps from last to first, since a later step may build on the result of an earlier one. */
  int coupling_magnitude[256];
  int coupling_angle[256];
} mapping0_params;

/* ---- Floor type 1 --------------------------------------------------------- */

#define FLOOR1_MAX_POSTS 65

typedef struct floor1_params {
  int partitions;
  int partition_class[31];
  int class_dimensions[16];
  /* A power of two: 2 means 1 << 2 = 4 of the 8 slots in class_sub_books are in use for the class. */
  int class_subclasses[16];
  int class_master_book[16];
  int class_sub_books[16][8];
  int multiplier;
  /* The first two posts are the ends of the curve; the others follow in partition order, not
     sorted by position. */
  int x_list[FLOOR1_MAX_POSTS];
  float max_over;
  float max_under;
  float max_error;
  float two_fit_weight;
  float two_fit_attenuation;
  int fit_lines;
} floor1_params;

typedef struct floor1_lookup {
  int sorted_x[FLOOR1_MAX_POSTS];
  /* Maps sorted rank to post number, and reverse_index maps back. For x_list 0, 128, 32, 64 this
     is 0, 2, 3, 1 and the reverse is 0, 3, 1, 2. */
  int forward_index[FLOOR1_MAX_POSTS];
  int reverse_index[FLOOR1_MAX_POSTS];
  /* Two shorter than the post arrays because the end posts have no neighbours: element i belongs
     to post i + 2. Neighbours are sought only among earlier posts, whose heights are already known
     when this post is predicted. */
  int high_neighbor[FLOOR1_MAX_POSTS - 2];
  int low_neighbor[FLOOR1_MAX_POSTS - 2];
  int post_count;
  int range;
  int y_range;
  floor1_params *params;
  long class_bits;
  long post_bits;
  long frames;
} floor1_lookup;

/* ---- Floor type 0 --------------------------------------------------------- */

typedef struct floor0_params {
  int order;
  long rate;
  long bark_map_size;
  int amplitude_bits;
  int amplitude_offset;
  int book_list_size;
  int book_list[16];
} floor0_params;

typedef struct floor0_lookup {
  int bark_map_size;
  int order;
  int **linear_map;  /* two maps, one per block flag, built on first use */
  int half_sizes[2];
  floor0_params *params;
} floor0_lookup;

void vorbis_lsp_to_curve(float *curve, int *map, int n, int ln, float *lsp, int m,
                         float amp, float ampoffset);

/* ---- Residues -------------------------------------------------------------- */

typedef struct residue_params {
  long begin;
  long end;
  int partition_size;
  int classifications;
  /* The number of class combinations one class_book codeword can express: classifications raised
     to that book's dimensions, so 3 classes and 4 dimensions give 81. */
  int class_vectors;
  int class_book;
  /* A bit mask per class, bit s meaning that stage s has a book. stage_books lists only the books
     of set bits, one after another, so a mask of 5 takes two elements, for stages 0 and 2. */
  int cascade[64];
  int stage_books[64 * 8];
  int class_max_threshold[64];
  int class_sum_threshold[64];
} residue_params;

typedef struct residue_lookup {
  residue_params *params;
  int classifications;
  int stages;
  codebook *full_books;
  codebook *class_codebook;
  /* Indexed by class, then stage; a stage whose cascade bit is clear has no book. */
  codebook ***stage_codebooks;
  int class_vectors;
  /* One row per class codeword, holding its base-classifications digits, highest first. With 3
     classes and 4 dimensions, entry 50 gives 1, 2, 1, 2. */
  int **decode_map;
  long vector_bits;
  long class_bits;
  long frames;
} residue_lookup;

/* ---- MDCT and windows ------------------------------------------------------ */

typedef struct mdct_lookup {
  int size;
  int log2_size;
  float *trig;
  int *bit_reverse;
  float scale;
} mdct_lookup;

/* 0, or -1 for an unsupported size or no memory (the lookup stays empty). */
int mdct_init(mdct_lookup *lookup, int n);
void mdct_clear(mdct_lookup *lookup);
/* Takes n / 2 coefficients and produces n samples; mdct_forward goes the other way, so a size of
   2048 pairs with 1024 coefficients. */
void mdct_backward(mdct_lookup *init, float *in, float *out);
void mdct_forward(mdct_lookup *init, float *in, float *out);

const float *_vorbis_window_get(int index);
/* lW, W and nW are the block flags of the previous, current and next block. Each slope follows the
   shorter neighbour: a 2048 block after a 256 one is zero up to sample 448 and rises until 576. */
void _vorbis_apply_window(float *d, int *winno, long *blocksizes, int lW, int W, int nW);

/* ---- DSP state and blocks -------------------------------------------------- */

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
  /* Long blocks are budgeted as this many short steps, for example 2048 / 256 = 8. */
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
  /* Width of the mode number in an audio packet: 0 bits for a single mode, 1 for two, 3 for five. */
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
} dsp_private;

typedef struct block_internal {
  float **pcm_delay;
  float max_amplitude;
  int block_type;
  /* Holds alternative encodings of the same block at different quality levels, from which bitrate
     management picks one. */
  oggpack_buffer *packet_blobs[15];
} block_internal;

/* The memory belongs to the block and is never freed piece by piece. _vorbis_block_ripcord gives
   it all up at once, so no pointer from here may be kept beyond that call. */
void *_vorbis_block_alloc(vorbis_block *vb, long bytes);
void _vorbis_block_ripcord(vorbis_block *vb);
int _vds_shared_init(vorbis_dsp_state *v, vorbis_info *vi, int encode);

#ifdef __cplusplus
}
#endif

#endif
