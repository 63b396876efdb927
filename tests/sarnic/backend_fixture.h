// Shared scaffolding for the floor, residue and mapping tests: hand-built
// codebooks, a decoder state just large enough for one block, and owning
// pointers for what the backends hand out.
#ifndef TESTS_SARNIC_BACKEND_FIXTURE_H
#define TESTS_SARNIC_BACKEND_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

namespace backend_test {

// The setup header's packed float for a value of at most 21 significant
// bits, built here so that the decode tests need no encoder.
inline long packed_float(float x) {
  int exp = 0;
  const double f = std::frexp(static_cast<double>(x < 0 ? -x : x), &exp);
  const auto mantissa = static_cast<uint32_t>(std::ldexp(f, 21));
  const uint32_t sign = x < 0 ? 0x80000000u : 0u;
  return static_cast<long>(sign | static_cast<uint32_t>(exp - 21 + 788) << 21 | mantissa);
}

using sarnic_test::Bits;
using sarnic_test::Reader;

// A codebook whose used entries all have the same length (2^length entries,
// or a single entry of length 1), with an explicit value list (map type 2,
// value = q + min) or no values (map type 0).
struct BookRecipe {
  long dimensions;
  long entries;
  int length;
  int map_type;
  std::vector<long> values;  // entries x dimensions quantised values
  float min;
  bool expand;  // false: only the static form exists
};

inline BookRecipe plain_book(long dimensions, long entries, int length) {
  return BookRecipe{dimensions, entries, length, 0, {}, 0.f, true};
}
inline BookRecipe value_book(long dimensions, long entries, int length, std::vector<long> values,
                           float min = 0.f) {
  return BookRecipe{dimensions, entries, length, 2, std::move(values), min, true};
}
inline BookRecipe static_only(BookRecipe b) {
  b.expand = false;
  return b;
}

// Codec setup and decoder state for one stream, owning everything.
class Stream {
 public:
  explicit Stream(int channels, long block0 = 64, long block1 = 64) {
    vi_.channels = channels;
    vi_.rate = 44100;
    vi_.codec_setup = &ci_;
    ci_.block_sizes[0] = block0;
    ci_.block_sizes[1] = block1;
    vd_.info = &vi_;
    vd_.backend = &priv_;
    vb_.dsp = &vd_;
  }
  ~Stream() {
    for (codebook &b : full_) vorbis_book_clear(&b);
    vorbis_block_clear(&vb_);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  // Adds a book; call before books() or full_books() are used.
  int add_book(const BookRecipe &book) {
    auto s = std::make_unique<Stored>();
    s->lengths.assign(static_cast<size_t>(book.entries), static_cast<signed char>(book.length));
    s->values = book.values;
    static_codebook &sc = s->s;
    sc.dimensions = book.dimensions;
    sc.entries = book.entries;
    sc.length_list = s->lengths.data();
    sc.map_type = book.map_type;
    if (book.map_type != 0) {
      // Zero has no packed form of its own; a zero mantissa reads as 0.
      sc.quant_min = book.min == 0.f ? 0 : packed_float(book.min);
      sc.quant_delta = packed_float(1.f);
      sc.value_bits = 8;
      sc.quant_values = s->values.data();
    }
    s->expand = book.expand;
    ci_.books[stored_.size()] = &sc;
    stored_.push_back(std::move(s));
    ci_.book_count = static_cast<int>(stored_.size());
    return ci_.book_count - 1;
  }

  // Expands every book for decoding; the static forms stay for header reads.
  void expand_books() {
    full_.assign(stored_.size(), codebook{});
    for (size_t i = 0; i < stored_.size(); ++i)
      if (stored_[i]->expand) {
        ASSERT_EQ(vorbis_book_init_decode(&full_[i], &stored_[i]->s), 0) << "book " << i;
      }
    ci_.full_books = full_.data();
  }

  // Starts reading an audio packet for a block of the given flag.
  void start_packet(std::vector<unsigned char> bytes, int block_flag = 0) {
    packet_ = std::move(bytes);
    const int size = static_cast<int>(packet_.size());
    if (packet_.empty()) packet_.push_back(0);  // a valid pointer for an empty packet
    oggpack_readinit(&vb_.packer, packet_.data(), size);
    vb_.block_flag = block_flag;
    vb_.pcm_end = static_cast<int>(ci_.block_sizes[block_flag]);
  }
  void start_packet(Bits &bits, int block_flag = 0) { start_packet(bits.bytes(), block_flag); }
  long bits_read() { return oggpack_bits(&vb_.packer); }

  vorbis_info *vi() { return &vi_; }
  codec_setup *ci() { return &ci_; }
  vorbis_dsp_state *vd() { return &vd_; }
  dsp_private *priv() { return &priv_; }
  vorbis_block *vb() { return &vb_; }

 private:
  struct Stored {
    std::vector<signed char> lengths;
    std::vector<long> values;
    static_codebook s{};
    bool expand = true;
  };
  vorbis_info vi_{};
  codec_setup ci_{};
  dsp_private priv_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  std::vector<std::unique_ptr<Stored>> stored_;
  std::vector<codebook> full_;
  std::vector<unsigned char> packet_;
};

// Settings and lookups a backend made, released by the same backend.
template <typename T, const auto &Backend>
struct InfoFree {
  void operator()(T *p) const { Backend.free_info(p); }
};
template <typename T, const auto &Backend>
struct LookFree {
  void operator()(T *p) const { Backend.free_look(p); }
};
template <typename T, const auto &Backend>
using OwnedInfo = std::unique_ptr<T, InfoFree<T, Backend>>;
template <typename T, const auto &Backend>
using OwnedLook = std::unique_ptr<T, LookFree<T, Backend>>;

// Reads `bytes` with an operation set's unpack.
template <typename Unpack>
void *unpack_bytes(Unpack unpack, vorbis_info *vi, std::vector<unsigned char> bytes) {
  Reader r(std::move(bytes));
  return unpack(vi, &r.b);
}

}  // namespace backend_test

#endif
