// Writers for well-formed but hostile Vorbis headers: many channels, many
// backends, codebooks and residue class maps far larger than the header.
#ifndef HARDENING_HOSTILE_HEADERS_H
#define HARDENING_HOSTILE_HEADERS_H

#include <framel/framel.h>

#include "fuzz/harness_util.h"

namespace hostile {

using fuzzing::Bytes;

inline int ilog(long v) {
  int n = 0;
  for (; v > 0; v >>= 1) ++n;
  return n;
}

class Writer {
 public:
  Writer() { oggpack_writeinit(&b_); }
  ~Writer() { oggpack_writeclear(&b_); }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  Writer &bits(unsigned long value, int n) {
    oggpack_write(&b_, value, n);
    return *this;
  }
  Writer &magic(int type) {
    bits(static_cast<unsigned long>(type), 8);
    for (const char *c = "vorbis"; *c; ++c) bits(static_cast<unsigned char>(*c), 8);
    return *this;
  }
  Bytes bytes() {
    unsigned char *p = oggpack_get_buffer(&b_);
    return Bytes(p, p + oggpack_bytes(&b_));
  }

 private:
  oggpack_buffer b_;
};

inline Bytes id_header(int channels, int short_exp, int long_exp) {
  Writer w;
  w.magic(1).bits(0, 32).bits(static_cast<unsigned long>(channels), 8).bits(44100, 32);
  w.bits(0, 32).bits(128000, 32).bits(0, 32);
  w.bits(static_cast<unsigned long>(short_exp), 4).bits(static_cast<unsigned long>(long_exp), 4).bits(1, 1);
  return w.bytes();
}

inline Bytes comment_header() {
  Writer w;
  w.magic(3).bits(4, 32);
  for (const char *c = "test"; *c; ++c) w.bits(static_cast<unsigned char>(*c), 8);
  w.bits(0, 32).bits(1, 1);
  return w.bytes();
}

// Two entries of one bit with values 0 and 1: usable for floor posts,
// residue classes and residue stages alike.
inline void small_book(Writer &w) {
  w.bits(0x564342, 24).bits(1, 16).bits(2, 24);
  w.bits(0, 1).bits(0, 1).bits(0, 5).bits(0, 5);  // unordered, dense, lengths 1 and 1
  w.bits(1, 4).bits(0x60000000, 32).bits(0x60100000, 32).bits(0, 4).bits(0, 1);  // lattice 0, 1
  w.bits(0, 1).bits(1, 1);
}

// A complete prefix code over `entries` entries (at least 2) in the ordered
// form: one codeword one bit shorter than all the others.
inline void huge_book(Writer &w, long dimensions, long entries, int map_type) {
  int len = 1;
  while ((1L << len) < entries) ++len;
  // one entry of length len - 1, then 2^len - 2 of length len
  const long longer = entries - 1;
  w.bits(0x564342, 24).bits(static_cast<unsigned long>(dimensions), 16).bits(static_cast<unsigned long>(entries), 24);
  w.bits(1, 1).bits(static_cast<unsigned long>(len - 2), 5);
  w.bits(1, ilog(entries));
  w.bits(static_cast<unsigned long>(longer), ilog(entries - 1));
  w.bits(static_cast<unsigned long>(map_type), 4);
  if (map_type == 1) {
    // The lattice takes the largest v with v^dimensions <= entries values,
    // one bit each.
    long v = 1;
    for (;; ++v) {
      long p = 1;
      for (long k = 0; k < dimensions && p <= entries; ++k) p *= v + 1;
      if (p > entries) break;
    }
    w.bits(0x60000000, 32).bits(0x60100000, 32).bits(0, 4).bits(0, 1);
    for (long i = 0; i < v; ++i) w.bits(static_cast<unsigned long>(i & 1), 1);
  } else if (map_type == 2) {
    // An explicit list: one one-bit value per entry and dimension, the
    // cheapest values a header can buy.
    w.bits(0x60000000, 32).bits(0x60100000, 32).bits(0, 4).bits(0, 1);
    for (long i = 0; i < entries * dimensions; ++i) w.bits(static_cast<unsigned long>(i & 1), 1);
  }
}

struct SetupRecipe {
  int huge_books = 0;          // extra codebooks after the small one
  long huge_dimensions = 0;
  long huge_entries = 0;
  int huge_map_type = 0;
  int dense_length = 0;        // if set, one more book of 2^dense_length entries coded one by one
  int floors = 1;
  int floor_posts = 0;         // coded posts per floor (multiple of 7, at most 63)
  int residues = 1;
  int residue_type = 2;
  int residue_class_book = 0;  // book of the class codewords
  int classifications = 1;
  int modes = 1;
  int mappings = 1;
  int coupling_steps = 0;      // needs channels >= 2
};

inline Bytes setup_header(const SetupRecipe &s, int channels) {
  Writer w;
  w.magic(5).bits(static_cast<unsigned long>(s.huge_books + (s.dense_length ? 1 : 0)), 8);
  small_book(w);
  for (int i = 0; i < s.huge_books; ++i) huge_book(w, s.huge_dimensions, s.huge_entries, s.huge_map_type);
  if (s.dense_length) {
    // Paid for in full: five bits per entry, all of one length.
    const long entries = 1L << s.dense_length;
    w.bits(0x564342, 24).bits(0, 16).bits(static_cast<unsigned long>(entries), 24).bits(0, 1).bits(0, 1);
    for (long i = 0; i < entries; ++i) w.bits(static_cast<unsigned long>(s.dense_length - 1), 5);
    w.bits(0, 4);
  }
  w.bits(0, 6).bits(0, 16);  // one time placeholder
  w.bits(static_cast<unsigned long>(s.floors - 1), 6);
  for (int f = 0; f < s.floors; ++f) {
    const int partitions = s.floor_posts / 7;
    w.bits(1, 16).bits(static_cast<unsigned long>(partitions), 5);
    for (int p = 0; p < partitions; ++p) w.bits(0, 4);
    if (partitions) w.bits(6, 3).bits(0, 2).bits(1, 8);  // class 0: 7 posts from book 0
    w.bits(0, 2).bits(12, 4);  // multiplier 1, range 4096
    for (int p = 0; p < partitions * 7; ++p) w.bits(static_cast<unsigned long>(1 + p * 61), 12);
  }
  w.bits(static_cast<unsigned long>(s.residues - 1), 6);
  for (int r = 0; r < s.residues; ++r) {
    w.bits(static_cast<unsigned long>(s.residue_type), 16);
    w.bits(0, 24).bits(8192 * 255, 24).bits(0, 24);  // the whole vector, partitions of 1
    w.bits(static_cast<unsigned long>(s.classifications - 1), 6).bits(static_cast<unsigned long>(s.residue_class_book), 8);
    for (int c = 0; c < s.classifications; ++c) w.bits(c == 0 ? 1 : 0, 3).bits(0, 1);
    w.bits(0, 8);  // the one stage book
  }
  w.bits(static_cast<unsigned long>(s.mappings - 1), 6);
  for (int m = 0; m < s.mappings; ++m) {
    w.bits(0, 16).bits(0, 1);
    if (s.coupling_steps) {
      int bits = 0;
      while ((1 << bits) < channels) ++bits;
      w.bits(1, 1).bits(static_cast<unsigned long>(s.coupling_steps - 1), 8);
      for (int k = 0; k < s.coupling_steps; ++k)
        w.bits(static_cast<unsigned long>(k % channels), bits).bits(static_cast<unsigned long>((k + 1) % channels), bits);
    } else {
      w.bits(0, 1);
    }
    w.bits(0, 2).bits(0, 8).bits(static_cast<unsigned long>(m % s.floors), 8).bits(static_cast<unsigned long>(m % s.residues), 8);
  }
  w.bits(static_cast<unsigned long>(s.modes - 1), 6);
  for (int m = 0; m < s.modes; ++m)
    w.bits(static_cast<unsigned long>(m & 1), 1).bits(0, 16).bits(0, 16).bits(static_cast<unsigned long>(m % s.mappings), 8);
  w.bits(1, 1);
  return w.bytes();
}

}  // namespace hostile

#endif  // HARDENING_HOSTILE_HEADERS_H
