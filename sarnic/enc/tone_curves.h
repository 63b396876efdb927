// The absolute threshold table, the octave scale, and the construction of
// the tone masking curves from a table of masking patterns. Header-only so
// the tests can build curves from synthetic tables exactly as the encoder
// builds them from its own.
#ifndef SARNIC_ENC_TONE_CURVES_H
#define SARNIC_ENC_TONE_CURVES_H

#include <cmath>
#include <cstdlib>

#include "enc/psy.h"

namespace sarnic::psy {

// Absolute threshold of hearing, dB, one entry per eighth octave from
// octave position -2 (about 15.6 Hz).
constexpr int kAthPoints = 88;
constexpr float kAth[kAthPoints] = {
    -51,  -52,  -53,  -54,  -55,  -56,  -57,  -58,  -59,  -60,  -61,  -62,  -63,  -64,  -65,
    -66,  -67,  -68,  -69,  -70,  -71,  -72,  -73,  -74,  -75,  -76,  -77,  -78,  -80,  -81,
    -82,  -83,  -84,  -85,  -86,  -87,  -88,  -88,  -89,  -89,  -90,  -91,  -91,  -92,  -93,
    -94,  -95,  -96,  -96,  -97,  -98,  -98,  -99,  -99,  -100, -100, -101, -102, -103, -104,
    -106, -107, -107, -107, -107, -105, -103, -102, -101, -99,  -98,  -96,  -95,  -95,  -96,
    -97,  -96,  -95,  -93,  -90,  -80,  -70,  -50,  -40,  -30,  -30,  -30,  -30};

// Octave position: 0 at about 62.5 Hz, one unit per octave.
inline double to_oc(double f) { return std::log(f) * static_cast<double>(1.442695f) - static_cast<double>(5.965784f); }
inline double from_oc(double o) {
  return std::exp((o + static_cast<double>(5.965784f)) * static_cast<double>(0.693147f));
}

// A float to int by truncation, held to [lo, hi]; NaN gives lo.
inline int clamp_trunc(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

using MaskTable = float[PSY_MASK_LEVELS][PSY_MASK_POINTS];

// The working memory of one construction: the curves per band and level on
// the eighth-octave grid, and one value per spectral line.
struct ToneWork {
  float curves[PSY_BANDS][PSY_CURVE_LEVELS][PSY_MASK_POINTS];
};

// Resamples each band's masking patterns to the line grid of an n-line
// spectrum with lines bin_hz apart, limited by the absolute threshold and
// the per-band attenuation att, and samples the result back on the
// eighth-octave grid. out[b][m] receives band b, level m (30 + 10 m dB).
// `lines` holds n floats of scratch.
inline void build_tone_curves(const MaskTable *masks, const float att[PSY_BANDS], float bin_hz, int n,
                              float boost, float decay, psy_tone_curve (*out)[PSY_CURVE_LEVELS],
                              ToneWork *work, float *lines) {
  auto &w = work->curves;

  for (int b = 0; b < PSY_BANDS; ++b) {
    float ath[PSY_MASK_POINTS];
    for (int j = 0; j < PSY_MASK_POINTS; ++j) {
      float lowest = 999.0f;
      for (int k = 0; k < 4; ++k) {
        int at = j + k + 4 * b;
        if (at > kAthPoints - 1) at = kAthPoints - 1;
        if (kAth[at] < lowest) lowest = kAth[at];
      }
      ath[j] = lowest;
    }
    // Levels 30 and 40 dB reuse the 50 dB pattern, shifted down below.
    for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
      const float *src = masks[b][m < 2 ? 0 : m - 2];
      for (int j = 0; j < PSY_MASK_POINTS; ++j) w[b][m][j] = src[j];
    }
    for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
      for (int j = 0; j < PSY_MASK_POINTS; ++j) {
        float adj = boost + static_cast<float>(std::abs(16 - j)) * decay;
        if ((adj < 0.0f && boost > 0.0f) || (adj > 0.0f && boost < 0.0f)) adj = 0.0f;
        w[b][m][j] += adj;
      }
    }
    float limit[PSY_CURVE_LEVELS][PSY_MASK_POINTS];
    for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
      const int level = m < 2 ? 2 : m;
      const float shift = static_cast<float>(static_cast<double>(att[b]) + 100.0 - 10.0 * level - 30.0);
      for (int j = 0; j < PSY_MASK_POINTS; ++j) {
        w[b][m][j] += shift;
        limit[m][j] = ath[j] + static_cast<float>(100 - 10 * m - 30);
        if (limit[m][j] < w[b][m][j]) limit[m][j] = w[b][m][j];
      }
    }
    for (int m = 1; m < PSY_CURVE_LEVELS; ++m) {
      for (int j = 0; j < PSY_MASK_POINTS; ++j) {
        if (limit[m][j] > limit[m - 1][j]) limit[m][j] = limit[m - 1][j];
        if (w[b][m][j] > limit[m][j]) w[b][m][j] = limit[m][j];
      }
    }
  }

  // Lowers lines[] to the curve of `band`, its points placed by `place`.
  auto spread = [&](const float *curve, int place) {
    int l = 0;
    for (int j = 0; j < PSY_MASK_POINTS; ++j) {
      const double o = j * 0.125 + place * 0.5;
      int lo_bin = clamp_trunc(from_oc(o - 2.0625) / bin_hz, 0, n);
      const int hi_bin = clamp_trunc(from_oc(o - 1.9375) / bin_hz + 1.0, 0, n);
      if (lo_bin < l) l = lo_bin;
      for (; l < hi_bin && l < n; ++l)
        if (lines[l] > curve[j]) lines[l] = curve[j];
    }
    for (; l < n; ++l)
      if (lines[l] > curve[PSY_MASK_POINTS - 1]) lines[l] = curve[PSY_MASK_POINTS - 1];
  };

  for (int b = 0; b < PSY_BANDS; ++b) {
    const int bin = clamp_trunc(std::floor(from_oc(b * 0.5) / bin_hz), 0, 1 << 30);
    int lo_curve = clamp_trunc(std::ceil(to_oc(static_cast<double>(static_cast<float>(bin) * bin_hz + 1.0f)) * 2),
                               -1, PSY_BANDS);
    int hi_curve = clamp_trunc(std::floor(to_oc(static_cast<double>(static_cast<float>(bin + 1) * bin_hz)) * 2),
                               -1, PSY_BANDS);
    if (lo_curve > b) lo_curve = b;
    if (lo_curve < 0) lo_curve = 0;
    if (hi_curve >= PSY_BANDS) hi_curve = PSY_BANDS - 1;

    for (int m = 0; m < PSY_CURVE_LEVELS; ++m) {
      for (int l = 0; l < n; ++l) lines[l] = 999.0f;
      for (int k = lo_curve; k <= hi_curve; ++k) spread(w[k][m], k);
      if (b < PSY_BANDS - 1) spread(w[b + 1][m], b);

      float *curve = out[b][m];
      for (int j = 0; j < PSY_MASK_POINTS; ++j) {
        const double x = from_oc(j * 0.125 + b * 0.5 - 2.0) / bin_hz;
        curve[j + 2] = x >= 0 && x < n ? lines[static_cast<int>(x)] : -999.0f;
      }
      int first = 0;
      while (first < 16 && !(curve[first + 2] > -200.0f)) ++first;
      int last = PSY_MASK_POINTS - 1;
      while (last >= 18 && !(curve[last + 2] > -200.0f)) --last;
      curve[0] = static_cast<float>(first);
      curve[1] = static_cast<float>(last >= 18 ? last : 17);
    }
  }
}

}  // namespace sarnic::psy

#endif
