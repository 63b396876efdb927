/* The floor 1 curve applied to a spectrum: d[x] *= the amplitude of the
 * curve's index at x, for x below n. The curve runs through the points
 * (xs[i], ys[i]), xs rising from xs[0], ys within 0..255, along the integer
 * line between each two, and keeps its last index from the last point on.
 * A scalar form for every processor and an AVX2 one; both take the same
 * index at every x and one product per value, so they give the same bits. */
#ifndef SARNIC_FLOOR1_RENDER_H
#define SARNIC_FLOOR1_RENDER_H

#include "floors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*floor1_render_fn)(float *d, int n, const int *xs, const int *ys, int count);

void floor1_render_scalar(float *d, int n, const int *xs, const int *ys, int count);
#if defined(SARNIC_HAVE_AVX2)
void floor1_render_avx2(float *d, int n, const int *xs, const int *ys, int count);
#endif

/* The widest form this processor runs, chosen on the first call. */
floor1_render_fn floor1_render_select(void);

/* The points the decoded posts draw through, in rising X, with their
 * indices clamped to the table; points from the first at or beyond n on
 * are left out, as they change nothing below n. Returns their count. */
static inline int floor1_curve_points(const floor1_lookup *look, const int *fit_value, int n,
                                      int *xs, int *ys) {
  const floor1_params *info = look->params;
  int count = 1;
  int y = fit_value[0] * info->multiplier;
  xs[0] = 0;
  ys[0] = y < 0 ? 0 : (y > 255 ? 255 : y);
  /* Every post is written at the end of the list and kept by counting it:
   * whether a post is drawn follows the signal, so a branch on it would be
   * mispredicted often. count stays below j, so the writes stay in bounds. */
  for (int j = 1; j < look->post_count && xs[count - 1] < n; j++) {
    const int post = look->forward_index[j];
    const int value = fit_value[post];
    y = value * info->multiplier;
    xs[count] = info->x_list[post];
    ys[count] = y < 0 ? 0 : (y > 255 ? 255 : y);
    count += ((value >> 15) & 1) ^ 1; /* bit 15: predicted only, the line passes over it */
  }
  return count;
}

#ifdef __cplusplus
}
#endif

#endif
