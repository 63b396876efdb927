// Scaffolding for the encoder's floor, residue and coupling tests: codebooks
// expanded both ways (the encoder writes with one form, the decoder reads
// with the other), and a stream with one block to encode and decode.
#ifndef TESTS_SARNIC_ENCODER_FIXTURE_H
#define TESTS_SARNIC_ENCODER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/codec_private.h"
#include "sarnic/enc/codebook_encode.h"

namespace encoder_test {

// Codeword lengths forming a complete prefix code over the entries not
// listed as unused, which get no codeword.
inline std::vector<signed char> complete_lengths(long entries, const std::vector<long> &unused) {
  std::vector<signed char> lengths(static_cast<size_t>(entries), 0);
  std::vector<bool> skip(static_cast<size_t>(entries), false);
  for (long u : unused) skip[static_cast<size_t>(u)] = true;
  const long used = entries - static_cast<long>(unused.size());
  int bits = 0;
  while ((1L << bits) < used) ++bits;
  if (bits == 0) bits = 1;  // a lone entry: one bit
  long shorter = (1L << bits) - used;  // these take bits - 1
  for (long e = 0; e < entries; ++e) {
    if (skip[static_cast<size_t>(e)]) continue;
    lengths[static_cast<size_t>(e)] = static_cast<signed char>(shorter > 0 && bits > 1 ? bits - 1 : bits);
    if (shorter > 0) --shorter;
  }
  return lengths;
}

class EncoderStream {
 public:
  explicit EncoderStream(int channels = 2, long block0 = 256, long block1 = 2048) {
    vi_.channels = channels;
    vi_.rate = 44100;
    vi_.codec_setup = &ci_;
    ci_.block_sizes[0] = block0;
    ci_.block_sizes[1] = block1;
    vd_.info = &vi_;
    vd_.backend = &priv_;
    vb_.dsp = &vd_;
    set_block(0);
  }
  ~EncoderStream() {
    for (codebook &b : enc_) vorbis_book_clear(&b);
    for (codebook &b : dec_) vorbis_book_clear(&b);
    vorbis_block_clear(&vb_);
  }
  EncoderStream(const EncoderStream &) = delete;
  EncoderStream &operator=(const EncoderStream &) = delete;

  // A book of `entries` entries with codewords of `length` bits (a complete
  // code when entries is 2^length).
  int add_book(long entries, int length, long dimensions = 1) {
    auto s = std::make_unique<Stored>();
    s->lengths.assign(static_cast<size_t>(entries), static_cast<signed char>(length));
    s->s.dimensions = dimensions;
    s->s.entries = entries;
    s->s.length_list = s->lengths.data();
    return store(std::move(s));
  }

  // A centred integer lattice book: `values` per dimension (odd), step
  // `step`, quantised values listed in the encoder's digit order (centre,
  // one below, one above, ...), so digit m stands for the lattice point
  // v(m) x step + min. Every entry not listed in `unused` gets a codeword
  // of a complete code.
  int add_lattice(long dimensions, int values, int step, std::vector<long> unused = {}) {
    long entries = 1;
    for (long d = 0; d < dimensions; ++d) entries *= values;
    auto s = std::make_unique<Stored>();
    s->lengths = complete_lengths(entries, unused);
    const int centre = values / 2;
    for (int m = 0; m < values; ++m)
      s->values.push_back(m == 0 ? centre : (m & 1) ? centre - (m + 1) / 2 : centre + m / 2);
    static_codebook &sc = s->s;
    sc.dimensions = dimensions;
    sc.entries = entries;
    sc.length_list = s->lengths.data();
    sc.map_type = 1;
    sc.quant_min = _float32_pack(static_cast<float>(-centre * step));
    sc.quant_delta = _float32_pack(static_cast<float>(step));
    sc.value_bits = 8;
    sc.quant_values = s->values.data();
    return store(std::move(s));
  }

  // Expands every book both ways; the encoder's form is in force after.
  void expand_books() {
    enc_.assign(stored_.size(), codebook{});
    dec_.assign(stored_.size(), codebook{});
    for (size_t i = 0; i < stored_.size(); ++i) {
      ASSERT_EQ(vorbis_book_init_encode(&enc_[i], &stored_[i]->s), 0) << "book " << i;
      ASSERT_EQ(vorbis_book_init_decode(&dec_[i], &stored_[i]->s), 0) << "book " << i;
    }
    use_encoder_books();
  }
  void use_encoder_books() { ci_.full_books = enc_.data(); }
  void use_decoder_books() { ci_.full_books = dec_.data(); }

  void set_block(int block_flag) {
    vb_.block_flag = block_flag;
    vb_.pcm_end = static_cast<int>(ci_.block_sizes[block_flag]);
  }
  int half() const { return vb_.pcm_end / 2; }

  // Reads back what `w` holds with the block's own packer.
  void start_reading(oggpack_buffer *w) {
    const unsigned char *p = oggpack_get_buffer(w);
    packet_.assign(p, p + oggpack_bytes(w));
    packet_.push_back(0);  // a valid pointer for an empty packet
    oggpack_readinit(&vb_.packer, packet_.data(), static_cast<int>(packet_.size() - 1));
  }
  long bits_read() { return oggpack_bits(&vb_.packer); }

  vorbis_info *vi() { return &vi_; }
  codec_setup *ci() { return &ci_; }
  vorbis_dsp_state *vd() { return &vd_; }
  vorbis_block *vb() { return &vb_; }

 private:
  struct Stored {
    std::vector<signed char> lengths;
    std::vector<long> values;
    static_codebook s{};
  };
  int store(std::unique_ptr<Stored> s) {
    ci_.books[stored_.size()] = &s->s;
    stored_.push_back(std::move(s));
    ci_.book_count = static_cast<int>(stored_.size());
    return ci_.book_count - 1;
  }
  vorbis_info vi_{};
  codec_setup ci_{};
  dsp_private priv_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  std::vector<std::unique_ptr<Stored>> stored_;
  std::vector<codebook> enc_, dec_;
  std::vector<unsigned char> packet_;
};

// An owned bit writer.
struct Writer {
  oggpack_buffer b{};
  Writer() { oggpack_writeinit(&b); }
  ~Writer() { oggpack_writeclear(&b); }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
};

}  // namespace encoder_test

#endif
