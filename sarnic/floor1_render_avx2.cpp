// The floor 1 curve eight values at a time. Lane k of a segment holds the
// line's index at x0 + k + 8j and the remainder of its walk; stepping a lane
// by eight adds the quotient and remainder of 8 |dy| / adx, with one carry,
// which gives the walk's index exactly without its chain from value to
// value. Where the line moves by at most one index per value, the eight
// indices lie within eight consecutive table entries, so one load and a
// permute fetch them; steeper lines gather. Every segment, however short,
// takes the lanes, its last group masked to its end: the walk's branches
// on the remainder and on its short trip counts were mispredicted often.
#include "floor1_render.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

namespace {

struct Lanes {
  __m256i y, rem, step, rstep, adx, limit, sign;
};

// Lane k starts k steps in: index offset floor(k ady / adx) and the walk's
// remainder. Quotients of integers this small are exact in float.
inline Lanes start_lanes(int adx, int y0, int sign, int ady) {
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  Lanes l;
  l.adx = _mm256_set1_epi32(adx);
  const __m256i ks = _mm256_mullo_epi32(k, _mm256_set1_epi32(ady));
  const __m256i q =
      _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(ks), _mm256_cvtepi32_ps(l.adx)));
  l.rem = _mm256_sub_epi32(ks, _mm256_mullo_epi32(q, l.adx));
  l.sign = _mm256_set1_epi32(sign);
  l.y = _mm256_add_epi32(_mm256_set1_epi32(y0), _mm256_sign_epi32(q, l.sign));
  const int q8 = 8 * ady / adx;
  l.step = _mm256_set1_epi32(sign * q8);
  l.rstep = _mm256_set1_epi32(8 * ady - q8 * adx);
  l.limit = _mm256_set1_epi32(adx - 1);
  return l;
}

inline void advance(Lanes &l) {
  l.rem = _mm256_add_epi32(l.rem, l.rstep);
  const __m256i carry = _mm256_cmpgt_epi32(l.rem, l.limit);
  l.rem = _mm256_sub_epi32(l.rem, _mm256_and_si256(carry, l.adx));
  l.y = _mm256_add_epi32(_mm256_add_epi32(l.y, l.step), _mm256_and_si256(carry, l.sign));
}

// A group's eight indices span at most eight entries from lane 0's index
// (rising lines) or from 7 below it (falling ones, back = 7). The window is
// held inside the table: a line never leaves the range of its end points,
// so its indices stay inside the held window too. Lanes past the segment's
// end may not, but the permute reads only the low three bits of each.
struct Window {
  int back;
  __m256 operator()(__m256i y) const {
    int start = _mm256_cvtsi256_si32(y) - back;
    start = start < 0 ? 0 : (start > 248 ? 248 : start);
    const __m256 window = _mm256_loadu_ps(FLOOR1_fromdB_LOOKUP + start);
    return _mm256_permutevar8x32_ps(window, _mm256_sub_epi32(y, _mm256_set1_epi32(start)));
  }
};

// Lanes past the segment's end may leave the table; they are held to it and
// never stored.
struct Gather {
  __m256 operator()(__m256i y) const {
    y = _mm256_min_epi32(_mm256_max_epi32(y, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    return _mm256_i32gather_ps(FLOOR1_fromdB_LOOKUP, y, 4);
  }
};

template <typename Fetch>
inline void segment(int x, int end, Lanes l, Fetch fetch, float *d) {
  for (; x + 8 <= end; x += 8) {
    _mm256_storeu_ps(d + x, _mm256_mul_ps(_mm256_loadu_ps(d + x), fetch(l.y)));
    advance(l);
  }
  // The last values as one more group, its lanes past the end masked off:
  // masked lanes are neither read nor written.
  if (x < end) {
    const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(end - x),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(d + x, live, _mm256_mul_ps(_mm256_maskload_ps(d + x, live), fetch(l.y)));
  }
}

inline void line(int n, int x0, int x1, int y0, int y1, float *d) {
  const int end = n < x1 ? n : x1;
  const int adx = x1 - x0;
  const int dy = y1 - y0;
  const int ady = dy < 0 ? -dy : dy;
  const Lanes l = start_lanes(adx, y0, dy < 0 ? -1 : 1, ady);
  if (ady <= adx)
    segment(x0, end, l, Window{dy < 0 ? 7 : 0}, d);
  else
    segment(x0, end, l, Gather{}, d);
}

}  // namespace

extern "C" void floor1_render_avx2(float *d, int n, const int *xs, const int *ys, int count) {
  for (int i = 1; i < count; ++i) line(n, xs[i - 1], xs[i], ys[i - 1], ys[i], d);
  int x = xs[count - 1];
  const float tail = FLOOR1_fromdB_LOOKUP[ys[count - 1]];
  const __m256 tails = _mm256_set1_ps(tail);
  for (; x + 8 <= n; x += 8) _mm256_storeu_ps(d + x, _mm256_mul_ps(_mm256_loadu_ps(d + x), tails));
  for (; x < n; ++x) d[x] *= tail;
}
#endif
