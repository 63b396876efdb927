// PCM words eight 16-bit or sixteen 8-bit values at a time with SSE2, the
// baseline of every x86 build. x86 is little-endian, so "swapped" is
// big-endian here.
#include "pcm.h"

#ifdef QUILLET_SSE2

namespace quillet {
namespace {

// Four values as pcm_scale_round gives them: not-a-number to 0 (the AND
// with the ordered mask), clamped, then rounded under the current mode.
inline __m128i round4(const float *src, __m128 scale, __m128 lo, __m128 hi) {
  __m128 v = _mm_mul_ps(_mm_loadu_ps(src), scale);
  // The mask must come before the clamp: max returns its second operand when either is
  // not-a-number, so such a sample would otherwise come out as lo instead of 0.
  v = _mm_min_ps(_mm_max_ps(_mm_and_ps(v, _mm_cmpord_ps(v, v)), lo), hi);
  return _mm_cvtps_epi32(v);
}

template <bool kSwap, bool kUnsigned>
inline __m128i words8(const float *src) {
  const __m128 scale = _mm_set1_ps(32768.f), lo = _mm_set1_ps(-32768.f), hi = _mm_set1_ps(32767.f);
  // Both halves already fit 16 bits, so the saturating pack changes no value; the first four
  // samples go to the low lanes.
  __m128i v = _mm_packs_epi32(round4(src, scale, lo, hi), round4(src + 4, scale, lo, hi));
  // Flipping the top bit adds 32768 modulo 65536: -32768 becomes 0 and 0 becomes 0x8000. It has to
  // precede the swap, which moves that bit to the low byte.
  if (kUnsigned) v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
  // 0x1234 gives 0x3400 | 0x0012 = 0x3412. The right shift is logical, so a set top bit does not
  // smear.
  if (kSwap) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
}

template <bool kUnsigned>
inline __m128i bytes16(const float *src) {
  const __m128 scale = _mm_set1_ps(128.f), lo = _mm_set1_ps(-128.f), hi = _mm_set1_ps(127.f);
  __m128i a = _mm_packs_epi32(round4(src, scale, lo, hi), round4(src + 4, scale, lo, hi));
  __m128i b = _mm_packs_epi32(round4(src + 8, scale, lo, hi), round4(src + 12, scale, lo, hi));
  __m128i v = _mm_packs_epi16(a, b);
  if (kUnsigned) v = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  return v;
}

// Mono and stereo interleave in registers; more channels go one channel at
// a time, each word stored at the frame's stride.
template <bool kSwap, bool kUnsigned>
void words16(char *out, float *const *pcm, long channels, long from, long to) {
  // Frame numbers count from the start of out and of each channel; j is the first frame not yet
  // written.
  long j = from;
  if (channels == 1) {
    for (; j + 8 <= to; j += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j), words8<kSwap, kUnsigned>(pcm[0] + j));
  } else if (channels == 2) {
    for (; j + 8 <= to; j += 8) {
      const __m128i l = words8<kSwap, kUnsigned>(pcm[0] + j);
      const __m128i r = words8<kSwap, kUnsigned>(pcm[1] + j);
      // The low halves give frames j to j + 3 as l0 r0 l1 r1 and so on; the high halves give the
      // other four, 16 bytes on.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * j), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * j + 16), _mm_unpackhi_epi16(l, r));
    }
  } else {
    const long stride = 2 * channels;
    // Whole blocks of eight only: from 3 to 21 gives 3 + 16 = 19, leaving frames 19 and 20 to the
    // scalar loop.
    const long end = from + (to - from) / 8 * 8;
    for (long i = 0; i < channels; ++i) {
      char *dst = out + from * stride + 2 * i;
      for (long k = from; k < end; k += 8, dst += 8 * stride) {
        alignas(16) uint16_t w[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(w), words8<kSwap, kUnsigned>(pcm[i] + k));
        for (int n = 0; n < 8; ++n) std::memcpy(dst + n * stride, w + n, 2);
      }
    }
    j = end;
  }
  pcm_words16_scalar<kSwap, kUnsigned>(out, pcm, channels, j, to);
}

// Works as words16 does, in blocks of sixteen; a single byte has no order to swap, hence the one
// flag.
template <bool kUnsigned>
void bytes8(char *out, float *const *pcm, long channels, long from, long to) {
  long j = from;
  if (channels == 1) {
    for (; j + 16 <= to; j += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), bytes16<kUnsigned>(pcm[0] + j));
  } else if (channels == 2) {
    for (; j + 16 <= to; j += 16) {
      const __m128i l = bytes16<kUnsigned>(pcm[0] + j);
      const __m128i r = bytes16<kUnsigned>(pcm[1] + j);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j), _mm_unpacklo_epi8(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j + 16), _mm_unpackhi_epi8(l, r));
    }
  } else {
    const long end = from + (to - from) / 16 * 16;
    for (long i = 0; i < channels; ++i) {
      char *dst = out + from * channels + i;
      for (long k = from; k < end; k += 16, dst += 16 * channels) {
        alignas(16) char b[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(b), bytes16<kUnsigned>(pcm[i] + k));
        for (int n = 0; n < 16; ++n) dst[n * channels] = b[n];
      }
    }
    j = end;
  }
  pcm_bytes8_scalar<kUnsigned>(out, pcm, channels, j, to);
}

}  // namespace

// Rows follow kSwap and columns kUnsigned, false first. A namespace-scope const is internal by
// default; extern gives it external linkage.
extern const PcmForms kPcmSse2 = {"sse2",
                                  {{words16<false, false>, words16<false, true>},
                                   {words16<true, false>, words16<true, true>}},
                                  {bytes8<false>, bytes8<true>}};

}  // namespace quillet

#endif
