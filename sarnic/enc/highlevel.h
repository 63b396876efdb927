/* The encoder's high-level setup: the template and setting a request chose,
 * and what control requests changed, until the setup is built from them.
 * Held inline by the codec setup; zero until a template is chosen. */
#ifndef SARNIC_ENC_HIGHLEVEL_H
#define SARNIC_ENC_HIGHLEVEL_H

#ifdef __cplusplus
extern "C" {
#endif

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
