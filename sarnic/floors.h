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
  /* For post i + 2: (x - x_lo) / (x_hi - x_lo) as a fraction of 2^31,
   * rounded up, which makes floor1_predict a multiply instead of a divide. */
  uint32_t predict_step[FLOOR1_MAX_POSTS - 2];
  int post_count;
  int range;
  int y_range;
  floor1_params *params;
  void *post_books; /* the decoder's keys to the class and subclass books */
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

/* The fraction floor1_predict takes for a post at x between neighbours at
 * x0 < x < x1 (x1 - x0 at most 2^16 - 1): ceil(2^31 (x - x0) / (x1 - x0)),
 * below 2^31. */
static inline uint32_t floor1_predict_step(int x0, int x1, int x) {
  const uint64_t adx = (uint64_t)(x1 - x0);
  return (uint32_t)((((uint64_t)(x - x0) << 31) + adx - 1) / adx);
}

/* render_point for y0 and y1 within 0..0x7fff, its division taken by the
 * step. With step * adx = 2^31 t + e (0 <= e < adx < 2^16) and
 * |dy| t = q adx + r (r < adx), |dy| step / 2^31 = q + (r + |dy| e / 2^31) / adx,
 * and |dy| e < 2^31 keeps the bracket below adx: the floor is q, and the
 * rounding up of a negative product gives -q. */
static inline int floor1_predict(int y0, int y1, uint32_t step) {
  const int dy = y1 - y0;
  const int64_t product = (int64_t)dy * (int32_t)step;
  const int64_t toward_zero = dy < 0 ? 0x7fffffff : 0;
  return y0 + (int)((product + toward_zero) >> 31);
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
