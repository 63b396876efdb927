// Audio packet headers: mode and window flags, then the mapping's decode.
#include <climits>

#include "alloc.h"
#include "codec_setup.h"
#include "dsp.h"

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

}  // extern "C"
