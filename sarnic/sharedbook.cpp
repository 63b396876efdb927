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

// The first entry from i on whose length is not 0 (or n): sparse books
// are mostly zeros, skipped eight at a time.
inline long next_used(const signed char *l, long i, long n) {
  if (i >= n || l[i] != 0) return i;
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, l + i, sizeof word);
    if (word) break;
    i += 8;
  }
  while (i < n && l[i] == 0) ++i;
  return i;
}

// Assigns each used entry, in entry order, the smallest free codeword of
// its length, first code bit highest within the length, and hands it to
// store(entry, code, length). The markers of lengths above the longest one
// only ever follow marker[longest] shifted left (while that stays below bit
// 31), so they are derived at the end instead of kept up for every entry.
// False for an over-full or incomplete length set, or a length above 32.
template <typename Store>
bool assign_codewords(const signed char *l, long n, int max_length, Store store) {
  if (max_length > 32) return false;
  const int top = max_length <= 30 ? max_length : 32;
  uint32_t marker[33] = {};
  long used = 0;
  for (long i = 0; (i = next_used(l, i, n)) < n; ++i) {
    const int length = l[i];
    if (length <= 0) continue;
    uint32_t entry = marker[length];
    if (length < 32 && (entry >> length)) return false;  // no free codeword of this length
    if (!store(i, entry, length)) return false;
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
    for (int j = length + 1; j <= top; ++j) {
      if ((marker[j] >> 1) != entry) break;
      entry = marker[j];
      marker[j] = marker[j - 1] << 1;
    }
  }
  for (int j = top + 1; j < 33; ++j) marker[j] = marker[j - 1] << 1;

  // A lone one-bit codeword is the one incomplete tree that is allowed.
  if (used == 1 && marker[2] == 2) return true;
  for (int j = 1; j < 33; ++j)
    if (marker[j] & (0xFFFFFFFFu >> (32 - j))) return false;
  return true;
}

// The longest length in the list, or 33 for one above 32 (refused
// anyway), and how many entries are used. Eight lengths at a time, so the
// runs of unused entries of sparse books cost little.
int longest_length(const signed char *l, long n, long *used) {
  int longest = 0;
  long count = 0;
  auto take = [&](int len) {
    count += len > 0;
    longest = len > longest ? len : longest;
  };
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, l + i, sizeof word);
    if (!word) continue;
    for (int k = 0; k < 8; ++k) take(l[i + k]);
  }
  for (; i < n; ++i) take(l[i]);
  *used = count;
  return longest > 32 ? 33 : longest;
}

// The value vectors of `b` into `out` (n x dimensions floats, zeroed
// first unless `zeroed` is set). next() gives the entry numbers in
// increasing order, or -1 after the last; row(c) is where the c-th goes.
template <typename Next, typename Row>
void fill_values(const static_codebook *b, float *out, long n, bool zeroed, Next next, Row row) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(b->dimensions);
  auto clear = [&] {
    if (!zeroed) std::memset(out, 0, count * sizeof(float));
  };
  if (!b->quant_values) return clear();
  const long dim = b->dimensions;
  const float mindel = _float32_unpack(b->quant_min);
  const float delta = _float32_unpack(b->quant_delta);
  auto value = [&](long q, float last) {
    const float fq = std::fabs(static_cast<float>(q));
    return static_cast<float>(static_cast<double>(fq) * static_cast<double>(delta) +
                              static_cast<double>(mindel) + static_cast<double>(last));
  };
  auto vector_of = [&](long c) {
    return out + static_cast<size_t>(row(c)) * static_cast<size_t>(dim);
  };
  // Rows the entries ran out before.
  auto clear_from = [&](long c) {
    if (!zeroed)
      for (; c < n; ++c) std::memset(vector_of(c), 0, static_cast<size_t>(dim) * sizeof(float));
  };

  if (b->map_type == 2) {
    for (long c = 0; c < n; ++c) {
      const long j = next();
      if (j < 0) return clear_from(c);
      float *v = vector_of(c);
      const long *q = b->quant_values + j * dim;
      float last = 0.f;
      for (long k = 0; k < dim; ++k) {
        v[k] = value(q[k], last);
        if (b->sequence_flag) last = v[k];
      }
    }
    return;
  }

  const long lattice = _book_maptype1_quantvals(b);
  if (lattice <= 0) return clear();
  constexpr long kMaxDigits = 64;
  constexpr long kMaxTable = 256;
  if (dim > kMaxDigits) {
    for (long c = 0; c < n; ++c) {
      const long j = next();
      if (j < 0) return clear_from(c);
      float *v = vector_of(c);
      float last = 0.f;
      int64_t divisor = 1;
      for (long k = 0; k < dim; ++k) {
        v[k] = value(b->quant_values[(j / divisor) % lattice], last);
        divisor *= lattice;
        if (b->sequence_flag) last = v[k];
      }
    }
    return;
  }
  // Entry j's value indices are its digits in base `lattice`, least
  // significant first; they are carried from one entry to the next instead
  // of divided out. Without the running sum a digit gives the same value in
  // every dimension, so small lattices take their values from a table.
  float table[kMaxTable];
  const bool tabled = !b->sequence_flag && lattice <= kMaxTable;
  if (tabled)
    for (long d = 0; d < lattice; ++d) table[d] = value(b->quant_values[d], 0.f);
  int64_t digit[kMaxDigits] = {};
  long at = 0;  // the entry the digits spell
  for (long c = 0; c < n; ++c) {
    const long j = next();
    if (j < 0) return clear_from(c);
    // Add j - at; a carry out of the last digit is dropped, as the modulo
    // drops it.
    digit[0] += j - at;
    at = j;
    for (long k = 0; k < dim && digit[k] >= lattice; ++k) {
      int64_t carry = 1;
      if (digit[k] < 2 * lattice)
        digit[k] -= lattice;
      else {
        carry = digit[k] / lattice;
        digit[k] %= lattice;
      }
      if (k + 1 < dim) digit[k + 1] += carry;
    }
    float *v = vector_of(c);
    if (tabled) {
      switch (dim) {  // the common sizes unrolled
        case 2:
          v[0] = table[digit[0]];
          v[1] = table[digit[1]];
          break;
        case 4:
          for (int k = 0; k < 4; ++k) v[k] = table[digit[k]];
          break;
        case 8:
          for (int k = 0; k < 8; ++k) v[k] = table[digit[k]];
          break;
        default:
          for (long k = 0; k < dim; ++k) v[k] = table[digit[k]];
      }
    } else {
      float last = 0.f;
      for (long k = 0; k < dim; ++k) {
        v[k] = value(b->quant_values[digit[k]], last);
        if (b->sequence_flag) last = v[k];
      }
    }
  }
}

// The slots of a table of 2^bits entries whose bits begin codewords longer
// than that: each gets a range word, the range of sorted positions whose
// codewords begin with the slot's bits, so the search starts narrow.
// `count` range words are taken already. Each range word has a second-level
// table of 2^sub_bits entries indexed by the bits after the slot's: it
// resolves the codewords of the run that end within them; its other entries
// send theirs on to the search.
void fill_ranges(const codebook *c, uint16_t *table, uint32_t *ranges, long count, int bits,
                 uint16_t *sub, int sub_bits) {
  const long n = c->used_entries;
  const uint32_t *codes = c->code_list;
  const signed char *lengths = c->decode_lengths;
  const int drop = 32 - bits;
  for (long i = 0; i < n; ++i) {
    if (lengths[i] <= bits) continue;
    // The run of longer codewords that share these first bits.
    const uint32_t prefix = codes[i] >> drop;
    long last = i;
    while (last + 1 < n && (codes[last + 1] >> drop) == prefix) ++last;
    // The tree below the slot's bits is complete, so the first of the run
    // is those bits followed by zeros: the search starts at it.
    ranges[count] = book_range_word(i, n - last - 1);
    uint16_t *own = sub + (static_cast<size_t>(count) << sub_bits);
    for (uint32_t t = 0; t < (1u << sub_bits); ++t) own[t] = BOOK_ENTRY_RANGE;
    for (long j = i; j <= last && j < BOOK_ENTRY_REACH; ++j) {
      const int tail = lengths[j] - bits;
      if (tail > sub_bits) continue;
      const uint32_t low = bitreverse(codes[j]) >> bits;
      for (uint32_t t = 0; t < (1u << (sub_bits - tail)); ++t)
        own[low | t << tail] = book_entry_resolved(lengths[j], j);
    }
    table[bitreverse(prefix) >> drop] = book_entry_range(count++);
    i = last;
  }
}

// The table, indexed by the next bits of the packet (first code bit lowest).
// A codeword of length L owns every slot whose low L bits are its own, so
// the table grows one bit at a time: the upper half becomes a copy of the
// lower, then the codewords of the new length take their one slot each.
// Slots left over belong to longer codewords and get their ranges at the
// end; the tree is complete here, so every slot is written.
// `by_length` lists the sorted positions by length, those of length L at
// by_length[start[L]] up to start[L + 1].
void fill_decode_table(const codebook *c, uint16_t *table, int bits, const int *by_length,
                       const long *start, uint16_t *sub) {
  uint32_t *ranges = const_cast<uint32_t *>(book_range_words(table, size_t{1} << bits));
  const long n = c->used_entries;
  long count = 0;
  table[0] = 0;
  size_t size = 1;
  for (int len = 1; len <= bits; ++len) {
    std::memcpy(table + size, table, size * sizeof(uint16_t));
    size <<= 1;
    for (long k = start[len]; k < start[len + 1]; ++k) {
      const long pos = by_length[k];
      const uint32_t word = bitreverse(c->code_list[pos]);
      if (pos < BOOK_ENTRY_REACH) {
        table[word] = book_entry_resolved(len, pos);
      } else {
        ranges[count] = book_range_word(pos, n - pos - 1);
        uint16_t *own = sub + (static_cast<size_t>(count) << c->decode_sub_bits);
        for (uint32_t t = 0; t < (1u << c->decode_sub_bits); ++t) own[t] = BOOK_ENTRY_RANGE;
        table[word] = book_entry_range(count++);
      }
    }
  }
  fill_ranges(c, table, ranges, count, bits, sub, c->decode_sub_bits);
}

size_t round_up(size_t bytes) { return (bytes + 63) & ~size_t{63}; }

void insertion_sort(uint64_t *keys, long n) {
  for (long i = 1; i < n; ++i) {
    const uint64_t key = keys[i];
    long j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

// Sorts codeword keys (codeword high, used-entry number low) ascending,
// into `out`: counted into buckets by their first bits, about one codeword
// a bucket, then each bucket put in order (only codewords longer than the
// bucket bits share one, and they are few).
void sort_keys(const uint64_t *keys, uint64_t *out, long n, int longest) {
  if (n <= 16) {
    std::memcpy(out, keys, static_cast<size_t>(n) * sizeof(uint64_t));
    insertion_sort(out, n);
    return;
  }
  int bits = ov_ilog(static_cast<uint32_t>(n)) - 1;
  if (bits > longest) bits = longest;
  if (bits > 11) bits = 11;
  const int drop = 64 - bits;
  uint32_t start[(1 << 11) + 1];
  std::memset(start, 0, ((size_t{1} << bits) + 1) * sizeof(uint32_t));
  for (long i = 0; i < n; ++i) ++start[(keys[i] >> drop) + 1];
  for (uint32_t b = 1; b <= (1u << bits); ++b) start[b] += start[b - 1];
  for (long i = 0; i < n; ++i) out[start[keys[i] >> drop]++] = keys[i];
  // start[b] is now where bucket b + 1 begins.
  uint32_t begin = 0;
  for (uint32_t b = 0; b < (1u << bits); ++b) {
    const uint32_t end = start[b];
    if (end - begin == 2) {
      if (out[begin] > out[begin + 1]) std::swap(out[begin], out[begin + 1]);
    } else if (end - begin > 2) {
      insertion_sort(out + begin, end - begin);
    }
    begin = end;
  }
}

// Fills every table slot, so a lookup never meets 0. Returns false for a
// length set that is no prefix code, or when memory ran out. Everything the
// book keeps lives in one block that code_list starts, sized once the
// lengths are counted.
[[nodiscard]] bool build_decode_tables(codebook *c, const static_codebook *s) {
  const long entries = s->entries;
  long n = 0;
  const int longest = longest_length(s->length_list, entries, &n);
  c->entries = entries;
  c->used_entries = n;
  c->dimensions = s->dimensions;
  if (n == 0) return true;
  if (longest > 32 || entries > INT32_MAX) return false;

  int bits = 1;
  int wide_bits = 1;
  if (!(n == 1 && longest == 1)) {
    bits = ov_ilog(static_cast<uint32_t>(n)) - 4;
    if (bits <= 4) bits = 5;
    if (bits > 8) bits = 8;
    wide_bits = longest > bits ? longest : bits;
    if (wide_bits > 10) wide_bits = 10;
  }
  const bool has_values = s->map_type == 1 || s->map_type == 2;
  const size_t count = static_cast<size_t>(n);
  const size_t dim = s->dimensions > 0 ? static_cast<size_t>(s->dimensions) : 0;
  if (has_values && dim > 0 && count > (SIZE_MAX / sizeof(float) - 64) / dim) return false;
  if (count > SIZE_MAX / 16 - 1024) return false;

  // Sorting (codeword, used-entry number) pairs as one key: codewords are
  // distinct, so the order is by codeword alone.
  constexpr long kOnStack = 512;
  uint64_t stack_keys[2 * kOnStack];
  int stack_ints[3 * kOnStack];
  uint64_t *keys = stack_keys;
  int *used_entry = stack_ints;  // entry number of each used entry
  void *scratch = nullptr;
  if (n > kOnStack) {
    scratch = sarnic::codec_malloc(count * (2 * sizeof(uint64_t) + 3 * sizeof(int)));
    if (!scratch) return false;
    keys = static_cast<uint64_t *>(scratch);
    used_entry = reinterpret_cast<int *>(keys + 2 * n);
  }
  int *sort_map = used_entry + n;  // sorted position of each used entry
  int *by_length = sort_map + n;   // sorted positions by length
  long used = 0;
  long start[34] = {};  // how many of each length, then where each starts by length
  const bool ok = assign_codewords(s->length_list, entries, longest, [&](long i, uint32_t code, int length) {
    if (used >= n) return false;
    keys[used] = static_cast<uint64_t>(code << (32 - length)) << 32 | static_cast<uint64_t>(used);
    used_entry[used] = static_cast<int>(i);
    ++start[length + 1];
    ++used;
    return true;
  });
  if (!ok) {
    std::free(scratch);
    return false;
  }

  // A range word for each first wide_bits bits that longer codewords share,
  // and for each codeword past the entries' reach: never more than slots.
  long longer = 0;
  for (int len = wide_bits + 1; len <= 32; ++len) longer += start[len + 1];
  const long slots = 1L << wide_bits;
  long ranges = longer + (n > BOOK_ENTRY_REACH ? n - BOOK_ENTRY_REACH : 0);
  if (ranges > slots) ranges = slots;
  // The second-level tables look at up to 5 more bits (64 bytes a range
  // word), fewer where they would take more than twice the table.
  int sub_bits = longest - wide_bits;
  if (sub_bits > 5) sub_bits = 5;
  if (sub_bits < 0) sub_bits = 0;
  while (sub_bits > 0 && (ranges << sub_bits) > 2 * slots) --sub_bits;
  const long sub_entries = ranges << sub_bits;
  const size_t table_bytes = round_up(static_cast<size_t>(slots) * sizeof(uint16_t) +
                                      static_cast<size_t>(ranges) * sizeof(uint32_t) +
                                      static_cast<size_t>(sub_entries) * sizeof(uint16_t));
  const size_t code_bytes = round_up(count * sizeof(uint32_t));
  const size_t index_bytes = round_up(count * sizeof(int));
  const size_t value_bytes = has_values ? round_up(count * dim * sizeof(float)) : 0;
  unsigned char *block = static_cast<unsigned char *>(
      sarnic::codec_malloc(code_bytes + table_bytes + index_bytes + value_bytes + count));
  if (!block) {
    std::free(scratch);
    return false;
  }
  c->code_list = reinterpret_cast<uint32_t *>(block);
  c->decode_table = reinterpret_cast<uint16_t *>(block + code_bytes);
  uint16_t *sub = reinterpret_cast<uint16_t *>(
      const_cast<uint32_t *>(book_range_words(c->decode_table, static_cast<size_t>(slots))) + ranges);
  c->decode_sub = sub;
  c->decode_sub_bits = sub_bits;
  c->decode_index = reinterpret_cast<int *>(block + code_bytes + table_bytes);
  if (has_values) {
    c->value_list = reinterpret_cast<float *>(block + code_bytes + table_bytes + index_bytes);
  }
  c->decode_lengths = reinterpret_cast<signed char *>(block + code_bytes + table_bytes + index_bytes + value_bytes);

  sort_keys(keys, keys + n, n, longest);
  const uint64_t *sorted = keys + n;
  for (int len = 1; len < 34; ++len) start[len] += start[len - 1];
  long next[33];
  std::memcpy(next, start, sizeof next);
  for (long i = 0; i < n; ++i) {
    c->code_list[i] = static_cast<uint32_t>(sorted[i] >> 32);
    const long k = static_cast<long>(sorted[i] & 0xFFFFFFFFu);
    sort_map[k] = static_cast<int>(i);
    const int entry = used_entry[k];
    const signed char len = s->length_list[entry];
    c->decode_index[i] = entry;
    c->decode_lengths[i] = len;
    by_length[next[len]++] = static_cast<int>(i);
  }
  c->decode_max_length = longest;
  if (has_values) {
    long k = 0;
    fill_values(s, c->value_list, n, false, [&] { return static_cast<long>(used_entry[k++]); },
                [&](long u) { return static_cast<long>(sort_map[u]); });
  }

  c->decode_table_bits = bits;
  c->decode_mask = static_cast<uint32_t>(slots - 1);
  c->decode_need = longest > wide_bits ? longest : wide_bits;
  if (n == 1 && longest == 1) {
    // The lone codeword of one bit answers to either bit value.
    c->decode_table[0] = c->decode_table[1] = book_entry_resolved(1, 0);
  } else {
    fill_decode_table(c, c->decode_table, wide_bits, by_length, start, sub);
  }
  std::free(scratch);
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
  long used = 0;
  const int longest = sarnic::longest_length(l, n, &used);
  uint32_t *r = static_cast<uint32_t *>(
      sarnic::codec_malloc(sizeof(uint32_t) * static_cast<size_t>(slots > 0 ? slots : 1)));
  if (!r) return nullptr;
  if (sparsecount == 0) std::memset(r, 0, sizeof(uint32_t) * static_cast<size_t>(slots));
  long count = 0;
  // Transmission order: the first code bit goes to bit 0.
  const bool ok = sarnic::assign_codewords(l, n, longest, [&](long i, uint32_t code, int length) {
    const long slot = sparsecount ? count : i;
    if (slot >= slots) return false;  // more used entries than the caller counted
    r[slot] = bitreverse(code) >> (32 - length);
    ++count;
    return true;
  });
  if (!ok) {
    std::free(r);
    return nullptr;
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
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(dim);
  float *r = static_cast<float *>(sarnic::codec_calloc(count > 0 ? count : 1, sizeof(float)));
  if (!r) return nullptr;
  long j = 0;
  sarnic::fill_values(
      b, r, n, true,
      [&]() -> long {
        if (sparsemap)
          while (j < b->entries && b->length_list[j] <= 0) ++j;
        return j < b->entries ? j++ : -1;
      },
      [&](long c) { return sparsemap ? static_cast<long>(sparsemap[c]) : c; });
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
  // A decode book keeps everything in the block code_list starts; an
  // encode book has nothing else.
  std::free(b->code_list);
  std::memset(b, 0, sizeof(*b));
}

int vorbis_book_init_decode(codebook *dest, const static_codebook *source) {
  std::memset(dest, 0, sizeof(*dest));
  if (sarnic::build_decode_tables(dest, source)) return 0;
  vorbis_book_clear(dest);  // frees what was built, zero-fills the rest
  return -1;
}

}  // extern "C"
