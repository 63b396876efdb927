/* The encoder's settings and state that the codec setup and the DSP state
 * hold inline. Only their layout lives here, so the decode core can carry
 * them without seeing the encoder; the code that fills them is in enc/. */
#ifndef SARNIC_ENCODER_FIELDS_H
#define SARNIC_ENCODER_FIELDS_H

#ifdef __cplusplus
extern "C" {
#endif

#define PSY_LEVELS 15       /* bitrate levels */

typedef struct psy_params psy_params;

/* Held inline by the codec setup as its psy_global. */
typedef struct psy_global_params {
  int lines_per_eighth_octave;
  float rise_threshold[7];
  float fall_threshold[7];
  float retrigger_penalty;
  float min_energy_db;
  float peak_decay_db_per_second;
  int coupling_khz[PSY_LEVELS];
  int coupling_point_limit[2][PSY_LEVELS];
  int coupling_pre_point[PSY_LEVELS];
  int coupling_post_point[PSY_LEVELS];
  int lowpass_line[2][PSY_LEVELS];
} psy_global_params;

/* One transform length. `work` holds n floats of scratch followed by the
 * twiddle area; `factors` holds n, the factor count and the factors. An
 * empty lookup (size 0, no arrays: never set up, cleared, or set up with a
 * length it could not hold) leaves data unchanged. */
typedef struct drft_lookup {
  int size;
  float *work;
  int *factors;
} drft_lookup;

struct setup_template;

/* Settings at which a block type's tone, peak, noise and compander tables
 * are read. */
typedef struct block_setting {
  double tone_mask;
  double tone_peak;
  double noise_bias;
  double noise_compand;
} block_setting;

typedef struct highlevel_setup {
  int finalized;  /* set requests are refused once the setup is built */
  const struct setup_template *selected_template;
  double setting;
  double impulse_noise_tune;  /* dB, 0 to -15 */
  float request;              /* a quality, or bits per second */
  int managed;
  long min_bitrate;           /* bits per second; <= 0: none */
  long avg_bitrate;
  double avg_damping;
  long max_bitrate;
  long reservoir_size;        /* bits */
  double reservoir_bias;      /* 0 to 1 */
  int impulse_blocks;
  int noise_normalize_on;
  int coupling;
  double stereo_setting;
  double lowpass_khz;
  int lowpass_fixed;          /* a control request set the lowpass */
  double ath_float_db;
  double ath_abs_db;
  double amp_track_db_per_sec;
  double global_setting;
  block_setting block_settings[4];  /* impulse, padding, transition, long */
} highlevel_setup;

#ifdef __cplusplus
}
#endif

#endif
