/* The transient detector: per channel and band level tracking over
 * 128-sample windows in 64-sample steps, a mark per step where a level
 * jumps, and the block-out queries over those marks. */
#ifndef SARNIC_ENC_ENVELOPE_H
#define SARNIC_ENC_ENVELOPE_H

#include <stdint.h>
#include <string.h>

#include "codec_setup.h"
#include "dsp.h"
#include "transforms.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENVELOPE_WINDOW 128
#define ENVELOPE_STEP 64
#define ENVELOPE_BANDS 7
#define ENVELOPE_AMP_HISTORY 17
#define ENVELOPE_DC_HISTORY 15

typedef struct envelope_band {
  int begin;      /* first smoothed-spectrum index */
  int count;
  float *window;  /* count values */
  float scale;    /* 1 / sum of window */
} envelope_band;

typedef struct envelope_filter {
  float amp_history[ENVELOPE_AMP_HISTORY];
  int amp_pos;
  float dc_history[ENVELOPE_DC_HISTORY];
  float dc_sum;
  float dc_partial_sum;
  int dc_pos;
} envelope_filter;

typedef struct envelope_lookup {
  int channels;
  int window_length;
  int search_step;
  float min_energy_db;
  mdct_lookup mdct;
  float *mdct_window;           /* ENVELOPE_WINDOW values */
  envelope_band bands[ENVELOPE_BANDS];
  envelope_filter *filters;     /* channels x bands, channel-major */
  int windows_since_attack;
  int *marks;                   /* one per step of buffered input */
  int mark_capacity;
  int analysed_end;             /* buffer positions, shifted with the input */
  int last_mark;
  int cursor;
} envelope_lookup;

/* A fast 20 log10 |x| from the float's bits, accurate to a few dB. */
static inline float todB(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  bits &= 0x7fffffffu;
  return (float)bits * 0x1.815182p-21f - 0x1.7e4ee0p9f;
}

/* On failure (allocation, or a stream the detector cannot describe) the
 * lookup is left empty (channels 0): searches then report that no
 * transient was found and marks cover nothing. */
void _ve_envelope_init(envelope_lookup *e, vorbis_info *vi);
void _ve_envelope_clear(envelope_lookup *e);
long _ve_envelope_search(vorbis_dsp_state *v);
int _ve_envelope_mark(vorbis_dsp_state *v);
void _ve_envelope_shift(envelope_lookup *e, long shift);

#ifdef __cplusplus
}
#endif

#endif
