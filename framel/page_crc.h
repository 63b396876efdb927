// Page checksum: CRC-32, polynomial 0x04C11DB7, most significant bit first,
// initial value 0, no final XOR.
#ifndef FRAMEL_PAGE_CRC_H
#define FRAMEL_PAGE_CRC_H

#include <cstddef>
#include <cstdint>

namespace framel {

#if defined(FRAMEL_HAVE_CLMUL)
// The carry-less multiply form (page_crc_clmul.cpp) takes runs of this many
// bytes or more.
constexpr size_t kCrcFoldMin = 64;
// Folds whole 16-byte blocks of p, register `crc` entering, into 16 bytes
// whose checksum from 0 is the register after them; returns the bytes
// taken (0 when n < kCrcFoldMin). Only where crc_clmul_runs().
size_t crc_fold_clmul(uint32_t crc, const unsigned char *p, size_t n, unsigned char out[16]);
bool crc_clmul_runs();
#endif

// File-local in every user: no table symbol leaves the library.
namespace {

constexpr int kCrcSlices = 16;

struct alignas(64) CrcTables {
  uint32_t t[kCrcSlices][256];
};

// Row 0 is the classic byte table: entry i is the register after byte i is
// shifted in from the top. Row k is the register after byte i followed by k
// zero bytes, which lets 16 input bytes be folded in with independent loads.
constexpr CrcTables make_crc_tables() {
  CrcTables c{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    c.t[0][i] = r;
  }
  for (int k = 1; k < kCrcSlices; ++k)
    for (int i = 0; i < 256; ++i) {
      const uint32_t prev = c.t[k - 1][i];
      c.t[k][i] = (prev << 8) ^ c.t[0][prev >> 24];
    }
  return c;
}

constexpr CrcTables crc_lookup = make_crc_tables();
static_assert(crc_lookup.t[0][1] == 0x04C11DB7u);

// The definition: one byte per step.
constexpr uint32_t crc_update_bytewise(uint32_t crc, const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ crc_lookup.t[0][(crc >> 24) ^ p[i]];
  return crc;
}

// Compilers turn these byte patterns into single loads and a byte swap.
inline uint32_t load_le32(const unsigned char *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline uint32_t byte_swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Sixteen bytes into the register. Input bytes are fetched as four words.
[[gnu::always_inline]] inline uint32_t crc_step16(uint32_t crc, const unsigned char *p) {
  const auto &t = crc_lookup.t;
  // The register's top byte meets the first input byte, and so on down.
  const uint32_t w0 = load_le32(p) ^ byte_swap32(crc);
  const uint32_t w1 = load_le32(p + 4);
  const uint32_t w2 = load_le32(p + 8);
  const uint32_t w3 = load_le32(p + 12);
  // The twelve lookups that do not depend on the register are summed apart,
  // so only four lookups and a few XORs stand between one step and the next.
  const uint32_t rest =
      (t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24]) ^
      (t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24]) ^
      (t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24]);
  const uint32_t head = (t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF]) ^
                        (t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24]);
  return head ^ rest;
}

// Same result as crc_update_bytewise, 16 bytes per step. The lookups, not
// the arithmetic, bound it: splitting the input into independent lanes
// gains nothing.
inline uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n) {
  for (; n >= 16; p += 16, n -= 16) crc = crc_step16(crc, p);
  return crc_update_bytewise(crc, p, n);
}

// crc_update, by carry-less multiplication where the processor has it and
// the run is long enough to gain.
inline uint32_t crc_update_fast(uint32_t crc, const unsigned char *p, size_t n) {
#if defined(FRAMEL_HAVE_CLMUL)
  if (n >= kCrcFoldMin && crc_clmul_runs()) {
    unsigned char folded[16];
    const size_t used = crc_fold_clmul(crc, p, n, folded);
    return crc_update(crc_update(0, folded, 16), p + used, n - used);
  }
#endif
  return crc_update(crc, p, n);
}

// Checksum of a page as if its checksum field (offsets 22..25) held zeros;
// the header itself is not touched. header_size must be at least 26.
inline uint32_t page_checksum(const unsigned char *header, size_t header_size,
                              const unsigned char *body, size_t body_size) {
  constexpr unsigned char kZeros[4] = {0, 0, 0, 0};
  uint32_t crc = crc_update(0, header, 22);
  crc = crc_update_bytewise(crc, kZeros, 4);
  crc = crc_update_fast(crc, header + 26, header_size - 26);
  return crc_update_fast(crc, body, body_size);
}

}  // namespace
}  // namespace framel

#endif  // FRAMEL_PAGE_CRC_H
