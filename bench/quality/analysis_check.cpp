// A second, plain implementation of the encoder's per-block analysis (the
// psychoacoustic lookup tables, noise and tone masks and their mix, the floor
// fit, coupling with quantisation and noise normalisation, the partition
// classes), run beside the library's on blocks of real recordings. It is
// written step by step without the library's guards and shortcuts, so that a
// change to the analysis that was not meant shows up as a difference.
//
//   bench_analysis_check [-q Q,Q,...] FILE.wav ...    (default qualities -1, 0, 3, 5, 10)
//
// Each quality runs twice, as a quality request and under bitrate management
// at its nominal bitrate (all fifteen packet levels); last, the packets of
// the blocks the encoder releases are built again from the library's own
// steps and compared byte for byte.
//
// Prints one line per file and quality; exit status 1 when anything differs.
// The library's own tone curves and floor lookups are taken as they are.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pcm_tools.h"
#include "codec_setup.h"
#include "dsp.h"
#include "enc/coupling.h"
#include "enc/envelope.h"
#include "enc/fft.h"
#include "enc/floor1_encode.h"
#include "enc/mdct_forward.h"
#include "enc/psy.h"
#include "floors.h"
#include "residues.h"
#include "backends.h"

namespace {

// Runs the library's analysis and a plain one on the same input and counts where they differ. main
// goes through files, both rate modes and qualities, and fills one Tally per combination. check
// compares stage by stage on sampled blocks and hands the library's result on to the next stage,
// so a difference is counted where it arises. check_packets instead follows the encoder through
// the whole recording and compares finished packets. Comparisons are exact, so the order of
// operations and the mix of float and double in the plain functions matter.
template <class T>
size_t sz(T v) {
  return static_cast<size_t>(v);
}

using Floats = std::vector<float>;
using Ints = std::vector<int>;

// ---- lookup tables --------------------------------------------------------

const float kAth[88] = {-51,  -52,  -53,  -54,  -55,  -56,  -57,  -58,  -59,  -60,  -61,  -62,  -63,  -64,  -65,
                        -66,  -67,  -68,  -69,  -70,  -71,  -72,  -73,  -74,  -75,  -76,  -77,  -78,  -80,  -81,
                        -82,  -83,  -84,  -85,  -86,  -87,  -88,  -88,  -89,  -89,  -90,  -91,  -91,  -92,  -93,
                        -94,  -95,  -96,  -96,  -97,  -98,  -98,  -99,  -99,  -100, -100, -101, -102, -103, -104,
                        -106, -107, -107, -107, -107, -105, -103, -102, -101, -99,  -98,  -96,  -95,  -95,  -96,
                        -97,  -96,  -95,  -93,  -90,  -80,  -70,  -50,  -40,  -30,  -30,  -30,  -30};

// Octaves above 62.5 Hz: 1000 Hz gives about 4. The constants are floats widened to double on
// purpose; written as doubles they would differ in the last bits and so would the tables.
double to_oc(double f) { return std::log(f) * double(1.442695f) - double(5.965784f); }
double from_oc(double o) { return std::exp((o + double(5.965784f)) * double(0.693147f)); }
// Takes the square in 64 bits, as frequencies near 48000 squared no longer fit in 32, and only
// then rounds to float.
double to_bark(long long x) {
  const float f = float(x), sq = float(x * x);
  return 13.1f * std::atan(double(0.00074f * f)) + 2.24f * std::atan(double(sq * 1.85e-8f)) + double(1e-4f * f);
}

// Builds each table anew from the settings and returns the number of entries that are not bit for
// bit equal in value to the library's.
long table_differences(const psy_lookup *p, long rate) {
  const int n = p->size, e = p->lines_per_eighth_octave;
  const psy_params *s = p->settings;
  long bad = 0;
  // With 8 lines per eighth octave there are 64 per octave, so shift is 6 - 1 = 5. Shifting an
  // octave line right by it therefore gives half octaves, the unit in which tone curves are
  // stored.
  const int shift = int(std::lround(std::log(double(float(e) * 8.f)) / std::log(2.))) - 1;
  const double per_octave = std::ldexp(1., shift + 1);
  const int first = int(per_octave * to_oc(double(0.25f * float(rate)) * .5 / n) - e);
  const int maxoc = int(per_octave * to_oc(double((float(n) + .25f) * float(rate)) * .5 / n) + .5);
  bad += shift != p->octave_shift;
  bad += first != p->first_octave_line;
  bad += maxoc - first + 1 != p->octave_line_count;

  Floats ath(sz(n));
  int j = 0;
  // Point i of the curve lies at i / 8 - 2 octaves. Between two points the level runs linearly
  // over the lines; at low frequencies several points can fall on one line, and those segments are
  // skipped.
  for (int i = 0; i < 87; i++) {
    const int endpos = int(std::lround(from_oc((i + 1) * .125 - 2.) * 2 * n / double(rate)));
    if (j >= endpos) continue;
    float base = kAth[i];
    const float delta = (kAth[i + 1] - base) / float(endpos - j);
    for (; j < endpos && j < n; j++, base += delta) ath[sz(j)] = base + 100.f;
  }
  // Lines beyond the last point keep the level reached there.
  for (; j < n; j++) ath[sz(j)] = ath[sz(j - 1)];

  // The integer division is part of the result: 44100 / 2048 becomes 21 Hz per line, not 21.53.
  const long long w = rate / (2LL * n);
  long long lo = -99, hi = 1;
  for (int i = 0; i < n; i++) {
    const float bark = float(to_bark(w * i));
    while (lo + s->noise_window_low_min < i && to_bark(w * lo) < double(bark - s->noise_window_low_bark)) lo++;
    while (hi <= n && (hi < i + s->noise_window_high_min || to_bark(w * hi) < double(bark + s->noise_window_high_bark)))
      hi++;
    // Packs the edges into one int, the lower in the high half. It multiplies because the lower
    // edge can be negative: edges -3 and 5 give -196603, from which >> 16 recovers -3 and & 0xffff
    // recovers 5.
    bad += int((lo - 1) * 65536 + (hi - 1)) != p->noise_window_of_line[i];
    bad += ath[sz(i)] != p->ath[i];
    bad += int(per_octave * to_oc(double(float(i) + .25f) * .5 * double(rate) / n) + .5) != p->octave_of_line[i];
    // The offsets are given per half octave, 17 points in all, and interpolated between
    // neighbours.
    float h = float(to_oc((i + .5) * double(rate) / (2. * n)) * 2.);
    h = std::clamp(h, 0.f, 16.f);
    const int k = int(h);
    const float d = h - float(k);
    for (int sel = 0; sel < 3; sel++) {
      const float *off = s->noise_offset_db[sel];
      // At the top point there is no right neighbour, so reading off[k + 1] would pass the end of
      // the row.
      const float v = k < 16 ? off[k] * (1 - d) + off[k + 1] * d : off[16];
      bad += v != p->noise_offsets[sel][i];
    }
  }
  return bad;
}

// ---- masks ----------------------------------------------------------------

void noise_fit(int n, const int *windows, const float *f, float *noise, float offset, int fixed) {
  // Fits a weighted straight line around each spectral line. The arrays hold running sums of w,
  // w*x, w*x*x, w*y and w*x*y, so the sums over any window are a difference of two entries and the
  // cost does not depend on its width.
  Floats N(sz(n)), X(sz(n)), XX(sz(n)), Y(sz(n)), XY(sz(n));
  float tn = 0, tx = 0, txx = 0, ty = 0, txy = 0;
  for (int i = 0; i < n; i++) {
    // The offset lifts dB values into positive range, and the clamp to 1 keeps the weight y * y
    // from vanishing. Louder lines thus weigh more.
    float y = f[i] + offset;
    if (y < 1.f) y = 1.f;
    if (i == 0) {
      const float w = y * y * .5f;
      tn += w;
      tx += w;
      ty += w * y;
    } else {
      const float x = float(i), w = y * y, u = w * x;
      tn += w;
      tx += u;
      txx += u * x;
      ty += w * y;
      txy += u * y;
    }
    N[sz(i)] = tn, X[sz(i)] = tx, XX[sz(i)] = txx, Y[sz(i)] = ty, XY[sz(i)] = txy;
  }
  float A = 0, B = 0, D = 1;
  // Sums over lines lo + 1 .. hi, reflected about line 0 when lo < 0.
  auto window = [&](int lo, int hi) {
    const size_t h = sz(hi);
    float sn, sx, sxx, sy, sxy;
    // Mirrored lines have negative x, so sums with an odd power of x are subtracted, while those
    // with an even power are added.
    if (lo < 0) {
      const size_t l = sz(-lo);
      sn = N[h] + N[l], sx = X[h] - X[l], sxx = XX[h] + XX[l], sy = Y[h] + Y[l], sxy = XY[h] - XY[l];
    } else {
      const size_t l = sz(lo);
      sn = N[h] - N[l], sx = X[h] - X[l], sxx = XX[h] - XX[l], sy = Y[h] - Y[l], sxy = XY[h] - XY[l];
    }
    // Normal equations of the weighted fit: A / D is the level at x = 0 and B / D the slope, so
    // the estimate at x is (A + x * B) / D. The three values outlive the call, which the loops for
    // the top lines rely on.
    A = sy * sxx - sx * sxy;
    B = sn * sxy - sx * sy;
    D = sn * sxx - sx * sx;
  };
  // The variable windows, then (when asked) fixed ones that may only lower
  // the estimate; lines whose window passes the top reuse the last fit.
  int i = 0;
  float x = 0;
  // The split into three loops needs window edges that do not fall as i grows, which holds for the
  // table since its edges only advance.
  for (; i < n && (windows[i] >> 16) < 0; i++, x += 1) {
    window(windows[i] >> 16, windows[i] & 0xffff);
    noise[i] = std::max((A + x * B) / D, 0.f) - offset;
  }
  for (; i < n && (windows[i] & 0xffff) < n; i++, x += 1) {
    window(windows[i] >> 16, windows[i] & 0xffff);
    noise[i] = std::max((A + x * B) / D, 0.f) - offset;
  }
  for (; i < n; i++, x += 1) noise[i] = std::max((A + x * B) / D, 0.f) - offset;
  if (fixed <= 0) return;
  i = 0;
  x = 0;
  for (; i < n && i + fixed / 2 - fixed < 0; i++, x += 1) {
    window(i + fixed / 2 - fixed, i + fixed / 2);
    noise[i] = std::min(noise[i], (A + x * B) / D - offset);
  }
  for (; i < n && i + fixed / 2 < n; i++, x += 1) {
    window(i + fixed / 2 - fixed, i + fixed / 2);
    noise[i] = std::min(noise[i], (A + x * B) / D - offset);
  }
  for (; i < n; i++, x += 1) noise[i] = std::min(noise[i], (A + x * B) / D - offset);
}

// Fits twice: first the spectrum itself, then what remains after subtracting that fit. The second
// result measures how strongly the lines scatter about the smooth curve, and it picks the
// companding step added to the first.
void noise_mask(const psy_lookup *p, const float *logmdct, float *out) {
  const int n = p->size;
  Floats work(sz(n));
  noise_fit(n, p->noise_window_of_line, logmdct, out, 140.f, -1);
  for (int i = 0; i < n; i++) work[sz(i)] = logmdct[i] - out[i];
  noise_fit(n, p->noise_window_of_line, work.data(), out, 0.f, p->settings->noise_window_fixed);
  for (int i = 0; i < n; i++) {
    // Rounds to whole dB and holds the index inside the 40 table entries; the fixed windows can
    // make the estimate negative.
    const int k = std::clamp(int(out[i] + .5f), 0, 39);
    // Subtracting the remainder gives the first fit back. It is recomputed this way, not saved,
    // because the rounding is then that of the subtraction.
    out[i] = (logmdct[i] - work[sz(i)]) + p->settings->noise_compand_db[k];
  }
}

// Works on an octave scale and returns to spectral lines at the end. It puts the threshold of
// hearing in out, places a masking curve for each strong peak into seed, widens the seeds over
// their neighbours, and raises out wherever the seeds are higher.
void tone_mask(const psy_lookup *p, const float *logfft, float *out, float global, float local) {
  const psy_params *s = p->settings;
  const int n = p->size, count = p->octave_line_count, e = p->lines_per_eighth_octave;
  Floats seed(sz(count), -9999.f);
  // The threshold of hearing moves with the channel's peak but not below ath_min_db: a peak of -10
  // dB with a relative level of -26 gives -36.
  const float att = std::max(local + s->ath_relative_db, s->ath_min_db);
  for (int i = 0; i < n; i++) out[i] = p->ath[i] + att;
  const float db_offset = s->tone_curve_max_db - global;
  // At high frequencies many spectral lines share an octave line. They are taken as one group with
  // the loudest as its level, so a group places at most one curve.
  for (int i = 0; i < n;) {
    const int oc = p->octave_of_line[i];
    float m = logfft[i];
    int last = i;
    for (; i < n && p->octave_of_line[i] == oc; i++) m = std::max(m, logfft[i]), last = i;
    // A peak more than 6 dB under the threshold is passed over. The negated comparison also skips
    // a level that is not a number.
    if (!(m + 6.f > out[last])) continue;
    const int band = std::clamp(p->octave_of_line[last] >> p->octave_shift, 0, 16);
    // Curves are stored in 10 dB steps from 30 dB up. With a peak of -20, global at -10 and
    // tone_curve_max_db at 105, the level is (-20 + 115 - 30) / 10 = 6.5, which selects curve 6.
    const int level = std::clamp(int((double(m) + db_offset - 30.) * double(0.1f)), 0, 7);
    const float *c = p->tone_curves[band][level];
    // The first two floats of a curve are its first and end point, and the values follow from
    // index 2. Points lie an eighth octave apart, with point 16 on the peak itself, and the start
    // is moved half a step down.
    int at = p->octave_of_line[last] - p->first_octave_line + (int(c[0]) - 16) * e - e / 2;
    for (int j = int(c[0]); j < int(c[1]) && at < count; j++, at += e)
      if (at > 0) seed[sz(at)] = std::max(seed[sz(at)], m + c[j + 2]);
  }
  std::vector<int> pos;
  Floats val;
  // Keeps a stack of seeds that still matter. The last one is dropped when the new seed is at
  // least as loud, the one beneath it is no quieter, and both are closer than e lines to the new
  // position, since those two then cover its range.
  for (int i = 0; i < count; i++) {
    while (pos.size() >= 2 && seed[sz(i)] >= val.back() && i < pos.back() + e && val.back() <= val[val.size() - 2] &&
           i < pos[pos.size() - 2] + e)
      pos.pop_back(), val.pop_back();
    pos.push_back(i), val.push_back(seed[sz(i)]);
  }
  // Each kept seed fills its range up to the next one if that is louder, otherwise e lines past
  // its own position. Because at only moves forward, ranges already filled are not overwritten.
  for (size_t k = 0, at = 0; k < pos.size(); k++) {
    int end = k + 1 < pos.size() && val[k + 1] > val[k] ? pos[k + 1] : pos[k] + e + 1;
    end = std::min(end, count);
    for (; int(at) < end; at++) seed[at] = val[k];
  }
  // Back to spectral lines. The start takes off the same half step that was used when placing the
  // curves, and at then walks the octave scale once.
  int at = p->octave_of_line[0] - p->first_octave_line - e / 2, line = 0;
  while (line + 1 < n) {
    float v = std::min(seed[sz(at)], s->tone_limit_db);
    const int end = ((p->octave_of_line[line] + p->octave_of_line[line + 1]) >> 1) - p->first_octave_line;
    while (at + 1 <= end) {
      at++;
      // Takes the quietest seed in the stretch that belongs to this line and ignores places no
      // curve reached, unless nothing else has been found.
      if ((seed[sz(at)] > -9999.f && seed[sz(at)] < v) || v == -9999.f) v = seed[sz(at)];
    }
    // One stretch can cover several spectral lines, and they share its value. The max leaves the
    // threshold of hearing in force.
    for (; line < n && p->octave_of_line[line] <= at + p->first_octave_line; line++) out[line] = std::max(out[line], v);
  }
  for (; line < n; line++) out[line] = std::max(out[line], seed[sz(count - 1)]);
}

// Selection 1 also rescales the spectrum.
void mix(const psy_lookup *p, const float *noise, const float *tone, int sel, float *out, float *mdct,
         const float *logmdct) {
  // The mask is the louder of the noise mask, with its offset and cap, and the tone mask with its
  // offset.
  const psy_params *s = p->settings;
  for (int i = 0; i < p->size; i++) {
    const float v = std::min(noise[i] + p->noise_offsets[sel][i], s->noise_max_db);
    out[i] = tone[i] + s->tone_offset_db[sel] > v ? tone[i] + s->tone_offset_db[sel] : v;
    // Leaves before touching mdct, which is why check can pass a null spectrum for the other
    // selections.
    if (sel != 1) continue;
    const float d = v - logmdct[i];
    float g;
    // Lines less than 17.2 dB above the noise mask are turned down, stronger ones slightly up.
    // With rate_weight 1, d = -7.2 gives 1 - .005 * 10 = .95 and d = -27.2 gives 1.003.
    if (d > -17.2f) {
      g = float(1. - p->rate_weight * (.005 * (d + 17.2f)));
      // A large rate weight can drive the gain below zero, which would flip the sign of the line,
      // so a tiny positive gain replaces it.
      if (g < 0) g = .0001f;
    } else {
      g = float(1. - p->rate_weight * (.0003 * (d + 17.2f)));
    }
    mdct[i] *= g;
  }
}

// ---- floor fit ------------------------------------------------------------

int fit_scale(float x) { return std::clamp(int(x * 7.3142858f + 1023.5f), 0, 1023); }

// Sums over the lines from one post to the next in order of frequency, on the 0..1023 scale of
// fit_scale. The n fields cover lines where the spectrum comes near the mask, the f fields the
// rest. Keeping sums lets fit_line join neighbouring segments without going back to the lines.
struct Segment {
  int x0, x1;
  long nx, ny, nxx, nxy, nn, fx, fy, fxx, fxy, fn;
};

int fit_line(const Segment *a, int k, int *y0, int *y1, const floor1_params *info) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, sn = 0;
  for (int i = 0; i < k; i++) {
    // The fewer lines come near the mask, the more each counts. With one such line, nine others
    // and two_fit_weight 3, wf is 10 * 3 / 2 = 15 and the line weighs 16.
    const float wf = float(a[i].fn + a[i].nn) * info->two_fit_weight / float(a[i].nn + 1);
    const double w = double(wf) + 1.;
    sx += double(a[i].fx) + double(a[i].nx) * w;
    sy += double(a[i].fy) + double(a[i].ny) * w;
    sxx += double(a[i].fxx) + double(a[i].nxx) * w;
    sxy += double(a[i].fxy) + double(a[i].nxy) * w;
    sn += double(a[i].fn) + double(a[i].nn) * w;
  }
  const double den = sn * sxx - sx * sx;
  // No line can be fitted when the segments hold no lines or a single position. The result 1 tells
  // floor_fit to borrow its end values from elsewhere.
  if (!(den > 0)) return *y0 = *y1 = 0, 1;
  const double ca = (sy * sxx - sxy * sx) / den, cb = (sn * sxy - sx * sy) / den;
  *y0 = int(std::clamp(std::floor(ca + cb * a[0].x0 + .5), 0., 1023.));
  *y1 = int(std::clamp(std::floor(ca + cb * a[k - 1].x1 + .5), 0., 1023.));
  return 0;
}

// Post 1 stands at the end the decoder reads: the header carries it as a
// bit count, so a list end that is not a power of two (the 5.1 setups'
// low-frequency floor ends at 12) is read as the next one up.
bool floor_fit(const floor1_lookup *look, int n, const float *logmdct, const float *logmask, Ints &out) {
  // Returns false when no line comes near the mask, meaning no floor. Otherwise out holds one
  // value per post in list order, with 0x8000 set where the post can be left to interpolation.
  const floor1_params *info = look->params;
  const int posts = look->post_count;
  // An end of 12 gives 11, which has 4 bits, hence 16; an end of 1024 gives 1023 with 10 bits and
  // stays 1024.
  const int end = 1 << ov_ilog(uint32_t(info->x_list[1] - 1));
  auto X = [&](int post) { return post == 1 ? end : info->x_list[post]; };
  n = std::min(n, end);
  auto near = [&](int x) { return logmdct[x] + info->two_fit_attenuation >= logmask[x]; };
  std::vector<Segment> seg(sz(posts));
  long audible = 0;
  for (int i = 0; i + 1 < posts; i++) {
    Segment &a = seg[sz(i)];
    // Neighbouring segments share the line at their common post, so it enters both sums. The last
    // segment is cut at the final line of the block.
    a = Segment{X(look->forward_index[i]), std::min(X(look->forward_index[i + 1]), n - 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (long x = a.x0; x <= a.x1; x++) {
      const long y = fit_scale(logmask[x]);
      // A mask at the bottom of the scale says nothing about the curve, so it is left out of both
      // groups.
      if (!y) continue;
      if (near(int(x))) a.nx += x, a.ny += y, a.nxx += x * x, a.nxy += x * y, a.nn++;
      else a.fx += x, a.fy += y, a.fxx += x * x, a.fxy += x * y, a.fn++;
    }
    audible += a.nn;
  }
  if (!audible) return false;
  // Decides whether the straight line between two posts is too poor and must be split. It walks
  // the line in whole steps, as a floor is drawn, and returns 1 on one audible line too far off
  // the mask or on too large a mean square error.
  auto strays = [&](int x0, int x1, int y0, int y1) {
    const int dy = y1 - y0, adx = x1 - x0, base = dy / adx, step = dy < 0 ? base - 1 : base + 1;
    const int ady = std::abs(dy) - std::abs(base * adx);
    auto off = [&](int x, int y, int v) {
      return near(x) && (float(y) + info->max_over < float(v) || float(y) - info->max_under > float(v));
    };
    int v = fit_scale(logmask[x0]), y = y0, err = 0;
    long mse = long(y0 - v) * (y0 - v), count = 1;
    if (off(x0, y0, v)) return 1;
    for (int x = x0 + 1; x < x1; x++) {
      err += ady;
      if (err >= adx) err -= adx, y += step;
      else y += base;
      v = fit_scale(logmask[x]);
      mse += long(y - v) * (y - v), count++;
      if (v && off(x, y, v)) return 1;
    }
    // On a short stretch one tolerated deviation could exceed the mean error by itself, so the
    // mean is not used there. With max_over 60 and max_error 500 that holds up to 7 lines, as 3600
    // / 7 is above 500 and 3600 / 8 is not.
    if (info->max_over * info->max_over / float(count) > info->max_error ||
        info->max_under * info->max_under / float(count) > info->max_error)
      return 0;
    return mse / count > info->max_error ? 1 : 0;
  };
  // A is a post's height as the right end of the line before it, B as the left end of the line
  // after it, and -200 means unset. lo_n and hi_n are indexed by sorted position and hold the
  // posts that currently bound it; memo remembers the last upper post tested with a lower one.
  Ints A(sz(posts), -200), B(sz(posts), -200), lo_n(sz(posts), 0), hi_n(sz(posts), 1),
      memo(sz(posts), -1);
  auto value = [&](int p) {
    const size_t u = sz(p);
    return A[u] < 0 ? B[u] : B[u] < 0 ? A[u] : (A[u] + B[u]) >> 1;
  };
  int y0, y1;
  fit_line(seg.data(), posts - 1, &y0, &y1, info);
  A[0] = B[0] = y0;
  A[1] = B[1] = y1;
  // Posts are tried in list order. One whose stretch is already good enough stays unset and leaves
  // the bounds as they are, so later posts in the same stretch find the pair in memo and are
  // skipped.
  for (int i = 2; i < posts; i++) {
    const int sp = look->reverse_index[i], ln = lo_n[sz(sp)], hn = hi_n[sz(sp)];
    if (memo[sz(ln)] == hn) continue;
    memo[sz(ln)] = hn;
    const int lsp = look->reverse_index[ln], hsp = look->reverse_index[hn];
    const int ly = value(ln), hy = value(hn);
    if (!strays(X(ln), X(hn), ly, hy)) {
      A[sz(i)] = B[sz(i)] = -200;
      continue;
    }
    int ly0, ly1, hy0, hy1;
    // The stretch needs a split, so both halves are fitted again from their segments, each giving
    // a height at its two ends.
    const int r0 = fit_line(&seg[sz(lsp)], sp - lsp, &ly0, &ly1, info);
    const int r1 = fit_line(&seg[sz(sp)], hsp - sp, &hy0, &hy1, info);
    // A half that cannot be fitted keeps the old height at its outer end and takes the other
    // half's height at the new post. When both fail, the post stays unset.
    if (r0) ly0 = ly, ly1 = hy0;
    if (r1) hy0 = ly1, hy1 = hy;
    if (r0 && r1) {
      A[sz(i)] = B[sz(i)] = -200;
      continue;
    }
    // The outer posts change just on the side facing the new one. Posts 0 and 1 have nothing
    // beyond them, so both of their sides are set.
    B[sz(ln)] = ly0;
    if (ln == 0) A[sz(ln)] = ly0;
    A[sz(i)] = ly1;
    B[sz(i)] = hy0;
    A[sz(hn)] = hy1;
    if (hn == 1) B[sz(hn)] = hy1;
    if (ly1 >= 0 || hy0 >= 0) {
      // Tells the sorted positions on either side that the new post now bounds them. Both walks
      // can stop at the first position with another bound, since positions sharing one are
      // contiguous.
      for (int j = sp - 1; j >= 0 && hi_n[sz(j)] == hn; j--) hi_n[sz(j)] = i;
      for (int j = sp + 1; j < posts && lo_n[sz(j)] == ln; j++) lo_n[sz(j)] = i;
    }
  }
  out.assign(sz(posts), 0);
  out[0] = value(0);
  out[1] = value(1);
  // Neighbours come earlier in the list, so their final heights are known. A post that was not
  // set, or that lands exactly on the interpolated height, is flagged and carries the prediction.
  for (int i = 2; i < posts; i++) {
    const int l = look->low_neighbor[i - 2], h = look->high_neighbor[i - 2];
    const int predicted = render_point(X(l), X(h), out[sz(l)], out[sz(h)], X(i));
    const int v = value(i);
    out[sz(i)] = v >= 0 && v != predicted ? v : predicted | 0x8000;
  }
  return true;
}

// Moves from a to b by d / 65536, rounded. With heights 100 and 110 and d = 28086, three sevenths,
// the result is 104. A post stays flagged as interpolated only if it is so in both fits.
Ints blend_fit(const Ints &a, const Ints &b, int d) {
  Ints out(a.size());
  for (size_t i = 0; i < a.size(); i++) {
    out[i] = ((65536 - d) * (a[i] & 0x7fff) + d * (b[i] & 0x7fff) + 32768) >> 16;
    if ((a[i] & 0x8000) && (b[i] & 0x8000)) out[i] |= 0x8000;
  }
  return out;
}

// ---- coupling and classes ---------------------------------------------------

const double kThresholds[9] = {0, .5, 1, 1.5, 2.5, 4.5, 8.5, 16.5, 9e10};
// For blocks of more than 1000 lines. From index 4 on its limits are lower, so fewer lines are
// coupled with loss: index 5 means 2.5 here and 4.5 in the other table.
const double kThresholdsLong[9] = {0, .5, 1, 1.5, 2, 2.5, 4.5, 8.5, 9e10};

void quantize_partition(const psy_params *s, int limit, const float *raw, float *quant, const float *floor,
                        const int *flags, int i, int len, int *o) {
  // Position in this partition where noise normalisation begins: the whole partition is plain
  // rounding when it is switched off, and the value is negative once the start line has been
  // passed.
  const int start = std::min(s->normalize_enabled ? s->normalize_start - i : len, len);
  // quant and floor hold squares, so the root of their ratio is the amplitude in units of the
  // floor. The sign comes from raw.
  auto rounded = [&](int j) {
    const int v = int(std::floor(std::sqrt(quant[j] / floor[j]) + .5f));
    return raw[j] < 0 ? -v : v;
  };
  for (int j = 0; j < start; j++)
    if (!flags || !flags[j]) o[j] = rounded(j);
  float acc = 0;
  std::vector<int> small;
  for (int j = std::max(start, 0); j < len; j++) {
    if (flags && flags[j]) continue;
    const float e = quant[j] / floor[j];
    // A ratio under .25 is an amplitude under half a step, which would round to 0. Its energy is
    // gathered so that it can be given back as a few lines of size 1. In coupled data this is done
    // just from the coupling limit up.
    if (e < .25f && (!flags || j >= limit - i)) {
      acc += e;
      small.push_back(j);
    } else {
      o[j] = rounded(j);
      quant[j] = float(o[j]) * float(o[j]) * floor[j];
    }
  }
  // Loudest first. The stable sort keeps equal lines in order of frequency, so the choice among
  // them is fixed.
  std::stable_sort(small.begin(), small.end(), [&](int a, int b) { return quant[a] > quant[b]; });
  for (int j : small) {
    // A line raised to 1 uses up one unit of the gathered energy. With a threshold of 1, five
    // lines at .24 gather 1.2: the loudest becomes 1 or -1, .2 is left and the other four become
    // 0.
    if (acc >= s->normalize_threshold) {
      o[j] = std::signbit(raw[j]) ? -1 : 1;
      acc -= 1;
      quant[j] = floor[j];
    } else {
      o[j] = quant[j] = 0;
    }
  }
}

void couple(int k, const psy_global_params *g, const psy_lookup *p, const mapping0_params *map,
            const float *const *mdct, const float *amp, Ints *work, int *nonzero, int lowpass, int ch) {
  const psy_params *s = p->settings;
  const int n = p->size, part = s->normalize_enabled ? s->normalize_partition : 16;
  const int limit = g->coupling_point_limit[s->block_flag][k];
  const float pre = float(kThresholds[g->coupling_pre_point[k]]);
  const float post = float((n > 1000 ? kThresholdsLong : kThresholds)[g->coupling_post_point[k]]);
  // Works partition by partition, because normalisation spends its energy within one. In each, the
  // channels are quantised on their own first and then coupled pair by pair.
  for (int i = 0; i < n; i += part) {
    const int len = std::min(part, n - i);
    // A copy per partition: the coupling steps set these flags, and the next partition must start
    // again from the flags of the floors.
    std::vector<int> nz(nonzero, nonzero + ch);
    std::vector<Floats> raw(sz(ch), Floats(sz(len))), quant = raw, floor = raw;
    std::vector<Ints> flag(sz(ch), Ints(sz(len), 0));
    for (int c = 0; c < ch; c++) {
      const size_t u = sz(c);
      int *o = work[u].data() + i;
      for (int j = 0; j < len; j++) {
        if (!nz[u]) {
          // A channel without a floor gets a tiny one, so that the divisions stay finite when it
          // is coupled to a channel that has one.
          floor[u][sz(j)] = 1e-10f, raw[u][sz(j)] = quant[u][sz(j)] = 0, o[j] = 0;
          continue;
        }
        // On entry o[j] is the floor curve index. It has to be read here, since quantize_partition
        // puts the quantised value in the same place.
        const float f = amp[o[j]], m = mdct[c][i + j];
        // A flag of 1 marks a line too strong to lose its phase; 0 allows coupling with loss. The
        // limit in units of the floor is pre below the coupling line and post from there on.
        flag[u][sz(j)] = std::fabs(m) / f < (j < limit - i ? pre : post) ? 0 : 1;
        quant[u][sz(j)] = m * m;
        raw[u][sz(j)] = m < 0 ? -m * m : m * m;
        floor[u][sz(j)] = f * f;
      }
      if (nz[u]) quantize_partition(s, limit, raw[u].data(), quant[u].data(), floor[u].data(), nullptr, i, len, o);
    }
    for (int st = 0; st < map->coupling_steps; st++) {
      const size_t M = sz(map->coupling_magnitude[st]), A = sz(map->coupling_angle[st]);
      if (!nz[M] && !nz[A]) continue;
      nz[M] = nz[A] = 1;
      int *om = work[M].data() + i, *oa = work[A].data() + i;
      for (int j = 0; j < len; j++) {
        const size_t v = sz(j);
        if (j < lowpass - i) {
          // One strong line is enough to couple the pair without loss. The larger value becomes
          // the magnitude and the signed difference the angle: 3 and 1 give 3 and 2, while 1 and 3
          // give 3 and -2.
          if (flag[M][v] || flag[A][v]) {
            const int a = om[j], b = oa[j];
            if (std::abs(a) > std::abs(b)) {
              oa[j] = a > 0 ? a - b : b - a;
            } else {
              oa[j] = b > 0 ? a - b : b - a;
              om[j] = b;
            }
            flag[M][v] = flag[A][v] = 1;
          } else {
            // Below the limit the signed energies add, so opposite phases cancel; above it their
            // sizes add and the sum just takes the sign. Energies 4 and -3 give 1 below and 7
            // above.
            if (j < limit - i) {
              raw[M][v] += raw[A][v];
              quant[M][v] = std::fabs(raw[M][v]);
            } else {
              const float sum = std::fabs(raw[M][v]) + std::fabs(raw[A][v]);
              quant[M][v] = sum;
              raw[M][v] = raw[M][v] + raw[A][v] < 0 ? -sum : sum;
            }
            // The angle is finished at 0, and its flag keeps a later step from treating it as open
            // again.
            raw[A][v] = quant[A][v] = 0;
            flag[A][v] = 1;
            oa[j] = 0;
          }
        } else {
          // Above the lowpass line both lines are dropped.
          raw[M][v] = quant[M][v] = raw[A][v] = quant[A][v] = 0;
          flag[M][v] = flag[A][v] = 1;
          om[j] = oa[j] = 0;
        }
        floor[M][v] = floor[A][v] = floor[M][v] + floor[A][v];
      }
      // Quantises the joined magnitude against the sum of both floors. Lines flagged as coupled
      // without loss are passed over and keep their values.
      quantize_partition(s, limit, raw[M].data(), quant[M].data(), floor[M].data(), flag[M].data(), i, len, om);
    }
  }
  // If either channel of a pair has content, both must be coded, since undoing the coupling needs
  // magnitude and angle.
  for (int st = 0; st < map->coupling_steps; st++) {
    const int M = map->coupling_magnitude[st], A = map->coupling_angle[st];
    if (nonzero[M] || nonzero[A]) nonzero[M] = nonzero[A] = 1;
  }
}

// Classes of the coded channels: per channel (type 1) or of the interleaved
// channels (type 2).
std::vector<Ints> classes(const residue_params *r, int type, const std::vector<Ints> &work, const int *nonzero,
                          long half) {
  std::vector<Ints> out;
  const int ch = int(work.size()), psize = r->partition_size, last = r->classifications - 1;
  // Takes the first class whose limits hold. The last one is not tested and catches what is left,
  // so the order of the classes matters.
  auto first_class = [&](auto holds) {
    int k = 0;
    while (k < last && !holds(k)) k++;
    return k;
  };
  if (type == 2) {
    const long count = (std::min(r->end, half * ch) - r->begin) / psize;
    Ints c;
    // i counts partitions of interleaved values and l lines per channel: with two channels a
    // partition of 32 covers 16 lines. Channel 0 is held against the first limit, the loudest of
    // the others against the second.
    for (long i = 0, l = r->begin / ch; i < count; i++) {
      int mag = 0, ang = 0;
      for (int j = 0; j < psize; j += ch, l++) {
        mag = std::max(mag, std::abs(work[0][sz(l)]));
        for (int k = 1; k < ch; k++) ang = std::max(ang, std::abs(work[sz(k)][sz(l)]));
      }
      c.push_back(first_class([&](int k) { return mag <= r->class_max_threshold[k] && ang <= r->class_sum_threshold[k]; }));
    }
    out.push_back(c);
    return out;
  }
  const long count = (std::min(r->end, half) - r->begin) / psize;
  const float scale = float(100. / psize);
  for (int c = 0; c < ch; c++) {
    // Silent channels give no vector, so the result can be shorter than the channel list.
    if (!nonzero[c]) continue;
    Ints cl;
    for (long i = 0; i < count; i++) {
      int mx = 0, sum = 0;
      for (int j = 0; j < psize; j++) {
        const int v = std::abs(work[sz(c)][sz(r->begin + i * psize + j)]);
        mx = std::max(mx, v), sum += v;
      }
      // The sum becomes a hundredfold mean, cut to a whole number: 32 lines adding up to 16 give
      // 50. A negative limit switches this test off.
      sum = int(float(sum) * scale);
      cl.push_back(first_class([&](int k) {
        return mx <= r->class_max_threshold[k] && (r->class_sum_threshold[k] < 0 || sum < r->class_sum_threshold[k]);
      }));
    }
    out.push_back(cl);
  }
  return out;
}

// The floor amplitude of each curve index, as the decoder multiplies it: a
// floor drawn from index 0 up to the top post value over a long block gives
// every index below it, flat floors the top one and 255. Empty when the
// floor has no room for the ramp.
Floats floor_amplitudes(vorbis_dsp_state *vd, floor1_lookup *look) {
  const int mult = look->params->multiplier, top = 255 / mult;
  vorbis_block vb;
  vorbis_block_init(vd, &vb);
  vb.block_flag = 1;
  const int n = int(setup_of(vd->info)->block_sizes[1] / 2);
  Floats amp(256, NAN), out(sz(n));
  // Every post is marked as interpolated, and draw then sets the two ends, so the floor is a
  // single straight line.
  Ints posts(sz(look->post_count), 0x8000);
  auto draw = [&](int y0, int y1) {
    posts[0] = y0;
    posts[1] = y1;
    // inverse2 multiplies the curve into the buffer, so starting from ones leaves the bare
    // amplitudes.
    std::fill(out.begin(), out.end(), 1.f);
    _floor_P[1]->inverse2(&vb, look, posts.data(), out.data());
  };
  draw(0, top);
  int index = 0;
  amp[0] = out[0];
  // Each change of amplitude along the ramp is taken as the next index, which needs a block long
  // enough for the curve to climb by at most one index per line. With multiplier 2 the ramp
  // supplies 0 to 253 and the flat floors 254 and 255.
  for (size_t x = 1; x < out.size() && index + 1 < top * mult; x++)
    if (out[x] != amp[sz(index)]) amp[sz(++index)] = out[x];
  draw(top, top);
  amp[sz(top * mult)] = out[0];
  draw(top + 1, top + 1);  // held to the top index
  amp[255] = out[0];
  vorbis_block_clear(&vb);
  return index + 1 == top * mult ? amp : Floats();
}

struct Tally {
  long tables = 0, lines = 0, noise = 0, tone = 0, mask = 0, scaled = 0, fits = 0, fit_diff = 0, blocks = 0,
       coupled = 0, partitions = 0, class_diff = 0, packets = 0, packet_diff = 0;
  // Adds up the mismatch counters only; lines, fits, blocks, partitions and packets are the totals
  // they are printed against.
  long differences() const {
    return tables + noise + tone + mask + scaled + fit_diff + coupled + class_diff + packet_diff;
  }
};

// Quality q, or when `managed`, bitrate management at the quality's
// nominal bitrate: then all fifteen packet levels.
void check(const quality::Audio &a, float q, bool managed, Tally &t) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, a.channels, a.rate, q) != 0) return;
  if (managed) {
    // The nominal bitrate is taken from the quality setup before that is cleared, then used to set
    // up afresh with no upper or lower limit. A setup without a nominal bitrate is skipped.
    const long nominal = vi.bitrate_nominal;
    vorbis_info_clear(&vi);
    vorbis_info_init(&vi);
    if (nominal <= 0 || vorbis_encode_init(&vi, a.channels, a.rate, -1, nominal, -1) != 0) return;
  }
  // Level 7 is the middle of the fifteen and the one a quality request uses.
  const int first_level = managed ? 0 : 7, last_level = managed ? 14 : 7;
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  codec_setup *ci = setup_of(&vi);
  auto *b = static_cast<dsp_private *>(vd.backend);
  const int ch = a.channels;
  const long frames = long(a.frames());
  // The long-block floor of the first submap serves for the amplitudes.
  const auto *long_map = static_cast<const mapping0_params *>(ci->mappings[ci->mapping_count - 1]);
  Floats amp = floor_amplitudes(&vd, static_cast<floor1_lookup *>(b->floor_looks[long_map->submap_floor[0]]));
  for (int type = 0; type < ci->psy_count; type++) {
    psy_lookup *p = static_cast<psy_lookup *>(b->psy_looks) + type;
    t.tables += table_differences(p, a.rate);
    const int W = p->settings->block_flag, n = int(ci->block_sizes[W]), h = n / 2;
    const auto *map = static_cast<const mapping0_params *>(ci->mappings[W]);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    // Takes samples through the recording, not a continuous run. The odd 13 shifts them off the
    // block grid: for 2048 samples they start 7181 apart.
    for (long at = 0; at + n <= frames; at += 7L * h + 13) {
      _vorbis_block_ripcord(&vb);
      vb.pcm_end = n;
      vb.block_flag = vb.prev_block_flag = vb.next_block_flag = W;
      std::vector<Floats> mdct(sz(ch), Floats(sz(h))), spectra(sz(ch), Floats(sz(n)));
      Floats local(sz(ch));
      float global = -9999;
      for (int c = 0; c < ch; c++) {
        Floats &s = spectra[sz(c)];
        for (int i = 0; i < n; i++) s[sz(i)] = a.pcm[sz(c)][sz(at + i)];
        _vorbis_apply_window(s.data(), b->window_index, ci->block_sizes, W, W, W);
        mdct_forward(b->transforms[W], s.data(), mdct[sz(c)].data());
        // The transform overwrites s, so the MDCT has to be taken from it first.
        drft_forward(&b->fft[W], s.data());
        const float scale_db = float(todB(4.f / float(n)) + .345);
        s[0] = float((scale_db + todB(s[0])) + .345);
        float l = s[0];
        // The output holds real and imaginary parts in pairs after the first value. Bin (j + 1) /
        // 2 is written at or below j, so no pair is overwritten before it is read. The factor .5
        // is there because e is a power.
        for (int j = 1; j < n - 1; j += 2) {
          const float e = s[sz(j)] * s[sz(j)] + s[sz(j + 1)] * s[sz(j + 1)];
          s[sz(j + 1) / 2] = float((scale_db + .5f * todB(e)) + .345);
          l = std::max(l, s[sz(j + 1) / 2]);
        }
        local[sz(c)] = std::min(l, 0.f);
        // The tone mask of each channel needs the peak over all channels, so this loop must finish
        // before the masks are computed.
        global = std::max(global, local[sz(c)]);
      }
      // Per channel and level the library's fit, empty when absent.
      std::vector<std::vector<Ints>> fits(sz(ch), std::vector<Ints>(15));
      oggpack_buffer opb;
      oggpack_writeinit(&opb);
      for (int c = 0; c < ch; c++) {
        // The log spectrum fills the lower half of the buffer, leaving the upper half free for the
        // MDCT in dB.
        float *logfft = spectra[sz(c)].data(), *logmdct = logfft + h;
        for (int j = 0; j < h; j++) logmdct[j] = float(todB(mdct[sz(c)][sz(j)]) + .345);
        Floats n1(sz(h)), n2(sz(h)), t1(sz(h)), t2(sz(h)), m1(sz(h)), m2(sz(h));
        // Copied before the mix, because selection 1 scales the spectrum in place and the plain
        // version must start from the same values.
        Floats d2 = mdct[sz(c)];
        _vp_noisemask(p, logmdct, n1.data());
        noise_mask(p, logmdct, n2.data());
        _vp_tonemask(p, logfft, t1.data(), global, local[sz(c)]);
        tone_mask(p, logfft, t2.data(), global, local[sz(c)]);
        _vp_offset_and_mix(p, n1.data(), t1.data(), 1, m1.data(), mdct[sz(c)].data(), logmdct);
        mix(p, n2.data(), t2.data(), 1, m2.data(), d2.data(), logmdct);
        for (size_t j = 0; j < sz(h); j++) {
          t.lines++;
          t.noise += n1[j] != n2[j];
          t.tone += t1[j] != t2[j];
          t.mask += m1[j] != m2[j];
          t.scaled += mdct[sz(c)][j] != d2[j];
        }
        auto *look = static_cast<floor1_lookup *>(b->floor_looks[map->submap_floor[map->channel_submap[c]]]);
        // Both fits get the library's mask, so a difference in the mix is not counted again here.
        // The library's posts are copied out, as later levels need them.
        auto fit = [&](const Floats &mask, int level) {
          int *posts = floor1_fit(&vb, look, logmdct, mask.data());
          Ints mine;
          const bool fitted = floor_fit(look, h, logmdct, mask.data(), mine);
          t.fits++;
          if (fitted != (posts != nullptr) || (fitted && !std::equal(mine.begin(), mine.end(), posts))) t.fit_diff++;
          if (posts) fits[sz(c)][sz(level)].assign(posts, posts + look->post_count);
        };
        fit(m1, 7);
        if (!managed || fits[sz(c)][7].empty()) continue;
        // The lower and higher noise masks; the levels between are blends.
        for (int sel : {2, 0}) {
          Floats lib(sz(h)), ours(sz(h));
          _vp_offset_and_mix(p, n1.data(), t1.data(), sel, lib.data(), mdct[sz(c)].data(), logmdct);
          mix(p, n2.data(), t2.data(), sel, ours.data(), nullptr, logmdct);
          for (size_t j = 0; j < sz(h); j++) t.mask += lib[j] != ours[j];
          // Selection 2 serves the top level and selection 0 the bottom one, with level 7 from
          // selection 1 between them.
          fit(lib, sel == 2 ? 14 : 0);
        }
        std::vector<Ints> &f = fits[sz(c)];
        if (f[0].empty() || f[14].empty()) continue;  // the blends of an absent fit are absent
        for (int k = 1; k < 14; k++) {
          if (k == 7) continue;
          const Ints &lo = k < 7 ? f[0] : f[7], &hi = k < 7 ? f[7] : f[14];
          // Levels 1 to 6 blend 0 with 7, and 8 to 13 blend 7 with 14: level 3 and level 10 both
          // give d = 28086.
          const int d = (k < 7 ? k : k - 7) * 65536 / 7;
          int *lib = floor1_interpolate_fit(&vb, look, lo.data(), hi.data(), d);
          f[sz(k)] = blend_fit(lo, hi, d);
          t.fits++;
          if (!lib || !std::equal(f[sz(k)].begin(), f[sz(k)].end(), lib)) t.fit_diff++;
        }
      }
      if (amp.empty()) continue;  // no amplitudes, nothing to couple against
      std::vector<Ints> work(sz(ch), Ints(sz(h)));
      Ints nz_lib(sz(ch));
      std::vector<float *> md(sz(ch));
      std::vector<int *> wk(sz(ch));
      for (int c = 0; c < ch; c++) md[sz(c)] = mdct[sz(c)].data(), wk[sz(c)] = work[sz(c)].data();
      for (int k = first_level; k <= last_level; k++) {
        Ints nonzero(sz(ch));
        for (int c = 0; c < ch; c++) {
          // A copy, so that coding the floor cannot alter the fits. The bits in opb are not looked
          // at here; the call is made for the curve it leaves in work.
          Ints posts = fits[sz(c)][sz(k)];
          auto *look = static_cast<floor1_lookup *>(b->floor_looks[map->submap_floor[map->channel_submap[c]]]);
          nonzero[sz(c)] = floor1_encode(&opb, &vb, look, posts.empty() ? nullptr : posts.data(), wk[sz(c)]);
        }
        // Taken between the two calls: work holds the curve indexes now and the library's
        // quantised values after the next one.
        std::vector<Ints> mine = work;
        nz_lib = nonzero;
        Ints nz_mine = nonzero;
        const int lowpass = ci->psy_global.lowpass_line[W][k];
        _vp_couple_quantize_normalize(k, &ci->psy_global, p, map, md.data(), wk.data(), nz_lib.data(), lowpass, ch);
        couple(k, &ci->psy_global, p, map, md.data(), amp.data(), mine.data(), nz_mine.data(), lowpass, ch);
        t.blocks++;
        if (mine != work || nz_lib != nz_mine) t.coupled++;
      }
      oggpack_writeclear(&opb);
      // Classes of the first submap, from the library's coupled values.
      if (map->submap_count != 1) continue;
      const int r = map->submap_residue[0];
      auto *rl = static_cast<residue_lookup *>(b->residue_looks[r]);
      Ints flags(sz(ch));
      for (int c = 0; c < ch; c++) flags[sz(c)] = nz_lib[sz(c)] ? 1 : 0;
      long **lib = _residue_P[ci->residue_types[r]]->class_(&vb, rl, wk.data(), flags.data(), ch);
      const std::vector<Ints> ours = classes(rl->params, ci->residue_types[r], work, flags.data(), h);
      // work and nz_lib still hold the last level of the loop, so classes are compared for that
      // one. The library may return nothing when no channel is coded.
      for (size_t v = 0; lib && v < ours.size(); v++)
        for (size_t i = 0; i < ours[v].size(); i++) t.partitions++, t.class_diff += lib[v][i] != ours[v][i];
    }
    vorbis_block_clear(&vb);
  }
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
}

// The blocks the encoder releases, analysed by the library and again here
// from the library's own steps in the order a block's packets are laid out
// (header bits, each channel's floor, coupling, each submap's residue), for
// every level the stream writes: the two must give the same bytes. This
// holds the order of the steps, which masks serve which level and how the
// levels between are blended.
void check_packets(const quality::Audio &a, float q, bool managed, Tally &t) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, a.channels, a.rate, q) != 0) return;
  if (managed) {
    const long nominal = vi.bitrate_nominal;
    vorbis_info_clear(&vi);
    vorbis_info_init(&vi);
    if (nominal <= 0 || vorbis_encode_init(&vi, a.channels, a.rate, -1, nominal, -1) != 0) return;
  }
  vorbis_dsp_state vd;
  vorbis_block vb, mine;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  // Two blocks on one state: vb goes through the library's own analysis, and mine provides storage
  // for the rebuild so the two do not mix.
  vorbis_block_init(&vd, &mine);
  codec_setup *ci = setup_of(&vi);
  auto *b = static_cast<dsp_private *>(vd.backend);
  const int ch = a.channels;
  auto analyse = [&]() {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      auto *vbi = static_cast<block_internal *>(vb.internal);
      const int W = int(vb.block_flag), n = int(vb.pcm_end), h = n / 2;
      std::vector<Floats> pcm(sz(ch));
      // The samples and the peak amplitude below have to be taken before vorbis_analysis runs,
      // since it works on the block itself.
      for (int c = 0; c < ch; c++) pcm[sz(c)].assign(vb.pcm[c], vb.pcm[c] + n);
      float global = vbi->max_amplitude;
      // Two sets of tables exist per block size: short blocks use 0 and 1, long blocks 2 and 3.
      psy_lookup *p = static_cast<psy_lookup *>(b->psy_looks) + vbi->block_type + 2 * W;
      if (vorbis_analysis(&vb, nullptr) != 0) return;

      _vorbis_block_ripcord(&mine);
      mine.pcm_end = n;
      mine.block_flag = W;
      mine.prev_block_flag = vb.prev_block_flag;
      mine.next_block_flag = vb.next_block_flag;
      const auto *map = static_cast<const mapping0_params *>(ci->mappings[W]);
      std::vector<Floats> mdct(sz(ch), Floats(sz(h)));
      Floats local(sz(ch));
      for (int c = 0; c < ch; c++) {
        Floats &s = pcm[sz(c)];
        _vorbis_apply_window(s.data(), b->window_index, ci->block_sizes, int(vb.prev_block_flag), W,
                             int(vb.next_block_flag));
        mdct_forward(b->transforms[W], s.data(), mdct[sz(c)].data());
        drft_forward(&b->fft[W], s.data());
        const float scale_db = float(todB(4.f / float(n)) + .345);
        s[0] = float((scale_db + todB(s[0])) + .345);
        float l = s[0];
        for (int j = 1; j < n - 1; j += 2) {
          const float e = s[sz(j)] * s[sz(j)] + s[sz(j + 1)] * s[sz(j + 1)];
          s[sz(j + 1) / 2] = float((scale_db + .5f * todB(e)) + .345);
          l = std::max(l, s[sz(j + 1) / 2]);
        }
        local[sz(c)] = std::min(l, 0.f);
        global = std::max(global, local[sz(c)]);
      }
      std::vector<std::vector<int *>> posts(sz(ch), std::vector<int *>(15, nullptr));
      Floats noise(sz(h)), tone(sz(h));
      for (int c = 0; c < ch; c++) {
        // One buffer serves twice: it holds the log spectrum until the tone mask has been read
        // from it, and the mix then writes the mask over it.
        float *logmask = pcm[sz(c)].data(), *logmdct = logmask + h;
        for (int j = 0; j < h; j++) logmdct[j] = float(todB(mdct[sz(c)][sz(j)]) + .345);
        _vp_noisemask(p, logmdct, noise.data());
        _vp_tonemask(p, logmask, tone.data(), global, local[sz(c)]);
        _vp_offset_and_mix(p, noise.data(), tone.data(), 1, logmask, mdct[sz(c)].data(), logmdct);
        auto *look = static_cast<floor1_lookup *>(b->floor_looks[map->submap_floor[map->channel_submap[c]]]);
        std::vector<int *> &f = posts[sz(c)];
        f[7] = floor1_fit(&mine, look, logmdct, logmask);
        if (!managed || !f[7]) continue;
        // The spectrum was already scaled by selection 1 and is left alone by 2 and 0, so the
        // levels share one spectrum and differ in their floors.
        _vp_offset_and_mix(p, noise.data(), tone.data(), 2, logmask, mdct[sz(c)].data(), logmdct);
        f[14] = floor1_fit(&mine, look, logmdct, logmask);
        _vp_offset_and_mix(p, noise.data(), tone.data(), 0, logmask, mdct[sz(c)].data(), logmdct);
        f[0] = floor1_fit(&mine, look, logmdct, logmask);
        for (int k = 1; k < 7; k++) f[sz(k)] = floor1_interpolate_fit(&mine, look, f[0], f[7], k * 65536 / 7);
        for (int k = 8; k < 14; k++) f[sz(k)] = floor1_interpolate_fit(&mine, look, f[7], f[14], (k - 7) * 65536 / 7);
      }
      std::vector<Ints> work(sz(ch), Ints(sz(h)));
      std::vector<float *> md(sz(ch));
      std::vector<int *> wk(sz(ch));
      for (int c = 0; c < ch; c++) md[sz(c)] = mdct[sz(c)].data(), wk[sz(c)] = work[sz(c)].data();
      for (int k = managed ? 0 : 7; k <= (managed ? 14 : 7); k++) {
        oggpack_buffer opb;
        oggpack_writeinit(&opb);
        // A packet starts with a 0 bit for audio and the mode number, here equal to the block size
        // flag. Long blocks add the sizes of their neighbours, which shape the window.
        oggpack_write(&opb, 0, 1);
        oggpack_write(&opb, static_cast<unsigned long>(W), b->mode_bits);
        if (W) {
          oggpack_write(&opb, static_cast<unsigned long>(vb.prev_block_flag), 1);
          oggpack_write(&opb, static_cast<unsigned long>(vb.next_block_flag), 1);
        }
        Ints nonzero(sz(ch));
        for (int c = 0; c < ch; c++)
          nonzero[sz(c)] = floor1_encode(
              &opb, &mine, static_cast<floor1_lookup *>(b->floor_looks[map->submap_floor[map->channel_submap[c]]]),
              posts[sz(c)][sz(k)], wk[sz(c)]);
        _vp_couple_quantize_normalize(k, &ci->psy_global, p, map, md.data(), wk.data(), nonzero.data(),
                                      ci->psy_global.lowpass_line[W][k], ch);
        for (int i = 0; i < map->submap_count; i++) {
          std::vector<int *> vectors;
          Ints flags;
          auto gather = [&]() {
            vectors.clear();
            flags.clear();
            for (int c = 0; c < ch; c++)
              if (map->channel_submap[c] == i) vectors.push_back(wk[sz(c)]), flags.push_back(nonzero[sz(c)] ? 1 : 0);
          };
          const int r = map->submap_residue[i];
          const residue_backend *res = _residue_P[ci->residue_types[r]];
          gather();
          long **cls = res->class_(&mine, b->residue_looks[r], vectors.data(), flags.data(), int(vectors.size()));
          // Gathered again so that forward gets the complete lists, whatever class_ did to the
          // ones it was given.
          gather();
          res->forward(&opb, &mine, b->residue_looks[r], vectors.data(), flags.data(), int(vectors.size()), cls, i);
        }
        oggpack_buffer *theirs = vbi->packet_blobs[k];
        const long bytes = oggpack_bytes(&opb);
        t.packets++;
        // The length is compared first, so memcmp runs only when both buffers hold that many
        // bytes.
        if (bytes != oggpack_bytes(theirs) ||
            std::memcmp(oggpack_get_buffer(&opb), oggpack_get_buffer(theirs), sz(bytes)) != 0)
          t.packet_diff++;
        oggpack_writeclear(&opb);
      }
    }
  };
  for (size_t at = 0; at < a.frames();) {
    const int count = int(std::min<size_t>(1024, a.frames() - at));
    float **buf = vorbis_analysis_buffer(&vd, count);
    for (int c = 0; c < ch; c++) std::memcpy(buf[c], a.pcm[sz(c)].data() + at, sizeof(float) * sz(count));
    vorbis_analysis_wrote(&vd, count);
    at += sz(count);
    // Analysed after each write of up to 1024 frames, so blocks are taken as soon as they are
    // released.
    analyse();
  }
  vorbis_analysis_wrote(&vd, 0);
  analyse();
  vorbis_block_clear(&mine);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<float> qualities = {-0.1f, 0.f, 0.3f, 0.5f, 1.f};
  int first = 1;
  if (argc > 2 && !std::strcmp(argv[1], "-q")) {
    qualities.clear();
    std::string list = argv[2];
    // Splits the list at commas. When no comma is left, find gives its largest value and min turns
    // that into the end of the string, after which at passes the size and the loop ends.
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      qualities.push_back(std::strtof(list.substr(at, comma - at).c_str(), nullptr) / 10.f);
      at = comma + 1;
    }
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: bench_analysis_check [-q Q,Q,...] FILE.wav ...\n");
    // Status 2 stands for wrong usage or an unreadable file, which keeps it apart from 1 for
    // differences.
    return 2;
  }
  long differing = 0;
  for (int i = first; i < argc; i++) {
    const quality::Audio a = quality::read_wav(argv[i]);
    if (!a.channels) {
      std::fprintf(stderr, "bench_analysis_check: cannot read %s\n", argv[i]);
      return 2;
    }
    for (int managed = 0; managed < 2; managed++)
    for (float q : qualities) {
      Tally t;
      check(a, q, managed, t);
      check_packets(a, q, managed, t);
      // Nothing is printed when no block was compared, as when the encoder refuses the setting or
      // the recording is shorter than a block.
      if (!t.lines) continue;
      std::printf("%s q%g%s: tables %ld; %ld lines: noise %ld, tone %ld, mask %ld, scaled spectrum %ld; "
                  "floor fits %ld of %ld; coupled blocks %ld of %ld; classes %ld of %ld; packets %ld of %ld\n",
                  argv[i], double(q) * 10, managed ? " managed" : "", t.tables, t.lines, t.noise, t.tone, t.mask, t.scaled, t.fit_diff, t.fits,
                  t.coupled, t.blocks, t.class_diff, t.partitions, t.packet_diff, t.packets);
      differing += t.differences();
    }
  }
  return differing ? 1 : 0;
}
