// Psychoacoustic tuning rows of the setup templates: tone and noise masking
// adjustments, companders, stereo modes and the global settings. The middle
// and narrow templates' own rows are in psy_tuning_narrow.cpp.
//
// Rows the tuning fixes are written out; the rows between them are
// provisional, drawn straight between their neighbours (rounded to the
// nearest integer, or half kHz) so that every value moves one way with the
// setting.
#include "templates/templates.h"

#include <initializer_list>

namespace {

constexpr int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Row r of n + 1 on the straight line from a (r = 0) to b (r = n), rounded.
constexpr int lerp(int a, int b, int r, int n) {
  return floor_div(2 * (a * (n - r) + b * r) + n, 2 * n);
}
constexpr float lerp_half(float a, float b, int r, int n) {
  return static_cast<float>(lerp(static_cast<int>(a * 2), static_cast<int>(b * 2), r, n)) / 2;
}

constexpr band_adjust_row between(const band_adjust_row &a, const band_adjust_row &b, int r, int n) {
  band_adjust_row o{};
  for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k) o.band[k] = lerp(a.band[k], b.band[k], r, n);
  return o;
}
constexpr noise_bias_row between(const noise_bias_row &a, const noise_bias_row &b, int r, int n) {
  noise_bias_row o{};
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k) o.curve[v][k] = lerp(a.curve[v][k], b.curve[v][k], r, n);
  return o;
}
constexpr stereo_mode_row between(const stereo_mode_row &a, const stereo_mode_row &b, int r, int n) {
  stereo_mode_row o{};
  for (int l = 0; l < PSY_LEVELS; ++l) {
    o.pre[l] = lerp(a.pre[l], b.pre[l], r, n);
    o.post[l] = lerp(a.post[l], b.post[l], r, n);
    o.khz[l] = lerp_half(a.khz[l], b.khz[l], r, n);
    o.lowpass_khz[l] = lerp_half(a.lowpass_khz[l], b.lowpass_khz[l], r, n);
  }
  return o;
}

// The curves moved by d dB above band 0, never below band 0's value.
constexpr noise_bias_row shifted(noise_bias_row a, int d) {
  for (auto &c : a.curve)
    for (int k = 1; k < PSY_TEMPLATE_BANDS; ++k) c[k] = c[k] + d < c[0] ? c[0] : c[k] + d;
  return a;
}

// ---- Tone mask band adjustments -------------------------------------------

// clang-format off
//                                   band: 0    1    2    3    4    5    6    7    8    9   10   11   12   13   14   15   16
constexpr band_adjust_row kLong0    = {{  -3,  -8, -13, -15, -10, -10, -10, -10, -10, -10, -10,   0,   0,   0,   0,   0,   0}};
constexpr band_adjust_row kLong7    = {{ -16, -16, -16, -16, -16, -16, -16, -15, -14, -14, -14, -12,  -8,  -4,  -2,  -2,   0}};
constexpr band_adjust_row kLong8    = {{ -16, -16, -16, -16, -16, -16, -16, -15, -14, -14, -14, -12,  -9,  -4,  -2,  -2,   0}};
constexpr band_adjust_row kOther0   = {{  -3,  -8, -13, -15, -10, -10,  -9,  -9,  -9,  -9,  -9,   1,   1,   1,   1,   1,   1}};
// clang-format on

constexpr band_adjust_row long_row(int r) { return r >= 8 ? kLong8 : between(kLong0, kLong7, r, 7); }

}  // namespace

constinit const band_adjust_row _vp_tonemask_adj_longblock[] = {
    long_row(0), long_row(1), long_row(2), long_row(3), long_row(4),  long_row(5),
    long_row(6), long_row(7), long_row(8), long_row(9), long_row(10), long_row(11),
};
// From row 5 on the other block types take the long-block row.
constinit const band_adjust_row _vp_tonemask_adj_otherblock[] = {
    kOther0,     between(kOther0, long_row(5), 1, 5), between(kOther0, long_row(5), 2, 5),
    between(kOther0, long_row(5), 3, 5), between(kOther0, long_row(5), 4, 5), long_row(5),
    long_row(6), long_row(7), long_row(8), long_row(9), long_row(10), long_row(11),
};

// ---- Noise offsets --------------------------------------------------------

namespace {

// Curves 0, 1, 2 (above, at and below the nominal noise level); band 0 is
// each curve's lowest value and curve 0 lies on or above curve 1, curve 1
// on or above curve 2.
// clang-format off
//                              band: 0    1    2    3    4    5    6    7    8    9   10   11   12   13   14   15   16
constexpr noise_bias_row kImpulse0 = {{{-10, -10, -10, -10, -10,  -4,   0,   0,   4,   8,   8,   8,   8,  10,  12,  14,  20},
                                       {-30, -30, -30, -30, -26, -20, -16,  -8,  -6,  -6,  -2,   2,   2,   3,   6,   6,  15},
                                       {-30, -30, -30, -30, -30, -24, -20, -14, -10,  -6,  -8,  -8,  -6,  -6,  -6,  -4,  -2}}};
constexpr noise_bias_row kImpulse11 = {{{-30, -30, -30, -30, -30, -26, -24, -24, -24, -20, -16, -16, -16, -16, -16, -14, -12},
                                        {-40, -40, -40, -40, -40, -40, -40, -40, -35, -30, -30, -30, -30, -30, -30, -30, -26},
                                        {-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40}}};
// clang-format on

constexpr noise_bias_row impulse(int r) { return between(kImpulse0, kImpulse11, r, 11); }
// Blocks without a transient hide less noise above the lowest bands.

// The padding, transition and long rows run between a row for the lowest
// setting and one for the highest, each the impulse row's curves lifted
// above band 0: blocks without a transient hide more noise. The warp (per
// mille of the way to the high row) sets how fast the noise falls with the
// setting; it was measured to put the bitrate on the anchors
// (bench/quality/tune.py, bench/quality/tuning.md).
constexpr noise_bias_row kPaddingLow = shifted(kImpulse0, 8);
constexpr noise_bias_row kPaddingHigh = shifted(kImpulse11, 2);
constexpr noise_bias_row kLongLow = shifted(kImpulse0, 10);
constexpr noise_bias_row kLongHigh = shifted(kImpulse11, 4);
// clang-format off
//                         setting: 0    1    2    3    4    5    6    7    8    9   10   11
constexpr int kPaddingWarp[12] = { 145, 150, 215, 280, 315, 340, 380, 420, 475, 510, 615, 980};
constexpr int kTransWarp[12]   = { 145, 150, 215, 280, 315, 340, 380, 420, 475, 510, 615, 980};
constexpr int kLongWarp[12]    = { 145, 150, 215, 280, 315, 340, 380, 420, 475, 510, 615, 980};
// clang-format on

// The top two rows keep the noise of the row below them up to about 700 Hz
// (bands 1 to 7): lower, a loud tone there stands further above its floor
// than the residue books reach, and is clipped.
constexpr int kHeldFrom = 10;
constexpr noise_bias_row top_held(const noise_bias_row &low, const noise_bias_row &high, const int *warp,
                                  int r) {
  noise_bias_row o = between(low, high, warp[r], 1000);
  if (r >= kHeldFrom) {
    const noise_bias_row below = between(low, high, warp[kHeldFrom - 1], 1000);
    for (int v = 0; v < 3; ++v)
      for (int k = 1; k <= 7; ++k) o.curve[v][k] = below.curve[v][k];
  }
  return o;
}

constexpr noise_bias_row padding(int r) { return top_held(kPaddingLow, kPaddingHigh, kPaddingWarp, r); }
constexpr noise_bias_row trans(int r) { return top_held(kLongLow, kLongHigh, kTransWarp, r); }
constexpr noise_bias_row long_block(int r) { return top_held(kLongLow, kLongHigh, kLongWarp, r); }

}  // namespace

constinit const noise_bias_row _psy_noisebias_impulse[] = {
    impulse(0), impulse(1), impulse(2), impulse(3), impulse(4),  impulse(5),
    impulse(6), impulse(7), impulse(8), impulse(9), impulse(10), impulse(11)};
constinit const noise_bias_row _psy_noisebias_padding[] = {
    padding(0), padding(1), padding(2), padding(3), padding(4),  padding(5),
    padding(6), padding(7), padding(8), padding(9), padding(10), padding(11)};
constinit const noise_bias_row _psy_noisebias_trans[] = {
    trans(0), trans(1), trans(2), trans(3), trans(4),  trans(5),
    trans(6), trans(7), trans(8), trans(9), trans(10), trans(11)};
constinit const noise_bias_row _psy_noisebias_long[] = {
    long_block(0), long_block(1), long_block(2), long_block(3), long_block(4),  long_block(5),
    long_block(6), long_block(7), long_block(8), long_block(9), long_block(10), long_block(11)};

// ---- Noise compander ------------------------------------------------------

namespace {

// clang-format off
//                        input level: 0 ... 39
constexpr compand_row kIdentity = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}};
constexpr compand_row kCompand1 = {{0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 6, 6, 6, 7, 7, 8, 9, 10,
                                    11, 12, 13, 14, 15, 16, 17, 17, 17, 18, 18, 19, 19, 19, 20, 21, 22, 23, 24, 25}};
// clang-format on

// A quarter further below the identity than the row given.
constexpr compand_row further(const compand_row &a) {
  compand_row o{};
  for (int i = 0; i < PSY_NOISE_COMPAND; ++i) o.level[i] = (3 * a.level[i] + 2) / 4;
  return o;
}

}  // namespace

// Rows 0-2 short blocks, 3-5 long blocks, each set from none to the most.
// Long blocks press the noise mask down hard where the spectrum stands far
// above its floor: measured, that keeps sustained tones clean and grades
// better for the same bitrate than a milder curve with less noise overall.
constinit const compand_row _psy_compand_44[] = {kIdentity, kCompand1, further(kCompand1), kIdentity,
                                                  further(further(kCompand1)),
                                                  further(further(further(kCompand1)))};

// ---- Stereo modes ---------------------------------------------------------

namespace {

// clang-format off
//                                        level: 0    1    2    3    4    5    6    7    8    9   10   11   12   13   14
constexpr stereo_mode_row kStereo0  = {{   4,   4,   4,   4,   4,   4,   4,   3,   2,   2,   1,   0,   0,   0,   0},   // pre
                                       {   8,   8,   8,   8,   8,   8,   8,   8,   8,   8,   8,   8,   5,   4,   3},   // post
                                       {   1,   2,   3,   4,   4,   4,   4,   4,   4,   5,   6,   7,   8,   8,   8},   // kHz
                                       {  12,12.5,  13,13.5,  14,14.5,  15,  99,  99,  99,  99,  99,  99,  99,  99}};  // lowpass kHz
constexpr stereo_mode_row kStereo10 = {{   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
                                       {   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
                                       {   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4},
                                       {  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99,  99}};
// clang-format on

constexpr stereo_mode_row stereo(int r) { return r >= 10 ? kStereo10 : between(kStereo0, kStereo10, r, 10); }

}  // namespace

// Thresholds are indices into the coupling threshold tables (0 .. 8).
constinit const stereo_mode_row _psy_stereo_modes_44[] = {
    stereo(0), stereo(1), stereo(2), stereo(3), stereo(4),  stereo(5),
    stereo(6), stereo(7), stereo(8), stereo(9), stereo(10), stereo(11)};

// ---- Tone masking ---------------------------------------------------------

// clang-format off
//                                               att (three curves)   boost  decay
const tone_master_row _psy_tone_masteratt_44[] = {{{35, 21, 9},       0,     0},     // 0
                                                    {{30, 20, 8},      -2,  1.25f},    // 1
                                                    {{25, 12, 2},       0,     0},     // 2
                                                    {{20, 9, -3},       0,     0},     // 3
                                                    {{20, 9, -4},       0,     0},     // 4
                                                    {{20, 9, -4},       0,     0},     // 5
                                                    {{20, 6, -6},       0,     0},     // 6
                                                    {{20, 3, -10},      0,     0},     // 7
                                                    {{18, 1, -14},      0,     0},     // 8
                                                    {{18, 0, -16},      0,     0},     // 9
                                                    {{18, -2, -16},     0,     0},     // 10
                                                    {{12, -2, -20},     0,     0}};    // 11
const tone_master_row _psy_tone_masteratt_16[] = {{{30, 25, 12}, 0, 0}, {{25, 22, 12}, 0, 0}, {{20, 12, 0}, 0, 0}, {{15, 0, -14}, 0, 0}};
const tone_master_row _psy_tone_masteratt_11[] = {{{30, 25, 12}, 0, 0}, {{30, 25, 12}, 0, 0}, {{20, 0, -14}, 0, 0}};
const tone_master_row _psy_tone_masteratt_8[] =  {{{32, 25, 12}, 0, 0}, {{30, 25, 12}, 0, 0}, {{20, 0, -14}, 0, 0}};

// Anchor arrays of twelve; the templates with fewer settings read the start.
const int _psy_tone_0dB[] =       {90, 90, 95, 95, 95, 95, 105, 105, 105, 105, 105, 105};
const int _psy_tone_suppress[] =  {-20, -20, -20, -20, -20, -24, -30, -40, -40, -45, -45, -45};
const int _psy_noise_suppress[] = {-20, -20, -24, -24, -24, -24, -30, -40, -40, -45, -45, -45};

// Noise window guards per block type: lo_min, hi_min, fixed.
//                                          impulse       padding       transition      long
const noise_guard _psy_noiseguards_44[] = {{3, 3, 15},   {3, 3, 15},   {10, 10, 100},  {10, 10, 100}};
const noise_guard _psy_noiseguards_16[] = {{10, 10, -1}, {10, 10, -1}, {20, 20, -1},   {20, 20, -1}};
const noise_guard _psy_noiseguards_8[] =  {{10, 10, -1}, {10, 10, -1}};
// clang-format on

// ---- Global settings ------------------------------------------------------

namespace {

constexpr psy_global_params global_row(std::initializer_list<float> rise,
                                       std::initializer_list<float> fall, float retrigger,
                                       float min_energy) {
  psy_global_params g{};
  g.lines_per_eighth_octave = 8;
  int k = 0;
  for (float v : rise) g.rise_threshold[k++] = v;
  k = 0;
  for (float v : fall) g.fall_threshold[k++] = v;
  g.retrigger_penalty = retrigger;
  g.min_energy_db = min_energy;
  g.peak_decay_db_per_second = -6;
  g.coupling_khz[0] = 99;
  g.coupling_point_limit[0][0] = 99;
  g.coupling_point_limit[1][0] = 99;
  return g;
}

}  // namespace

// clang-format off
//                                                         rise_threshold                   fall_threshold                      retrigger  min energy
constinit const psy_global_params _psy_global_44[] = {global_row({20, 14, 12, 12, 12, 12, 12}, {-60, -30, -40, -40, -40, -40, -40}, 2, -75),  // 0
                                                       global_row({14, 10, 10, 10, 10, 10, 10}, {-40, -30, -25, -25, -25, -25, -25}, 2, -80),  // 1
                                                       global_row({12, 10, 10, 10, 10, 10, 10}, {-20, -20, -15, -15, -15, -15, -15}, 0, -80),  // 2
                                                       global_row({10, 8, 8, 8, 8, 8, 8},       {-20, -15, -12, -12, -12, -12, -12}, 0, -80),  // 3
                                                       global_row({10, 6, 6, 6, 6, 6, 6},       {-15, -15, -12, -12, -12, -12, -12}, 0, -85)}; // 4
// clang-format on

namespace {

constexpr psy_params info_template() {
  psy_params p{};
  p.block_flag = -1;
  p.ath_relative_db = -140;
  p.ath_min_db = -140;
  p.tone_limit_db = -40;
  p.noise_mask_enabled = 1;
  p.noise_window_low_bark = 0.5f;
  p.noise_window_high_bark = 0.5f;
  for (auto &c : p.noise_offset_db) c[0] = -1;
  p.noise_compand_db[0] = -1;
  p.tone_curve_max_db = 105;
  p.normalize_start = -1;
  p.normalize_partition = -1;
  return p;
}

}  // namespace

constinit const psy_params _psy_info_template = info_template();
