// Mapping type 0: its setup-header body and the decode of one audio packet
// (floors, residues, inverse coupling, inverse MDCT).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "backends.h"
#include "codec_setup.h"
#include "coupling.h"
#include "dsp.h"

namespace {

constexpr int kMaxChannels = 256;
constexpr int kMaxSubmaps = 16;

}  // namespace

void mapping0_free_info(vorbis_info_mapping *i) {
  if (!i) return;
  std::memset(i, 0, sizeof(mapping0_params));
  std::free(i);
}

namespace {

[[nodiscard]] bool read_mapping(const vorbis_info *vi, const codec_setup *ci,
                                mapping0_params *info, oggpack_buffer *opb) {
  const int channels = vi->channels;
  const int channel_bits = ov_ilog(static_cast<uint32_t>(channels - 1));

  long flag = oggpack_read(opb, 1);
  if (flag < 0) return false;
  if (flag) {
    // A failed 4-bit read gives a count of 0, which is refused below.
    info->submap_count = static_cast<int>(oggpack_read(opb, 4) + 1);
    if (info->submap_count <= 0) return false;
  } else {
    info->submap_count = 1;
  }

  flag = oggpack_read(opb, 1);
  if (flag < 0) return false;
  if (flag) {
    info->coupling_steps = static_cast<int>(oggpack_read(opb, 8) + 1);
    if (info->coupling_steps <= 0) return false;
    for (int i = 0; i < info->coupling_steps; i++) {
      // With one channel both fields are 0 bits wide and read as 0 and 0,
      // so any coupling step of a mono stream is refused as self-coupling.
      const long m = oggpack_read(opb, channel_bits);
      const long a = oggpack_read(opb, channel_bits);
      if (m < 0 || a < 0 || m == a || m >= channels || a >= channels) return false;
      info->coupling_magnitude[i] = static_cast<int>(m);
      info->coupling_angle[i] = static_cast<int>(a);
    }
  }

  if (oggpack_read(opb, 2) != 0) return false;  // reserved

  if (info->submap_count > 1) {
    for (int i = 0; i < channels; i++) {
      const long s = oggpack_read(opb, 4);
      if (s < 0 || s >= info->submap_count) return false;
      info->channel_submap[i] = static_cast<int>(s);
    }
  }
  for (int i = 0; i < info->submap_count; i++) {
    if (oggpack_read(opb, 8) < 0) return false;  // time submap, ignored
    const long f = oggpack_read(opb, 8);
    if (f < 0 || f >= ci->floor_count) return false;
    info->submap_floor[i] = static_cast<int>(f);
    const long r = oggpack_read(opb, 8);
    if (r < 0 || r >= ci->residue_count) return false;
    info->submap_residue[i] = static_cast<int>(r);
  }
  return true;
}

}  // namespace

vorbis_info_mapping *mapping0_unpack(vorbis_info *vi, oggpack_buffer *opb) {
  const auto *ci = static_cast<const codec_setup *>(vi->codec_setup);
  // The record has room for 256 channels; the identification header allows 255.
  if (!ci || vi->channels <= 0 || vi->channels > kMaxChannels) return nullptr;
  auto *info = static_cast<mapping0_params *>(sarnic::codec_calloc(1, sizeof(mapping0_params)));
  if (!info) return nullptr;
  if (read_mapping(vi, ci, info, opb)) return info;
  mapping0_free_info(info);
  return nullptr;
}

int mapping0_inverse(vorbis_block *vb, vorbis_info_mapping *l) {
  vorbis_dsp_state *vd = vb->dsp;
  vorbis_info *vi = vd->info;
  const auto *ci = static_cast<const codec_setup *>(vi->codec_setup);
  auto *b = static_cast<dsp_private *>(vd->backend);
  const auto *info = static_cast<const mapping0_params *>(l);

  const int channels = vi->channels;
  const long half = ci->block_sizes[vb->block_flag] / 2;

  auto **pcmbundle =
      static_cast<float **>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(float *)) * channels));
  auto *zerobundle =
      static_cast<int *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(int)) * channels));
  auto *nonzero =
      static_cast<int *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(int)) * channels));
  auto **floormemo =
      static_cast<void **>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(void *)) * channels));
  if (!pcmbundle || !zerobundle || !nonzero || !floormemo) return ERR_FAULT;

  for (int i = 0; i < channels; i++) {
    const int floor = info->submap_floor[info->channel_submap[i]];
    floormemo[i] = _floor_P[ci->floor_types[floor]]->inverse1(vb, b->floor_looks[floor]);
    nonzero[i] = floormemo[i] != nullptr;
  }

  // A coupled pair carries residue for both channels whenever either has a
  // floor: the angle channel's values are needed to rebuild the magnitude.
  for (int i = 0; i < info->coupling_steps; i++) {
    const int m = info->coupling_magnitude[i];
    const int a = info->coupling_angle[i];
    if (nonzero[m] || nonzero[a]) nonzero[m] = nonzero[a] = 1;
  }

  for (int s = 0; s < info->submap_count && s < kMaxSubmaps; s++) {
    int count = 0;
    int any = 0;
    for (int j = 0; j < channels; j++) {
      if (info->channel_submap[j] != s) continue;
      any |= nonzero[j];
      zerobundle[count] = nonzero[j];
      pcmbundle[count++] = vb->pcm[j];
    }
    const int residue = info->submap_residue[s];
    // The residues add into cleared spectra. Type 2 interleaves all the
    // submap's channels, so it writes every one once any is coded; the
    // others write only the channels they code. A channel neither writes
    // has no floor, and its spectrum is never read.
    const bool all = ci->residue_types[residue] == 2 && any;
    for (int c = 0; c < count; c++)
      if (zerobundle[c] || all)
        std::memset(pcmbundle[c], 0, sizeof(float) * static_cast<size_t>(half));
    if (_residue_P[ci->residue_types[residue]]->inverse(vb, b->residue_looks[residue], pcmbundle,
                                                        zerobundle, count) == ERR_FAULT)
      return ERR_FAULT;
  }

  // A channel without a floor comes out as the transform of an all +0.0
  // spectrum whatever its residue held, so its coupling, curve and
  // transform are skipped; a pair of such channels needs no coupling.
  const inverse_couple_fn inverse_couple = inverse_couple_select();
  for (int i = info->coupling_steps - 1; i >= 0; i--) {
    const int m = info->coupling_magnitude[i];
    const int a = info->coupling_angle[i];
    if (floormemo[m] || floormemo[a]) inverse_couple(vb->pcm[m], vb->pcm[a], half);
  }

  mdct_lookup *transform = b->transforms[vb->block_flag];
  for (int i = 0; i < channels; i++) {
    const int floor = info->submap_floor[info->channel_submap[i]];
    // A floor that draws nothing clears the spectrum to +0.0 and says so.
    if (floormemo[i] && _floor_P[ci->floor_types[floor]]->inverse2(
                            vb, b->floor_looks[floor], floormemo[i], vb->pcm[i]))
      mdct_backward(transform, vb->pcm[i], vb->pcm[i]);
    else
      mdct_backward_silent(transform, vb->pcm[i]);
  }

  return 0;
}
