// Transient detection for the block-size decision. Each 64-sample step of
// every channel gets a 128-point MDCT; its spectrum, floored by a decaying
// near-DC level, is summed into seven bands, and a band whose level rises
// above the recent maximum (an attack, which a long block would smear back
// as pre-echo) or falls below the recent minimum (a decay) marks the step.
#include "enc/envelope.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "alloc.h"
#include "enc/mdct_forward.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kFlagAttack = 1;
constexpr int kFlagDecay = 2;
constexpr int kFlagRetrigger = 4;
constexpr int kMaxSinceAttack = 24;
constexpr int kInitialMarks = 128;

struct BandShape {
  int begin, count;
};
constexpr BandShape kBands[ENVELOPE_BANDS] = {{2, 4},  {4, 5},  {6, 6},  {9, 8},
                                              {13, 8}, {17, 8}, {22, 8}};

const codec_setup *setup_of(const vorbis_dsp_state *v) {
  if (!v || !v->info || !v->backend) return nullptr;
  return static_cast<const codec_setup *>(v->info->codec_setup);
}

envelope_lookup *lookup_of(const vorbis_dsp_state *v) {
  auto *e = static_cast<envelope_lookup *>(static_cast<dsp_private *>(v->backend)->envelope);
  return e && e->channels > 0 ? e : nullptr;
}

long block_size(const codec_setup *ci, long flag) { return ci->block_sizes[flag ? 1 : 0]; }

// One window of one channel: flags of kFlagAttack, kFlagDecay, kFlagRetrigger.
int envelope_amp(envelope_lookup *ve, const psy_global_params *gi, const float *data,
                 envelope_filter *filters) {
  const int since = ve->windows_since_attack;
  const int lookback = since / 2 > 2 ? since / 2 : 2;
  float penalty = gi->retrigger_penalty - static_cast<float>(since / 2 - 2);
  if (penalty < 0.0f) penalty = 0.0f;
  if (penalty > gi->retrigger_penalty) penalty = gi->retrigger_penalty;

  float windowed[ENVELOPE_WINDOW];
  float v[ENVELOPE_WINDOW / 2];
  for (int i = 0; i < ENVELOPE_WINDOW; ++i) windowed[i] = data[i] * ve->mdct_window[i];
  mdct_forward(&ve->mdct, windowed, v);

  // The near-DC energy, averaged over the last 16 windows, sets a floor
  // that falls 8 dB per smoothed value away from DC: low rumble does not
  // read as a level change higher up. The running sum restarts from a
  // fresh partial sum every 15 windows so its rounding does not drift.
  envelope_filter &dc = filters[0];
  const float t = static_cast<float>(static_cast<double>(v[0]) * v[0] +
                                     0.7 * static_cast<double>(v[1]) * v[1] +
                                     0.2 * static_cast<double>(v[2]) * v[2]);
  float decay;
  if (dc.dc_pos == 0) {
    decay = dc.dc_sum = dc.dc_partial_sum + t;
    dc.dc_partial_sum = t;
  } else {
    dc.dc_sum += t;
    decay = dc.dc_sum;
    dc.dc_partial_sum += t;
  }
  dc.dc_sum -= dc.dc_history[dc.dc_pos];
  dc.dc_history[dc.dc_pos] = t;
  decay *= 1.0f / 16.0f;
  if (++dc.dc_pos == ENVELOPE_DC_HISTORY) dc.dc_pos = 0;
  decay = static_cast<float>(static_cast<double>(todB(decay)) * 0.5 - 15.0);

  for (int i = 0; i < ENVELOPE_WINDOW / 2; i += 2) {
    float e = v[i] * v[i] + v[i + 1] * v[i + 1];
    e = todB(e) * 0.5f;
    if (e < decay) e = decay;
    if (e < ve->min_energy_db) e = ve->min_energy_db;
    v[i >> 1] = e;
    decay -= 8.0f;
  }

  int flags = 0;
  for (int b = 0; b < ENVELOPE_BANDS; ++b) {
    const envelope_band &band = ve->bands[b];
    envelope_filter &f = filters[b];
    float amp = 0.0f;
    for (int i = 0; i < band.count; ++i) amp += v[band.begin + i] * band.window[i];
    amp *= band.scale;

    int p = f.amp_pos - 1;
    if (p < 0) p += ENVELOPE_AMP_HISTORY;
    const float post_max = amp > f.amp_history[p] ? amp : f.amp_history[p];
    const float post_min = amp < f.amp_history[p] ? amp : f.amp_history[p];
    float pre_max = -99999.0f;
    float pre_min = 99999.0f;
    for (int k = 0; k < lookback; ++k) {
      if (--p < 0) p += ENVELOPE_AMP_HISTORY;
      if (f.amp_history[p] > pre_max) pre_max = f.amp_history[p];
      if (f.amp_history[p] < pre_min) pre_min = f.amp_history[p];
    }
    const float rise = post_max - pre_max;
    const float fall = post_min - pre_min;
    f.amp_history[f.amp_pos] = amp;
    if (++f.amp_pos == ENVELOPE_AMP_HISTORY) f.amp_pos = 0;

    if (rise > gi->rise_threshold[b] + penalty) flags |= kFlagAttack | kFlagRetrigger;
    if (fall < gi->fall_threshold[b] - penalty) flags |= kFlagDecay;
  }
  return flags;
}

bool grow_marks(envelope_lookup *ve, int needed) {
  void *grown = sarnic::codec_realloc(ve->marks, sizeof(int) * static_cast<size_t>(needed));
  if (!grown) return false;
  ve->marks = static_cast<int *>(grown);
  // New entries are written before they are read; zero them anyway so a
  // query never sees stale memory.
  std::memset(ve->marks + ve->mark_capacity, 0,
              sizeof(int) * static_cast<size_t>(needed - ve->mark_capacity));
  ve->mark_capacity = needed;
  return true;
}

}  // namespace

extern "C" {

void _ve_envelope_init(envelope_lookup *e, vorbis_info *vi) {
  if (!e) return;
  std::memset(e, 0, sizeof(*e));
  const codec_setup *ci = vi ? static_cast<const codec_setup *>(vi->codec_setup) : nullptr;
  if (!ci || vi->channels < 1 || vi->channels > INT_MAX / ENVELOPE_BANDS) return;
  if (ci->block_sizes[1] < 0 || ci->block_sizes[1] > INT_MAX / 2) return;

  e->window_length = ENVELOPE_WINDOW;
  e->search_step = ENVELOPE_STEP;
  e->min_energy_db = ci->psy_global.min_energy_db;
  e->mark_capacity = kInitialMarks;
  e->cursor = static_cast<int>(ci->block_sizes[1] / 2);

  bool ok = mdct_init(&e->mdct, ENVELOPE_WINDOW) == 0;
  e->mdct_window = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * ENVELOPE_WINDOW));
  if (e->mdct_window) {
    for (int i = 0; i < ENVELOPE_WINDOW; ++i) {
      const float s = static_cast<float>(std::sin(kPi * i / (ENVELOPE_WINDOW - 1)));
      e->mdct_window[i] = s * s;
    }
  }
  for (int b = 0; b < ENVELOPE_BANDS; ++b) {
    envelope_band &band = e->bands[b];
    band.begin = kBands[b].begin;
    band.count = kBands[b].count;
    band.window = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * static_cast<size_t>(band.count)));
    if (!band.window) {
      ok = false;
      continue;
    }
    float sum = 0.0f;
    for (int i = 0; i < band.count; ++i) {
      band.window[i] = static_cast<float>(std::sin(kPi * (i + 0.5) / band.count));
      sum += band.window[i];
    }
    band.scale = 1.0f / sum;
  }
  e->filters = static_cast<envelope_filter *>(
      sarnic::codec_calloc(static_cast<size_t>(vi->channels) * ENVELOPE_BANDS, sizeof(envelope_filter)));
  e->marks = static_cast<int *>(sarnic::codec_calloc(kInitialMarks, sizeof(int)));
  if (!ok || !e->mdct_window || !e->filters || !e->marks) {
    _ve_envelope_clear(e);
    return;
  }
  e->channels = vi->channels;
}

void _ve_envelope_clear(envelope_lookup *e) {
  if (!e) return;
  mdct_clear(&e->mdct);
  for (envelope_band &band : e->bands) std::free(band.window);
  std::free(e->mdct_window);
  std::free(e->filters);
  std::free(e->marks);
  std::memset(e, 0, sizeof(*e));
}

long _ve_envelope_search(vorbis_dsp_state *v) {
  const codec_setup *ci = setup_of(v);
  if (!ci) return -1;
  envelope_lookup *ve = lookup_of(v);
  // Without a detector nothing is ever marked: every block may be long.
  if (!ve) return 1;
  const psy_global_params *gi = &ci->psy_global;

  int first = ve->analysed_end / ENVELOPE_STEP;
  if (first < 0) first = 0;
  const int last = v->pcm_filled / ENVELOPE_STEP - 4;
  if (last + 6 > ve->mark_capacity && !grow_marks(ve, last + 6)) {
    // No room to record marks: analyse nothing now and let the caller
    // decide from what is already known.
    sarnic::note_out_of_memory();
    return -1;
  }

  for (int j = first; j < last; ++j) {
    if (++ve->windows_since_attack > kMaxSinceAttack) ve->windows_since_attack = kMaxSinceAttack;
    int flags = 0;
    for (int c = 0; c < ve->channels; ++c)
      flags |= envelope_amp(ve, gi, v->pcm[c] + static_cast<ptrdiff_t>(j) * ENVELOPE_STEP,
                            ve->filters + static_cast<ptrdiff_t>(c) * ENVELOPE_BANDS);
    ve->marks[j + 2] = 0;
    if (flags & kFlagAttack) ve->marks[j] = ve->marks[j + 1] = 1;
    if (flags & kFlagDecay) {
      ve->marks[j] = 1;
      if (j > 0) ve->marks[j - 1] = 1;
    }
    if (flags & kFlagRetrigger) ve->windows_since_attack = -1;
  }
  ve->analysed_end = last * ENVELOPE_STEP;

  const long test = v->center + block_size(ci, v->block_flag) / 4 + ci->block_sizes[1] / 2 +
                    ci->block_sizes[0] / 4;
  for (int j = ve->cursor; j < ve->analysed_end - ENVELOPE_STEP; j += ENVELOPE_STEP) {
    if (j >= test) return 1;
    ve->cursor = j;
    // A cursor left behind by a shift reads no mark before the buffer.
    if (j >= 0 && ve->marks[j / ENVELOPE_STEP] && j > v->center) {
      ve->last_mark = j;
      return 0;
    }
  }
  return -1;
}

int _ve_envelope_mark(vorbis_dsp_state *v) {
  const codec_setup *ci = setup_of(v);
  if (!ci) return 0;
  const envelope_lookup *ve = lookup_of(v);
  if (!ve) return 0;
  const long w = block_size(ci, v->block_flag) / 4;
  long begin = v->center - w;
  long end = v->center + w;
  if (v->block_flag) {
    begin -= block_size(ci, v->prev_block_flag) / 4;
    end += block_size(ci, v->next_block_flag) / 4;
  } else {
    begin -= ci->block_sizes[0] / 4;
    end += ci->block_sizes[0] / 4;
  }
  if (ve->last_mark >= begin && ve->last_mark < end) return 1;
  long i = begin / ENVELOPE_STEP;
  long stop = end / ENVELOPE_STEP;
  if (i < 0) i = 0;
  if (stop > ve->mark_capacity) stop = ve->mark_capacity;
  for (; i < stop; ++i)
    if (ve->marks[i]) return 1;
  return 0;
}

void _ve_envelope_shift(envelope_lookup *e, long shift) {
  if (!e || !e->marks) return;
  const long from = shift / ENVELOPE_STEP;
  long end = e->analysed_end / ENVELOPE_STEP + 2;  // one past the last entry kept
  if (end > e->mark_capacity) end = e->mark_capacity;
  if (from > 0 && end > from)
    std::memmove(e->marks, e->marks + from, sizeof(int) * static_cast<size_t>(end - from));
  e->analysed_end -= static_cast<int>(shift);
  if (e->last_mark >= 0) e->last_mark -= static_cast<int>(shift);
  e->cursor -= static_cast<int>(shift);
}

}  // extern "C"
