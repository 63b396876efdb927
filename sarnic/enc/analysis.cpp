// Block analysis: one released block becomes an audio packet per bitrate
// level. Window, MDCT and FFT per channel, the masking curve, the floor fit,
// then per level the floors, coupled and quantized residues.
#include <cstring>

#include "alloc.h"
#include "backends.h"
#include "codec_setup.h"
#include "dsp.h"
#include "enc/analysis.h"
#include "enc/bitrate.h"
#include "enc/coupling.h"
#include "enc/envelope.h"
#include "enc/fft.h"
#include "enc/floor1_encode.h"
#include "enc/mdct_forward.h"
#include "enc/psy.h"
#include "floors.h"
#include "transforms.h"

namespace {

constexpr int kLevels = 15;
// The middle level, seven steps from either end, so both interpolation runs below divide by it.
// Without bitrate management it is the one level coded.
constexpr int kOwnLevel = 7;
// Every decibel estimate is raised by this much; the masking tunings are
// calibrated to it.
constexpr double kDbOffset = .345;

template <class T>
T *arena_array(vorbis_block *vb, long count) {
  // Memory comes from the block's arena, so nothing here is freed one by one; null means the arena
  // could not grow.
  return static_cast<T *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(T)) * count));
}

inline codec_setup *setup_of(vorbis_info *vi) {
  return vi ? static_cast<codec_setup *>(vi->codec_setup) : nullptr;
}

// A block block-out filled for this kind of state; anything else would be
// read through absent buffers.
bool filled_block(vorbis_block *vb) {
  if (!vb || !vb->dsp || !vb->internal || !vb->pcm) return false;
  vorbis_dsp_state *v = vb->dsp;
  const codec_setup *ci = setup_of(v->info);
  if (!v->analysis_mode || !v->backend || !ci) return false;
  if (vb->block_flag < 0 || vb->block_flag > 1 || vb->prev_block_flag < 0 ||
      vb->prev_block_flag > 1 || vb->next_block_flag < 0 || vb->next_block_flag > 1)
    return false;
  const block_internal *vbi = static_cast<const block_internal *>(vb->internal);
  // The transform length is taken from pcm_end but the tables are chosen by block_flag, so the two
  // must agree. block_type is an offset into the psychoacoustic looks and must stay 0 or 1.
  return vb->pcm_end == ci->block_sizes[vb->block_flag] && vbi->block_type >= 0 &&
         vbi->block_type <= 1;
}

}  // namespace

extern "C" {

// Relies on the caller having checked the block and reset its packet buffers. The samples in
// vb->pcm are overwritten with decibel curves and masks on the way, so they cannot be analysed
// again afterwards.
int mapping0_forward(vorbis_block *vb) {
  vorbis_dsp_state *vd = vb->dsp;
  vorbis_info *vi = vd->info;
  codec_setup *ci = setup_of(vi);
  dsp_private *b = static_cast<dsp_private *>(vd->backend);
  block_internal *vbi = static_cast<block_internal *>(vb->internal);
  const int n = vb->pcm_end;
  const int half = n / 2;
  const int channels = vi->channels;
  const int W = static_cast<int>(vb->block_flag);
  mapping0_params *info = static_cast<mapping0_params *>(ci->mappings[W]);
  // Four looks lie in a row, two block types for short blocks and then two for long: a long block
  // of type 1 uses index 1 + 2 * 1 = 3.
  psy_lookup *psy = static_cast<psy_lookup *>(b->psy_looks) + vbi->block_type + 2 * W;
  psy_global_params *gi = &ci->psy_global;
  const int managed = vorbis_bitrate_managed(vb);

  vb->mode = W;
  float global_peak = vbi->max_amplitude;
  float *local_peak = arena_array<float>(vb, channels);
  int *nonzero = arena_array<int>(vb, channels);
  float **mdct = arena_array<float *>(vb, channels);
  int **work = arena_array<int *>(vb, channels);
  int ***posts = arena_array<int **>(vb, channels);
  int **bundle = arena_array<int *>(vb, channels);
  int *bundle_nonzero = arena_array<int>(vb, channels);
  if (!local_peak || !nonzero || !mdct || !work || !posts || !bundle || !bundle_nonzero)
    return ERR_FAULT;

  // Spectra: the MDCT for coding, the FFT power spectrum in dB for the tone
  // mask, both from the same windowed input.
  float scale = 4.f / static_cast<float>(n);
  const float scale_db = static_cast<float>(todB(scale) + kDbOffset);
  for (int c = 0; c < channels; ++c) {
    float *pcm = vb->pcm[c];
    // The decibel spectrum is written over the samples it is computed from. Bin (j + 1) / 2 never
    // passes the pair being read: j = 3 reads 3 and 4 and writes 2. The result fills the lower
    // half and leaves the upper half free for logmdct.
    float *logfft = pcm;
    work[c] = arena_array<int>(vb, half);
    mdct[c] = arena_array<float>(vb, half);
    if (!work[c] || !mdct[c]) return ERR_FAULT;
    _vorbis_apply_window(pcm, b->window_index, ci->block_sizes, static_cast<int>(vb->prev_block_flag),
                         W, static_cast<int>(vb->next_block_flag));
    // The MDCT has to come first, because the FFT replaces the windowed samples in place.
    mdct_forward(b->transforms[W], pcm, mdct[c]);
    drft_forward(&b->fft[W], pcm);

    logfft[0] = static_cast<float>((scale_db + todB(pcm[0])) + kDbOffset);
    float local = logfft[0];
    // The FFT output is packed as the constant term, then real and imaginary pairs. With n = 8 the
    // pairs start at 1, 3 and 5 and give bins 1 to 3, which with bin 0 makes half = 4.
    for (int j = 1; j < n - 1; j += 2) {
      const float e = pcm[j] * pcm[j] + pcm[j + 1] * pcm[j + 1];
      // e is a squared amplitude, so half its decibel value is the amplitude's own, on the same
      // scale as bin 0.
      const float v = static_cast<float>((scale_db + .5f * todB(e)) + kDbOffset);
      logfft[(j + 1) >> 1] = v;
      if (v > local) local = v;
    }
    // Peaks are capped at 0 dB before they can raise the block's running peak.
    if (local > 0.f) local = 0.f;
    if (local > global_peak) global_peak = local;
    local_peak[c] = local;
  }
  (void)scale;

  // Masks and floor fits.
  float *noise = arena_array<float>(vb, half);
  float *tone = arena_array<float>(vb, half);
  if (!noise || !tone) return ERR_FAULT;
  for (int c = 0; c < channels; ++c) {
    const int submap = info->channel_submap[c];
    const int floor = info->submap_floor[submap];
    float *logfft = vb->pcm[c];
    // The mask shares storage with logfft, so the tone mask must be computed before the first mix
    // overwrites the spectrum. The later mixes need only noise and tone, which stay separate.
    float *logmask = vb->pcm[c];
    float *logmdct = vb->pcm[c] + half;
    posts[c] = arena_array<int *>(vb, kLevels);
    if (!posts[c]) return ERR_FAULT;
    // Levels that get no fit stay null, and floor1_encode is handed that null. This covers every
    // level when the own-level fit finds nothing.
    for (int k = 0; k < kLevels; ++k) posts[c][k] = nullptr;

    for (int j = 0; j < half; ++j) logmdct[j] = static_cast<float>(todB(mdct[c][j]) + kDbOffset);
    _vp_noisemask(psy, logmdct, noise);
    _vp_tonemask(psy, logfft, tone, global_peak, local_peak[c]);
    _vp_offset_and_mix(psy, noise, tone, 1, logmask, mdct[c], logmdct);

    if (ci->floor_types[floor] != 1) return -1;
    floor1_lookup *look = static_cast<floor1_lookup *>(b->floor_looks[floor]);
    posts[c][kOwnLevel] = floor1_fit(vb, look, logmdct, logmask);
    if (managed && posts[c][kOwnLevel]) {
      // More bits with the lower noise mask, fewer with the higher; the
      // levels between are blends of the three fits.
      _vp_offset_and_mix(psy, noise, tone, 2, logmask, mdct[c], logmdct);
      posts[c][kLevels - 1] = floor1_fit(vb, look, logmdct, logmask);
      _vp_offset_and_mix(psy, noise, tone, 0, logmask, mdct[c], logmdct);
      posts[c][0] = floor1_fit(vb, look, logmdct, logmask);
      // The weight is a 16-bit fraction of the way from the first fit to the second: k = 1 gives
      // 65536 / 7 = 9362, k = 6 gives 56173.
      for (int k = 1; k < kOwnLevel; ++k)
        posts[c][k] = floor1_interpolate_fit(vb, look, posts[c][0], posts[c][kOwnLevel],
                                             k * 65536 / kOwnLevel);
      for (int k = kOwnLevel + 1; k < kLevels - 1; ++k)
        posts[c][k] = floor1_interpolate_fit(vb, look, posts[c][kOwnLevel], posts[c][kLevels - 1],
                                             (k - kOwnLevel) * 65536 / kOwnLevel);
    }
  }
  // Stored back so that the next block-out can carry this peak, decayed, into later blocks.
  vbi->max_amplitude = global_peak;

  // One packet per level: header bits, every channel's floor, then the
  // residue of each submap.
  const int first = managed ? 0 : kOwnLevel;
  const int last = managed ? kLevels - 1 : kOwnLevel;
  for (int k = first; k <= last; ++k) {
    oggpack_buffer *opb = vbi->packet_blobs[k];
    // A leading 0 bit marks an audio packet. The mode number equals the block flag, and only long
    // blocks carry their neighbours' sizes, since a short block's window does not depend on them.
    oggpack_write(opb, 0, 1);
    oggpack_write(opb, static_cast<unsigned long>(W), b->mode_bits);
    if (W) {
      oggpack_write(opb, static_cast<unsigned long>(vb->prev_block_flag), 1);
      oggpack_write(opb, static_cast<unsigned long>(vb->next_block_flag), 1);
    }
    for (int c = 0; c < channels; ++c) {
      const int floor = info->submap_floor[info->channel_submap[c]];
      nonzero[c] = floor1_encode(opb, vb, static_cast<floor1_lookup *>(b->floor_looks[floor]),
                                 posts[c][k], work[c]);
    }
    // Coupling works across channels, so every floor of this level must be encoded first. It also
    // takes the nonzero flags, which is why they are gathered only after it.
    _vp_couple_quantize_normalize(k, gi, psy, info, mdct, work, nonzero, gi->lowpass_line[W][k],
                                  channels);
    for (int s = 0; s < info->submap_count; ++s) {
      const int r = info->submap_residue[s];
      const residue_backend *res = _residue_P[ci->residue_types[r]];
      // Packs the vectors of submap s together: with submaps 0, 1, 0, submap 0 gets channels 0 and
      // 2 and a count of 2.
      auto gather = [&]() {
        int count = 0;
        for (int c = 0; c < channels; ++c) {
          if (info->channel_submap[c] != s) continue;
          bundle_nonzero[count] = nonzero[c] ? 1 : 0;
          bundle[count++] = work[c];
        }
        return count;
      };
      int count = gather();
      long **classes = res->class_(vb, b->residue_looks[r], bundle, bundle_nonzero, count);
      // The classification may have reordered the vectors.
      count = gather();
      res->forward(opb, vb, b->residue_looks[r], bundle, bundle_nonzero, count, classes, s);
    }
    // Write failures are looked for once per level, after all its bits, rather than at each write.
    if (oggpack_writecheck(opb) != 0) return ERR_FAULT;
  }
  return 0;
}

int vorbis_analysis(vorbis_block *vb, ogg_packet *op) {
  // A block whose packet still waits in the bitrate manager is refused, because the resets below
  // would wipe that packet.
  if (!filled_block(vb) || sarnic::bitrate_block_waiting(vb)) return ERR_INVALID;
  block_internal *vbi = static_cast<block_internal *>(vb->internal);
  vb->misc_bit_count = 0;
  vb->time_bit_count = 0;
  vb->floor_bit_count = 0;
  vb->residue_bit_count = 0;
  for (int k = 0; k < kLevels; ++k) oggpack_reset(vbi->packet_blobs[k]);

  // The floor fits and the residue steps answer "absent" when the block's
  // arena cannot grow, which would read as a silent channel.
  const sarnic::MemoryWatch watch;
  const int ret = _mapping_P[0]->forward(vb);
  // Tested before ret, so a shortage of memory is reported as such even when the forward pass
  // claims success.
  if (watch.ran_out()) return ERR_FAULT;
  if (ret != 0) return ret;
  if (!op) return 0;
  // Under management the level is not chosen yet, so there is no single packet to hand out; such
  // callers pass a null op and the packets stay in the block.
  if (vorbis_bitrate_managed(vb)) return ERR_INVALID;
  // The packet points into the block's own buffer and holds only until that buffer is reset or
  // released.
  op->data = oggpack_get_buffer(&vb->packer);
  op->size = oggpack_bytes(&vb->packer);
  op->begins_stream = 0;
  op->ends_stream = vb->eof;
  op->granule_position = vb->granule_position;
  op->packet_number = vb->sequence;
  return 0;
}

}  // extern "C"
