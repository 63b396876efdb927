// The bitrate manager. Each analysed block carries its packet at fifteen
// levels; the manager picks one per block with two bit reservoirs: one that
// integrates the deviation from the average target and one that keeps the
// stream between its minimum and maximum.
#include "enc/bitrate.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "saturating.h"

namespace {

// A target above this many bits per short-block step (far beyond any real
// bitrate) is cut to it, so the padding a minimum asks for stays bounded.
constexpr long kMaxStepBits = 1L << 20;

// Exact halves go to the even neighbour, except on Windows, whose builds
// have always rounded them up.
double round_nearest(double x) {
#ifdef _WIN32
  return std::floor(x + 0.5);
#else
  return std::rint(x);
#endif
}

int64_t clamp64(double x, int64_t lo, int64_t hi) {
  if (!(x == x)) return 0;
  if (x <= static_cast<double>(lo)) return lo;
  if (x >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(x);
}

// Fills and targets live in platform-longs; hours of audio must saturate
// rather than wrap on the 32-bit builds.
long saturate(int64_t v) {
  if (v > LONG_MAX) return LONG_MAX;
  if (v < LONG_MIN) return LONG_MIN;
  return static_cast<long>(v);
}

// Reservoir sums saturate too: a caller's reservoir may be as large as a long.
constexpr int64_t sadd(int64_t a, int64_t b) { return saturating::add(a, b); }
constexpr int64_t ssub(int64_t a, int64_t b) { return saturating::sub(a, b); }

// The level to use for an estimate; a half above 14 must not reach a
// sixteenth packet writer, and a broken estimate falls back to level 0.
int level_of(double estimate) {
  const double r = round_nearest(estimate);
  if (!(r >= 0)) return 0;
  if (r > BITRATE_LEVELS - 1) return BITRATE_LEVELS - 1;
  return static_cast<int>(r);
}

long step_bits(long samples, long bps, long rate) {
  const double bits = round_nearest(static_cast<double>(samples) * static_cast<double>(bps) /
                                    static_cast<double>(rate));
  return static_cast<long>(clamp64(bits, -kMaxStepBits, kMaxStepBits));
}

// The desired fill of both reservoirs, kept inside the reservoir.
int64_t desired_fill(const bitrate_manager_params *bi) {
  const double d = std::floor(static_cast<double>(bi->reservoir_size) * bi->reservoir_bias);
  return clamp64(d, 0, bi->reservoir_size > 0 ? bi->reservoir_size : 0);
}

int64_t level_bits(const block_internal *vbi, int level) {
  return 8 * static_cast<int64_t>(oggpack_bytes(vbi->packet_blobs[level]));
}

bitrate_manager_state *state_of(vorbis_dsp_state *vd) {
  if (!vd || !vd->backend) return nullptr;
  return &static_cast<dsp_private *>(vd->backend)->bitrate_state;
}

const codec_setup *setup_of(const vorbis_dsp_state *vd) {
  return vd && vd->info ? static_cast<const codec_setup *>(vd->info->codec_setup) : nullptr;
}

}  // namespace

namespace sarnic {

bool bitrate_block_waiting(const vorbis_block *vb) {
  const auto *vbi = vb ? static_cast<const block_internal *>(vb->internal) : nullptr;
  // Only its own encoder's manager can still hand the packet out.
  return vbi && vbi->waiting_in && vbi->waiting_in == state_of(vb->dsp) &&
         vbi->waiting_in->pending_block == vb;
}

void bitrate_forget_block(vorbis_block *vb) {
  auto *vbi = vb ? static_cast<block_internal *>(vb->internal) : nullptr;
  if (!vbi || !vbi->waiting_in) return;
  if (vbi->waiting_in->pending_block == vb) vbi->waiting_in->pending_block = nullptr;
  vbi->waiting_in = nullptr;
}

}  // namespace sarnic

extern "C" {

void vorbis_bitrate_init(vorbis_info *vi, bitrate_manager_state *bm) {
  if (!bm) return;
  std::memset(bm, 0, sizeof(*bm));
  const codec_setup *ci = vi ? static_cast<const codec_setup *>(vi->codec_setup) : nullptr;
  if (!ci) return;
  const bitrate_manager_params *bi = &ci->bitrate_params;
  // Without a rate or usable block sizes there is no time to budget over.
  if (bi->reservoir_size <= 0 || vi->rate <= 0 || ci->block_sizes[0] < 2 ||
      ci->block_sizes[1] < ci->block_sizes[0])
    return;
  const long half = ci->block_sizes[0] / 2;
  bm->shorts_per_long = ci->block_sizes[1] / ci->block_sizes[0];
  bm->managed = 1;
  bm->avg_block_bits = step_bits(half, bi->avg_bps, vi->rate);
  bm->min_block_bits = step_bits(half, bi->min_bps, vi->rate);
  bm->max_block_bits = step_bits(half, bi->max_bps, vi->rate);
  bm->level_estimate = 7.0;
  bm->avg_fill = bm->limit_fill = saturate(desired_fill(bi));
}

void vorbis_bitrate_clear(bitrate_manager_state *bm) {
  if (!bm) return;
  // The waiting block outlives this state and must not point back into it.
  if (bm->pending_block) {
    auto *vbi = static_cast<block_internal *>(bm->pending_block->internal);
    if (vbi && vbi->waiting_in == bm) vbi->waiting_in = nullptr;
  }
  std::memset(bm, 0, sizeof(*bm));
}

int vorbis_bitrate_managed(vorbis_block *vb) {
  const bitrate_manager_state *bm = vb ? state_of(vb->dsp) : nullptr;
  return bm && bm->managed ? 1 : 0;
}

int vorbis_bitrate_addblock(vorbis_block *vb) {
  if (!vb) return ERR_INVALID;
  bitrate_manager_state *bm = state_of(vb->dsp);
  const codec_setup *ci = setup_of(vb->dsp);
  auto *vbi = static_cast<block_internal *>(vb->internal);
  if (!bm || !ci || !vbi || vb->block_flag < 0 || vb->block_flag > 1) return ERR_INVALID;
  // A pending packet would be lost if it were replaced: the caller must take
  // it first, managed or not.
  if (bm->pending_block) return ERR_FALSE;
  if (!bm->managed) {
    if (!vbi->packet_blobs[BITRATE_UNMANAGED_LEVEL]) return ERR_FAULT;
    bm->pending_block = vb;
    vbi->waiting_in = bm;
    return 0;
  }
  for (int i = 0; i < BITRATE_LEVELS; ++i)
    if (!vbi->packet_blobs[i]) return ERR_FAULT;

  const bitrate_manager_params *bi = &ci->bitrate_params;
  const int64_t reservoir = bi->reservoir_size;
  const int64_t desired = desired_fill(bi);
  const long samples = ci->block_sizes[vb->block_flag] / 2;
  const double rate = static_cast<double>(vb->dsp->info->rate);
  const int64_t scale = vb->block_flag ? bm->shorts_per_long : 1;
  const int64_t min_target = static_cast<int64_t>(bm->min_block_bits) * scale;
  const int64_t max_target = static_cast<int64_t>(bm->max_block_bits) * scale;
  const int64_t avg_target = static_cast<int64_t>(bm->avg_block_bits) * scale;
  int64_t limit_fill = bm->limit_fill;
  int64_t avg_fill = bm->avg_fill;

  int level = level_of(bm->level_estimate);
  int64_t bits = level_bits(vbi, level);
  bm->pending_block = vb;
  vbi->waiting_in = bm;

  if (bm->avg_block_bits > 0 && samples > 0 && rate > 0) {
    // Move toward the level that brings the average reservoir back to its
    // desired fill, then let the estimate follow at a limited speed.
    const int64_t excess = bits - avg_target;
    if (sadd(excess, avg_fill) > desired) {
      while (level > 0 && bits > avg_target && sadd(bits - avg_target, avg_fill) > desired)
        bits = level_bits(vbi, --level);
    } else if (sadd(excess, avg_fill) < desired) {
      while (level + 1 < BITRATE_LEVELS && bits < avg_target &&
             sadd(bits - avg_target, avg_fill) < desired)
        bits = level_bits(vbi, ++level);
    }
    const double n = round_nearest(level - bm->level_estimate);
    double slew = rate * (n / samples);
    if (bi->slew_damping > 0) {
      const double limit = 15. / bi->slew_damping;
      if (slew < -limit) slew = -limit;
      if (slew > limit) slew = limit;
    }
    bm->level_estimate += samples * (slew / rate);
    if (!std::isfinite(bm->level_estimate)) bm->level_estimate = 7.0;
    level = level_of(bm->level_estimate);
    bits = level_bits(vbi, level);
  }

  if (bm->min_block_bits > 0 && bits < min_target) {
    while (ssub(limit_fill, min_target - bits) < 0) {
      if (++level == BITRATE_LEVELS) break;
      bits = level_bits(vbi, level);
    }
  }
  if (bm->max_block_bits > 0 && bits > max_target) {
    while (sadd(limit_fill, bits - max_target) > reservoir) {
      if (--level < 0) break;
      bits = level_bits(vbi, level);
    }
  }

  if (level < 0) {
    // Even the smallest packet is too large: cut it to the budget left.
    bm->chosen_level = 0;
    int64_t room = ssub(sadd(max_target, reservoir), limit_fill) / 8;
    if (room < 0) room = 0;
    oggpack_buffer *w = vbi->packet_blobs[0];
    if (oggpack_bytes(w) > room) oggpack_writetrunc(w, static_cast<long>(room * 8));
    bits = level_bits(vbi, 0);
  } else {
    if (level > BITRATE_LEVELS - 1) level = BITRATE_LEVELS - 1;
    bm->chosen_level = level;
    // Pad a packet that undercuts the minimum more than the reservoir holds.
    int64_t least = sadd(ssub(min_target, limit_fill), 7) / 8;
    const int64_t most = (kMaxStepBits / 8) * scale;
    if (least > most) least = most;
    oggpack_buffer *w = vbi->packet_blobs[level];
    while (oggpack_bytes(w) < least) {
      const long before = oggpack_bytes(w);
      oggpack_write(w, 0, 8);
      if (oggpack_bytes(w) == before) break;  // the writer could not grow
    }
    bits = level_bits(vbi, level);
  }

  if (bm->min_block_bits > 0 || bm->max_block_bits > 0) {
    if (max_target > 0 && bits > max_target) {
      limit_fill = sadd(limit_fill, bits - max_target);
    } else if (min_target > 0 && bits < min_target) {
      limit_fill = sadd(limit_fill, bits - min_target);
    } else if (limit_fill > desired) {
      if (max_target > 0) {
        limit_fill = sadd(limit_fill, bits - max_target);
        if (limit_fill < desired) limit_fill = desired;
      } else {
        limit_fill = desired;
      }
    } else {
      if (min_target > 0) {
        limit_fill = sadd(limit_fill, bits - min_target);
        if (limit_fill > desired) limit_fill = desired;
      } else {
        limit_fill = desired;
      }
    }
    bm->limit_fill = saturate(limit_fill);
  }
  if (bm->avg_block_bits > 0) bm->avg_fill = saturate(sadd(avg_fill, bits - avg_target));
  return 0;
}

int vorbis_bitrate_flushpacket(vorbis_dsp_state *vd, ogg_packet *op) {
  bitrate_manager_state *bm = state_of(vd);
  if (!bm || !bm->pending_block) return 0;
  vorbis_block *vb = bm->pending_block;
  bm->pending_block = nullptr;
  auto *vbi = static_cast<block_internal *>(vb->internal);
  // A block set up afresh since it was added has other writers: its packet
  // went with the old ones.
  if (!vbi || vbi->waiting_in != bm) return 0;
  vbi->waiting_in = nullptr;
  if (op) {
    int level = BITRATE_UNMANAGED_LEVEL;
    if (vorbis_bitrate_managed(vb)) level = bm->chosen_level;
    if (level < 0 || level >= BITRATE_LEVELS) level = 0;
    oggpack_buffer *w = vbi->packet_blobs[level];
    op->data = w ? oggpack_get_buffer(w) : nullptr;
    op->size = w ? oggpack_bytes(w) : 0;
    op->begins_stream = 0;
    op->ends_stream = vb->eof;
    op->granule_position = vb->granule_position;
    op->packet_number = vb->sequence;
  }
  return 1;
}

}  // extern "C"
