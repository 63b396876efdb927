// The codeword loops of the residue decoders: a reader that holds the next
// packet bits in a register, and the vector adds built on it. Shared by the
// codebook's vector calls and by the type 2 residue, which runs a whole pass
// of partitions through one reader.
#ifndef SARNIC_CODEWORD_READER_H
#define SARNIC_CODEWORD_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codebook.h"

namespace sarnic {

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

// What a lookup needs of a used book, copied out of it: stores through the
// packet reader could alias the book's int fields, which would make the
// compiler reload them for every codeword. Taken for every partition and
// floor post, so the book keeps them ready.
struct BookKeys {
  const codebook *book;
  const uint16_t *table;  // the lookup table
  uint32_t mask;          // its index bits
  int need;               // bits a lookup needs in the word

  explicit BookKeys(const codebook *c)
      : book(c), table(c->decode_table), mask(c->decode_mask), need(c->decode_need) {}
};

// The codeword a range entry leaves, as (sorted position << 8) | length: the
// range word's second-level table, indexed by the bits after the table's,
// holds it if it ends within them; else the search of the sorted codewords
// between the range word's bounds finds it. `bits` holds the longest
// codeword's bits (zeros above them near the end). Kept out of line: the
// loops stay as tight as with no range path, and it takes no reader.
[[gnu::noinline]] inline uint64_t range_codeword(const codebook *book, uint32_t mask, uint32_t entry,
                                                 uint64_t bits) {
  const int sub_bits = book->decode_sub_bits;
  const uint32_t next_bits = static_cast<uint32_t>(bits >> __builtin_ctz(mask + 1)) & ((1u << sub_bits) - 1);
  const uint32_t sub = book->decode_sub[static_cast<size_t>(book_entry_range_index(entry)) << sub_bits | next_bits];
  if (!book_entry_is_range(sub))
    return static_cast<uint64_t>(book_entry_position(sub)) << 8 | static_cast<uint64_t>(book_entry_length(sub));
  const uint32_t range = book_range_words(book->decode_table, size_t{mask} + 1)[book_entry_range_index(entry)];
  const long lo = book_range_first(range);
  const long hi = book->used_entries - book_range_above(range);
  const uint32_t code = static_cast<uint32_t>(bits & ((uint64_t{1} << book->decode_max_length) - 1));
  const long pos = search_codes(book->code_list, lo, hi, bitreverse(code));
  return static_cast<uint64_t>(pos) << 8 | static_cast<uint64_t>(static_cast<uint8_t>(book->decode_lengths[pos]));
}

// The next bits wait in a 64-bit word held in a register, so the chain from
// one codeword to the next is one table load and a shift, with no load of
// the packet bytes on it. The packet reader is brought up to date when the
// reader goes. Near the end of the packet the word takes the last bytes one
// at a time and then holds exactly the bits that remain (zeros above them),
// and a codeword is taken only if it ends within them, so the end of a
// packet reads as the entry decoder reads it: a codeword cut by the end
// consumes the bits that remain and fails.
//
// Keep calls out of a reader's life, and never pass it to a function that
// is not inlined: a call that takes its address, or in a build with
// exceptions one that could throw, makes the compiler keep the word in
// memory instead of in a register.
class CodewordReader {
 public:
  explicit CodewordReader(oggpack_buffer *b) : b_(b) {
    if (!b->cursor) return;  // exhausted: every codeword fails
    p_ = b->cursor;
    end_ = b->data + b->capacity;
    if (end_ - p_ >= 8) {
      // Seven bytes counted, not eight: a count below 64 keeps the top-up
      // shifts in range. The eighth byte's bits above the count are the
      // packet's next bits already.
      bits_ = load(p_) >> b->bit_pos;
      count_ = 56 - b->bit_pos;
      p_ += 7;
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

  // Sorted position of the next codeword of the book, or -1.
  [[gnu::always_inline]] inline long next(const BookKeys &k) {
    if (count_ < k.need) {
      refill();
      if (count_ < k.need) return next_near_end(k);
    }
    const uint32_t entry = k.table[bits_ & k.mask];
    if (!book_entry_is_range(entry)) {
      // The shift takes its count from the low bits of the entry as it is,
      // one step less on the chain from codeword to codeword.
      bits_ >>= entry & 63;
      count_ -= book_entry_length(entry);
      return book_entry_position(entry);
    }
    const uint64_t found = range_codeword(k.book, k.mask, entry, bits_);
    const int length = static_cast<int>(found & 0xFF);
    bits_ >>= length;
    count_ -= length;
    return static_cast<long>(found >> 8);
  }

  // Whether `codewords` codewords of the book can be taken by next_topped()
  // after top_up(): lookups of at most kToppedNeed bits, and the packet
  // bytes to refill from before every codeword, by the worst case of every
  // codeword at the book's longest (from a byte at most 63 bits ahead of
  // the position, 8 bytes loaded at a time).
  static constexpr int kToppedNeed = 28;
  bool can_top(const BookKeys &k, int64_t codewords) const {
    return k.need <= kToppedNeed &&
           static_cast<int64_t>(end_ - p_) * 8 >= codewords * k.need + 127;
  }

  // Whether the next top-up's 8-byte load lies within the packet. A run of
  // a book whose lookups need at most kToppedNeed bits takes next_topped()
  // while it does: the word then holds at least 56 - kToppedNeed packet
  // bits at every lookup, so no codeword passes the packet end.
  bool loadable() const { return end_ - p_ >= 8; }

  // The word topped up to 56 or more bits with no test: a run that
  // can_top() or loadable() allowed starts with it.
  [[gnu::always_inline]] inline void top_up() {
    bits_ |= load(p_) << count_;
    p_ += (63 - count_) >> 3;
    count_ |= 56;
  }

  // next() within a run that can_top() or loadable() allowed. The word is
  // topped up before every codeword, branch-free and beside the table load
  // rather than after it: the lookup reads the word as it was, which holds
  // at least 56 - kToppedNeed >= need bits, and the shift by the codeword's
  // length applies to the topped-up word. Never fails.
  [[gnu::always_inline]] inline long next_topped(const BookKeys &k) {
    const uint32_t entry = k.table[bits_ & k.mask];
    const uint64_t topped = bits_ | load(p_) << count_;
    p_ += (63 - count_) >> 3;
    count_ |= 56;
    if (!book_entry_is_range(entry)) {
      bits_ = topped >> (entry & 63);
      count_ -= book_entry_length(entry);
      return book_entry_position(entry);
    }
    const uint64_t found = range_codeword(k.book, k.mask, entry, bits_);
    const int length = static_cast<int>(found & 0xFF);
    bits_ = topped >> length;
    count_ -= length;
    return static_cast<long>(found >> 8);
  }

  // Hands the position back to the packet reader.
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

  // Fewer bits remain than the longest codeword; the bits above them are 0,
  // so the lookup finds the one codeword that ends within them, if any. A
  // reader that never engaged was exhausted, where every codeword fails
  // without a change.
  [[gnu::always_inline]] inline long next_near_end(const BookKeys &k) {
    if (!engaged_) return -1;
    const uint32_t entry = k.table[bits_ & k.mask];
    long pos;
    int length;
    if (!book_entry_is_range(entry)) {
      pos = book_entry_position(entry);
      length = book_entry_length(entry);
    } else {
      const uint64_t found = range_codeword(k.book, k.mask, entry, bits_);
      pos = static_cast<long>(found >> 8);
      length = static_cast<int>(found & 0xFF);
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
  const unsigned char *p_ = nullptr;    // first byte not yet in the word
  const unsigned char *end_ = nullptr;  // end of the packet
  uint64_t bits_ = 0;                   // next bits, first bit lowest
  int count_ = 0;                       // bits of the word that are the packet's
  bool engaged_ = false;                // the packet reader waits for sync()
};

// Vector loops of the type 1 and type 2 residues for a used book with
// values. Each decodes a codeword and adds its vector in one chain; a
// dimension given as a template argument (0: read from the book) unrolls
// the add. 0, or -1 where a codeword fails.

// Whole vectors in sequence from a[0]; the last is added whole even where it
// passes n.
template <long kDim>
[[gnu::always_inline]] inline long add_vectors(CodewordReader &r, const BookKeys &k, float *a,
                                               int n) {
  const long dim = kDim ? kDim : k.book->dimensions;
  const float *values = k.book->value_list;
  int64_t i = 0;
  if (kDim) {
    // Whole vectors with one well-predicted test a codeword, to within
    // 8 bytes of the packet end; the rest goes through next().
    if (k.need <= CodewordReader::kToppedNeed && r.loadable()) {
      r.top_up();
      for (; i < n && r.loadable(); i += kDim) {
        const float *t = values + r.next_topped(k) * kDim;
        float *out = a + i;
        for (long j = 0; j < kDim; ++j) out[j] += t[j];
      }
    }
  } else if (n > 0 && r.can_top(k, n)) {
    r.top_up();
    for (; i < n; i += dim) {
      const float *t = values + r.next_topped(k) * dim;
      float *out = a + i;
      for (long j = 0; j < dim; ++j) out[j] += t[j];
    }
    return 0;
  }
  for (; i < n; i += dim) {
    const long e = r.next(k);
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
[[gnu::always_inline]] inline long add_stereo_pairs(CodewordReader &r, const BookKeys &k,
                                                    float *a0, float *a1, int64_t i,
                                                    int64_t end) {
  const long half = kHalf ? kHalf : k.book->dimensions / 2;
  const float *values = k.book->value_list;
  // The whole vectors first, with one well-predicted test a codeword, to
  // within 8 bytes of the packet end; what is left (a cut last vector, the
  // end of the packet) goes value by value below.
  if (kHalf && end - i >= kHalf && k.need <= CodewordReader::kToppedNeed && r.loadable()) {
    r.top_up();
    for (int64_t m = (end - i) / kHalf; m > 0 && r.loadable(); --m, i += kHalf) {
      const float *t = values + r.next_topped(k) * (2 * kHalf);
      for (long j = 0; j < kHalf; ++j) {
        a0[i + j] += t[2 * j];
        a1[i + j] += t[2 * j + 1];
      }
    }
  }
  while (i < end) {
    const long e = r.next(k);
    if (e < 0) return -1;
    const float *t = values + e * 2 * half;
    const long count = end - i < half ? static_cast<long>(end - i) : half;
    if (count == half) {
      for (long j = 0; j < half; ++j) {
        a0[i + j] += t[2 * j];
        a1[i + j] += t[2 * j + 1];
      }
    } else {
      for (long j = 0; j < count; ++j) {
        a0[i + j] += t[2 * j];
        a1[i + j] += t[2 * j + 1];
      }
    }
    i += count;
  }
  return 0;
}

// Any channel count and dimension: value after value, the channel counter
// carrying over between vectors. The values of the last vector past `end`
// are not added.
[[gnu::always_inline]] inline long add_interleaved(CodewordReader &r, const BookKeys &k,
                                                   float **a, int ch, int64_t i, int64_t end) {
  const long dim = k.book->dimensions;
  const float *values = k.book->value_list;
  int c = 0;
  while (i < end) {
    const long e = r.next(k);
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

// vorbis_book_decodevv_add for a used book with values and ch > 0: `n`
// values from interleaved position `offset` of the ch channel vectors.
[[gnu::always_inline]] inline long add_channel_interleaved(CodewordReader &r, const BookKeys &k,
                                                           float **a, long offset, int ch,
                                                           int n) {
  const long dim = k.book->dimensions;
  if (ch == 2 && dim > 0 && dim % 2 == 0) {
    // A constant divisor: no division instruction, once per partition.
    const int64_t end = (static_cast<int64_t>(offset) + n) / 2;
    const int64_t i = offset / 2;
    switch (dim) {
      case 2: return add_stereo_pairs<1>(r, k, a[0], a[1], i, end);
      case 4: return add_stereo_pairs<2>(r, k, a[0], a[1], i, end);
      case 8: return add_stereo_pairs<4>(r, k, a[0], a[1], i, end);
      default: return add_stereo_pairs<0>(r, k, a[0], a[1], i, end);
    }
  }
  const int64_t end = (static_cast<int64_t>(offset) + n) / ch;
  return add_interleaved(r, k, a, ch, offset / ch, end);
}

}  // namespace sarnic

#endif
