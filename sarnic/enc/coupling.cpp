// Coupling, quantisation and noise normalisation. Per partition of lines,
// each coded channel is quantised against its floor; coupled pairs become
// magnitude and angle, exactly where either line stands well above its
// floor and by energy elsewhere; small values that would all vanish are
// pooled and the largest of them kept as unit pulses while the pooled
// energy lasts.
#include "enc/coupling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "floors.h"

namespace {

const double stereo_threshholds[] = {0.0, .5, 1.0, 1.5, 2.5, 4.5, 8.5, 16.5, 9e10};
const double stereo_threshholds_limited[] = {0.0, .5, 1.0, 1.5, 2.0, 2.5, 4.5, 8.5, 9e10};
constexpr int kThresholds = 9;
constexpr int kLevels = 15;

// Past this a spectral value's square could pass the float range; no real
// spectrum comes near it.
constexpr float kMaxSpectrum = 1e18f;

float finite_spectrum(float v) {
  if (v != v) return 0.f;
  return std::clamp(v, -kMaxSpectrum, kMaxSpectrum);
}

float threshold(const double *table, int index) {
  return static_cast<float>(table[std::clamp(index, 0, kThresholds - 1)]);
}

// Nearest integer to sqrt(e), within half of what the residue coder
// takes, so that a lossless angle (a difference) stays within all of it.
int quantize(float e, float raw) {
  constexpr float kMax = SARNIC_RESIDUE_LIMIT / 2;
  float q = std::floor(std::sqrt(e) + .5f);
  if (!(q < kMax)) q = kMax;  // inf too
  const int v = static_cast<int>(q);
  return raw < 0 ? -v : v;
}

int unitnorm(float v) { return std::signbit(v) ? -1 : 1; }

void flag_lossless(int limit, float prepoint, float postpoint, const float *mdct,
                   const float *floor, int *flag, int i, int jn) {
  for (int j = 0; j < jn; j++) {
    const float point = j >= limit - i ? postpoint : prepoint;
    const float r = std::fabs(finite_spectrum(mdct[j])) / floor[j];
    flag[j] = r < point ? 0 : 1;
  }
}

struct Candidate {
  float value;
  int index;
};

void noise_normalize(const psy_params *vi, int limit, const float *r, float *q, const float *f,
                     const int *flags, int *scratch_order, int i, int n, int *out) {
  int start = vi->normalize_enabled ? vi->normalize_start - i : n;
  if (start > n) start = n;

  for (int j = 0; j < start; j++) {
    if (flags && flags[j]) continue;
    out[j] = quantize(q[j] / f[j], r[j]);
  }

  float acc = 0.f;
  int count = 0;
  for (int j = start < 0 ? 0 : start; j < n; j++) {
    if (flags && flags[j]) continue;
    const float ve = q[j] / f[j];
    if (ve < .25f && (!flags || j >= limit - i)) {
      acc += ve;
      scratch_order[count++] = j;
    } else {
      out[j] = quantize(ve, r[j]);
      q[j] = static_cast<float>(out[j]) * static_cast<float>(out[j]) * f[j];
    }
  }
  if (!count) return;

  // Largest first, equal values in line order, the same on every build.
  std::sort(scratch_order, scratch_order + count, [q](int a, int b) {
    if (q[a] != q[b]) return q[a] > q[b];
    return a < b;
  });
  for (int k = 0; k < count; k++) {
    const int j = scratch_order[k];
    if (acc >= vi->normalize_threshold) {
      out[j] = unitnorm(r[j]);
      acc -= 1.f;
      q[j] = f[j];
    } else {
      out[j] = 0;
      q[j] = 0;
    }
  }
}

// The lossless square-polar transform the decoder inverts exactly.
void couple_lossless(int *mag, int *ang) {
  const int a = *mag, b = *ang;
  if (std::abs(a) > std::abs(b)) {
    *ang = a > 0 ? a - b : b - a;
  } else {
    *ang = b > 0 ? a - b : b - a;
    *mag = b;
  }
}

}  // namespace

extern "C" void _vp_couple_quantize_normalize(int k, const psy_global_params *g,
                                              const psy_lookup *p, const mapping0_params *vi,
                                              float **mdct, int **work, int *nonzero,
                                              int lowpass, int ch) {
  if (!g || !p || !p->settings || !vi || !mdct || !work || !nonzero || ch <= 0) return;
  const psy_params *settings = p->settings;
  const int n = p->size;
  k = std::clamp(k, 0, kLevels - 1);
  const int flag = std::clamp(settings->block_flag, 0, 1);
  int partition = settings->normalize_enabled ? settings->normalize_partition : 16;
  if (partition < 1) partition = 16;
  if (partition > n) partition = n > 0 ? n : 1;
  const int limit = g->coupling_point_limit[flag][k];
  const float prepoint = threshold(stereo_threshholds, g->coupling_pre_point[k]);
  const float postpoint = threshold(n > 1000 ? stereo_threshholds_limited : stereo_threshholds,
                                    g->coupling_post_point[k]);
  const int steps = std::clamp(vi->coupling_steps, 0, 256);

  // Per channel and line of one partition: signed energy, energy to
  // quantise, floor energy, and whether the line's value is final.
  const size_t cells = static_cast<size_t>(ch) * static_cast<size_t>(partition);
  auto *raw = static_cast<float *>(sarnic::codec_malloc(cells * 3 * sizeof(float)));
  auto *flags = static_cast<int *>(sarnic::codec_malloc((cells + static_cast<size_t>(ch + partition)) * sizeof(int)));
  if (!raw || !flags) {
    // Nothing can be quantised: a silent residue still decodes in step.
    std::free(raw);
    std::free(flags);
    for (int c = 0; c < ch; c++) std::memset(work[c], 0, sizeof(int) * static_cast<size_t>(n));
    return;
  }
  float *quant = raw + cells;
  float *floor = quant + cells;
  int *nz = flags + cells;
  int *order = nz + ch;
  auto at = [partition](int c) { return static_cast<size_t>(c) * static_cast<size_t>(partition); };

  for (int i = 0; i < n; i += partition) {
    const int jn = std::min(partition, n - i);
    std::memcpy(nz, nonzero, sizeof(*nz) * static_cast<size_t>(ch));
    std::memset(flags, 0, sizeof(*flags) * cells);

    for (int c = 0; c < ch; c++) {
      float *r = raw + at(c), *q = quant + at(c), *f = floor + at(c);
      int *out = work[c] + i;
      if (!nz[c]) {
        for (int j = 0; j < jn; j++) {
          f[j] = 1e-10f;
          r[j] = q[j] = 0.f;
          out[j] = 0;
        }
        continue;
      }
      for (int j = 0; j < jn; j++) f[j] = FLOOR1_fromdB_LOOKUP[std::clamp(out[j], 0, 255)];
      flag_lossless(limit, prepoint, postpoint, mdct[c] + i, f, flags + at(c), i, jn);
      for (int j = 0; j < jn; j++) {
        const float m = finite_spectrum(mdct[c][i + j]);
        q[j] = m * m;
        r[j] = m < 0.f ? -q[j] : q[j];
        f[j] *= f[j];
      }
      noise_normalize(settings, limit, r, q, f, nullptr, order, i, jn, out);
    }

    for (int s = 0; s < steps; s++) {
      const int mi = vi->coupling_magnitude[s];
      const int ai = vi->coupling_angle[s];
      if (mi < 0 || mi >= ch || ai < 0 || ai >= ch || mi == ai) continue;
      if (!nz[mi] && !nz[ai]) continue;
      nz[mi] = nz[ai] = 1;
      float *rM = raw + at(mi), *rA = raw + at(ai);
      float *qM = quant + at(mi), *qA = quant + at(ai);
      float *fM = floor + at(mi), *fA = floor + at(ai);
      int *flM = flags + at(mi), *flA = flags + at(ai);
      int *outM = work[mi] + i, *outA = work[ai] + i;

      for (int j = 0; j < jn; j++) {
        if (j < lowpass - i) {
          if (flM[j] || flA[j]) {
            couple_lossless(outM + j, outA + j);
            flM[j] = flA[j] = 1;
          } else {
            if (j < limit - i) {
              rM[j] += rA[j];
              qM[j] = std::fabs(rM[j]);
            } else {
              const float sum = std::fabs(rM[j]) + std::fabs(rA[j]);
              qM[j] = sum;
              rM[j] = rM[j] + rA[j] < 0.f ? -sum : sum;
            }
            rA[j] = qA[j] = 0.f;
            flA[j] = 1;
            outA[j] = 0;
          }
        } else {
          // Above the lowpass both lines are dropped: left alone, the
          // decoder would inverse-couple two independent values.
          rM[j] = qM[j] = rA[j] = qA[j] = 0.f;
          flM[j] = flA[j] = 1;
          outM[j] = outA[j] = 0;
        }
        fM[j] = fA[j] = fM[j] + fA[j];
      }
      noise_normalize(settings, limit, rM, qM, fM, flM, order, i, jn, outM);
    }
  }

  for (int s = 0; s < steps; s++) {
    const int mi = vi->coupling_magnitude[s];
    const int ai = vi->coupling_angle[s];
    if (mi < 0 || mi >= ch || ai < 0 || ai >= ch) continue;
    if (nonzero[mi] || nonzero[ai]) nonzero[mi] = nonzero[ai] = 1;
  }
  std::free(raw);
  std::free(flags);
}
