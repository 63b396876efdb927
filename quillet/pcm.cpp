// quillet: decoded floats to 8- and 16-bit PCM words.

#include "handle.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUILLET_SSE2_ROUND 1
#endif

namespace quillet {
namespace {

int host_is_big_endian() {
  uint32_t pattern = 0xfeedfaceu;
  unsigned char first;
  std::memcpy(&first, &pattern, 1);
  return first == 0xfe;
}

// Nearest integer, ties to even, under the rounding mode set below.
inline int vorbis_ftoi(double f) {
#ifdef QUILLET_SSE2_ROUND
  return _mm_cvtsd_si32(_mm_set_sd(f));
#else
  return static_cast<int>(std::lrint(f));
#endif
}

int vorbis_fpu_setround() {
  int saved = std::fegetround();
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  return saved;
}

void vorbis_fpu_restore(int saved) {
  if (saved != FE_TONEAREST) std::fesetround(saved);
}

// x scaled in single precision, rounded, clamped to lo..hi. Out-of-range
// values are clamped before rounding, which gives the same result and keeps
// the conversion defined; not-a-number becomes 0.
template <int kLow, int kHigh>
inline int scale_round(float x, float scale) {
  float v = x * scale;
  if (v >= static_cast<float>(kHigh)) return kHigh;
  if (v <= static_cast<float>(kLow)) return kLow;
  if (v != v) return 0;
  return vorbis_ftoi(v);
}

void convert_8(char *out, float **pcm, long channels, long samples, bool is_signed) {
  const int bias = is_signed ? 0 : 128;
  for (long j = 0; j < samples; ++j)
    for (long i = 0; i < channels; ++i) {
      int v = scale_round<-128, 127>(pcm[i][j], 128.f) + bias;
      *out++ = static_cast<char>(static_cast<unsigned char>(v & 0xff));
    }
}

template <bool kSigned, bool kNative, bool kBigEndian>
void convert_16(char *out, float **pcm, long channels, long from, long samples) {
  const long stride = 2 * channels;
  for (long i = 0; i < channels; ++i) {
    const float *src = pcm[i];
    char *dst = out + from * stride + 2 * i;
    for (long j = from; j < samples; ++j, dst += stride) {
      int v = scale_round<-32768, 32767>(src[j], 32768.f) + (kSigned ? 0 : 32768);
      uint16_t word = static_cast<uint16_t>(v & 0xffff);
      if (kNative) {
        std::memcpy(dst, &word, 2);
      } else if (kBigEndian) {
        dst[0] = static_cast<char>(word >> 8);
        dst[1] = static_cast<char>(word & 0xff);
      } else {
        dst[0] = static_cast<char>(word & 0xff);
        dst[1] = static_cast<char>(word >> 8);
      }
    }
  }
}

#ifdef QUILLET_SSE2_ROUND
// Eight samples of one channel exactly as scale_round gives them: not-a-number
// to 0, clamped, then rounded under the mode vorbis_fpu_setround chose.
template <bool kSigned, bool kSwap>
inline __m128i round8_16(const float *src) {
  const __m128 scale = _mm_set1_ps(32768.f);
  const __m128 lo = _mm_set1_ps(-32768.f);
  const __m128 hi = _mm_set1_ps(32767.f);
  __m128 a = _mm_mul_ps(_mm_loadu_ps(src), scale);
  __m128 b = _mm_mul_ps(_mm_loadu_ps(src + 4), scale);
  a = _mm_min_ps(_mm_max_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), lo), hi);
  b = _mm_min_ps(_mm_max_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), lo), hi);
  __m128i v = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
  if (!kSigned) v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
  if (kSwap) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
}

// Mono and stereo, the usual layouts, eight frames at a time on a
// little-endian host. Returns the frames done; the scalar loop does the rest.
template <bool kSigned, bool kSwap>
long convert_16_vector(char *out, float **pcm, long channels, long samples) {
  long j = 0;
  if (channels == 1) {
    for (; j + 8 <= samples; j += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j), round8_16<kSigned, kSwap>(pcm[0] + j));
  } else if (channels == 2) {
    for (; j + 8 <= samples; j += 8) {
      const __m128i l = round8_16<kSigned, kSwap>(pcm[0] + j);
      const __m128i r = round8_16<kSigned, kSwap>(pcm[1] + j);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * j), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * j + 16), _mm_unpackhi_epi16(l, r));
    }
  }
  return j;
}
#endif

template <bool kSigned>
void convert_16_any(char *out, float **pcm, long channels, long samples, bool big_endian) {
  const bool host_big = host_is_big_endian() != 0;
  long from = 0;
#ifdef QUILLET_SSE2_ROUND
  if (!host_big)
    from = big_endian ? convert_16_vector<kSigned, true>(out, pcm, channels, samples)
                      : convert_16_vector<kSigned, false>(out, pcm, channels, samples);
#endif
  if (big_endian == host_big) convert_16<kSigned, true, false>(out, pcm, channels, from, samples);
  else if (big_endian) convert_16<kSigned, false, true>(out, pcm, channels, from, samples);
  else convert_16<kSigned, false, false>(out, pcm, channels, from, samples);
}

}  // namespace

void convert_pcm(char *out, float **pcm, long channels, long samples, int word,
                 bool big_endian, bool is_signed) {
  int saved = vorbis_fpu_setround();
  if (word == 1) convert_8(out, pcm, channels, samples, is_signed);
  else if (is_signed) convert_16_any<true>(out, pcm, channels, samples, big_endian);
  else convert_16_any<false>(out, pcm, channels, samples, big_endian);
  vorbis_fpu_restore(saved);
}

}  // namespace quillet
