// Codebook bit format (setup header reading), entry and vector decoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codebook.h"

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

// Binary search of the sorted codewords for the last one not above `test`.
// Both bounds move by masks rather than a branch: which way each step goes
// depends on the data and mispredicts about half the time.
inline long search_codes(const uint32_t *codes, long lo, long hi, uint32_t test) {
  while (hi - lo > 1) {
    const long p = (hi - lo) >> 1;
    const long above = codes[lo + p] > test;  // 1 or 0
    hi -= p & -above;
    lo += p & (above - 1);
  }
  return lo;
}

// decode_packed_entry_number within the last 8 bytes of the packet. Looks
// that need more bits than remain fail, as the reader's would; the bits are
// taken from the bytes directly so that 32 one bits are not mistaken for the
// reader's -1 where long has 32 bits.
[[gnu::noinline]] long decode_near_end(const codebook *book, oggpack_buffer *b) {
  if (!b->cursor) return -1;  // exhausted
  const long bytes = b->capacity - b->byte_pos;
  const long avail = 8 * bytes - b->bit_pos;
  if (avail <= 0) return -1;
  uint64_t w = 0;
  for (long i = 0; i < bytes; ++i) w |= static_cast<uint64_t>(b->cursor[i]) << (8 * i);
  w >>= b->bit_pos;

  long lo = 0;
  long hi = book->used_entries;
  if (avail >= book->decode_table_bits) {
    const uint32_t entry = book->decode_table[w & ((1u << book->decode_table_bits) - 1)];
    if (!book_entry_is_range(entry)) {
      const long pos = book_entry_position(entry);
      oggpack_adv(b, book->decode_lengths[pos]);
      return pos;
    }
    lo = book_entry_first(entry);
    hi = book->used_entries - book_entry_above(entry);
  }

  // Fewer bits than the longest codeword may remain; a shorter codeword can
  // still fit.
  const int read = static_cast<int>(avail < book->decode_max_length ? avail
                                                                    : book->decode_max_length);
  const uint32_t bits = static_cast<uint32_t>(w & ((uint64_t{1} << read) - 1));
  lo = search_codes(book->code_list, lo, hi, bitreverse(bits));
  const int length = book->decode_lengths[lo];
  if (length <= read) {
    oggpack_adv(b, length);
    return lo;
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
  // The wide table holds each short codeword's length beside its position,
  // which saves a dependent load on the path from one codeword to the next.
  const uint64_t w = peek_window(b);
  const uint32_t *wide = book->decode_table + (size_t{1} << book->decode_table_bits);
  const uint32_t entry = wide[w & ((1u << book_wide_bits(book)) - 1)];
  if (!book_entry_is_range(entry)) {
    skip_in_reach(b, book_entry_wide_length(entry));
    return book_entry_wide_position(entry);
  }
  const long lo = book_entry_first(entry);
  const long hi = book->used_entries - book_entry_above(entry);
  const uint32_t bits = static_cast<uint32_t>(w & ((uint64_t{1} << book->decode_max_length) - 1));
  const long pos = search_codes(book->code_list, lo, hi, bitreverse(bits));
  skip_in_reach(b, book->decode_lengths[pos]);
  return pos;
}

// The codeword loops read through this instead of the packet reader: the
// next bits wait in a 64-bit word held in a register, so the chain from one
// codeword to the next is one table load and a shift, with no load of the
// packet bytes on it. The packet reader is brought up to date when the loop
// ends. Near the end of the packet the word takes the last bytes one at a
// time and then holds exactly the bits that remain (zeros above them), and
// a codeword is taken only if it ends within them, so the end of a packet
// reads as decode_packed_entry_number reads it: a codeword cut by the end
// consumes the bits that remain and fails.
class CodewordReader {
 public:
  // The book's lookup constants are copied in: the reader's own stores to
  // the packet reader could alias the book's int fields, which would make
  // the compiler reload them for every codeword.
  CodewordReader(oggpack_buffer *b, const codebook *book)
      : b_(b),
        book_(book),
        wide_(book->decode_table + (size_t{1} << book->decode_table_bits)),
        wide_mask_((1u << book_wide_bits(book)) - 1),
        need_(bits_needed(book)) {
    if (!b->cursor) return;  // exhausted: every codeword fails
    p_ = b->cursor;
    end_ = b->data + b->capacity;
    if (end_ - p_ >= 8) {
      bits_ = load(p_) >> b->bit_pos;
      count_ = 64 - b->bit_pos;
      p_ += 8;
    } else {
      const int bytes = static_cast<int>(end_ - p_);
      for (int k = 0; k < bytes; ++k) bits_ |= static_cast<uint64_t>(p_[k]) << (8 * k);
      bits_ >>= b->bit_pos;
      count_ = 8 * bytes - b->bit_pos;
      p_ = end_;
      if (count_ < 0) return;  // not a state the packet reader leaves
    }
    engaged_ = true;
  }
  CodewordReader(const CodewordReader &) = delete;
  CodewordReader &operator=(const CodewordReader &) = delete;
  ~CodewordReader() { sync(); }

  // Sorted position of the next codeword, or -1. Only a used book gets here.
  [[gnu::always_inline]] inline long next() {
    if (count_ < need_) {
      refill();
      if (count_ < need_) return next_near_end();
    }
    const uint32_t entry = wide_[bits_ & wide_mask_];
    if (!book_entry_is_range(entry)) {
      // The shift takes its count from the low bits of the word as it is,
      // one step less on the chain from codeword to codeword.
      bits_ >>= entry & 63;
      count_ -= book_entry_wide_length(entry);
      return book_entry_wide_position(entry);
    }
    const long pos = search(entry);
    const int length = book_->decode_lengths[pos];
    bits_ >>= length;
    count_ -= length;
    return pos;
  }

  // Hands the position back to the packet reader; reading on through the
  // packet reader then continues where this one stopped.
  void sync() {
    if (!engaged_) return;
    engaged_ = false;
    const int64_t consumed = static_cast<int64_t>(p_ - b_->data) * 8 - count_;
    b_->byte_pos = static_cast<long>(consumed >> 3);
    b_->bit_pos = static_cast<int>(consumed & 7);
    b_->cursor = b_->data + b_->byte_pos;
    count_ = 0;  // what is left belongs to the packet reader now
  }

 private:
  // Bits each lookup of this book needs in the word.
  static int bits_needed(const codebook *book) {
    const int wide = book_wide_bits(book);
    return book->decode_max_length > wide ? book->decode_max_length : wide;
  }

  static uint64_t load(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
  }

  // Tops the word up to 56 or more bits, whole bytes at a time; bits above
  // the count are the packet's next bits already, so or-ing them again is
  // harmless. Within the last 8 bytes it takes them one at a time.
  void refill() {
    if (end_ - p_ >= 8) {
      bits_ |= load(p_) << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    for (; p_ < end_ && count_ <= 56; ++p_, count_ += 8)
      bits_ |= static_cast<uint64_t>(*p_) << count_;
  }

  // The codeword among the sorted positions that a range word leaves.
  long search(uint32_t entry) const {
    const long lo = book_entry_first(entry);
    const long hi = book_->used_entries - book_entry_above(entry);
    const uint32_t code =
        static_cast<uint32_t>(bits_ & ((uint64_t{1} << book_->decode_max_length) - 1));
    return search_codes(book_->code_list, lo, hi, bitreverse(code));
  }

  // Fewer bits remain than the longest codeword; the bits above them are 0,
  // so the lookup finds the one codeword that ends within them, if any.
  // No call may happen while the reader is alive: a call that could throw
  // (any outside this file, as far as the compiler knows) makes it keep the
  // reader, and so the bit word, in memory for the unwinder instead of in a
  // register. A reader that never engaged was exhausted, where every
  // codeword fails without a change.
  [[gnu::always_inline]] inline long next_near_end() {
    if (!engaged_) return -1;
    const uint32_t entry = wide_[bits_ & wide_mask_];
    long pos;
    int length;
    if (!book_entry_is_range(entry)) {
      pos = book_entry_wide_position(entry);
      length = book_entry_wide_length(entry);
    } else {
      pos = search(entry);
      length = book_->decode_lengths[pos];
    }
    if (length > count_) {
      bits_ = 0;
      count_ = 0;
      return -1;
    }
    bits_ >>= length;
    count_ -= length;
    return pos;
  }

  oggpack_buffer *b_;
  const codebook *book_;
  const uint32_t *wide_;  // the wide table
  uint32_t wide_mask_;
  int need_;
  const unsigned char *p_ = nullptr;    // first byte not yet in the word
  const unsigned char *end_ = nullptr;  // end of the packet
  uint64_t bits_ = 0;                   // next bits, first bit lowest
  int count_ = 0;                       // bits of the word that are the packet's
  bool engaged_ = false;                // the packet reader waits for sync()
};

[[nodiscard]] bool unpack_lengths(static_codebook *s, oggpack_buffer *b) {
  const long entries = s->entries;
  const long ordered = oggpack_read(b, 1);
  if (ordered < 0) return false;

  if (ordered == 0) {
    const long sparse = oggpack_read(b, 1);  // a failed read counts as sparse
    const int64_t need = (static_cast<int64_t>(entries) * (sparse ? 1 : 5) + 7) >> 3;
    if (need > bytes_left(b)) return false;
    s->length_list = static_cast<signed char *>(sarnic::codec_malloc(static_cast<size_t>(entries) + 1));
    if (!s->length_list) return false;
    for (long i = 0; i < entries; ++i) {
      if (sparse && oggpack_read(b, 1) == 0) {
        s->length_list[i] = 0;
        continue;
      }
      const long num = oggpack_read(b, 5);
      if (num < 0) return false;
      s->length_list[i] = static_cast<signed char>(num + 1);
    }
    return true;
  }

  long length = oggpack_read(b, 5);
  if (length < 0) return false;
  ++length;
  s->length_list = static_cast<signed char *>(sarnic::codec_malloc(static_cast<size_t>(entries) + 1));
  if (!s->length_list) return false;
  // The length rises with every run and may not pass 32, so there are at
  // most 32 runs whatever the entry count.
  for (long i = 0; i < entries; ++length) {
    const long num = oggpack_read(b, ov_ilog(static_cast<uint32_t>(entries - i)));
    if (num < 0 || length > 32 || num > entries - i) return false;
    if (num > 0 && ((num - 1) >> (length - 1)) > 1) return false;  // more than 2^length codewords
    std::memset(s->length_list + i, static_cast<int>(length), static_cast<size_t>(num));
    i += num;
  }
  return true;
}

[[nodiscard]] bool unpack_values(static_codebook *s, oggpack_buffer *b) {
  s->quant_min = oggpack_read(b, 32);
  s->quant_delta = oggpack_read(b, 32);
  s->value_bits = static_cast<int>(oggpack_read(b, 4) + 1);
  s->sequence_flag = static_cast<int>(oggpack_read(b, 1));
  if (s->sequence_flag < 0) return false;

  // dimensions x entries stays below 2^24 (checked on reading), so no product overflows.
  int64_t count = 0;
  if (s->map_type == 1)
    count = s->dimensions ? _book_maptype1_quantvals(s) : 0;
  else
    count = static_cast<int64_t>(s->entries) * s->dimensions;
  if (((count * s->value_bits + 7) >> 3) > bytes_left(b)) return false;

  s->quant_values =
      static_cast<long *>(sarnic::codec_malloc(sizeof(long) * static_cast<size_t>(count > 0 ? count : 1)));
  if (!s->quant_values) return false;
  for (int64_t i = 0; i < count; ++i) s->quant_values[i] = oggpack_read(b, s->value_bits);
  // The reader is sticky: once the packet ran out the last value is -1.
  return !(count && s->quant_values[count - 1] == -1);
}

[[nodiscard]] bool unpack_book(static_codebook *s, oggpack_buffer *b) {
  if (oggpack_read(b, 24) != BOOK_SYNC_PATTERN) return false;
  s->dimensions = oggpack_read(b, 16);
  s->entries = oggpack_read(b, 24);
  if (s->entries < 0 || s->dimensions < 0) return false;
  if (ov_ilog(static_cast<uint32_t>(s->dimensions)) + ov_ilog(static_cast<uint32_t>(s->entries)) >
      24)
    return false;
  if (!unpack_lengths(s, b)) return false;

  s->map_type = static_cast<int>(oggpack_read(b, 4));
  if (s->map_type == 0) return true;
  if (s->map_type < 0 || s->map_type > 2) return false;
  return unpack_values(s, b);
}

// Vector loops of the type 1 and type 2 residues. Each decodes a codeword
// and adds its vector in one chain; a dimension given as a template
// argument (0: read from the book) unrolls the add.

// Whole vectors in sequence from a[0]; the last is added whole even where it
// passes n.
template <long kDim>
long add_vectors(const codebook *book, float *a, oggpack_buffer *b, int n) {
  const long dim = kDim ? kDim : book->dimensions;
  const float *values = book->value_list;
  CodewordReader r(b, book);
  for (int64_t i = 0; i < n; i += dim) {
    const long e = r.next();
    if (e < 0) return -1;
    const float *t = values + e * dim;
    float *out = a + i;
    for (long j = 0; j < dim; ++j) out[j] += t[j];
  }
  return 0;
}

// Two channels and an even dimension: every vector starts in the first
// channel and adds kHalf (0: dim / 2) positions to both. The last vector
// stops at `end`; it never stops between the channels of a position.
// Each channel gets a store of its own: an earlier form that chose the
// channel through a conditional pointer, (f & 1 ? a1 : a0)[f >> 1], is
// miscompiled by gcc 12 at -O2 with -fsanitize=shift (or
// integer-divide-by-zero), which store at a stale position.
template <long kHalf>
long add_stereo_pairs(const codebook *book, float *a0, float *a1, int64_t i, int64_t end,
                      oggpack_buffer *b) {
  const long half = kHalf ? kHalf : book->dimensions / 2;
  const float *values = book->value_list;
  CodewordReader r(b, book);
  while (i < end) {
    const long e = r.next();
    if (e < 0) return -1;
    const float *t = values + e * 2 * half;
    const long count = end - i < half ? static_cast<long>(end - i) : half;
    if (count == half) {
      for (long k = 0; k < half; ++k) {
        a0[i + k] += t[2 * k];
        a1[i + k] += t[2 * k + 1];
      }
    } else {
      for (long k = 0; k < count; ++k) {
        a0[i + k] += t[2 * k];
        a1[i + k] += t[2 * k + 1];
      }
    }
    i += count;
  }
  return 0;
}

// Any channel count and dimension: value after value, the channel counter
// carrying over between vectors. The values of the last vector past `end`
// are not added.
long add_interleaved(const codebook *book, float **a, int ch, int64_t i, int64_t end,
                     oggpack_buffer *b) {
  const long dim = book->dimensions;
  const float *values = book->value_list;
  CodewordReader r(b, book);
  int c = 0;
  while (i < end) {
    const long e = r.next();
    if (e < 0) return -1;
    const float *t = values + e * dim;
    for (long j = 0; j < dim && i < end; ++j) {
      a[c][i] += t[j];
      if (++c == ch) {
        c = 0;
        ++i;
      }
    }
  }
  return 0;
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

  // Every entry is decoded before any value is added, so a packet that ends
  // early adds nothing.
  if (step <= sarnic::kInterleaveStackEntries) {
    const float *vectors[sarnic::kInterleaveStackEntries];
    {
      sarnic::CodewordReader r(b, book);
      for (long j = 0; j < step; ++j) {
        const long e = r.next();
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
    sarnic::CodewordReader r(b, book);
    for (long j = 0; j < step; ++j)
      if (r.next() < 0) return -1;
  }
  *b = start;
  sarnic::CodewordReader r(b, book);
  for (long j = 0; j < step; ++j) {
    const float *t = book->value_list + r.next() * dim;
    for (long k = 0; k < dim; ++k) a[k * step + j] += t[k];
  }
  return 0;
}

long vorbis_book_decodev_add(codebook *book, float *a, oggpack_buffer *b, int n) {
  if (book->used_entries <= 0) return 0;
  if (!book->value_list) return -1;  // setup reading keeps such books out of vector use
  switch (book->dimensions) {
    case 2: return sarnic::add_vectors<2>(book, a, b, n);
    case 4: return sarnic::add_vectors<4>(book, a, b, n);
    case 8: return sarnic::add_vectors<8>(book, a, b, n);
    default: return sarnic::add_vectors<0>(book, a, b, n);
  }
}

long vorbis_book_decodev_set(codebook *book, float *a, oggpack_buffer *b, int n) {
  if (book->used_entries <= 0) {
    for (int i = 0; i < n; ++i) a[i] = 0.f;
    return 0;
  }
  if (!book->value_list) return -1;
  const long dim = book->dimensions;
  sarnic::CodewordReader r(b, book);
  for (int64_t i = 0; i < n;) {
    const long e = r.next();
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
  const long dim = book->dimensions;
  if (ch == 2 && dim > 0 && dim % 2 == 0) {
    // A constant divisor: no division instruction, once per partition.
    const int64_t end = (static_cast<int64_t>(offset) + n) / 2;
    const int64_t i = offset / 2;
    switch (dim) {
      case 2: return sarnic::add_stereo_pairs<1>(book, a[0], a[1], i, end, b);
      case 4: return sarnic::add_stereo_pairs<2>(book, a[0], a[1], i, end, b);
      case 8: return sarnic::add_stereo_pairs<4>(book, a[0], a[1], i, end, b);
      default: return sarnic::add_stereo_pairs<0>(book, a[0], a[1], i, end, b);
    }
  }
  const int64_t end = (static_cast<int64_t>(offset) + n) / ch;
  return sarnic::add_interleaved(book, a, ch, offset / ch, end, b);
}

}  // extern "C"
