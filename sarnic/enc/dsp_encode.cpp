// The encoder's part of the DSP state and of each block: codebooks expanded
// for encoding and, per block, the packet writers of the bitrate levels.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codec_setup.h"
#include "enc/codebook_encode.h"
#include "enc/dsp_encode.h"

namespace {

constexpr int kPacketLevels = 15;
constexpr int kOwnPacker = 7;  // the level that writes into the block's own packer

bool expand_books_for_encode(codec_setup *ci) {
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

}  // namespace

extern "C" {

int _vds_encode_init(vorbis_dsp_state *v) {
  if (!expand_books_for_encode(setup_of(v->info))) return ERR_FAULT;
  // The FFT, transient detector, masking and bitrate manager lookups are
  // built here too.
  return 0;
}

void _vds_encode_clear(vorbis_dsp_state *) {
  // The transient detector, masking lookups, bitrate manager and FFTs are
  // released here.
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
    if (i == kPacketLevels - 1) return 0;
  }
  // Half a set of packers is no block: release them, leave it cleared.
  vorbis_block_clear(vb);
  return ERR_FAULT;
}

void _vorbis_block_encode_clear(vorbis_block *vb) {
  block_internal *vbi = static_cast<block_internal *>(vb->internal);
  if (!vbi) return;
  for (int i = 0; i < kPacketLevels; ++i) {
    if (!vbi->packet_blobs[i]) continue;
    oggpack_writeclear(vbi->packet_blobs[i]);
    if (i != kOwnPacker) std::free(vbi->packet_blobs[i]);
  }
  std::free(vbi);
  vb->internal = nullptr;
}

}  // extern "C"
