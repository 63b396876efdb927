// The encoder's part of the DSP state and of each block: codebooks expanded
// for encoding, the FFTs, transient detector and bitrate manager, and per
// block the packet writers of the bitrate levels.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codec_setup.h"
#include "enc/bitrate.h"
#include "enc/codebook_encode.h"
#include "enc/dsp_encode.h"
#include "enc/envelope.h"
#include "enc/fft.h"
#include "enc/psy.h"

namespace {

// Creates and releases what the encoder hangs on the DSP state and on each block. State set-up
// first expands the static codebooks inside the codec setup, then builds the FFTs, psychoacoustic
// lookups, envelope detector and bitrate state in the backend, so setup and backend must already
// be in place. Block set-up prepares one packet writer per bitrate level, one of them borrowed
// from the block itself. Failures are reported as ERR_FAULT, and the clear calls work from the
// stored pointers, so they also cope with a set-up that stopped partway.
constexpr int kPacketLevels = 15;
constexpr int kOwnPacker = 7;  // the level that writes into the block's own packer

bool expand_books_for_encode(codec_setup *ci) {
  // A non-null full_books counts as finished work and is reused. A failure halfway must therefore
  // release the array, or the next call would take a partial one for complete.
  if (ci->full_books || ci->book_count <= 0) return true;
  ci->full_books = static_cast<codebook *>(
      sarnic::codec_calloc(static_cast<size_t>(ci->book_count), sizeof(codebook)));
  if (!ci->full_books) return false;
  for (int i = 0; i < ci->book_count; ++i) {
    if (ci->books[i] && vorbis_book_init_encode(ci->full_books + i, ci->books[i]) != 0) {
      setup_release_full_books(ci);
      return false;
    }
  }
  return true;
}

// The lookups report a failed allocation by staying empty, hence the watch.
bool build_lookups(vorbis_dsp_state *v) {
  const sarnic::MemoryWatch watch;
  vorbis_info *vi = v->info;
  codec_setup *ci = setup_of(vi);
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  for (int f = 0; f < 2; ++f) drft_init(&b->fft[f], static_cast<int>(ci->block_sizes[f]));
  psy_lookup *looks = static_cast<psy_lookup *>(
      sarnic::codec_calloc(static_cast<size_t>(ci->psy_count), sizeof(psy_lookup)));
  // Stored before it is checked or filled, so that _vds_encode_clear can find it when a later step
  // fails.
  b->psy_looks = looks;
  if (!looks) return false;
  for (int i = 0; i < ci->psy_count; ++i) {
    psy_params *p = ci->psy_settings[i];
    // The lookup covers spectral lines, of which a block has half its size: 2048 samples give 1024
    // lines.
    const long half = ci->block_sizes[p->block_flag ? 1 : 0] / 2;
    _vp_psy_init(looks + i, p, &ci->psy_global, static_cast<int>(half), vi->rate);
  }
  b->psy_global_look = _vp_global_look(vi);
  if (!b->psy_global_look) return false;
  envelope_lookup *e =
      static_cast<envelope_lookup *>(sarnic::codec_calloc(1, sizeof(envelope_lookup)));
  b->envelope = e;
  if (!e) return false;
  _ve_envelope_init(e, vi);
  vorbis_bitrate_init(vi, &b->bitrate_state);
  return !watch.ran_out();
}

}  // namespace

extern "C" {

int _vds_encode_init(vorbis_dsp_state *v) {
  if (!expand_books_for_encode(setup_of(v->info))) return ERR_FAULT;
  return build_lookups(v) ? 0 : ERR_FAULT;
}

void _vds_encode_clear(vorbis_dsp_state *v) {
  dsp_private *b = static_cast<dsp_private *>(v->backend);
  if (b->envelope) {
    _ve_envelope_clear(static_cast<envelope_lookup *>(b->envelope));
    std::free(b->envelope);
    b->envelope = nullptr;
  }
  psy_lookup *looks = static_cast<psy_lookup *>(b->psy_looks);
  const codec_setup *ci = setup_of(v->info);
  if (looks) {
    // The number of entries is known only from the setup, which must therefore still exist here
    // for the entries' own memory to be released.
    if (ci)
      for (int i = 0; i < ci->psy_count; ++i) _vp_psy_clear(looks + i);
    std::free(looks);
    b->psy_looks = nullptr;
  }
  _vp_global_free(static_cast<psy_global_lookup *>(b->psy_global_look));
  b->psy_global_look = nullptr;
  vorbis_bitrate_clear(&b->bitrate_state);
  for (int f = 0; f < 2; ++f) drft_clear(&b->fft[f]);
}

int _vorbis_block_encode_init(vorbis_block *vb) {
  block_internal *vbi =
      static_cast<block_internal *>(sarnic::codec_calloc(1, sizeof(block_internal)));
  if (!vbi) return ERR_FAULT;
  vb->internal = vbi;
  vbi->max_amplitude = -9999.0f;
  for (int i = 0; i < kPacketLevels; ++i) {
    if (i == kOwnPacker) {
      vbi->packet_blobs[i] = &vb->packer;
    } else {
      vbi->packet_blobs[i] =
          static_cast<oggpack_buffer *>(sarnic::codec_calloc(1, sizeof(oggpack_buffer)));
      if (!vbi->packet_blobs[i]) break;
    }
    oggpack_writeinit(vbi->packet_blobs[i]);
    if (!oggpack_get_buffer(vbi->packet_blobs[i])) break;
    // The only successful way out; a failed allocation breaks out of the loop into the clean-up
    // below.
    if (i == kPacketLevels - 1) return 0;
  }
  // Half a set of packers is no block: release them, leave it cleared.
  vorbis_block_clear(vb);
  return ERR_FAULT;
}

void _vorbis_block_encode_clear(vorbis_block *vb) {
  block_internal *vbi = static_cast<block_internal *>(vb->internal);
  if (!vbi) return;
  sarnic::bitrate_forget_block(vb);
  for (int i = 0; i < kPacketLevels; ++i) {
    // A null entry is a level that set-up never reached.
    if (!vbi->packet_blobs[i]) continue;
    oggpack_writeclear(vbi->packet_blobs[i]);
    // The own packer is a member of the block, not a heap object, so only its buffer is released.
    if (i != kOwnPacker) std::free(vbi->packet_blobs[i]);
  }
  std::free(vbi);
  vb->internal = nullptr;
}

}  // extern "C"
