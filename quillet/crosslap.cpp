// quillet: crossfaded joins between the end of one position or handle and
// the start of another.

#include "handle.h"

#include <cstdlib>
#include <cstring>

namespace quillet {
namespace {

// Reads packets until the handle has a built decoder, stepping over holes because later data can
// still be decoded. The call passes span 0, so once decoding it stops with ERR_EOF at the next
// link instead of entering it.
int _ov_initset(ov_file *vf) {
  while (vf->open_state != STATE_DECODING) {
    int ret = _fetch_and_process_packet(vf, 1, 0);
    if (ret < 0 && ret != ERR_HOLE) return ret;
  }
  return 0;
}

// Goes further than _ov_initset: a decoder may exist with no output yet, since the first block
// after a start only primes the overlap. The null pcm argument asks for the count without
// consuming anything.
int _ov_initprime(ov_file *vf) {
  for (;;) {
    if (vf->open_state == STATE_DECODING && vorbis_synthesis_pcmout(&vf->dsp, nullptr) > 0)
      return 0;
    int ret = _fetch_and_process_packet(vf, 1, 0);
    if (ret < 0 && ret != ERR_HOLE) return ret;
  }
}

// Per-call lap buffer: channel pointers followed by the samples.
float **alloc_lap(int channels, int n) {
  // An empty size gives null just as a failed allocation does, and the callers report both as
  // ERR_FAULT.
  if (channels <= 0 || n <= 0) return nullptr;
  size_t head = sizeof(float *) * static_cast<size_t>(channels);
  size_t body = sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(n);
  void *block = std::malloc(head + body);
  if (!block) return nullptr;
  float **lap = static_cast<float **>(block);
  float *samples = reinterpret_cast<float *>(static_cast<char *>(block) + head);
  // Pointers and samples share one block, so a single free of lap releases both. With n = 128,
  // lap[1] starts 128 floats after lap[0].
  for (int i = 0; i < channels; ++i) lap[i] = samples + static_cast<size_t>(i) * n;
  return lap;
}

// Takes the next n samples the handle would play, without moving its
// position; past its end the decoder's overlap region, then silence.
void _ov_getlap(ov_file *vf, const vorbis_info *vi, vorbis_dsp_state *vd, float **lap, int n) {
  int got = 0;
  float **pcm;
  while (got < n) {
    int ready = vorbis_synthesis_pcmout(vd, &pcm);
    if (ready > 0) {
      // With n = 128, got = 100 and ready = 64, only 28 samples are taken and 36 stay in the
      // decoder.
      int k = ready < n - got ? ready : n - got;
      for (int i = 0; i < vi->channels; ++i)
        std::memcpy(lap[i] + got, pcm[i], sizeof(float) * static_cast<size_t>(k));
      got += k;
      vorbis_synthesis_read(vd, k);
    } else {
      // Only a hole lets the loop go on: any other failure would repeat.
      int ret = _fetch_and_process_packet(vf, 1, 0);
      if (ret < 0 && ret != ERR_HOLE) break;
    }
  }
  if (got < n) {
    // Outside STATE_DECODING there is no decoder to ask for its overlap, so the rest becomes
    // silence.
    int k = vf->open_state == STATE_DECODING ? vorbis_synthesis_lapout(vd, &pcm) : 0;
    if (k > n - got) k = n - got;
    if (k > 0) {
      for (int i = 0; i < vi->channels; ++i)
        std::memcpy(lap[i] + got, pcm[i], sizeof(float) * static_cast<size_t>(k));
      got += k;
    }
    for (int i = 0; i < vi->channels; ++i)
      std::memset(lap[i] + got, 0, sizeof(float) * static_cast<size_t>(n - got));
  }
}

// Fades dest in over lap, in place, along the shorter of the two windows. Lap channels beyond ch2
// are dropped.
void _ov_splice(float **dest, float **lap, int n1, int n2, int ch1, int ch2, const float *w1,
                const float *w2, int available) {
  int n = n1;
  const float *w = w1;
  if (n1 > n2) {
    n = n2;
    w = w2;
  }
  // Keeps the loops inside what the decoder really holds in dest.
  if (n > available) n = available;
  int both = ch1 < ch2 ? ch1 : ch2;
  for (int i = 0; i < both; ++i) {
    float *d = dest[i];
    const float *s = lap[i];
    for (int j = 0; j < n; ++j) {
      // The two weights sum to 1, so identical signals pass unchanged. For w = 0.6 the new sample
      // counts 0.36 and the old one 0.64.
      float f = w[j] * w[j];
      d[j] = d[j] * f + s[j] * (1.f - f);
    }
  }
  // Channels the old side lacks have nothing to fade from, so they rise from silence.
  for (int i = both; i < ch2; ++i) {
    float *d = dest[i];
    for (int j = 0; j < n; ++j) d[j] *= w[j] * w[j];
  }
}

// Half a short block, halved again at half rate: 256 gives 128, or 64 when h is 1.
int lap_length(const vorbis_info *vi, int h) {
  long size = vorbis_info_blocksize(const_cast<vorbis_info *>(vi), 0);
  return size > 0 ? static_cast<int>(size >> (1 + h)) : 0;
}

// The old sound is copied out before the seek, which discards the decoder's samples, and then
// mixed into the new output.
template <typename Position, typename SeekFunction>
int seek_lap(ov_file *vf, Position pos, SeekFunction seek) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  int ret = _ov_initset(vf);
  if (ret) return ret;
  vorbis_info *vi = ov_info(vf, -1);
  int h = halfrate_shift(vf);
  int ch1 = vi->channels;
  int n1 = lap_length(vi, h);
  const float *w1 = vorbis_window(&vf->dsp, 0);
  float **lap = alloc_lap(ch1, n1);
  if (!lap) return ERR_FAULT;
  _ov_getlap(vf, vi, &vf->dsp, lap, n1);

  ret = seek(vf, pos);
  if (ret == 0) ret = _ov_initprime(vf);
  if (ret == 0) {
    // The seek may land in another link, so channels and block size are fetched again.
    vi = ov_info(vf, -1);
    int ch2 = vi->channels;
    int n2 = lap_length(vi, h);
    const float *w2 = vorbis_window(&vf->dsp, 0);
    float **pcm;
    // pcm points into the decoder's own buffer, so the next read returns the spliced samples.
    int available = vorbis_synthesis_lapout(&vf->dsp, &pcm);
    _ov_splice(pcm, lap, n1, n2, ch1, ch2, w1, w2, available);
  }
  std::free(lap);
  return ret;
}

}  // namespace
}  // namespace quillet

using namespace quillet;

// ---- Crossfaded joins -----------------------------------------------------------

int ov_crosslap(ov_file *old_vf, ov_file *new_vf) {
  if (!old_vf || !new_vf) return ERR_INVALID;
  if (old_vf == new_vf) return 0;
  if (old_vf->open_state < STATE_OPEN || new_vf->open_state < STATE_OPEN) return ERR_INVALID;
  // The old handle needs only a decoder, as _ov_getlap can pad with silence; the new one must have
  // samples to fade in.
  int ret = _ov_initset(old_vf);
  if (ret) return ret;
  ret = _ov_initprime(new_vf);
  if (ret) return ret;

  vorbis_info *vi1 = ov_info(old_vf, -1);
  vorbis_info *vi2 = ov_info(new_vf, -1);
  int n1 = lap_length(vi1, halfrate_shift(old_vf));
  int n2 = lap_length(vi2, halfrate_shift(new_vf));
  const float *w1 = vorbis_window(&old_vf->dsp, 0);
  const float *w2 = vorbis_window(&new_vf->dsp, 0);
  float **lap = alloc_lap(vi1->channels, n1);
  if (!lap) return ERR_FAULT;
  _ov_getlap(old_vf, vi1, &old_vf->dsp, lap, n1);
  float **pcm;
  int available = vorbis_synthesis_lapout(&new_vf->dsp, &pcm);
  _ov_splice(pcm, lap, n1, n2, vi1->channels, vi2->channels, w1, w2, available);
  std::free(lap);
  return 0;
}

// The wrappers differ only in the seek they pass, whose failure code is returned without any
// splice.
int ov_raw_seek_lap(ov_file *vf, int64_t offset) { return seek_lap(vf, offset, ov_raw_seek); }

int ov_pcm_seek_lap(ov_file *vf, int64_t position) { return seek_lap(vf, position, ov_pcm_seek); }

int ov_pcm_seek_page_lap(ov_file *vf, int64_t position) {
  return seek_lap(vf, position, ov_pcm_seek_page);
}

int ov_time_seek_lap(ov_file *vf, double seconds) { return seek_lap(vf, seconds, ov_time_seek); }

int ov_time_seek_page_lap(ov_file *vf, double seconds) {
  return seek_lap(vf, seconds, ov_time_seek_page);
}
