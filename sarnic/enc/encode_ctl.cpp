// Control requests on the encoder's high-level setup, between choosing a
// template and building the setup from it.
#include <climits>
#include <cmath>

#include "codec_setup.h"
#include "enc/encode_setup.h"
#include "sarnic/sarnic_encode.h"

namespace {

// A bitrate or limit <= 0 means none; as a term of a sum it counts as 0, so
// a "none" of -1 or below cannot shrink what the other gives.
long given(long bps) { return bps > 0 ? bps : 0; }

bool inverted(long lo, long hi) { return lo > 0 && hi > 0 && hi < lo; }

// The mean of two non-negative values, rounded down, without overflow.
long mean_of(long a, long b) { return a / 2 + b / 2 + (a % 2 + b % 2) / 2; }

bool avg_acceptable(const rate_window_args &a) { return !inverted(a.avg_low, a.avg_high); }

// The reservoir the limits and their window give, or -1 when they cannot
// give one (a window that is negative or not a number, limits the wrong
// way round, a size beyond a long).
double limits_reservoir(const rate_window_args &a) {
  if (!(a.limit_window >= 0) || !std::isfinite(a.limit_window)) return -1;
  if (inverted(a.limit_min, a.limit_max)) return -1;
  const double bits = std::floor((static_cast<double>(given(a.limit_min)) + static_cast<double>(given(a.limit_max))) *
                                 a.limit_window * .5);
  if (!(bits < static_cast<double>(LONG_MAX))) return -1;
  return bits;
}

void set_avg(highlevel_setup &hi, const rate_window_args *a) {
  hi.avg_bitrate = a ? mean_of(given(a->avg_low), given(a->avg_high)) : 0;
}

void set_limits(highlevel_setup &hi, const rate_window_args *a) {
  if (a) {
    hi.min_bitrate = a->limit_min;
    hi.max_bitrate = a->limit_max;
    hi.reservoir_size = static_cast<long>(limits_reservoir(*a));
  } else {
    hi.min_bitrate = hi.max_bitrate = 0;
  }
  if (hi.reservoir_size < 128) hi.reservoir_size = 128;
}

// kbit/s as bits per second, when that fits a long.
bool kbps_fits(long kbps) { return kbps <= LONG_MAX / 1000 && kbps >= LONG_MIN / 1000; }

bool rate_acceptable(const rate_args &a) {
  if (a.min_kbps > 0 && a.avg_kbps > 0 && a.avg_kbps < a.min_kbps) return false;
  if (a.max_kbps > 0 && a.avg_kbps > 0 && a.max_kbps < a.avg_kbps) return false;
  if (inverted(a.min_kbps, a.max_kbps)) return false;
  // The comparisons below also refuse NaN.
  if (!(a.avg_damping > 0) || !std::isfinite(a.avg_damping)) return false;
  if (a.reservoir_bits < 0) return false;
  if (!(a.reservoir_bias >= 0 && a.reservoir_bias <= 1)) return false;
  return kbps_fits(a.min_kbps) && kbps_fits(a.max_kbps) && kbps_fits(a.avg_kbps);
}

int coupling_set(vorbis_info *vi, highlevel_setup &hi, int on) {
  hi.coupling = on ? 1 : 0;
  if (!hi.selected_template) return ERR_NOT_IMPLEMENTED;
  // Without coupling only the templates for any channel count serve; a
  // bitrate request is still divided among the stream's real channels.
  double setting = 0;
  hi.selected_template = sarnic::find_setup_template(vi->channels, !hi.coupling, vi->rate,
                                                     hi.request, hi.managed != 0, &setting);
  if (!hi.selected_template) return ERR_NOT_IMPLEMENTED;
  hi.setting = setting;
  sarnic::apply_setup_defaults(vi, vi->channels, vi->rate);
  return 0;
}

}  // namespace

extern "C" int vorbis_encode_ctl(vorbis_info *vi, int request, void *arg) {
  codec_setup *ci = setup_of(vi);
  if (!ci) return ERR_INVALID;
  highlevel_setup &hi = ci->highlevel;
  if (hi.finalized && (request & 0xf)) return ERR_INVALID;
  auto *windows = static_cast<rate_window_args *>(arg);
  auto *rate = static_cast<rate_args *>(arg);
  auto *value = static_cast<double *>(arg);
  switch (request) {
    case ENC_REQ_RATE_WINDOWS_GET: {
      if (!windows) return ERR_INVALID;
      windows->management = hi.managed;
      windows->limit_min = hi.min_bitrate;
      windows->limit_max = hi.max_bitrate;
      windows->avg_low = windows->avg_high = hi.avg_bitrate;
      const double seconds = vi->rate > 0 ? static_cast<double>(hi.reservoir_size) / vi->rate : 0;
      windows->limit_window = windows->avg_window = seconds;
      windows->avg_window_centre = 1.0;
      return 0;
    }
    case ENC_REQ_RATE_WINDOWS_SET:
      if (!windows) {
        hi.managed = 0;
        return 0;
      }
      // All of the record is checked before any of it is applied.
      if (!avg_acceptable(*windows) || limits_reservoir(*windows) < 0) return ERR_INVALID;
      hi.managed = windows->management;
      set_avg(hi, windows);
      set_limits(hi, windows);
      return 0;
    case ENC_REQ_RATE_WINDOWS_AVG:
      if (windows && !avg_acceptable(*windows)) return ERR_INVALID;
      set_avg(hi, windows);
      return 0;
    case ENC_REQ_RATE_WINDOWS_LIMITS:
      if (windows && limits_reservoir(*windows) < 0) return ERR_INVALID;
      set_limits(hi, windows);
      return 0;
    case ENC_REQ_RATE_GET:
      if (!rate) return ERR_INVALID;
      rate->management = hi.managed;
      rate->min_kbps = hi.min_bitrate / 1000;
      rate->max_kbps = hi.max_bitrate / 1000;
      rate->avg_kbps = hi.avg_bitrate / 1000;
      rate->avg_damping = hi.avg_damping;
      rate->reservoir_bits = hi.reservoir_size;
      rate->reservoir_bias = hi.reservoir_bias;
      return 0;
    case ENC_REQ_RATE_SET:
      if (!rate) {
        hi.managed = 0;
        return 0;
      }
      if (!rate_acceptable(*rate)) return ERR_INVALID;
      hi.managed = rate->management;
      hi.min_bitrate = rate->min_kbps * 1000;
      hi.max_bitrate = rate->max_kbps * 1000;
      hi.avg_bitrate = rate->avg_kbps * 1000;
      hi.avg_damping = rate->avg_damping;
      hi.reservoir_size = rate->reservoir_bits;
      hi.reservoir_bias = rate->reservoir_bias;
      return 0;
    case ENC_REQ_LOWPASS_GET:
      if (!value) return ERR_INVALID;
      *value = hi.lowpass_khz;
      return 0;
    case ENC_REQ_LOWPASS_SET: {
      // NaN would pass both clamps.
      if (!value || std::isnan(*value)) return ERR_INVALID;
      double khz = *value;
      if (khz < 2) khz = 2;
      if (khz > 99) khz = 99;
      hi.lowpass_khz = khz;
      hi.lowpass_fixed = 1;
      return 0;
    }
    case ENC_REQ_IMPULSE_TUNE_GET:
      if (!value) return ERR_INVALID;
      *value = hi.impulse_noise_tune;
      return 0;
    case ENC_REQ_IMPULSE_TUNE_SET: {
      if (!value || std::isnan(*value)) return ERR_INVALID;
      double db = *value;
      if (db > 0) db = 0;
      if (db < -15) db = -15;
      hi.impulse_noise_tune = db;
      return 0;
    }
    case ENC_REQ_COUPLING_GET:
      if (!arg) return ERR_INVALID;
      *static_cast<int *>(arg) = hi.coupling;
      return 0;
    case ENC_REQ_COUPLING_SET:
      if (!arg) return ERR_INVALID;
      return coupling_set(vi, hi, *static_cast<int *>(arg));
    default:
      return ERR_NOT_IMPLEMENTED;
  }
}
