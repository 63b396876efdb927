/* The psychoacoustic model: its settings (filled by the encoder setup and
 * held by the codec setup), the lookups built from them when an encoder
 * starts, and the per-channel masking curve steps. */
#ifndef SARNIC_ENC_PSY_H
#define SARNIC_ENC_PSY_H

#include "sarnic/sarnic.h"
#include "encoder_fields.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSY_BANDS 17        /* half-octave bands of the tone curves */
#define PSY_MASK_LEVELS 6   /* tone levels of the tonemasks table: 50..100 dB */
#define PSY_CURVE_LEVELS 8  /* tone curve levels after extension: 30..100 dB */
#define PSY_MASK_POINTS 56  /* eighth-octave points per curve; point 16 is the tone */
#define PSY_NOISE_COMPAND 40


/* One of up to four settings: 0, 1 for short blocks, 2, 3 for long ones. */
typedef struct psy_params {
  int block_flag;
  float ath_relative_db;
  float ath_min_db;
  float tone_offset_db[3];
  float tone_centre_boost_db;
  float tone_centre_decay_db;
  float tone_limit_db;
  float tone_band_att_db[PSY_BANDS];
  int noise_mask_enabled;
  float noise_max_db;
  float noise_window_low_bark;
  float noise_window_high_bark;
  int noise_window_low_min;
  int noise_window_high_min;
  int noise_window_fixed;
  float noise_offset_db[3][PSY_BANDS];
  float noise_compand_db[PSY_NOISE_COMPAND];
  float tone_curve_max_db;
  int normalize_enabled;
  int normalize_start;
  int normalize_partition;
  double normalize_threshold;
} psy_params;

/* Tone curve of one band and level: [0] first valid point, [1] end point,
 * [2 .. 57] the curve in dB. */
#define PSY_CURVE_SIZE (PSY_MASK_POINTS + 2)
typedef float psy_tone_curve[PSY_CURVE_SIZE];

/* Per setting and block size n (half the block): tables built once. */
typedef struct psy_lookup {
  int size;
  const psy_params *settings;
  psy_tone_curve (*tone_curves)[PSY_CURVE_LEVELS]; /* [PSY_BANDS][levels] */
  float *noise_offsets[3];                          /* n each */
  float *ath;                                       /* n, +100 dB applied */
  int *octave_of_line;                              /* n */
  int *noise_window_of_line;                        /* n: (low - 1) << 16 | (high - 1) */
  int first_octave_line;
  int octave_shift;
  int lines_per_eighth_octave;
  int octave_line_count;
  int rate;
  float rate_weight;
  void *scratch; /* working memory of the per-block steps, one call at a time */
} psy_lookup;

typedef struct psy_global_lookup {
  float max_amplitude;
  int channels;
  const psy_global_params *settings;
} psy_global_lookup;

/* Masking by a tone in half-octave band b (about 62.5 * 2^(b/2) Hz) at
 * 50 + 10 l dB, at the point (j - 16) / 8 octaves from the tone; -999
 * beyond the curve's reach. Generated data. */
extern const float tonemasks[PSY_BANDS][PSY_MASK_LEVELS][PSY_MASK_POINTS];

psy_global_lookup *_vp_global_look(vorbis_info *vi);
void _vp_global_free(psy_global_lookup *look);
void _vi_gpsy_free(psy_global_params *g);
void _vi_psy_free(psy_params *p);

/* Builds the lookup for `n` lines at `rate`; on failure (allocation, or a
 * size or rate the tables cannot hold) the lookup is left empty (size 0)
 * and the per-block steps leave their outputs as they are. */
void _vp_psy_init(psy_lookup *p, psy_params *vi, psy_global_params *gi, int n, long rate);
void _vp_psy_clear(psy_lookup *p);
void _vp_noisemask(const psy_lookup *p, const float *logmdct, float *out);
void _vp_tonemask(const psy_lookup *p, const float *logfft, float *out, float global_specmax,
                  float local_specmax);
void _vp_offset_and_mix(const psy_lookup *p, const float *noise, const float *tone, int offset_select,
                        float *logmask, float *mdct, const float *logmdct);
float _vp_ampmax_decay(float amp, vorbis_dsp_state *vd);

#ifdef __cplusplus
}
#endif

#endif
