// Decoding: an audio packet's header (mode and window flags) and the
// mapping's decode into a block, then the overlap-add of each block into
// finished PCM with the granule bookkeeping, and handing the PCM out.
#include <climits>
#include <cstring>

#include "alloc.h"
#include "granule_rules.h"
#include "codec_setup.h"
#include "dsp.h"
#include "overlap.h"

namespace {

struct PacketHeader {
  int mode = -1;
  long block_flag = 0;
  long prev_block_flag = 0;
  long next_block_flag = 0;
};

// The audio flag and the mode number. Returns 0 or the packet's error code.
[[nodiscard]] int read_mode(oggpack_buffer *opb, const codec_setup *ci, int mode_bits,
                            PacketHeader *h) {
  if (oggpack_read(opb, 1) != 0) return ERR_NOT_AUDIO;  // an empty packet reads -1
  const long mode = oggpack_read(opb, mode_bits);
  if (mode == -1) return ERR_BAD_PACKET;
  h->mode = static_cast<int>(mode);
  if (mode >= ci->mode_count || mode >= MAX_MODES || !ci->modes[mode]) return ERR_BAD_PACKET;
  const int flag = ci->modes[mode]->block_flag;
  if (flag != 0 && flag != 1) return ERR_BAD_PACKET;
  h->block_flag = flag;
  return 0;
}

// A long block names the sizes of its neighbours; a short one only ever
// overlaps short halves.
[[nodiscard]] int read_window_flags(oggpack_buffer *opb, PacketHeader *h) {
  if (!h->block_flag) return 0;
  h->prev_block_flag = oggpack_read(opb, 1);
  h->next_block_flag = oggpack_read(opb, 1);
  return h->next_block_flag == -1 ? ERR_BAD_PACKET : 0;
}

inline bool packet_size_ok(const ogg_packet *op) {
  return op && op->size >= 0 && op->size <= INT_MAX && (op->data || op->size == 0);
}

// Steps shared by the full decode and the tracking-only read: consolidate
// the arena, read the header bits and take over the packet's positions.
[[nodiscard]] int begin_block(vorbis_block *vb, const ogg_packet *op, const codec_setup *ci,
                              const dsp_private *b) {
  _vorbis_block_ripcord(vb);
  // The arena was just consolidated; the old sample arrays may be gone.
  vb->pcm = nullptr;
  vb->pcm_end = 0;
  if (!packet_size_ok(op)) return ERR_BAD_PACKET;
  oggpack_buffer *opb = &vb->packer;
  oggpack_readinit(opb, op->data, static_cast<int>(op->size));
  PacketHeader h{};
  int ret = read_mode(opb, ci, b->mode_bits, &h);
  if (h.mode >= 0) vb->mode = h.mode;
  if (ret == 0) ret = read_window_flags(opb, &h);
  if (ret != 0) return ret;
  vb->block_flag = h.block_flag;
  vb->prev_block_flag = h.prev_block_flag;
  vb->next_block_flag = h.next_block_flag;
  vb->granule_position = op->granule_position;
  vb->sequence = op->packet_number;
  vb->eof = op->ends_stream != 0;
  return 0;
}

struct Parts {
  vorbis_dsp_state *vd;
  vorbis_info *vi;
  codec_setup *ci;
  dsp_private *b;
};

inline bool parts_of(vorbis_block *vb, Parts *p) {
  p->vd = vb ? vb->dsp : nullptr;
  p->vi = p->vd ? p->vd->info : nullptr;
  p->b = p->vd ? static_cast<dsp_private *>(p->vd->backend) : nullptr;
  p->ci = p->vi ? static_cast<codec_setup *>(p->vi->codec_setup) : nullptr;
  return p->b && p->ci;
}

int decode_block(vorbis_block *vb, ogg_packet *op) {
  Parts s;
  if (!parts_of(vb, &s)) return ERR_BAD_PACKET;
  const int ret = begin_block(vb, op, s.ci, s.b);
  if (ret != 0) return ret;

  const int mapping = s.ci->modes[vb->mode]->mapping;
  if (mapping < 0 || mapping >= s.ci->mapping_count || mapping >= MAX_MAPPINGS)
    return ERR_BAD_PACKET;
  const int type = s.ci->mapping_types[mapping];
  if (type < 0 || type >= MAPPING_TYPES) return ERR_BAD_PACKET;

  const long n = s.ci->block_sizes[vb->block_flag];
  float **pcm = static_cast<float **>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(float *)) * s.vi->channels));
  if (!pcm) return ERR_FAULT;
  for (int i = 0; i < s.vi->channels; ++i) {
    pcm[i] = static_cast<float *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(float)) * n));
    if (!pcm[i]) return ERR_FAULT;
  }
  vb->pcm = pcm;
  vb->pcm_end = static_cast<int>(n);
  return _mapping_P[type]->inverse(vb, s.ci->mappings[mapping]);
}

}  // namespace

extern "C" {

int vorbis_synthesis(vorbis_block *vb, ogg_packet *op) {
  // The floors and residues stop quietly where memory runs out, as they do
  // at the end of a damaged packet; only the watch tells the two apart.
  // A block short of memory is refused whole and carries no samples.
  const sarnic::MemoryWatch watch;
  const int ret = watch.verdict(decode_block(vb, op));
  if (ret == ERR_FAULT && vb) {
    vb->pcm = nullptr;
    vb->pcm_end = 0;
  }
  return ret;
}

int vorbis_synthesis_trackonly(vorbis_block *vb, ogg_packet *op) {
  Parts s;
  if (!parts_of(vb, &s)) return ERR_BAD_PACKET;
  return begin_block(vb, op, s.ci, s.b);
}

long vorbis_packet_blocksize(vorbis_info *vi, ogg_packet *op) {
  const codec_setup *ci = vi ? static_cast<const codec_setup *>(vi->codec_setup) : nullptr;
  if (!ci || ci->mode_count < 1) return ERR_FAULT;
  if (!packet_size_ok(op)) return ERR_BAD_PACKET;
  oggpack_buffer opb;
  oggpack_readinit(&opb, op->data, static_cast<int>(op->size));
  PacketHeader h{};
  const int ret = read_mode(&opb, ci, ov_ilog(static_cast<uint32_t>(ci->mode_count - 1)), &h);
  if (ret != 0) return ret;
  return ci->block_sizes[h.block_flag];
}

int vorbis_synthesis_halfrate(vorbis_info *vi, int flag) {
  codec_setup *ci = vi ? static_cast<codec_setup *>(vi->codec_setup) : nullptr;
  if (!ci) return ERR_FALSE;
  if (flag && ci->block_sizes[0] <= 64) return ERR_FALSE;
  ci->halfrate = flag ? 1 : 0;
  return 0;
}

int vorbis_synthesis_halfrate_p(vorbis_info *vi) {
  const codec_setup *ci = vi ? static_cast<const codec_setup *>(vi->codec_setup) : nullptr;
  return ci ? ci->halfrate : 0;
}

// ---- Overlap-add and hand-out -------------------------------------------------

int vorbis_synthesis_blockin(vorbis_dsp_state *v, vorbis_block *vb) {
  if (!v || !vb) return ERR_INVALID;
  vorbis_info *vi = v->info;
  const codec_setup *ci = setup_of(vi);
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  if (!ci || !b || !v->pcm) return ERR_INVALID;
  if (v->pcm_consumed != -1 && v->pcm_consumed < v->pcm_filled) return ERR_INVALID;
  // A block from another state, or one never filled by a packet, would
  // index the buffers out of bounds.
  if (vb->block_flag < 0 || vb->block_flag > 1) return ERR_INVALID;
  if (vb->pcm && (vb->dsp != v || vb->pcm_end != ci->block_sizes[vb->block_flag]))
    return ERR_INVALID;
  const int hs = ci->halfrate ? 1 : 0;

  v->prev_block_flag = v->block_flag;
  v->block_flag = vb->block_flag;
  v->next_block_flag = -1;

  granule_rules::follow_packet(v->sequence, v->granule_position, b->sample_count, vb->sequence);
  const int64_t lap =
      granule_rules::lap(ci->block_sizes[v->prev_block_flag], ci->block_sizes[v->block_flag]);

  if (vb->pcm) {
    const long n = ci->block_sizes[v->block_flag] >> (hs + 1);
    const long n0 = ci->block_sizes[0] >> (hs + 1);
    const long n1 = ci->block_sizes[1] >> (hs + 1);
    v->misc_bit_count += vb->misc_bit_count;
    v->time_bit_count += vb->time_bit_count;
    v->floor_bit_count += vb->floor_bit_count;
    v->residue_bit_count += vb->residue_bit_count;

    long this_center;
    long prev_center;
    if (v->center) {
      this_center = n1;
      prev_center = 0;
    } else {
      this_center = 0;
      prev_center = n1;
    }

    const float *w_short = vorbis_window(v, 0);
    const float *w_long = vorbis_window(v, 1);
    const overlap_add_fn overlap_add = overlap_add_select();
    for (int j = 0; j < vi->channels; ++j) {
      float *pcm = v->pcm[j];
      const float *p = vb->pcm[j];
      if (v->prev_block_flag) {
        if (v->block_flag) {
          overlap_add(pcm + prev_center, p, w_long, n1);
        } else {
          overlap_add(pcm + prev_center + n1 / 2 - n0 / 2, p, w_short, n0);
        }
      } else if (v->block_flag) {
        // Short before long: the long block's flat middle follows the
        // short overlap unchanged.
        float *dst = pcm + prev_center;
        const float *src = p + n1 / 2 - n0 / 2;
        overlap_add(dst, src, w_short, n0);
        for (long i = n0; i < n1 / 2 + n0 / 2; ++i) dst[i] = src[i];
      } else {
        overlap_add(pcm + prev_center, p, w_short, n0);
      }
      std::memcpy(pcm + this_center, p + n, sizeof(float) * static_cast<size_t>(n));
    }

    v->center = v->center ? 0 : n1;
    if (v->pcm_consumed == -1) {
      v->pcm_consumed = static_cast<int>(this_center);
      v->pcm_filled = static_cast<int>(this_center);
    } else {
      v->pcm_consumed = static_cast<int>(prev_center);
      v->pcm_filled = static_cast<int>(prev_center + (lap >> hs));
    }
  }

  // Trimming moves the ends of the finished range; with no samples taken in
  // since the (re)start there is no range to move.
  const int64_t pending = v->pcm_consumed >= 0 ? v->pcm_filled - v->pcm_consumed : 0;
  const granule_rules::Trim trim =
      granule_rules::take_block(v->granule_position, b->sample_count, lap, vb->granule_position,
                                vb->eof != 0, pending > 0 ? pending << hs : 0);
  v->pcm_consumed += static_cast<int>(trim.front >> hs);
  v->pcm_filled -= static_cast<int>(trim.end >> hs);

  if (vb->eof) v->eof = 1;
  return 0;
}

int vorbis_synthesis_pcmout(vorbis_dsp_state *v, float ***pcm) {
  if (!v || !v->pcm || !v->info) return 0;
  if (v->pcm_consumed < 0 || v->pcm_consumed >= v->pcm_filled) return 0;
  if (pcm) {
    for (int i = 0; i < v->info->channels; ++i) v->pcm_out[i] = v->pcm[i] + v->pcm_consumed;
    *pcm = v->pcm_out;
  }
  return v->pcm_filled - v->pcm_consumed;
}

int vorbis_synthesis_read(vorbis_dsp_state *v, int samples) {
  if (!v) return ERR_INVALID;
  if (samples == 0) return 0;
  // Negative counts, or reads before any samples exist, would move the
  // consumed mark outside the finished range.
  if (samples < 0 || v->pcm_consumed < 0 ||
      static_cast<int64_t>(v->pcm_consumed) + samples > v->pcm_filled)
    return ERR_INVALID;
  v->pcm_consumed += samples;
  return 0;
}

int vorbis_synthesis_lapout(vorbis_dsp_state *v, float ***pcm) {
  if (!v || !v->pcm || !v->info) return 0;
  const codec_setup *ci = setup_of(v->info);
  if (!ci || v->block_flag < 0 || v->block_flag > 1) return 0;
  if (v->pcm_consumed < 0) return 0;
  const int hs = ci->halfrate ? 1 : 0;
  const long n = ci->block_sizes[v->block_flag] >> (hs + 1);
  const long n0 = ci->block_sizes[0] >> (hs + 1);
  const long n1 = ci->block_sizes[1] >> (hs + 1);
  const int channels = v->info->channels;

  if (v->center == n1) {
    // The finished samples sit in the upper half and the parked half in the
    // lower one: swap so that they run on contiguously.
    for (int j = 0; j < channels; ++j) {
      float *p = v->pcm[j];
      for (long i = 0; i < n1; ++i) {
        const float t = p[i];
        p[i] = p[i + n1];
        p[i + n1] = t;
      }
    }
    v->pcm_filled -= static_cast<int>(n1);
    v->pcm_consumed -= static_cast<int>(n1);
    v->center = 0;
  }

  // Close the gap between the finished samples and the parked half at n1.
  // Right after the first block nothing is finished (pcm_consumed is at n1)
  // and the parked half is the whole span: moving it would run past it.
  const bool prev_long = v->prev_block_flag == 1;
  const bool cur_long = v->block_flag == 1;
  if (v->pcm_consumed >= n1) {
    // nothing to close
  } else if (prev_long != cur_long) {
    const long shift = (n1 - n0) / 2;
    for (int j = 0; j < channels; ++j)
      std::memmove(v->pcm[j] + shift, v->pcm[j],
                   sizeof(float) * static_cast<size_t>((n1 + n0) / 2));
    v->pcm_consumed += static_cast<int>(shift);
    v->pcm_filled += static_cast<int>(shift);
  } else if (!cur_long) {
    const long shift = n1 - n0;
    for (int j = 0; j < channels; ++j)
      std::memmove(v->pcm[j] + shift, v->pcm[j], sizeof(float) * static_cast<size_t>(n0));
    v->pcm_consumed += static_cast<int>(shift);
    v->pcm_filled += static_cast<int>(shift);
  }

  if (pcm) {
    for (int i = 0; i < channels; ++i) v->pcm_out[i] = v->pcm[i] + v->pcm_consumed;
    *pcm = v->pcm_out;
  }
  return static_cast<int>(n1 + n - v->pcm_consumed);
}

}  // extern "C"
