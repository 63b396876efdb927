// quillet: what a handle tells about its links, totals, rates and position.

#include "handle.h"

#include <cmath>

using namespace quillet;

long ov_streams(ov_file *vf) { return vf ? vf->link_count : 0; }

long ov_seekable(ov_file *vf) { return vf ? vf->seekable : 0; }

// The result points into the handle's own table, so it dies with ov_clear. On a stream source the
// one record is refilled when the next link begins.
vorbis_info *ov_info(ov_file *vf, int link) {
  return vf ? quillet::link_record(vf, vf->link_infos, link) : nullptr;
}

vorbis_comment *ov_comment(ov_file *vf, int link) {
  return vf ? quillet::link_record(vf, vf->link_comments, link) : nullptr;
}

long ov_serialnumber(ov_file *vf, int link) {
  if (!vf || link < -1) return ERR_INVALID;
  // Done before the upper bound check, so on a stream source index 5 yields the current serial,
  // not ERR_INVALID.
  if (!vf->seekable && link >= 0) link = -1;
  if (link >= vf->link_count) return ERR_INVALID;
  if (link < 0 || !vf->link_serials) return vf->current_serial;
  return vf->link_serials[link];
}

int64_t ov_raw_total(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || !vf->seekable || link < -1 || link >= vf->link_count)
    return ERR_INVALID;
  if (link < 0) {
    int64_t sum = 0;
    for (int i = 0; i < vf->link_count; ++i) sum = add_sat(sum, ov_raw_total(vf, i));
    return sum;
  }
  // The table holds one entry more than there are links, so link + 1 is valid for the last link
  // too.
  return vf->link_offsets[link + 1] - vf->link_offsets[link];
}

int64_t ov_pcm_total(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || !vf->seekable || link < -1 || link >= vf->link_count)
    return ERR_INVALID;
  if (link < 0) return links_before(vf, vf->link_count);
  // Each link has two entries, initial granule position then length: link 3 has its length at
  // index 7.
  return vf->pcm_lengths[2 * link + 1];
}

double ov_time_total(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || !vf->seekable || link < -1 || link >= vf->link_count)
    return ERR_INVALID;
  if (link < 0) {
    double sum = 0;
    // Added up in seconds because rates may differ by link: 44100 samples at 44100 Hz plus 48000
    // at 48000 Hz make 2 seconds.
    for (int i = 0; i < vf->link_count; ++i) sum += link_duration(vf, i);
    return sum;
  }
  return link_duration(vf, link);
}

long ov_bitrate(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || link < -1 || link >= vf->link_count) return ERR_INVALID;
  if (!vf->seekable && link != 0) return ov_bitrate(vf, 0);
  if (link < 0) {
    // Counted from data_offsets, so the header pages at the start of each link are left out.
    int64_t bytes = 0;
    for (int i = 0; i < vf->link_count; ++i)
      bytes = add_sat(bytes, vf->link_offsets[i + 1] - vf->data_offsets[i]);
    double seconds = ov_time_total(vf, -1);
    if (!(seconds > 0)) return ERR_FALSE;  // no duration, no rate
    // Single precision keeps 24 significant bits, so a rate above 16777216 may lose its low bits
    // here; the per-link rate below stays in double.
    float quotient = static_cast<float>(static_cast<double>(bytes) * 8 / seconds);
    return clamp_to<long>(std::round(static_cast<double>(quotient)));
  }
  if (vf->seekable) {
    double seconds = ov_time_total(vf, link);
    if (!(seconds > 0)) return ERR_FALSE;
    double bits = static_cast<double>(vf->link_offsets[link + 1] - vf->data_offsets[link]) * 8;
    return clamp_to<long>(std::round(bits / seconds));
  }
  const vorbis_info *vi = vf->link_infos;
  if (vi->bitrate_nominal > 0) return vi->bitrate_nominal;
  if (vi->bitrate_maximum > 0) {
    // The sum is widened first so that two large rates cannot overflow; 192000 and 64000 give
    // 128000.
    if (vi->bitrate_minimum > 0)
      return static_cast<long>((static_cast<int64_t>(vi->bitrate_maximum) + vi->bitrate_minimum) / 2);
    return vi->bitrate_maximum;
  }
  return ERR_FALSE;
}

long ov_bitrate_instant(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  int link = vf->seekable ? vf->current_link : 0;
  if (vf->sample_track == 0) return ERR_FALSE;
  double rate = static_cast<double>(vf->link_infos[link].rate);
  // Bits per sample times samples per second: 4096 bits over 1024 samples at 44100 Hz give 176400.
  // Clearing both counters afterwards makes the next call cover only newer packets.
  long ret = clamp_to<long>(rate * (vf->bit_track / vf->sample_track) + 0.5);
  vf->bit_track = 0;
  vf->sample_track = 0;
  return ret;
}

// This is where page reading has got to, which can be ahead of the samples handed out.
int64_t ov_raw_tell(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  return vf->offset;
}

int64_t ov_pcm_tell(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  return vf->pcm_position;
}

double ov_time_tell(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) {
    long rate = vf->link_infos[0].rate;
    return rate > 0 ? static_cast<double>(vf->pcm_position) / static_cast<double>(rate) : 0;
  }
  if (vf->pcm_position < 0) return ERR_INVALID;  // position unknown after a failed seek
  // Starts from the totals and takes links off the end until the position is reached. With links
  // of 1000 and 500 samples, position 1200 stops at 1500 - 500 = 1000, 200 samples into the second
  // link.
  int64_t position = ov_pcm_total(vf, -1);
  double seconds = ov_time_total(vf, -1);
  int link;
  for (link = vf->link_count - 1; link > 0; --link) {
    position -= vf->pcm_lengths[2 * link + 1];
    seconds -= link_duration(vf, link);
    if (vf->pcm_position >= position) break;
  }
  if (link == 0) {  // the walk always stops here, where the position is at least 0
    position -= vf->pcm_lengths[1];
    seconds -= link_duration(vf, 0);
  }
  long rate = vf->link_infos[link].rate;
  if (rate <= 0) return seconds;
  return seconds + static_cast<double>(vf->pcm_position - position) / static_cast<double>(rate);
}
