/* sarnic encoder configuration: choosing a setup by quality or bitrate, and
 * the control requests that adjust it before it is built. */
#ifndef SARNIC_ENCODE_H
#define SARNIC_ENCODE_H

#include "sarnic/sarnic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One call each: choose a template and build the setup. On failure the
 * record is cleared (vorbis_info_clear) and the code returned. quality runs
 * from -0.1 to 1.0; bitrates are bits per second, <= 0 meaning not given. */
int vorbis_encode_init_vbr(vorbis_info *vi, int channels, long rate, float quality);
int vorbis_encode_init(vorbis_info *vi, int channels, long rate, long max_bitrate,
                       long nominal_bitrate, long min_bitrate);

/* In stages: choose (vbr or managed), adjust with vorbis_encode_ctl, then
 * build once with vorbis_encode_setup_init. A record whose setup has been
 * built refuses both the choosing calls and a second build. */
int vorbis_encode_setup_vbr(vorbis_info *vi, int channels, long rate, float quality);
int vorbis_encode_setup_managed(vorbis_info *vi, int channels, long rate, long max_bitrate,
                                long nominal_bitrate, long min_bitrate);
int vorbis_encode_setup_init(vorbis_info *vi);

/* Control requests. The low four bits are 0 for requests that only read;
 * after vorbis_encode_setup_init only those are accepted. */
#define ENC_REQ_RATE_WINDOWS_GET 0x10    /* rate_window_args */
#define ENC_REQ_RATE_WINDOWS_SET 0x11    /* rate_window_args or null */
#define ENC_REQ_RATE_WINDOWS_AVG 0x12    /* rate_window_args or null */
#define ENC_REQ_RATE_WINDOWS_LIMITS 0x13 /* rate_window_args or null */
#define ENC_REQ_RATE_GET 0x14            /* rate_args */
#define ENC_REQ_RATE_SET 0x15            /* rate_args or null */
#define ENC_REQ_LOWPASS_GET 0x20         /* double, kHz */
#define ENC_REQ_LOWPASS_SET 0x21         /* double, kHz, held within 2..99 */
#define ENC_REQ_IMPULSE_TUNE_GET 0x30    /* double, dB */
#define ENC_REQ_IMPULSE_TUNE_SET 0x31    /* double, dB, held within -15..0 */
#define ENC_REQ_COUPLING_GET 0x40        /* int */
#define ENC_REQ_COUPLING_SET 0x41        /* int; chooses the template again */

/* Bitrates in bits per second, windows in seconds. */
typedef struct rate_window_args {
  int management;
  long limit_min;
  long limit_max;
  double limit_window;       /* reservoir = window x mean of the two limits */
  long avg_low;
  long avg_high;
  double avg_window;         /* reported only */
  double avg_window_centre;  /* reported only, as 1.0 */
} rate_window_args;

/* Bitrates in kbit/s (<= 0: none), the reservoir in bits. */
typedef struct rate_args {
  int management;
  long min_kbps;
  long max_kbps;
  long reservoir_bits;
  double reservoir_bias;  /* desired fill, 0 to 1 */
  long avg_kbps;
  double avg_damping;     /* > 0 */
} rate_args;

int vorbis_encode_ctl(vorbis_info *vi, int request, void *arg);

#ifdef __cplusplus
}
#endif

#endif
