// The psychoacoustic masking model: per-setting tables (absolute threshold
// per line, octave and Bark positions, tone curves, noise offsets) and the
// per-channel steps that turn a block's spectra into its masking curve.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codec_setup.h"
#include "enc/psy.h"
#include "enc/tone_curves.h"

namespace {

using sarnic::psy::clamp_trunc;
using sarnic::psy::from_oc;
using sarnic::psy::kAth;
using sarnic::psy::to_oc;

// The largest spectrum a lookup serves (half of the largest block) and the
// longest seed array.
constexpr int kMaxLines = 4096;
constexpr int kMaxOctaveLines = 8192;
constexpr int64_t kMaxRate = 4294967295LL;
// Levels beyond this (in dB, offset included) are noise in the fit's sums.
constexpr float kMaxFitLevel = 10000.0f;

// Bark position of x Hz, x a whole number: the products in single
// precision, the square as a 64-bit integer where it fits.
double to_bark(int64_t x) {
  const float f = static_cast<float>(x);
  const bool fits = x > -3037000499LL && x < 3037000499LL;
  const float sq = fits ? static_cast<float>(x * x) : static_cast<float>(static_cast<double>(x) * x);
  return 13.1f * std::atan(static_cast<double>(0.00074f * f)) +
         2.24f * std::atan(static_cast<double>(sq * 1.85e-8f)) + static_cast<double>(1e-4f * f);
}

int nearest(double v) { return clamp_trunc(std::floor(v + 0.5), INT_MIN / 2, INT_MAX / 2); }

void fill_ath(float *ath, int n, long rate) {
  int j = 0;
  for (int i = 0; i < sarnic::psy::kAthPoints - 1; ++i) {
    const int endpos = nearest(from_oc((i + 1) * 0.125 - 2.0) * 2.0 * n / static_cast<double>(rate));
    float base = kAth[i];
    if (j < endpos) {
      const float delta = (kAth[i + 1] - base) / static_cast<float>(endpos - j);
      for (; j < endpos && j < n; ++j) {
        ath[j] = base + 100.0f;
        base += delta;
      }
    }
  }
  // Lines above the table keep its last level; when the whole spectrum
  // lies above it (a rate far beyond the table), that is the top entry.
  for (; j < n; ++j) ath[j] = j > 0 ? ath[j - 1] : kAth[87] + 100.0f;
}

// Each line's noise window, packed as (low - 1) << 16 | (high - 1): lines
// within the settings' Bark distance, and at least their minimum counts.
void fill_noise_windows(int *windows, int n, long rate, const psy_params *s) {
  // Below a line a Hz the integer spacing would be 0 and every window the
  // whole spectrum; one hertz keeps the windows local.
  const int64_t w = rate / (2 * static_cast<int64_t>(n)) > 0 ? rate / (2 * static_cast<int64_t>(n)) : 1;
  int64_t lo = -99;
  int64_t hi = 1;
  for (int i = 0; i < n; ++i) {
    const float bark = static_cast<float>(to_bark(w * i));
    while (lo < n && lo + s->noise_window_low_min < i &&
           to_bark(w * lo) < static_cast<double>(bark - s->noise_window_low_bark))
      ++lo;
    while (hi <= n && (hi < i + static_cast<int64_t>(s->noise_window_high_min) ||
                       to_bark(w * hi) < static_cast<double>(bark + s->noise_window_high_bark)))
      ++hi;
    windows[i] = static_cast<int>((lo - 1) * 65536 + (hi - 1));
  }
}

// A spectrum level as the tone analysis takes it: NaN is silence, and
// levels are held to what a float's decibel estimate can give.
float spectrum_level(float db) {
  if (db != db) return -9999.0f;
  return db > kMaxFitLevel ? kMaxFitLevel : db;
}

bool usable(const psy_lookup *p) { return p && p->size > 0 && p->settings && p->ath && p->scratch; }

// Weighted least-squares line through (x, f + offset) over each line's
// window, the weight the square of the level so that peaks dominate the
// floor estimate less than an unweighted fit would let dips: five prefix
// sums give each window's fit in constant time. Windows reaching below
// line 0 are reflected about it; lines whose window passes the top reuse
// the last complete fit. A fit that does not determine a line (a window
// of one line, or sums past float range) takes the window's weighted mean.
// Running sums of the weights w, w x, w x^2, w y and w x y to each line.
struct Sums {
  float n, x, xx, y, xy;
};

class NoiseFit {
 public:
  NoiseFit(int n, const float *f, float offset, Sums *sums) : n_(n), sums_(sums) {
    float tn = 0, tx = 0, txx = 0, ty = 0, txy = 0;
    for (int i = 0; i < n; ++i) {
      float y = f[i] + offset;
      if (!(y >= 1.0f)) y = 1.0f;  // NaN too
      if (y > kMaxFitLevel) y = kMaxFitLevel;
      if (i == 0) {
        const float w = y * y * 0.5f;
        tn += w;
        tx += w;
        ty += w * y;
      } else {
        const float x = static_cast<float>(i);
        const float w = y * y;
        const float u = w * x;
        tn += w;
        tx += u;
        txx += u * x;
        ty += w * y;
        txy += u * y;
      }
      sums_[i] = {tn, tx, txx, ty, txy};
    }
  }

  // Window lines lo + 1 .. hi, lo < 0 meaning reflected about line 0.
  void window(int lo, int hi) {
    if (hi > n_ - 1) hi = n_ - 1;
    float tn, tx, txx, ty, txy;
    if (lo < 0) {
      const Sums &h = sums_[hi];
      const Sums &m = sums_[-lo < n_ - 1 ? -lo : n_ - 1];
      tn = h.n + m.n;
      tx = h.x - m.x;
      txx = h.xx + m.xx;
      ty = h.y + m.y;
      txy = h.xy - m.xy;
    } else {
      if (lo > hi) lo = hi;
      const Sums &h = sums_[hi];
      const Sums &l = sums_[lo];
      tn = h.n - l.n;
      tx = h.x - l.x;
      txx = h.xx - l.xx;
      ty = h.y - l.y;
      txy = h.xy - l.xy;
    }
    a_ = ty * txx - tx * txy;
    b_ = tn * txy - tx * ty;
    d_ = tn * txx - tx * tx;
    tn_ = tn;
    ty_ = ty;
  }

  float at(float x) const {
    const float r = (a_ + x * b_) / d_;
    if (d_ > 0.0f && std::isfinite(r)) return r;
    const float mean = tn_ > 0.0f ? ty_ / tn_ : 0.0f;
    return std::isfinite(mean) ? mean : 0.0f;
  }

 private:
  int n_;
  Sums *sums_;
  float a_ = 0, b_ = 0, d_ = 1, tn_ = 0, ty_ = 0;
};

void bark_noise_hybridmp(int n, const int *windows, const float *f, float *noise, float offset, int fixed,
                         Sums *sums) {
  NoiseFit fit(n, f, offset, sums);
  int i = 0;
  float x = 0.0f;
  for (; i < n; ++i, x += 1.0f) {
    const int lo = windows[i] >> 16;
    if (lo >= 0) break;
    fit.window(lo, windows[i] & 0xffff);
    float r = fit.at(x);
    if (r < 0.0f) r = 0.0f;
    noise[i] = r - offset;
  }
  for (; i < n; ++i, x += 1.0f) {
    const int lo = windows[i] >> 16;
    const int hi = windows[i] & 0xffff;
    if (hi >= n) break;
    fit.window(lo, hi);
    float r = fit.at(x);
    if (r < 0.0f) r = 0.0f;
    noise[i] = r - offset;
  }
  for (; i < n; ++i, x += 1.0f) {
    float r = fit.at(x);
    if (r < 0.0f) r = 0.0f;
    noise[i] = r - offset;
  }
  if (fixed <= 0) return;

  // A second, fixed-width pass that may only lower the estimate.
  i = 0;
  x = 0.0f;
  for (; i < n; ++i, x += 1.0f) {
    const int hi = i + fixed / 2;
    const int lo = hi - fixed;
    if (lo >= 0) break;
    fit.window(lo, hi);
    const float r = fit.at(x);
    if (r - offset < noise[i]) noise[i] = r - offset;
  }
  for (; i < n; ++i, x += 1.0f) {
    const int hi = i + fixed / 2;
    const int lo = hi - fixed;
    if (hi >= n) break;
    fit.window(lo, hi);
    const float r = fit.at(x);
    if (r - offset < noise[i]) noise[i] = r - offset;
  }
  for (; i < n; ++i, x += 1.0f) {
    const float r = fit.at(x);
    if (r - offset < noise[i]) noise[i] = r - offset;
  }
}

// Tone curve family of the level that amplitude amp reaches, laid onto the
// seed array from its first to its last valid point.
void seed_curve(float *seed, const psy_tone_curve *curves, float amp, int pos, int count, int per_eighth,
                float db_offset) {
  const int level = clamp_trunc((static_cast<double>(amp) + db_offset - 30.0) * static_cast<double>(0.1f), 0,
                                PSY_CURVE_LEVELS - 1);
  const float *c = curves[level];
  const int first = static_cast<int>(c[0]);
  const int end = static_cast<int>(c[1]);
  int p = pos + (first - 16) * per_eighth - per_eighth / 2;
  for (int j = first; j < end; ++j) {
    if (p >= count) break;
    if (p > 0) {
      const float v = amp + c[j + 2];
      if (seed[p] < v) seed[p] = v;
    }
    p += per_eighth;
    if (p >= count) break;
  }
}

// Spreads each seed over the eighth octave above it, unless a louder seed
// within reach covers it: a stack keeps the seeds that matter.
void seed_chase(float *seed, int step, int count, int *pos_stack, float *val_stack) {
  int top = 0;
  for (int i = 0; i < count; ++i) {
    while (top >= 2 && seed[i] >= val_stack[top - 1] && i < pos_stack[top - 1] + step &&
           val_stack[top - 1] <= val_stack[top - 2] && i < pos_stack[top - 2] + step)
      --top;
    pos_stack[top] = i;
    val_stack[top] = seed[i];
    ++top;
  }
  int pos = 0;
  for (int k = 0; k < top; ++k) {
    int end = k + 1 < top && val_stack[k + 1] > val_stack[k] ? pos_stack[k + 1] : pos_stack[k] + step + 1;
    if (end > count) end = count;
    for (; pos < end; ++pos) seed[pos] = val_stack[k];
  }
}

// Folds the seed array back onto the lines: each line takes the lowest
// seed of its octave span.
void max_seeds(const psy_lookup *p, const float *seed, float *out) {
  const int n = p->size;
  const int count = p->octave_line_count;
  const int first = p->first_octave_line;
  const float limit = p->settings->tone_limit_db;
  int pos = p->octave_of_line[0] - first - p->lines_per_eighth_octave / 2;
  if (pos < 0) pos = 0;
  if (pos > count - 1) pos = count - 1;
  int line = 0;
  while (line + 1 < n) {
    float v = seed[pos];
    if (v > limit) v = limit;
    int end = ((p->octave_of_line[line] + p->octave_of_line[line + 1]) >> 1) - first;
    if (end > count - 1) end = count - 1;
    while (pos + 1 <= end) {
      ++pos;
      if ((seed[pos] > -9999.0f && seed[pos] < v) || v == -9999.0f) v = seed[pos];
    }
    for (; line < n && p->octave_of_line[line] <= pos + first; ++line)
      if (out[line] < v) out[line] = v;
  }
  const float v = seed[count - 1];
  for (; line < n; ++line)
    if (out[line] < v) out[line] = v;
}

}  // namespace

extern "C" {

psy_global_lookup *_vp_global_look(vorbis_info *vi) {
  const codec_setup *ci = vi ? static_cast<const codec_setup *>(vi->codec_setup) : nullptr;
  if (!ci) return nullptr;
  auto *look = static_cast<psy_global_lookup *>(sarnic::codec_calloc(1, sizeof(psy_global_lookup)));
  if (!look) return nullptr;
  look->channels = vi->channels;
  look->max_amplitude = -9999.0f;
  look->settings = &ci->psy_global;
  return look;
}

void _vp_global_free(psy_global_lookup *look) {
  if (!look) return;
  std::memset(look, 0, sizeof(*look));
  std::free(look);
}

void _vi_gpsy_free(psy_global_params *g) {
  if (!g) return;
  std::memset(g, 0, sizeof(*g));
  std::free(g);
}

void _vi_psy_free(psy_params *p) {
  if (!p) return;
  std::memset(p, 0, sizeof(*p));
  std::free(p);
}

void _vp_psy_clear(psy_lookup *p) {
  if (!p) return;
  std::free(p->ath);
  std::free(p->octave_of_line);
  std::free(p->noise_window_of_line);
  std::free(p->tone_curves);
  std::free(p->noise_offsets[0]);
  std::free(p->scratch);
  std::memset(p, 0, sizeof(*p));
}

void _vp_psy_init(psy_lookup *p, psy_params *vi, psy_global_params *gi, int n, long rate) {
  if (!p) return;
  std::memset(p, 0, sizeof(*p));
  // Rates beyond the 32 bits a stream header holds would overflow the
  // line frequencies of the noise windows.
  if (!vi || !gi || n < 1 || n > kMaxLines || rate < 1 || static_cast<int64_t>(rate) > kMaxRate) return;
  const int e = gi->lines_per_eighth_octave;
  if (e < 1 || e > 64) return;

  const int shift = nearest(std::log(static_cast<double>(static_cast<float>(e) * 8.0f)) / std::log(2.0)) - 1;
  const double per_octave = std::ldexp(1.0, shift + 1);
  const int first = clamp_trunc(
      per_octave * to_oc(static_cast<double>(0.25f * static_cast<float>(rate)) * 0.5 / n) - e, INT_MIN / 4,
      INT_MAX / 4);
  const int maxoc = clamp_trunc(
      per_octave * to_oc(static_cast<double>((static_cast<float>(n) + 0.25f) * static_cast<float>(rate)) * 0.5 / n) +
          0.5,
      INT_MIN / 4, INT_MAX / 4);
  const int64_t count = static_cast<int64_t>(maxoc) - first + 1;
  if (count < 1 || count > kMaxOctaveLines) return;
  const float bin_hz = static_cast<float>(rate * 0.5 / n);

  const size_t lines = static_cast<size_t>(n);
  p->ath = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * lines));
  p->octave_of_line = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * lines));
  p->noise_window_of_line = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * lines));
  p->noise_offsets[0] = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * lines * 3));
  p->tone_curves = static_cast<psy_tone_curve(*)[PSY_CURVE_LEVELS]>(
      sarnic::codec_malloc(sizeof(psy_tone_curve) * PSY_CURVE_LEVELS * PSY_BANDS));
  // The noise fit takes five running sums and two lines of levels per
  // line, the tone mask three values per seed position.
  const size_t scratch_noise = (sizeof(Sums) + 2 * sizeof(float)) * lines;
  const size_t scratch_tone = (2 * sizeof(float) + sizeof(int)) * static_cast<size_t>(count);
  p->scratch = sarnic::codec_malloc(scratch_noise > scratch_tone ? scratch_noise : scratch_tone);
  auto *work = static_cast<sarnic::psy::ToneWork *>(sarnic::codec_malloc(sizeof(sarnic::psy::ToneWork)));
  float *scratch = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * lines));
  const bool ok = p->ath && p->octave_of_line && p->noise_window_of_line && p->noise_offsets[0] &&
                  p->tone_curves && p->scratch && work && scratch;
  if (ok)
    sarnic::psy::build_tone_curves(tonemasks, vi->tone_band_att_db, bin_hz, n, vi->tone_centre_boost_db,
                                   vi->tone_centre_decay_db, p->tone_curves, work, scratch);
  std::free(work);
  std::free(scratch);
  if (!ok) {
    _vp_psy_clear(p);
    return;
  }
  p->noise_offsets[1] = p->noise_offsets[0] + lines;
  p->noise_offsets[2] = p->noise_offsets[1] + lines;

  p->lines_per_eighth_octave = e;
  p->octave_shift = shift;
  p->first_octave_line = first;
  p->octave_line_count = static_cast<int>(count);
  p->size = n;
  p->settings = vi;
  p->rate = rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
  p->rate_weight = rate < 26000 ? 0.0f : rate < 38000 ? 0.94f : rate <= 46000 ? 1.0f : 1.275f;

  fill_ath(p->ath, n, rate);
  fill_noise_windows(p->noise_window_of_line, n, rate, vi);
  for (int i = 0; i < n; ++i) {
    p->octave_of_line[i] = clamp_trunc(
        per_octave * to_oc(static_cast<double>(static_cast<float>(i) + 0.25f) * 0.5 * rate / n) + 0.5, first,
        maxoc);
    float h = static_cast<float>(to_oc((i + 0.5) * rate / (2.0 * n)) * 2.0);
    if (!(h >= 0.0f)) h = 0.0f;
    if (h > 16.0f) h = 16.0f;
    const int k = static_cast<int>(h);
    const float d = h - static_cast<float>(k);
    for (int sel = 0; sel < 3; ++sel) {
      const float *off = vi->noise_offset_db[sel];
      p->noise_offsets[sel][i] = k < 16 ? off[k] * (1.0f - d) + off[k + 1] * d : off[16];
    }
  }
}

void _vp_noisemask(const psy_lookup *p, const float *logmdct, float *out) {
  if (!usable(p) || !logmdct || !out) return;
  const int n = p->size;
  Sums *sums = static_cast<Sums *>(p->scratch);
  float *work = reinterpret_cast<float *>(sums + n);
  float *floor = work + n;
  bark_noise_hybridmp(n, p->noise_window_of_line, logmdct, floor, 140.0f, -1, sums);
  for (int i = 0; i < n; ++i) work[i] = logmdct[i] - floor[i];
  bark_noise_hybridmp(n, p->noise_window_of_line, work, out, 0.0f, p->settings->noise_window_fixed, sums);
  for (int i = 0; i < n; ++i) {
    const int k = clamp_trunc(static_cast<double>(out[i]) + 0.5, 0, PSY_NOISE_COMPAND - 1);
    // logmdct - work is the first estimate; where the spectrum is not
    // finite that difference is not, and the estimate itself stands in.
    float v = logmdct[i] - work[i];
    if (!std::isfinite(v)) v = floor[i];
    out[i] = v + p->settings->noise_compand_db[k];
  }
}

void _vp_tonemask(const psy_lookup *p, const float *logfft, float *out, float global_specmax,
                  float local_specmax) {
  if (!usable(p) || !logfft || !out) return;
  const psy_params *s = p->settings;
  const int n = p->size;
  const int count = p->octave_line_count;
  const int e = p->lines_per_eighth_octave;
  float *seed = static_cast<float *>(p->scratch);
  float *chase_values = seed + count;
  int *chase_positions = reinterpret_cast<int *>(chase_values + count);
  for (int i = 0; i < count; ++i) seed[i] = -9999.0f;

  float att = local_specmax + s->ath_relative_db;
  if (!(att >= s->ath_min_db) || !std::isfinite(att)) att = s->ath_min_db;
  for (int i = 0; i < n; ++i) out[i] = p->ath[i] + att;

  const float db_offset = s->tone_curve_max_db - global_specmax;
  for (int i = 0; i < n; ++i) {
    float m = spectrum_level(logfft[i]);
    const int oc = p->octave_of_line[i];
    while (i + 1 < n && p->octave_of_line[i + 1] == oc) {
      ++i;
      const float v = spectrum_level(logfft[i]);
      if (v > m) m = v;
    }
    if (m + 6.0f > out[i]) {
      int band = p->octave_of_line[i] >> p->octave_shift;
      if (band > PSY_BANDS - 1) band = PSY_BANDS - 1;
      if (band < 0) band = 0;
      seed_curve(seed, p->tone_curves[band], m, p->octave_of_line[i] - p->first_octave_line, count, e, db_offset);
    }
  }
  seed_chase(seed, e, count, chase_positions, chase_values);
  max_seeds(p, seed, out);
}

void _vp_offset_and_mix(const psy_lookup *p, const float *noise, const float *tone, int offset_select,
                        float *logmask, float *mdct, const float *logmdct) {
  if (!usable(p) || offset_select < 0 || offset_select > 2 || !noise || !tone || !logmask) return;
  if (offset_select == 1 && (!mdct || !logmdct)) return;
  const psy_params *s = p->settings;
  const float *offsets = p->noise_offsets[offset_select];
  const float tone_offset = s->tone_offset_db[offset_select];
  for (int i = 0; i < p->size; ++i) {
    float v = noise[i] + offsets[i];
    if (v > s->noise_max_db) v = s->noise_max_db;
    const float t = tone[i] + tone_offset;
    logmask[i] = t > v ? t : v;
    if (offset_select == 1) {
      // Lines near or under the noise mask are damped, the more the higher
      // the mask; lines standing well clear of it are lifted a little.
      const float d = v - logmdct[i];
      double g;
      if (d > -17.2f) {
        g = 1.0 - p->rate_weight * (0.005 * (d + 17.2f));
        if (g < 0) g = 0.0001f;
      } else {
        g = 1.0 - p->rate_weight * (0.0003 * (d + 17.2f));
      }
      mdct[i] *= static_cast<float>(g);
    }
  }
}

float _vp_ampmax_decay(float amp, vorbis_dsp_state *vd) {
  const codec_setup *ci =
      vd && vd->info ? static_cast<const codec_setup *>(vd->info->codec_setup) : nullptr;
  if (ci && vd->info->rate > 0) {
    const long n = ci->block_sizes[vd->block_flag ? 1 : 0] / 2;
    const float secs = static_cast<float>(n) / static_cast<float>(vd->info->rate);
    amp += secs * ci->psy_global.peak_decay_db_per_second;
  }
  if (!(amp >= -9999.0f)) amp = -9999.0f;
  return amp;
}

}  // extern "C"
