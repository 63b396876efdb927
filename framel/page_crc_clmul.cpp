// The page checksum's bulk by carry-less multiplication: four 16-byte
// lanes folded forward 64 bytes at a time, then into one. The fold keeps a
// 128-bit value congruent, modulo the polynomial, to the input read so far
// (first byte highest), so the register equals the checksum of its own 16
// bytes, which the table form finishes along with the tail.
#include "page_crc.h"

#if defined(FRAMEL_HAVE_CLMUL)
#include <emmintrin.h>
#include <tmmintrin.h>
#include <wmmintrin.h>

namespace {

// x^d modulo the polynomial, as its 32 low coefficients.
constexpr uint64_t x_power_mod(int d) {
  uint32_t r = 1;
  for (int i = 0; i < d; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

// Each half of a register times x^(d + 64) (high) or x^d (low).
inline __m128i fold(__m128i v, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(v, k, 0x11), _mm_clmulepi64_si128(v, k, 0x00));
}

inline __m128i load(const unsigned char *p, __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), swap);
}

}  // namespace

namespace framel {

size_t crc_fold_clmul(uint32_t crc, const unsigned char *p, size_t n, unsigned char out[16]) {
  if (n < kCrcFoldMin) return 0;
  // Byte 0 of a block to the top: the input's first byte is its highest.
  const __m128i swap = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i by64 = _mm_set_epi64x(static_cast<long long>(x_power_mod(512 + 64)),
                                      static_cast<long long>(x_power_mod(512)));
  const __m128i by16 = _mm_set_epi64x(static_cast<long long>(x_power_mod(128 + 64)),
                                      static_cast<long long>(x_power_mod(128)));
  // The register enters as the top of the first four bytes.
  __m128i a = _mm_xor_si128(load(p, swap), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i b = load(p + 16, swap);
  __m128i c = load(p + 32, swap);
  __m128i d = load(p + 48, swap);
  size_t used = 64;
  for (; n - used >= 64; used += 64) {
    a = _mm_xor_si128(fold(a, by64), load(p + used, swap));
    b = _mm_xor_si128(fold(b, by64), load(p + used + 16, swap));
    c = _mm_xor_si128(fold(c, by64), load(p + used + 32, swap));
    d = _mm_xor_si128(fold(d, by64), load(p + used + 48, swap));
  }
  a = _mm_xor_si128(fold(a, by16), b);
  a = _mm_xor_si128(fold(a, by16), c);
  a = _mm_xor_si128(fold(a, by16), d);
  for (; n - used >= 16; used += 16) a = _mm_xor_si128(fold(a, by16), load(p + used, swap));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(a, swap));
  return used;
}

bool crc_clmul_runs() {
  // Every caller finds the same answer, so a race is harmless; the atomic
  // keeps it defined without a guarded static. 0: not asked yet.
  static int known = 0;
  int v = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (v == 0) {
    __builtin_cpu_init();
    v = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") ? 1 : 2;
    __atomic_store_n(&known, v, __ATOMIC_RELAXED);
  }
  return v == 1;
}

}  // namespace framel
#endif
