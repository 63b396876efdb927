/* Floor types 1 and 0: settings, derived lookups and the decode side. */
#ifndef SARNIC_FLOORS_H
#define SARNIC_FLOORS_H

#include "backends.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Floor type 1 --------------------------------------------------------- */

#define FLOOR1_MAX_POSTS 65

typedef struct floor1_params {
  int partitions;
  int partition_class[31];
  int class_dimensions[16];
  int class_subclasses[16];
  int class_master_book[16];
  int class_sub_books[16][8];
  int multiplier;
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
  int forward_index[FLOOR1_MAX_POSTS];
  int reverse_index[FLOOR1_MAX_POSTS];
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

/* Amplitude of each floor curve index 0..255; the encoder divides the
 * spectrum by the same values the decoder multiplies it with. */
extern const float FLOOR1_fromdB_LOOKUP[256];

/* The value a post is predicted to have from its neighbours, as both the
 * decoder and the encoder work it out. */
static inline int render_point(int x0, int x1, int y0, int y1, int x) {
  y0 &= 0x7fff; /* bit 15 only marks a post as undrawn */
  y1 &= 0x7fff;
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  const int ady = dy < 0 ? -dy : dy;
  const int off = ady * (x - x0) / adx;
  return dy < 0 ? y0 - off : y0 + off;
}

vorbis_info_floor *floor1_unpack(vorbis_info *vi, oggpack_buffer *opb);
vorbis_look_floor *floor1_look(vorbis_dsp_state *vd, vorbis_info_floor *in);
void floor1_free_info(vorbis_info_floor *i);
void floor1_free_look(vorbis_look_floor *i);
void *floor1_inverse1(vorbis_block *vb, vorbis_look_floor *in);
int floor1_inverse2(vorbis_block *vb, vorbis_look_floor *in, void *memo, float *out);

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

vorbis_info_floor *floor0_unpack(vorbis_info *vi, oggpack_buffer *opb);
vorbis_look_floor *floor0_look(vorbis_dsp_state *vd, vorbis_info_floor *i);
void floor0_free_info(vorbis_info_floor *i);
void floor0_free_look(vorbis_look_floor *i);
void *floor0_inverse1(vorbis_block *vb, vorbis_look_floor *i);
int floor0_inverse2(vorbis_block *vb, vorbis_look_floor *i, void *memo, float *out);

void vorbis_lsp_to_curve(float *curve, int *map, int n, int ln, float *lsp, int m,
                         float amp, float ampoffset);

#ifdef __cplusplus
}

/* The integer line floor type 1 draws from (x0, y0) to (x1, y1): put(x, y)
 * for each x in [x0, min(n, x1)). The decoder scales the spectrum along it
 * and the encoder fits its posts to it, so both use this one. */
template <typename Put>
inline void floor1_line(int n, int x0, int x1, int y0, int y1, Put put) {
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  const int base = dy / adx;
  const int sy = dy < 0 ? base - 1 : base + 1;
  const int abs_base_adx = base * adx < 0 ? -(base * adx) : base * adx;
  const int ady = (dy < 0 ? -dy : dy) - abs_base_adx;
  const int end = n < x1 ? n : x1;
  int x = x0, y = y0, err = 0;

  if (x < end) put(x, y);
  while (++x < end) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    put(x, y);
  }
}
#endif

#endif
