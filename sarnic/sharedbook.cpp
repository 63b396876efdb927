// Codebook building blocks shared by decoder and encoder: packed floats,
// canonical codewords, value vectors and the decode tables.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codebook.h"

namespace sarnic {
namespace {

// base^exp, saturated just above `limit` so that large dimensions cannot overflow.
int64_t saturating_power(int64_t base, long exp, int64_t limit) {
  int64_t acc = 1;
  for (long i = 0; i < exp; ++i) {
    acc *= base;
    if (acc > limit) return limit + 1;
  }
  return acc;
}

// A zeroed lookup table of 2^bits words indexed by the next bits of the
// packet (first code bit lowest). Codewords no longer than the index resolve
// in one lookup; the other slots store the range of sorted positions whose
// codewords begin with the slot's bits, so the search starts narrow.
void fill_decode_table(const codebook *c, uint32_t *table, int bits, bool with_lengths) {
  const long n = c->used_entries;
  const uint32_t slots = 1u << bits;
  for (long i = 0; i < n; ++i) {
    const int len = c->decode_lengths[i];
    if (len > bits) continue;
    const uint32_t word = bitreverse(c->code_list[i]);
    const uint32_t entry = with_lengths ? book_entry_resolved_wide(len, i) : book_entry_resolved(i);
    for (uint32_t k = 0; k < (1u << (bits - len)); ++k) table[word | (k << len)] = entry;
  }

  const uint32_t mask = 0xFFFFFFFEu << (31 - bits);
  long lo = 0;
  long hi = 0;
  for (uint32_t t = 0; t < slots; ++t) {
    const uint32_t word = t << (32 - bits);
    const uint32_t slot = bitreverse(word);
    if (table[slot] != 0) continue;
    while (lo + 1 < n && word >= c->code_list[lo + 1]) ++lo;
    while (hi < n && word >= (c->code_list[hi] & mask)) ++hi;
    table[slot] = book_entry_range(lo, n - hi);
  }
}

// Fills every table slot, so a lookup never meets 0. Returns false for a
// length set that is no prefix code, or when memory ran out.
[[nodiscard]] bool build_decode_tables(codebook *c, const static_codebook *s) {
  const long entries = s->entries;
  long n = 0;
  for (long i = 0; i < entries; ++i)
    if (s->length_list[i] > 0) ++n;
  c->entries = entries;
  c->used_entries = n;
  c->dimensions = s->dimensions;
  if (n == 0) return true;

  uint32_t *codes = _make_words(s->length_list, entries, n);
  if (!codes) return false;

  // Sorting (codeword, used-entry number) pairs as one key: codewords are
  // distinct, so the order is by codeword alone.
  uint64_t *keys = static_cast<uint64_t *>(sarnic::codec_malloc(sizeof(uint64_t) * static_cast<size_t>(n)));
  int *sort_map = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * static_cast<size_t>(n)));
  c->code_list = static_cast<uint32_t *>(sarnic::codec_malloc(sizeof(uint32_t) * static_cast<size_t>(n)));
  c->decode_index = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * static_cast<size_t>(n)));
  c->decode_lengths = static_cast<signed char *>(sarnic::codec_malloc(static_cast<size_t>(n)));
  bool ok = keys && sort_map && c->code_list && c->decode_index && c->decode_lengths;
  if (ok) {
    for (long i = 0; i < n; ++i)
      keys[i] = (static_cast<uint64_t>(bitreverse(codes[i])) << 32) | static_cast<uint64_t>(i);
    std::sort(keys, keys + n);
    for (long i = 0; i < n; ++i) {
      c->code_list[i] = static_cast<uint32_t>(keys[i] >> 32);
      sort_map[keys[i] & 0xFFFFFFFFu] = static_cast<int>(i);
    }
    c->value_list = _book_unquantize(s, static_cast<int>(n), sort_map);
    if ((s->map_type == 1 || s->map_type == 2) && !c->value_list) ok = false;
  }
  if (ok) {
    int max_length = 0;
    long used = 0;
    for (long i = 0; i < entries; ++i) {
      const int len = s->length_list[i];
      if (len <= 0) continue;
      const int pos = sort_map[used++];
      c->decode_index[pos] = static_cast<int>(i);
      c->decode_lengths[pos] = static_cast<signed char>(len);
      if (len > max_length) max_length = len;
    }
    c->decode_max_length = max_length;
  }
  std::free(codes);
  std::free(keys);
  std::free(sort_map);
  if (!ok) return false;

  if (n == 1 && c->decode_max_length == 1) {
    // The lone codeword of one bit answers to either bit value.
    c->decode_table_bits = 1;
    c->decode_table = static_cast<uint32_t *>(sarnic::codec_malloc(4 * sizeof(uint32_t)));
    if (!c->decode_table) return false;
    c->decode_table[0] = c->decode_table[1] = book_entry_resolved(0);
    c->decode_table[2] = c->decode_table[3] = book_entry_resolved_wide(1, 0);
    return true;
  }

  int bits = ov_ilog(static_cast<uint32_t>(n)) - 4;
  if (bits <= 4) bits = 5;
  if (bits > 8) bits = 8;
  c->decode_table_bits = bits;
  const int wide_bits = book_wide_bits(c);
  c->decode_table = static_cast<uint32_t *>(
      sarnic::codec_calloc((size_t{1} << bits) + (size_t{1} << wide_bits), sizeof(uint32_t)));
  if (!c->decode_table) return false;
  fill_decode_table(c, c->decode_table, bits, false);
  fill_decode_table(c, c->decode_table + (size_t{1} << bits), wide_bits, true);
  return true;
}

}  // namespace
}  // namespace sarnic

extern "C" {

int ov_ilog(uint32_t v) {
  int bits = 0;
  while (v) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

float _float32_unpack(long val) {
  const uint32_t v = static_cast<uint32_t>(static_cast<unsigned long>(val));
  double mant = static_cast<double>(v & 0x1FFFFFu);
  if (v & 0x80000000u) mant = -mant;
  const int exp = static_cast<int>((v >> 21) & 0x3FFu);
  return static_cast<float>(std::ldexp(mant, exp - 788));
}

uint32_t *_make_words(const signed char *l, long n, long sparsecount) {
  const long slots = sparsecount ? sparsecount : n;
  uint32_t marker[33] = {};
  uint32_t *r = static_cast<uint32_t *>(
      sarnic::codec_malloc(sizeof(uint32_t) * static_cast<size_t>(slots > 0 ? slots : 1)));
  if (!r) return nullptr;

  long count = 0;  // slots filled
  long used = 0;   // codewords assigned
  for (long i = 0; i < n; ++i) {
    const int length = l[i];
    if (length > 32) {  // only hand-built books can hold such lengths
      std::free(r);
      return nullptr;
    }
    if (length > 0) {
      uint32_t entry = marker[length];
      if (length < 32 && (entry >> length)) {  // no free codeword of this length is left
        std::free(r);
        return nullptr;
      }
      if (count >= slots) {  // more used entries than the caller counted
        std::free(r);
        return nullptr;
      }
      r[count++] = entry;
      ++used;

      // Taking `entry` uses up a node of the tree; move the shorter markers
      // past it, then the longer ones that hung below it.
      for (int j = length; j > 0; --j) {
        if (marker[j] & 1) {
          if (j == 1)
            ++marker[1];
          else
            marker[j] = marker[j - 1] << 1;
          break;
        }
        ++marker[j];
      }
      for (int j = length + 1; j < 33; ++j) {
        if ((marker[j] >> 1) != entry) break;
        entry = marker[j];
        marker[j] = marker[j - 1] << 1;
      }
    } else if (sparsecount == 0) {
      if (count >= slots) {
        std::free(r);
        return nullptr;
      }
      r[count++] = 0;
    }
  }

  // A lone one-bit codeword is the one incomplete tree that is allowed,
  // whether or not unused entries get slots.
  if (!(used == 1 && marker[2] == 2)) {
    for (int i = 1; i < 33; ++i) {
      if (marker[i] & (0xFFFFFFFFu >> (32 - i))) {
        std::free(r);
        return nullptr;
      }
    }
  }

  // Transmission order: the first code bit goes to bit 0.
  for (long i = 0, k = 0; i < n; ++i) {
    const int length = l[i];
    if (sparsecount && length <= 0) continue;
    uint32_t temp = 0;
    for (int j = 0; j < length; ++j) {
      temp <<= 1;
      temp |= (r[k] >> j) & 1;
    }
    r[k++] = temp;
  }
  return r;
}

long _book_maptype1_quantvals(const static_codebook *b) {
  if (b->dimensions <= 0 || b->entries <= 0) return 0;
  const int64_t entries = b->entries;
  int64_t vals = static_cast<int64_t>(std::floor(
      std::pow(static_cast<float>(b->entries), 1.0f / static_cast<float>(b->dimensions))));
  if (vals < 0) vals = 0;
  for (;;) {
    const int64_t acc = sarnic::saturating_power(vals, b->dimensions, entries);
    const int64_t acc1 = sarnic::saturating_power(vals + 1, b->dimensions, entries);
    if (acc <= entries && acc1 > entries) return static_cast<long>(vals);
    if (acc > entries)
      --vals;
    else
      ++vals;
  }
}

float *_book_unquantize(const static_codebook *b, int n, const int *sparsemap) {
  if (b->map_type != 1 && b->map_type != 2) return nullptr;
  const long dim = b->dimensions;
  if (n < 0 || dim < 0) return nullptr;
  const float mindel = _float32_unpack(b->quant_min);
  const float delta = _float32_unpack(b->quant_delta);
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(dim);
  float *r = static_cast<float *>(sarnic::codec_calloc(count > 0 ? count : 1, sizeof(float)));
  if (!r) return nullptr;
  if (!b->quant_values) return r;

  const long lattice = b->map_type == 1 ? _book_maptype1_quantvals(b) : 0;
  if (b->map_type == 1 && lattice <= 0) return r;
  long c = 0;
  for (long j = 0; j < b->entries; ++j) {
    if (sparsemap && b->length_list[j] <= 0) continue;
    if (c >= n) break;
    const long row = sparsemap ? sparsemap[c] : c;
    float *out = r + static_cast<size_t>(row) * static_cast<size_t>(dim);
    float last = 0.f;
    int64_t divisor = 1;
    for (long k = 0; k < dim; ++k) {
      long q;
      if (b->map_type == 1) {
        q = b->quant_values[(j / divisor) % lattice];
        divisor *= lattice;
      } else {
        q = b->quant_values[j * dim + k];
      }
      const float fq = std::fabs(static_cast<float>(q));
      const float val = static_cast<float>(static_cast<double>(fq) * static_cast<double>(delta) +
                                           static_cast<double>(mindel) + static_cast<double>(last));
      if (b->sequence_flag) last = val;
      out[k] = val;
    }
    ++c;
  }
  return r;
}

void vorbis_staticbook_destroy(static_codebook *c) {
  if (!c || !c->heap_allocated) return;
  std::free(c->quant_values);
  std::free(c->length_list);
  std::memset(c, 0, sizeof(*c));
  std::free(c);
}

void vorbis_book_clear(codebook *b) {
  if (!b) return;
  std::free(b->value_list);
  std::free(b->code_list);
  std::free(b->decode_index);
  std::free(b->decode_lengths);
  std::free(b->decode_table);
  std::memset(b, 0, sizeof(*b));
}

int vorbis_book_init_decode(codebook *dest, const static_codebook *source) {
  std::memset(dest, 0, sizeof(*dest));
  if (sarnic::build_decode_tables(dest, source)) return 0;
  vorbis_book_clear(dest);  // frees what was built, zero-fills the rest
  return -1;
}

}  // extern "C"
