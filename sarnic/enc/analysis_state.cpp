// Setting up the DSP state for encoding, and the three header packets.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "backends.h"
#include "codec_setup.h"
#include "dsp.h"
#include "enc/header_pack.h"
#include "enc/residue_encode.h"

namespace {

inline codec_setup *setup_of(vorbis_info *vi) {
  return vi ? static_cast<codec_setup *>(vi->codec_setup) : nullptr;
}

// What the block analysis indexes without further checks: one psy setting
// per block type and size, the mapping and mode of each block size.
bool analysable(vorbis_info *vi) {
  const codec_setup *ci = setup_of(vi);
  if (!ci || vi->channels < 1 || vi->channels > 255 || vi->rate < 1) return false;
  const int sizes = ci->block_sizes[0] == ci->block_sizes[1] ? 1 : 2;
  if (ci->psy_count < 2 * sizes || ci->psy_count > MAX_PSY) return false;
  for (int i = 0; i < 2 * sizes; ++i)
    if (!ci->psy_settings[i]) return false;
  if (ci->mode_count < sizes || ci->mapping_count < sizes) return false;
  for (int f = 0; f < sizes; ++f) {
    const mode_params *m = ci->modes[f];
    if (!m || m->block_flag != f || ci->mapping_types[f] != 0 || !ci->mappings[f]) return false;
    // Each channel's submap, floor and residue must exist, and only residue
    // types 1 and 2 have encoders.
    const mapping0_params *map = static_cast<const mapping0_params *>(ci->mappings[f]);
    if (map->submap_count < 1 || map->submap_count > 16) return false;
    for (int c = 0; c < vi->channels; ++c)
      if (map->channel_submap[c] < 0 || map->channel_submap[c] >= map->submap_count) return false;
    for (int s = 0; s < map->submap_count; ++s) {
      const int floor = map->submap_floor[s];
      const int residue = map->submap_residue[s];
      if (floor < 0 || floor >= ci->floor_count || residue < 0 || residue >= ci->residue_count)
        return false;
      if (ci->residue_types[residue] != 1 && ci->residue_types[residue] != 2) return false;
    }
  }
  return true;
}

// Every residue the encoder may code can code all its class words and
// stages; otherwise its packets would not read back.
bool residues_encodable(const vorbis_dsp_state *v) {
  const codec_setup *ci = static_cast<const codec_setup *>(v->info->codec_setup);
  const dsp_private *b = static_cast<const dsp_private *>(v->backend);
  for (int r = 0; r < ci->residue_count; ++r) {
    if (ci->residue_types[r] != 1 && ci->residue_types[r] != 2) continue;
    if (!b->residue_looks ||
        !_res_encodable(static_cast<const residue_lookup *>(b->residue_looks[r])))
      return false;
  }
  return true;
}

// One header packet's bytes, copied out of the packer into a buffer the
// state owns.
bool keep_packet(oggpack_buffer *opb, unsigned char **slot, ogg_packet *op, int64_t number) {
  // A writer that could not grow has dropped its bytes.
  if (oggpack_writecheck(opb) != 0) {
    sarnic::note_out_of_memory();
    return false;
  }
  const long bytes = oggpack_bytes(opb);
  std::free(*slot);
  *slot = static_cast<unsigned char *>(sarnic::codec_malloc(static_cast<size_t>(bytes > 0 ? bytes : 1)));
  if (!*slot) return false;
  std::memcpy(*slot, oggpack_get_buffer(opb), static_cast<size_t>(bytes));
  op->data = *slot;
  op->size = bytes;
  op->begins_stream = number == 0 ? 1 : 0;
  op->ends_stream = 0;
  op->granule_position = 0;
  op->packet_number = number;
  return true;
}

}  // namespace

extern "C" {

int vorbis_analysis_init(vorbis_dsp_state *v, vorbis_info *vi) {
  if (!v) return 1;
  if (!analysable(vi)) {
    std::memset(v, 0, sizeof(*v));
    return 1;
  }
  const int shared = _vds_shared_init(v, vi, 1);
  if (shared != 0) return shared == ERR_FAULT ? ERR_FAULT : 1;
  if (!residues_encodable(v)) {
    vorbis_dsp_clear(v);
    return 1;
  }
  v->sequence = 3;  // packets 0 to 2 are the headers
  return 0;
}

int vorbis_analysis_headerout(vorbis_dsp_state *v, vorbis_comment *vc, ogg_packet *op,
                              ogg_packet *op_comm, ogg_packet *op_code) {
  dsp_private *b = v ? static_cast<dsp_private *>(v->backend) : nullptr;
  vorbis_info *vi = v ? v->info : nullptr;
  const sarnic::MemoryWatch watch;
  int ret = (!b || !vi || vi->channels <= 0) ? ERR_FAULT : ERR_NOT_IMPLEMENTED;
  if (ret == ERR_NOT_IMPLEMENTED && op && op_comm && op_code) {
    vorbis_comment empty;
    std::memset(&empty, 0, sizeof(empty));
    oggpack_buffer opb;
    oggpack_writeinit(&opb);
    if (_vorbis_pack_info(&opb, vi) == 0 && keep_packet(&opb, &b->id_header, op, 0)) {
      oggpack_reset(&opb);
      if (_vorbis_pack_comment(&opb, vc ? vc : &empty) == 0 &&
          keep_packet(&opb, &b->comment_header, op_comm, 1)) {
        oggpack_reset(&opb);
        if (_vorbis_pack_books(&opb, vi) == 0 && keep_packet(&opb, &b->setup_header, op_code, 2))
          ret = 0;
      }
    }
    oggpack_writeclear(&opb);
  }
  if (ret != 0 && watch.ran_out()) ret = ERR_FAULT;
  if (ret != 0) {
    if (op) std::memset(op, 0, sizeof(*op));
    if (op_comm) std::memset(op_comm, 0, sizeof(*op_comm));
    if (op_code) std::memset(op_code, 0, sizeof(*op_code));
    if (b) {
      std::free(b->id_header);
      std::free(b->comment_header);
      std::free(b->setup_header);
      b->id_header = b->comment_header = b->setup_header = nullptr;
    }
  }
  return ret;
}

}  // extern "C"
