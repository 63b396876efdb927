// The DSP state shared by decoder and encoder: its set-up, restart and
// release, and the blocks with their arena.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codebook.h"
#include "codec_setup.h"
#include "dsp.h"

namespace {

inline bool power_of_two_block(long size) {
  return size >= 64 && size <= 8192 && (size & (size - 1)) == 0;
}

// The static books are released only once every book is expanded: a set-up
// that ran out of memory half way leaves them for the next attempt.
bool expand_books_for_decode(codec_setup *ci) {
  if (ci->full_books || ci->book_count <= 0) return true;
  const sarnic::MemoryWatch watch;
  ci->full_books = static_cast<codebook *>(
      sarnic::codec_calloc(static_cast<size_t>(ci->book_count), sizeof(codebook)));
  if (!ci->full_books) return false;
  for (int i = 0; i < ci->book_count; ++i) {
    if (ci->books[i] && vorbis_book_init_decode(ci->full_books + i, ci->books[i]) == 0) continue;
    // Leaving the half-built array in place would let a second set-up on
    // the same stream info succeed with empty codebooks.
    setup_release_full_books(ci);
    if (watch.ran_out()) return false;
    // A book that is no prefix code can never decode.
    for (int k = 0; k < ci->book_count; ++k) {
      if (ci->books[k]) vorbis_staticbook_destroy(ci->books[k]);
      ci->books[k] = nullptr;
    }
    return false;
  }
  for (int i = 0; i < ci->book_count; ++i) {
    vorbis_staticbook_destroy(ci->books[i]);
    ci->books[i] = nullptr;
  }
  return true;
}


}  // namespace

extern "C" {

// ---- Block arena -------------------------------------------------------------

void *_vorbis_block_alloc(vorbis_block *vb, long bytes) {
  if (!vb || bytes < 0 || bytes > LONG_MAX - 7) return nullptr;
  bytes = (bytes + 7) & ~7L;
  if (bytes > vb->arena_size - vb->arena_used) {
    // The current chunk is full: keep it alive until the next consolidation
    // (earlier pointers into it are still in use) and start one that fits.
    void *fresh = sarnic::codec_malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (!fresh) return nullptr;
    if (vb->arena) {
      arena_chunk *link = static_cast<arena_chunk *>(sarnic::codec_malloc(sizeof(arena_chunk)));
      if (!link) {
        std::free(fresh);
        return nullptr;
      }
      link->memory = vb->arena;
      link->next = vb->retired_chunks;
      vb->retired_chunks = link;
      vb->arena_retired += vb->arena_used;
    }
    vb->arena = fresh;
    vb->arena_size = bytes;
    vb->arena_used = 0;
  }
  void *ret = static_cast<char *>(vb->arena) + vb->arena_used;
  vb->arena_used += bytes;
  return ret;
}

void _vorbis_block_ripcord(vorbis_block *vb) {
  if (!vb) return;
  arena_chunk *reap = vb->retired_chunks;
  while (reap) {
    arena_chunk *next = reap->next;
    std::free(reap->memory);
    std::memset(reap, 0, sizeof(*reap));
    std::free(reap);
    reap = next;
  }
  if (vb->arena_retired) {
    // One chunk big enough for everything the last block needed, so the
    // next block of that kind allocates nothing.
    const long grown = vb->arena_size + vb->arena_retired;
    void *bigger = std::realloc(vb->arena, static_cast<size_t>(grown));
    if (bigger) {  // on failure the old chunk stays ours and keeps its size
      vb->arena = bigger;
      vb->arena_size = grown;
    }
    vb->arena_retired = 0;
  }
  vb->arena_used = 0;
  vb->retired_chunks = nullptr;
}

// ---- Blocks ------------------------------------------------------------------

int vorbis_block_init(vorbis_dsp_state *v, vorbis_block *vb) {
  if (!vb) return 0;
  std::memset(vb, 0, sizeof(*vb));
  vb->dsp = v;
  if (v && v->analysis_mode && _vorbis_encode_ops.block_init)
    return _vorbis_encode_ops.block_init(vb);
  return 0;
}

int vorbis_block_clear(vorbis_block *vb) {
  if (!vb) return 0;
  vb->arena_retired = 0;  // released, not grown for a next block
  _vorbis_block_ripcord(vb);
  std::free(vb->arena);
  // Only an encoder's blocks carry the per-block encoder record.
  if (vb->internal && _vorbis_encode_ops.block_clear) _vorbis_encode_ops.block_clear(vb);
  std::memset(vb, 0, sizeof(*vb));
  return 0;
}

// ---- DSP state ---------------------------------------------------------------

int _vds_shared_init(vorbis_dsp_state *v, vorbis_info *vi, int encode) {
  if (!v) return 1;
  // Zero-filled first, so a refused set-up leaves a record that clears safely.
  std::memset(v, 0, sizeof(*v));
  codec_setup *ci = setup_of(vi);
  if (!ci || ci->mode_count <= 0 || ci->mode_count > MAX_MODES || vi->channels <= 0 ||
      ci->book_count < 0 || ci->book_count > MAX_BOOKS || ci->block_sizes[0] < 64 ||
      ci->block_sizes[1] < ci->block_sizes[0] || !power_of_two_block(ci->block_sizes[0]) ||
      !power_of_two_block(ci->block_sizes[1]) || ci->floor_count < 0 ||
      ci->floor_count > MAX_FLOORS || ci->residue_count < 0 || ci->residue_count > MAX_RESIDUES)
    return 1;
  for (int i = 0; i < ci->floor_count; ++i)
    if (ci->floor_types[i] < 0 || ci->floor_types[i] >= FLOOR_TYPES) return 1;
  for (int i = 0; i < ci->residue_count; ++i)
    if (ci->residue_types[i] < 0 || ci->residue_types[i] >= RESIDUE_TYPES) return 1;
  const int hs = ci->halfrate ? 1 : 0;
  if (hs && ci->block_sizes[0] <= 64) return 1;  // a 32-point transform does not exist

  // From here on only memory can run out. Everything built so far goes
  // with the state, and what hangs off the stream info stays usable for
  // another attempt.
  auto fail = [v]() {
    vorbis_dsp_clear(v);
    return ERR_FAULT;
  };
  dsp_private *b = static_cast<dsp_private *>(sarnic::codec_calloc(1, sizeof(dsp_private)));
  if (!b) return ERR_FAULT;
  v->backend = b;
  v->info = vi;
  b->mode_bits = ov_ilog(static_cast<uint32_t>(ci->mode_count - 1));
  b->sample_count = -1;

  for (int f = 0; f < 2; ++f) {
    b->transforms[f] = static_cast<mdct_lookup *>(sarnic::codec_calloc(1, sizeof(mdct_lookup)));
    if (!b->transforms[f]) return fail();
    if (mdct_init(b->transforms[f], static_cast<int>(ci->block_sizes[f] >> hs)) != 0) return fail();
    b->window_index[f] = ov_ilog(static_cast<uint32_t>(ci->block_sizes[f])) - 7;
  }

  if (encode) {
    // The encoder's own lookups and codebooks; a decoder-only library has none.
    if (!_vorbis_encode_ops.shared_init) {
      vorbis_dsp_clear(v);
      return 1;
    }
    v->analysis_mode = 1;  // so that a failed set-up releases the encoder's part too
    if (_vorbis_encode_ops.shared_init(v) != 0) return fail();
  } else {
    const sarnic::MemoryWatch watch;
    if (!expand_books_for_decode(ci)) {
      vorbis_dsp_clear(v);
      return watch.ran_out() ? ERR_FAULT : -1;
    }
  }

  v->pcm_capacity = static_cast<int>(ci->block_sizes[1]);
  const size_t channels = static_cast<size_t>(vi->channels);
  v->pcm = static_cast<float **>(sarnic::codec_calloc(channels, sizeof(float *)));
  v->pcm_out = static_cast<float **>(sarnic::codec_calloc(channels, sizeof(float *)));
  if (!v->pcm || !v->pcm_out) return fail();
  for (size_t i = 0; i < channels; ++i) {
    v->pcm[i] = static_cast<float *>(
        sarnic::codec_calloc(static_cast<size_t>(v->pcm_capacity), sizeof(float)));
    if (!v->pcm[i]) return fail();
  }

  v->prev_block_flag = 0;
  v->block_flag = 0;
  v->center = ci->block_sizes[1] / 2;
  v->pcm_filled = static_cast<int>(v->center);

  if (ci->floor_count > 0)
    b->floor_looks = static_cast<vorbis_look_floor **>(
        sarnic::codec_calloc(static_cast<size_t>(ci->floor_count), sizeof(vorbis_look_floor *)));
  if (ci->residue_count > 0)
    b->residue_looks = static_cast<vorbis_look_residue **>(sarnic::codec_calloc(
        static_cast<size_t>(ci->residue_count), sizeof(vorbis_look_residue *)));
  if ((ci->floor_count > 0 && !b->floor_looks) || (ci->residue_count > 0 && !b->residue_looks))
    return fail();
  // A lookup is absent only when its memory ran out.
  for (int i = 0; i < ci->floor_count; ++i) {
    b->floor_looks[i] = _floor_P[ci->floor_types[i]]->look(v, ci->floors[i]);
    if (!b->floor_looks[i]) return fail();
  }
  for (int i = 0; i < ci->residue_count; ++i) {
    b->residue_looks[i] = _residue_P[ci->residue_types[i]]->look(v, ci->residues[i]);
    if (!b->residue_looks[i]) return fail();
  }
  return 0;
}

int vorbis_synthesis_init(vorbis_dsp_state *v, vorbis_info *vi) {
  const int ret = _vds_shared_init(v, vi, 0);
  if (ret != 0) {
    vorbis_dsp_clear(v);
    return ret == ERR_FAULT ? ERR_FAULT : 1;
  }
  vorbis_synthesis_restart(v);
  return 0;
}

int vorbis_synthesis_restart(vorbis_dsp_state *v) {
  if (!v || !v->backend) return ERR_FALSE;
  const codec_setup *ci = setup_of(v->info);
  if (!ci) return ERR_FALSE;
  const int hs = ci->halfrate ? 1 : 0;
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  v->center = ci->block_sizes[1] >> (hs + 1);
  v->pcm_filled = static_cast<int>(v->center >> hs);
  v->pcm_consumed = -1;
  v->granule_position = -1;
  v->sequence = -1;
  v->eof = 0;
  b->sample_count = -1;
  return 0;
}

void vorbis_dsp_clear(vorbis_dsp_state *v) {
  if (!v) return;
  vorbis_info *vi = v->info;
  codec_setup *ci = setup_of(vi);
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  if (b) {
    if (v->analysis_mode && _vorbis_encode_ops.dsp_clear) _vorbis_encode_ops.dsp_clear(v);
    for (int f = 0; f < 2; ++f) {
      if (!b->transforms[f]) continue;
      mdct_clear(b->transforms[f]);
      std::free(b->transforms[f]);
    }
    if (b->floor_looks) {
      if (ci)
        for (int i = 0; i < ci->floor_count; ++i)
          if (b->floor_looks[i] && ci->floor_types[i] >= 0 && ci->floor_types[i] < FLOOR_TYPES)
            _floor_P[ci->floor_types[i]]->free_look(b->floor_looks[i]);
      std::free(b->floor_looks);
    }
    if (b->residue_looks) {
      if (ci)
        for (int i = 0; i < ci->residue_count; ++i)
          if (b->residue_looks[i] && ci->residue_types[i] >= 0 &&
              ci->residue_types[i] < RESIDUE_TYPES)
            _residue_P[ci->residue_types[i]]->free_look(b->residue_looks[i]);
      std::free(b->residue_looks);
    }
  }
  if (v->pcm) {
    if (vi)
      for (int i = 0; i < vi->channels; ++i) std::free(v->pcm[i]);
    std::free(v->pcm);
  }
  std::free(v->pcm_out);
  if (b) {
    std::free(b->id_header);
    std::free(b->comment_header);
    std::free(b->setup_header);
    std::free(b);
  }
  std::memset(v, 0, sizeof(*v));
}

}  // extern "C"
