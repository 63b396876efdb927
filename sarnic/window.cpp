// The power-sine overlap windows, one table per block size, and windowing.
#include <array>
#include <numbers>

#include "codec_setup.h"
#include "dsp.h"
#include "transforms.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The tables are computed by the compiler, so they are plain read-only data,
// the same on every build whatever the target's libm. Both arguments the
// window needs lie in [0, pi/2]; folding onto [0, pi/4] keeps these Taylor
// series to a few double ulps, far below the float rounding of the result.
constexpr double sin_small(double x) {
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int k = 1; k <= 12; ++k) {
    term *= -x2 / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

constexpr double cos_small(double x) {
  const double x2 = x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 12; ++k) {
    term *= -x2 / ((2.0 * k - 1.0) * (2.0 * k));
    sum += term;
  }
  return sum;
}

constexpr double sin_first_quadrant(double x) {
  return x <= kPi / 4 ? sin_small(x) : cos_small(kPi / 2 - x);
}

// Rising half of the window for a block of n samples:
// w(i) = sin(pi/2 * sin^2(pi * (i + 0.5) / n)), rounded once to float.
template <int N>
constexpr std::array<float, N / 2> make_window() {
  std::array<float, N / 2> w{};
  for (int i = 0; i < N / 2; ++i) {
    const double s = sin_first_quadrant(kPi * (i + 0.5) / N);
    w[i] = static_cast<float>(sin_first_quadrant(kPi / 2 * (s * s)));
  }
  return w;
}

constexpr auto vwin64 = make_window<64>();
constexpr auto vwin128 = make_window<128>();
constexpr auto vwin256 = make_window<256>();
constexpr auto vwin512 = make_window<512>();
constexpr auto vwin1024 = make_window<1024>();
constexpr auto vwin2048 = make_window<2048>();
constexpr auto vwin4096 = make_window<4096>();
constexpr auto vwin8192 = make_window<8192>();

constexpr const float *vwin[8] = {vwin64.data(),   vwin128.data(),  vwin256.data(),
                                  vwin512.data(),  vwin1024.data(), vwin2048.data(),
                                  vwin4096.data(), vwin8192.data()};

}  // namespace

extern "C" {

const float *_vorbis_window_get(int index) {
  if (index < 0 || index > 7) return nullptr;
  return vwin[index];
}

// A short block only ever overlaps short neighbours, whatever flags the
// caller passes for them.
void _vorbis_apply_window(float *d, int *winno, long *blocksizes, int lW, int W, int nW) {
  if (!W) {
    lW = 0;
    nW = 0;
  }
  const float *wl = _vorbis_window_get(winno[lW]);
  const float *wr = _vorbis_window_get(winno[nW]);
  if (!wl || !wr) return;
  const long n = blocksizes[W];
  const long ln = blocksizes[lW];
  const long rn = blocksizes[nW];
  const long left_begin = n / 4 - ln / 4;
  const long left_end = left_begin + ln / 2;
  const long right_begin = n / 2 + n / 4 - rn / 4;
  const long right_end = right_begin + rn / 2;
  long i = 0;
  for (; i < left_begin; ++i) d[i] = 0.0f;
  for (long p = 0; i < left_end; ++i, ++p) d[i] *= wl[p];
  for (i = right_begin; i < right_end; ++i) d[i] *= wr[right_end - 1 - i];
  for (; i < n; ++i) d[i] = 0.0f;
}

const float *vorbis_window(vorbis_dsp_state *v, int block_flag) {
  if (!v || !v->info || !v->backend || block_flag < 0 || block_flag > 1) return nullptr;
  const codec_setup *ci = static_cast<const codec_setup *>(v->info->codec_setup);
  const dsp_private *b = static_cast<const dsp_private *>(v->backend);
  if (!ci) return nullptr;
  return _vorbis_window_get(b->window_index[block_flag] - ci->halfrate);
}

}  // extern "C"
