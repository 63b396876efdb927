// The floor 1 curve eight values at a time. Lane k of a segment holds the
// line's index at x0 + k + 8j and the remainder of its walk; stepping a lane
// by eight adds the quotient and remainder of 8 |dy| / adx, with one carry,
// which gives the walk's index exactly without its chain from value to
// value. Where the line moves by at most one index per value, the eight
// indices lie within eight consecutive table entries, so one load and a
// permute fetch them, and the last group of a segment is masked to its
// end; steeper segments and those shorter than a group take the plain walk.
#include "floor1_render.h"

#if defined(SARNIC_HAVE_AVX2)
#include <immintrin.h>

namespace {

// Shorter segments do not repay setting up the lanes.
constexpr int kMinVectorLength = 8;

void line_walk(int n, int x0, int x1, int y0, int y1, float *d) {
  floor1_line(n, x0, x1, y0, y1, [d](int x, int y) { d[x] *= FLOOR1_fromdB_LOOKUP[y]; });
}

// The table window of a group starts at lane 0's index (rising lines) or 7
// below it (falling ones); kBack is that 0 or 7.
template <int kBack>
void line_lanes(int x0, int end, int adx, int y0, int sign, int ady, float *d) {
  // Lane k starts k steps in: index offset floor(k ady / adx) and the walk's
  // remainder. Quotients of integers this small are exact in float.
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i adxv = _mm256_set1_epi32(adx);
  const __m256i ks = _mm256_mullo_epi32(k, _mm256_set1_epi32(ady));
  const __m256i q =
      _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(ks), _mm256_cvtepi32_ps(adxv)));
  __m256i rem = _mm256_sub_epi32(ks, _mm256_mullo_epi32(q, adxv));
  __m256i y =
      _mm256_add_epi32(_mm256_set1_epi32(y0), _mm256_sign_epi32(q, _mm256_set1_epi32(sign)));
  const int q8 = 8 * ady / adx;
  const __m256i step = _mm256_set1_epi32(sign * q8);
  const __m256i rstep = _mm256_set1_epi32(8 * ady - q8 * adx);
  const __m256i limit = _mm256_set1_epi32(adx - 1);
  const __m256i signv = _mm256_set1_epi32(sign);

  int x = x0;
  for (; x + 8 <= end; x += 8) {
    const int start = _mm256_cvtsi256_si32(y) - kBack;
    const __m256 window = _mm256_loadu_ps(FLOOR1_fromdB_LOOKUP + start);
    const __m256 amp =
        _mm256_permutevar8x32_ps(window, _mm256_sub_epi32(y, _mm256_set1_epi32(start)));
    _mm256_storeu_ps(d + x, _mm256_mul_ps(_mm256_loadu_ps(d + x), amp));

    rem = _mm256_add_epi32(rem, rstep);
    const __m256i carry = _mm256_cmpgt_epi32(rem, limit);
    rem = _mm256_sub_epi32(rem, _mm256_and_si256(carry, adxv));
    y = _mm256_add_epi32(_mm256_add_epi32(y, step), _mm256_and_si256(carry, signv));
  }

  // The last values of the segment as one more group, its lanes past the
  // end masked off: masked lanes are neither read nor written.
  if (x < end) {
    const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(end - x), k);
    const int start = _mm256_cvtsi256_si32(y) - kBack;
    const __m256 window = _mm256_loadu_ps(FLOOR1_fromdB_LOOKUP + start);
    const __m256 amp =
        _mm256_permutevar8x32_ps(window, _mm256_sub_epi32(y, _mm256_set1_epi32(start)));
    _mm256_maskstore_ps(d + x, live, _mm256_mul_ps(_mm256_maskload_ps(d + x, live), amp));
  }
}

void line(int n, int x0, int x1, int y0, int y1, float *d) {
  const int end = n < x1 ? n : x1;
  const int adx = x1 - x0;
  const int dy = y1 - y0;
  const int ady = dy < 0 ? -dy : dy;
  // Lines steeper than one index per value, those shorter than a group, and
  // those whose windows would pass an end of the table take the walk.
  if (end - x0 < kMinVectorLength || ady > adx) {
    line_walk(n, x0, x1, y0, y1, d);
  } else if (dy >= 0 && y1 <= 248) {
    line_lanes<0>(x0, end, adx, y0, 1, ady, d);
  } else if (dy < 0 && y1 >= 7) {
    line_lanes<7>(x0, end, adx, y0, -1, ady, d);
  } else {
    line_walk(n, x0, x1, y0, y1, d);
  }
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
