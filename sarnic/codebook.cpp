// Codebook bit format (setup header reading), entry and vector decoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codebook.h"
#include "codeword_reader.h"

namespace sarnic {
namespace {

// Above this many entries vorbis_book_decodevs_add decodes twice instead of
// remembering the entries on the stack.
constexpr long kInterleaveStackEntries = 512;

// Bytes not yet touched; a partly read byte counts as touched.
long bytes_left(oggpack_buffer *b) { return b->capacity - oggpack_bytes(b); }

// Away from the end of the packet the next 57 or more bits are read
// straight from the reader's bytes, one 8-byte window that holds both the
// table index and the longest codeword (at most 32 bits) at any bit offset.
inline bool window_in_reach(const oggpack_buffer *b) {
  return b->cursor && b->capacity - b->byte_pos >= 8;
}

// The bytes from the cursor, least significant first, without its used bits.
inline uint64_t peek_window(const oggpack_buffer *b) {
  const unsigned char *p = b->cursor;
  const uint64_t w = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                     static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
                     static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
                     static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
  return w >> b->bit_pos;
}

inline void skip_in_reach(oggpack_buffer *b, int bits) {
  const int t = b->bit_pos + bits;
  b->byte_pos += t >> 3;
  b->cursor += t >> 3;
  b->bit_pos = t & 7;
}

// The sorted positions a range entry leaves to search.
inline void range_of(const codebook *book, uint32_t entry, long *lo, long *hi) {
  const size_t slots = size_t{book->decode_mask} + 1;
  const uint32_t range = book_range_words(book->decode_table, slots)[book_entry_range_index(entry)];
  *lo = book_range_first(range);
  *hi = book->used_entries - book_range_above(range);
}

// decode_packed_entry_number within the last 8 bytes of the packet. Looks
// that need more bits than remain fail, as the reader's would; the bits are
// taken from the bytes directly so that 32 one bits are not mistaken for the
// reader's -1 where long has 32 bits. The bits past the end read as zeros,
// so the table finds the one codeword the bits that remain can begin, and
// it counts if it ends within them.
[[gnu::noinline]] long decode_near_end(const codebook *book, oggpack_buffer *b) {
  if (!b->cursor) return -1;  // exhausted
  const long bytes = b->capacity - b->byte_pos;
  const long avail = 8 * bytes - b->bit_pos;
  if (avail <= 0) return -1;
  uint64_t w = 0;
  for (long i = 0; i < bytes; ++i) w |= static_cast<uint64_t>(b->cursor[i]) << (8 * i);
  w >>= b->bit_pos;

  // Fewer bits than the longest codeword may remain; a shorter codeword can
  // still fit.
  const int read = static_cast<int>(avail < book->decode_max_length ? avail
                                                                    : book->decode_max_length);
  const uint32_t entry = book->decode_table[w & book->decode_mask];
  long pos;
  int length;
  if (!book_entry_is_range(entry)) {
    pos = book_entry_position(entry);
    length = book_entry_length(entry);
  } else {
    long lo, hi;
    range_of(book, entry, &lo, &hi);
    const uint32_t bits = static_cast<uint32_t>(w & ((uint64_t{1} << read) - 1));
    pos = search_codes(book->code_list, lo, hi, bitreverse(bits));
    length = book->decode_lengths[pos];
  }
  if (length <= read) {
    oggpack_adv(b, length);
    return pos;
  }
  oggpack_adv(b, read);
  return -1;
}

// Sorted position of the next codeword, or -1. Only a used book gets here.
// Inlined into each vector loop, where it is the inner step.
[[gnu::always_inline]] inline long decode_packed_entry_number(const codebook *book,
                                                              oggpack_buffer *b) {
  if (!window_in_reach(b)) return decode_near_end(book, b);
  // Every look succeeds here, and the longest codeword fits in the bits
  // looked at, so the codeword found is always complete.
  // The table holds each short codeword's length beside its position,
  // which saves a dependent load on the path from one codeword to the next.
  const uint64_t w = peek_window(b);
  const uint32_t entry = book->decode_table[w & book->decode_mask];
  if (!book_entry_is_range(entry)) {
    skip_in_reach(b, book_entry_length(entry));
    return book_entry_position(entry);
  }
  long lo, hi;
  range_of(book, entry, &lo, &hi);
  const uint32_t bits = static_cast<uint32_t>(w & ((uint64_t{1} << book->decode_max_length) - 1));
  const long pos = search_codes(book->code_list, lo, hi, bitreverse(bits));
  skip_in_reach(b, book->decode_lengths[pos]);
  return pos;
}

// Header fields taken from a register-held window of the packet, so that a
// list of thousands of lengths costs no call per value. Within the last 8
// bytes, or once the packer is exhausted, each field is the packer's own
// read: results, failures and the final position stay exactly its own.
class FieldReader {
 public:
  explicit FieldReader(oggpack_buffer *b) : b_(b) {}
  ~FieldReader() { sync(); }
  FieldReader(const FieldReader &) = delete;
  FieldReader &operator=(const FieldReader &) = delete;

  // 0 to 32 bits, as oggpack_read gives them.
  long read(int bits) {
    if (bits > avail_) {
      sync();
      if (!window_in_reach(b_)) return oggpack_read(b_, bits);
      word_ = peek_window(b_);
      avail_ = 64 - b_->bit_pos;
    }
    const uint64_t v = word_ & ((uint64_t{1} << bits) - 1);
    word_ >>= bits;
    avail_ -= bits;
    taken_ += bits;
    return static_cast<long>(static_cast<unsigned long>(v));
  }

  // Moves the packer past the bits taken; before anything reads its position.
  oggpack_buffer *sync() {
    if (taken_) skip_in_reach(b_, taken_);
    taken_ = 0;
    avail_ = 0;
    return b_;
  }

 private:
  oggpack_buffer *b_;
  uint64_t word_ = 0;
  int avail_ = 0;  // bits of word_ not yet taken
  int taken_ = 0;  // bits taken since the packer last moved
};

// The first values of a list of `count` fields of `bits` (1 to 32) bits
// each, as many as lie 8 bytes or more before the end, whole windows at a
// time; returns how many were stored. The packer reads the rest.
template <typename Store>
long read_fixed(oggpack_buffer *b, long count, int bits, Store store) {
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  long i = 0;
  while (i < count && window_in_reach(b)) {
    uint64_t w = peek_window(b);
    long n = (64 - b->bit_pos) / bits;
    if (n > count - i) n = count - i;
    for (long k = 0; k < n; ++k, w >>= bits) store(i + k, w & mask);
    i += n;
    skip_in_reach(b, static_cast<int>(n * bits));
  }
  return i;
}

[[nodiscard]] bool unpack_lengths(static_codebook *s, FieldReader &r) {
  const long entries = s->entries;
  const long ordered = r.read(1);
  if (ordered < 0) return false;

  if (ordered == 0) {
    const long sparse = r.read(1);  // a failed read counts as sparse
    const int64_t need = (static_cast<int64_t>(entries) * (sparse ? 1 : 5) + 7) >> 3;
    oggpack_buffer *b = r.sync();
    if (need > bytes_left(b)) return false;
    s->length_list = static_cast<signed char *>(sarnic::codec_malloc(static_cast<size_t>(entries) + 1));
    if (!s->length_list) return false;
    signed char *list = s->length_list;
    long i = 0;
    if (sparse) {
      // A used flag, then 5 bits for a used entry. Unused entries come in
      // long runs in sparse books: a run of clear flags is taken at once.
      while (i < entries && window_in_reach(b)) {
        uint64_t w = peek_window(b);
        const int avail = 64 - b->bit_pos;  // the bits above are not the packet's
        int used = 0;
        while (i < entries) {
          if (w & 1) {
            if (used + 6 > avail) break;
            list[i++] = static_cast<signed char>(((w >> 1) & 31) + 1);
            w >>= 6;
            used += 6;
            continue;
          }
          long run = w ? __builtin_ctzll(w) : 64;
          if (run > avail - used) run = avail - used;
          if (run > entries - i) run = entries - i;
          if (run == 0) break;
          std::memset(list + i, 0, static_cast<size_t>(run));
          i += run;
          w = run < 64 ? w >> run : 0;
          used += static_cast<int>(run);
        }
        skip_in_reach(b, used);
      }
    } else {
      i = read_fixed(b, entries, 5, [list](long k, uint64_t v) {
        list[k] = static_cast<signed char>(v + 1);
      });
    }
    for (; i < entries; ++i) {
      if (sparse && oggpack_read(b, 1) == 0) {
        list[i] = 0;
        continue;
      }
      const long num = oggpack_read(b, 5);
      if (num < 0) return false;
      list[i] = static_cast<signed char>(num + 1);
    }
    return true;
  }

  long length = r.read(5);
  if (length < 0) return false;
  ++length;
  s->length_list = static_cast<signed char *>(sarnic::codec_malloc(static_cast<size_t>(entries) + 1));
  if (!s->length_list) return false;
  // The length rises with every run and may not pass 32, so there are at
  // most 32 runs whatever the entry count.
  for (long i = 0; i < entries; ++length) {
    const long num = r.read(ov_ilog(static_cast<uint32_t>(entries - i)));
    if (num < 0 || length > 32 || num > entries - i) return false;
    if (num > 0 && ((num - 1) >> (length - 1)) > 1) return false;  // more than 2^length codewords
    std::memset(s->length_list + i, static_cast<int>(length), static_cast<size_t>(num));
    i += num;
  }
  return true;
}

[[nodiscard]] bool unpack_values(static_codebook *s, FieldReader &r) {
  s->quant_min = r.read(32);
  s->quant_delta = r.read(32);
  s->value_bits = static_cast<int>(r.read(4) + 1);
  s->sequence_flag = static_cast<int>(r.read(1));
  if (s->sequence_flag < 0) return false;

  // dimensions x entries stays below 2^24 (checked on reading), so no product overflows.
  int64_t count = 0;
  if (s->map_type == 1)
    count = s->dimensions ? _book_maptype1_quantvals(s) : 0;
  else
    count = static_cast<int64_t>(s->entries) * s->dimensions;
  if (((count * s->value_bits + 7) >> 3) > bytes_left(r.sync())) return false;

  s->quant_values =
      static_cast<long *>(sarnic::codec_malloc(sizeof(long) * static_cast<size_t>(count > 0 ? count : 1)));
  if (!s->quant_values) return false;
  oggpack_buffer *b = r.sync();
  long *values = s->quant_values;
  const int bits = s->value_bits;
  long i = read_fixed(b, static_cast<long>(count), bits,
                      [values](long k, uint64_t v) { values[k] = static_cast<long>(v); });
  for (; i < count; ++i) values[i] = oggpack_read(b, bits);
  // The reader is sticky: once the packet ran out the last value is -1.
  return !(count && s->quant_values[count - 1] == -1);
}

[[nodiscard]] bool unpack_book(static_codebook *s, oggpack_buffer *b) {
  FieldReader r(b);
  if (r.read(24) != BOOK_SYNC_PATTERN) return false;
  s->dimensions = r.read(16);
  s->entries = r.read(24);
  if (s->entries < 0 || s->dimensions < 0) return false;
  if (ov_ilog(static_cast<uint32_t>(s->dimensions)) + ov_ilog(static_cast<uint32_t>(s->entries)) >
      24)
    return false;
  if (!unpack_lengths(s, r)) return false;

  s->map_type = static_cast<int>(r.read(4));
  if (s->map_type == 0) return true;
  if (s->map_type < 0 || s->map_type > 2) return false;
  return unpack_values(s, r);
}

}  // namespace
}  // namespace sarnic

extern "C" {

static_codebook *vorbis_staticbook_unpack(oggpack_buffer *b) {
  static_codebook *s = static_cast<static_codebook *>(sarnic::codec_calloc(1, sizeof(static_codebook)));
  if (!s) return nullptr;
  s->heap_allocated = 1;
  if (sarnic::unpack_book(s, b)) return s;
  vorbis_staticbook_destroy(s);
  return nullptr;
}

long vorbis_book_decode(codebook *book, oggpack_buffer *b) {
  if (book->used_entries <= 0) return -1;
  const long packed = sarnic::decode_packed_entry_number(book, b);
  return packed >= 0 ? book->decode_index[packed] : -1;
}

long vorbis_book_decodevs_add(codebook *book, float *a, oggpack_buffer *b, int n) {
  if (book->used_entries <= 0) return 0;
  const long dim = book->dimensions;
  if (dim <= 0 || !book->value_list) return -1;  // nothing to fill the vectors with
  const long step = n / dim;
  if (step <= 0) return 0;
  const sarnic::BookKeys keys(book);

  // Every entry is decoded before any value is added, so a packet that ends
  // early adds nothing.
  if (step <= sarnic::kInterleaveStackEntries) {
    const float *vectors[sarnic::kInterleaveStackEntries];
    {
      sarnic::CodewordReader r(b);
      for (long j = 0; j < step; ++j) {
        const long e = r.next(keys);
        if (e < 0) return -1;
        vectors[j] = book->value_list + e * dim;
      }
    }
    for (long k = 0; k < dim; ++k) {
      float *out = a + k * step;
      for (long j = 0; j < step; ++j) out[j] += vectors[j][k];
    }
    return 0;
  }

  const oggpack_buffer start = *b;  // a reader only borrows its bytes, so a copy rewinds it
  {
    sarnic::CodewordReader r(b);
    for (long j = 0; j < step; ++j)
      if (r.next(keys) < 0) return -1;
  }
  *b = start;
  sarnic::CodewordReader r(b);
  for (long j = 0; j < step; ++j) {
    const float *t = book->value_list + r.next(keys) * dim;
    for (long k = 0; k < dim; ++k) a[k * step + j] += t[k];
  }
  return 0;
}

long vorbis_book_decodev_add(codebook *book, float *a, oggpack_buffer *b, int n) {
  if (book->used_entries <= 0) return 0;
  if (!book->value_list) return -1;  // setup reading keeps such books out of vector use
  const sarnic::BookKeys keys(book);
  sarnic::CodewordReader r(b);
  switch (book->dimensions) {
    case 2: return sarnic::add_vectors<2>(r, keys, a, n);
    case 4: return sarnic::add_vectors<4>(r, keys, a, n);
    case 8: return sarnic::add_vectors<8>(r, keys, a, n);
    default: return sarnic::add_vectors<0>(r, keys, a, n);
  }
}

long vorbis_book_decodev_set(codebook *book, float *a, oggpack_buffer *b, int n) {
  if (book->used_entries <= 0) {
    for (int i = 0; i < n; ++i) a[i] = 0.f;
    return 0;
  }
  if (!book->value_list) return -1;
  const long dim = book->dimensions;
  const sarnic::BookKeys keys(book);
  sarnic::CodewordReader r(b);
  for (int64_t i = 0; i < n;) {
    const long e = r.next(keys);
    if (e < 0) return -1;
    const float *t = book->value_list + e * dim;
    for (long j = 0; j < dim && i < n; ++j) a[i++] = t[j];
  }
  return 0;
}

long vorbis_book_decodevv_add(codebook *book, float **a, long offset, int ch, oggpack_buffer *b,
                              int n) {
  if (book->used_entries <= 0 || ch <= 0) return 0;
  if (!book->value_list) return -1;
  const sarnic::BookKeys keys(book);
  sarnic::CodewordReader r(b);
  return sarnic::add_channel_interleaved(r, keys, a, offset, ch, n);
}

}  // extern "C"
