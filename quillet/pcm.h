// Decoded floats to interleaved 8- and 16-bit words. A scalar form for every
// processor and SSE2 and AVX2 forms for x86, chosen once; every form gives
// the same bytes, as each value takes the same single-precision product, the
// same clamps and the same rounding under the caller's rounding mode.
#ifndef QUILLET_PCM_H
#define QUILLET_PCM_H

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUILLET_SSE2 1
#endif
// Set by the build where the *_avx2.cpp files get AVX2 (x86 outside Windows).
#if defined(QUILLET_SSE2) && defined(SARNIC_HAVE_AVX2)
#define QUILLET_HAVE_AVX2 1
#endif

namespace quillet {

// Interleaved frames [from, to) of channels arrays into out (which points at
// frame 0).
using PcmConvertFn = void (*)(char *out, float *const *pcm, long channels, long from, long to);

struct PcmForms {
  const char *name;
  PcmConvertFn words16[2][2];  // [bytes swapped from the host order][unsigned]
  PcmConvertFn bytes8[2];      // [unsigned]
};

// The vector files' tables (x86 builds; the AVX2 one where the build has
// it, with no 8-bit words of its own).
#ifdef QUILLET_SSE2
extern const PcmForms kPcmSse2;
#endif
#ifdef QUILLET_HAVE_AVX2
extern const PcmForms kPcmAvx2;
#endif

// The forms this build has: scalar always, the others null where the build
// or the processor lacks them.
const PcmForms *pcm_forms_scalar();
const PcmForms *pcm_forms_sse2();
const PcmForms *pcm_forms_avx2();
// The widest the processor runs, chosen on the first call.
const PcmForms *pcm_forms();

// The scalar steps, shared so that every form's tail is the scalar form
// itself. Internal linkage: the AVX2 file compiles these with other flags.
namespace {

// Nearest integer under the current rounding mode (set to nearest by the
// caller).
inline int pcm_ftoi(double f) {
#ifdef QUILLET_SSE2
  return _mm_cvtsd_si32(_mm_set_sd(f));
#else
  return static_cast<int>(std::lrint(f));
#endif
}

// x scaled in single precision, rounded, clamped to lo..hi. Out-of-range
// values are clamped before rounding, which gives the same result and keeps
// the conversion defined; not-a-number becomes 0.
template <int kLow, int kHigh>
inline int pcm_scale_round(float x, float scale) {
  float v = x * scale;
  if (v >= static_cast<float>(kHigh)) return kHigh;
  if (v <= static_cast<float>(kLow)) return kLow;
  if (v != v) return 0;
  return pcm_ftoi(v);
}

template <bool kUnsigned>
inline void pcm_bytes8_scalar(char *out, float *const *pcm, long channels, long from, long to) {
  char *dst = out + from * channels;
  for (long j = from; j < to; ++j)
    for (long i = 0; i < channels; ++i) {
      int v = pcm_scale_round<-128, 127>(pcm[i][j], 128.f) + (kUnsigned ? 128 : 0);
      *dst++ = static_cast<char>(static_cast<unsigned char>(v & 0xff));
    }
}

// One channel at a time with a stride of the frame.
template <bool kSwap, bool kUnsigned>
inline void pcm_words16_scalar(char *out, float *const *pcm, long channels, long from, long to) {
  const long stride = 2 * channels;
  for (long i = 0; i < channels; ++i) {
    const float *src = pcm[i];
    char *dst = out + from * stride + 2 * i;
    for (long j = from; j < to; ++j, dst += stride) {
      int v = pcm_scale_round<-32768, 32767>(src[j], 32768.f) + (kUnsigned ? 32768 : 0);
      uint16_t word = static_cast<uint16_t>(v & 0xffff);
      if (kSwap) word = static_cast<uint16_t>((word >> 8) | (word << 8));
      std::memcpy(dst, &word, 2);
    }
  }
}

}  // namespace
}  // namespace quillet

#endif
