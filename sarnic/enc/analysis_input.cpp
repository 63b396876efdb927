// The encoder's front door: sample intake, the extrapolated lead-in and
// tail that hide the stream's hard edges, and the release of blocks sized
// by the transient detector.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codec_setup.h"
#include "dsp.h"
#include "enc/bitrate.h"
#include "enc/envelope.h"
#include "enc/lpc.h"
#include "enc/psy.h"

namespace {

constexpr int kLeadInOrder = 16;
constexpr int kTailOrder = 32;

// Input far beyond full scale (1.0) is clipped here: it is noise to the
// analysis anyway, and a bound keeps every later product and sum finite.
constexpr float kSampleLimit = 32768.f;

inline codec_setup *setup_of(const vorbis_dsp_state *v) {
  return v->info ? static_cast<codec_setup *>(v->info->codec_setup) : nullptr;
}

inline bool encoding(const vorbis_dsp_state *v) {
  return v && v->analysis_mode && v->backend && v->pcm && setup_of(v);
}

// NaN becomes silence, infinities and huge values the limit.
void make_finite(float *x, int n) {
  for (int i = 0; i < n; ++i) {
    const float s = x[i];
    if (s >= -kSampleLimit && s <= kSampleLimit) continue;
    x[i] = s > 0 ? kSampleLimit : (s < 0 ? -kSampleLimit : 0.f);
  }
}

float peak_of(const float *x, int n) {
  float peak = 0.f;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// vorbis_lpc_predict with every new sample held within +-limit as it feeds
// back: an ill-conditioned predictor would otherwise grow without bound over
// a span of thousands of samples. Within the limit the arithmetic is the same.
void predict_bounded(const float *coeff, const float *prime, int m, float *out, int n,
                     float limit, float *work) {
  std::memcpy(work, prime, sizeof(float) * static_cast<size_t>(m));
  for (int i = 0; i < n; i++) {
    float y = 0;
    int o = i;
    int p = m;
    for (int j = 0; j < m; j++) y -= work[o++] * coeff[--p];
    if (y > limit)
      y = limit;
    else if (y < -limit)
      y = -limit;
    else if (y != y)
      y = 0;
    out[i] = work[o] = y;
  }
}

// Grows every channel buffer so that `need` samples fit. Counts are kept
// within int, and a failed growth leaves the buffers as they were (each
// channel that did grow is simply larger than pcm_capacity says).
bool grow_buffers(vorbis_dsp_state *v, int64_t need) {
  if (need < v->pcm_capacity) return true;
  const int64_t want = need + (need - v->pcm_filled);  // pcm_filled + 2k
  if (want > INT_MAX / static_cast<int64_t>(sizeof(float))) return false;
  for (int c = 0; c < v->info->channels; ++c) {
    void *grown = sarnic::codec_realloc(v->pcm[c], static_cast<size_t>(want) * sizeof(float));
    if (!grown) return false;
    v->pcm[c] = static_cast<float *>(grown);
  }
  v->pcm_capacity = static_cast<int>(want);
  return true;
}

void release_headers(dsp_private *b) {
  std::free(b->id_header);
  std::free(b->comment_header);
  std::free(b->setup_header);
  b->id_header = nullptr;
  b->comment_header = nullptr;
  b->setup_header = nullptr;
}

// Replaces the silent lead-in before the first sample with a backward
// continuation of the opening samples. False only when memory ran out, with
// nothing changed.
bool extrapolate_lead_in(vorbis_dsp_state *v) {
  const int filled = v->pcm_filled;
  const int centre = static_cast<int>(v->center);
  const int real = filled - centre;
  if (real <= kLeadInOrder * 2) {
    v->lead_in_extrapolated = 1;
    return true;
  }

  // The time-reversed buffer, then the predictor's work area.
  float *w = static_cast<float *>(
      sarnic::codec_malloc(sizeof(float) * (static_cast<size_t>(filled) + kLeadInOrder + centre)));
  if (!w) return false;
  v->lead_in_extrapolated = 1;
  float *work = w + filled;
  float lpc[kLeadInOrder];
  for (int c = 0; c < v->info->channels; ++c) {
    float *pcm = v->pcm[c];
    for (int j = 0; j < filled; ++j) w[j] = pcm[filled - 1 - j];
    vorbis_lpc_from_data(w, lpc, real, kLeadInOrder);
    predict_bounded(lpc, w + real - kLeadInOrder, kLeadInOrder, w + real, centre, peak_of(w, real),
                    work);
    for (int j = 0; j < filled; ++j) pcm[filled - 1 - j] = w[j];
  }
  std::free(w);
  return true;
}

// Appends three long blocks after the last sample: a forward prediction of
// the closing samples, or silence when there are too few of them. Out of
// memory leaves the stream unended, so the call can be repeated.
int mark_end(vorbis_dsp_state *v) {
  const codec_setup *ci = setup_of(v);
  const long tail = 3 * ci->block_sizes[1];
  if (!grow_buffers(v, static_cast<int64_t>(v->pcm_filled) + tail)) return ERR_FAULT;
  const int end = v->pcm_filled;
  float *work = nullptr;
  if (end > kTailOrder * 2) {
    work = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * (static_cast<size_t>(tail) + kTailOrder)));
    if (!work) return ERR_FAULT;
  }
  if (!v->lead_in_extrapolated && !extrapolate_lead_in(v)) {
    std::free(work);
    return ERR_FAULT;
  }
  release_headers(static_cast<dsp_private *>(v->backend));

  v->eof = end;
  v->pcm_filled = static_cast<int>(end + tail);
  for (int c = 0; c < v->info->channels; ++c) {
    float *pcm = v->pcm[c];
    if (work) {
      const int n = end < ci->block_sizes[1] ? end : static_cast<int>(ci->block_sizes[1]);
      float lpc[kTailOrder];
      vorbis_lpc_from_data(pcm + end - n, lpc, n, kTailOrder);
      predict_bounded(lpc, pcm + end - kTailOrder, kTailOrder, pcm + end, static_cast<int>(tail),
                      peak_of(pcm + end - n, n), work);
    } else {
      std::memset(pcm + end, 0, sizeof(float) * static_cast<size_t>(tail));
    }
  }
  std::free(work);
  return 0;
}

}  // namespace

extern "C" {

float **vorbis_analysis_buffer(vorbis_dsp_state *v, int vals) {
  if (!encoding(v) || vals < 0) return nullptr;
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  release_headers(b);
  b->analysis_room = 0;
  if (!grow_buffers(v, static_cast<int64_t>(v->pcm_filled) + vals)) return nullptr;
  b->analysis_room = vals;
  for (int c = 0; c < v->info->channels; ++c) v->pcm_out[c] = v->pcm[c] + v->pcm_filled;
  return v->pcm_out;
}

int vorbis_analysis_wrote(vorbis_dsp_state *v, int vals) {
  if (!encoding(v)) return ERR_INVALID;
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  if (vals <= 0) {
    // The end is marked once; later end marks change nothing.
    if (v->eof != 0) return 0;
    return mark_end(v);
  }
  if (v->eof != 0) return ERR_INVALID;  // no samples after the end
  if (vals > b->analysis_room || static_cast<int64_t>(v->pcm_filled) + vals > v->pcm_capacity)
    return ERR_INVALID;
  for (int c = 0; c < v->info->channels; ++c) make_finite(v->pcm[c] + v->pcm_filled, vals);
  b->analysis_room -= vals;
  v->pcm_filled += vals;
  const codec_setup *ci = setup_of(v);
  if (!v->lead_in_extrapolated && v->pcm_filled - v->center > ci->block_sizes[1] &&
      !extrapolate_lead_in(v)) {
    // Not committed: the same samples can be committed again.
    v->pcm_filled -= vals;
    b->analysis_room += vals;
    return ERR_FAULT;
  }
  return 0;
}

int vorbis_analysis_blockout(vorbis_dsp_state *v, vorbis_block *vb) {
  if (!encoding(v) || !vb || !vb->internal) return 0;
  // Refilling the block would rewrite the packet still waiting to be taken.
  if (sarnic::bitrate_block_waiting(vb)) return ERR_INVALID;
  if (!v->lead_in_extrapolated || v->eof == -1) return 0;
  const codec_setup *ci = setup_of(v);
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  block_internal *vbi = static_cast<block_internal *>(vb->internal);
  const long *bs = ci->block_sizes;

  // The detector's mark array grows here; if it cannot, its answer is not
  // to be trusted.
  const sarnic::MemoryWatch watch;
  const long found = _ve_envelope_search(v);
  if (watch.ran_out()) return ERR_FAULT;
  if (found == -1) {
    if (v->eof == 0) return 0;
    v->next_block_flag = 0;
  } else {
    // The search runs even with one block size: it also marks the
    // transients that pick the block type.
    v->next_block_flag = bs[0] == bs[1] ? 0 : (found ? 1 : 0);
  }

  const long W = v->block_flag;
  const long nW = v->next_block_flag;
  const long centre_next = v->center + bs[W] / 4 + bs[nW] / 4;
  if (v->pcm_filled < centre_next + bs[nW] / 2) return 0;

  // The block's own copy of its input, from the buffer start to its end.
  // Until it is complete the block holds no samples: its earlier ones went
  // with the arena.
  _vorbis_block_ripcord(vb);
  vb->pcm = nullptr;
  vbi->pcm_delay = nullptr;
  const int channels = v->info->channels;
  const long begin = v->center - bs[W] / 2;
  const long span = begin + bs[W];
  float **pcm = static_cast<float **>(_vorbis_block_alloc(vb, sizeof(float *) * channels));
  float **delay = static_cast<float **>(_vorbis_block_alloc(vb, sizeof(float *) * channels));
  if (!pcm || !delay) return ERR_FAULT;
  for (int c = 0; c < channels; ++c) {
    delay[c] = static_cast<float *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(float)) * span));
    if (!delay[c]) return ERR_FAULT;
    std::memcpy(delay[c], v->pcm[c], sizeof(float) * static_cast<size_t>(span));
    pcm[c] = delay[c] + begin;
  }
  vb->pcm = pcm;
  vbi->pcm_delay = delay;

  vb->prev_block_flag = v->prev_block_flag;
  vb->block_flag = W;
  vb->next_block_flag = nW;
  if (W)
    vbi->block_type = (v->prev_block_flag && nW) ? 1 : 0;
  else
    vbi->block_type = _ve_envelope_mark(v) ? 0 : 1;

  vb->dsp = v;
  vb->sequence = v->sequence++;
  vb->granule_position = v->granule_position;
  vb->pcm_end = static_cast<int>(bs[W]);
  vb->eof = 0;

  psy_global_lookup *g = static_cast<psy_global_lookup *>(b->psy_global_look);
  if (vbi->max_amplitude > g->max_amplitude) g->max_amplitude = vbi->max_amplitude;
  g->max_amplitude = _vp_ampmax_decay(g->max_amplitude, v);
  vbi->max_amplitude = g->max_amplitude;

  if (v->eof != 0 && v->center >= v->eof) {
    v->eof = -1;
    vb->eof = 1;
    return 1;
  }

  const long movement = centre_next - bs[1] / 2;
  _ve_envelope_shift(static_cast<envelope_lookup *>(b->envelope), movement);
  v->pcm_filled -= static_cast<int>(movement);
  for (int c = 0; c < channels; ++c)
    std::memmove(v->pcm[c], v->pcm[c] + movement, sizeof(float) * static_cast<size_t>(v->pcm_filled));
  v->prev_block_flag = W;
  v->block_flag = nW;
  v->center = bs[1] / 2;
  if (v->eof != 0) {
    v->eof -= static_cast<int>(movement);
    // The last granule position counts real samples, not the appended tail.
    if (v->center >= v->eof)
      v->granule_position += movement - (v->center - v->eof);
    else
      v->granule_position += movement;
  } else {
    v->granule_position += movement;
  }
  return 1;
}

}  // extern "C"
