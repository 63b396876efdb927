// PCM 16-bit words sixteen at a time with AVX2 (built without fused
// multiply-add; a product and a conversion are all there is). The 8-bit
// words, rarely asked for, keep the SSE2 form.
#include "pcm.h"

#if defined(QUILLET_HAVE_AVX2)
#include <immintrin.h>

namespace quillet {
namespace {

inline __m256i round8(const float *src) {
  const __m256 scale = _mm256_set1_ps(32768.f), lo = _mm256_set1_ps(-32768.f),
               hi = _mm256_set1_ps(32767.f);
  __m256 v = _mm256_mul_ps(_mm256_loadu_ps(src), scale);
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  v = _mm256_min_ps(_mm256_max_ps(v, lo), hi);
  return _mm256_cvtps_epi32(v);
}

// Sixteen words of one channel in order (the pack works within 128-bit
// lanes; the permute puts the four quarters back in order).
template <bool kSwap, bool kUnsigned>
inline __m256i words16x(const float *src) {
  __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(round8(src), round8(src + 8)), 0xd8);
  if (kUnsigned) v = _mm256_xor_si256(v, _mm256_set1_epi16(static_cast<short>(0x8000)));
  if (kSwap) v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
  return v;
}

template <bool kSwap, bool kUnsigned>
void words16(char *out, float *const *pcm, long channels, long from, long to) {
  long j = from;
  if (channels == 1) {
    for (; j + 16 <= to; j += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * j),
                          words16x<kSwap, kUnsigned>(pcm[0] + j));
  } else if (channels == 2) {
    for (; j + 16 <= to; j += 16) {
      const __m256i l = words16x<kSwap, kUnsigned>(pcm[0] + j);
      const __m256i r = words16x<kSwap, kUnsigned>(pcm[1] + j);
      // Frames 0-3 and 8-11, then 4-7 and 12-15.
      const __m256i a = _mm256_unpacklo_epi16(l, r), b = _mm256_unpackhi_epi16(l, r);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * j), _mm256_permute2x128_si256(a, b, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * j + 32),
                          _mm256_permute2x128_si256(a, b, 0x31));
    }
  } else {
    const long stride = 2 * channels;
    const long end = from + (to - from) / 16 * 16;
    for (long i = 0; i < channels; ++i) {
      char *dst = out + from * stride + 2 * i;
      for (long k = from; k < end; k += 16, dst += 16 * stride) {
        alignas(32) uint16_t w[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(w), words16x<kSwap, kUnsigned>(pcm[i] + k));
        for (int n = 0; n < 16; ++n) std::memcpy(dst + n * stride, w + n, 2);
      }
    }
    j = end;
  }
  pcm_words16_scalar<kSwap, kUnsigned>(out, pcm, channels, j, to);
}

}  // namespace

// Data only: the processor check and the choice are made in pcm.cpp, which
// is built without AVX2, and fill in the 8-bit words there.
extern const PcmForms kPcmAvx2 = {"avx2",
                                  {{words16<false, false>, words16<false, true>},
                                   {words16<true, false>, words16<true, true>}},
                                  {nullptr, nullptr}};

}  // namespace quillet

#endif
