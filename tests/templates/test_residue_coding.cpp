// The built-in residue records through the residue encoder and back through
// the decoder: values within a class's limits come back exactly, whatever
// class the encoder sorts them into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/sarnic/test_support.h"
#include "dsp.h"
#include "templates/templates.h"

namespace {

// One block of `channels` channels with the record's books, expanded both
// ways: the encoder writes with one form, the decoder reads with the other.
class Stream {
 public:
  Stream(int channels, long block) {
    vi_.channels = channels;
    vi_.rate = 44100;
    vi_.codec_setup = &ci_;
    ci_.block_sizes[0] = ci_.block_sizes[1] = block;
    vd_.info = &vi_;
    vd_.backend = &priv_;
    vb_.dsp = &vd_;
    vb_.pcm_end = static_cast<int>(block);
  }
  ~Stream() {
    for (codebook &b : enc_) vorbis_book_clear(&b);
    for (codebook &b : dec_) vorbis_book_clear(&b);
    if (enc_look_) residue1_exportbundle.free_look(enc_look_);
    if (dec_look_) residue1_exportbundle.free_look(dec_look_);
    vorbis_block_clear(&vb_);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  int book(const static_codebook *b) {
    for (int i = 0; i < ci_.book_count; ++i)
      if (ci_.books[i] == b) return i;
    ci_.books[ci_.book_count] = const_cast<static_codebook *>(b);
    return ci_.book_count++;
  }
  // The residue settings as the encoder setup fills them in, then the
  // lookups over each form of the books.
  void set_up(const residue_template &t, long end) {
    p_ = *t.params;
    p_.partition_size = t.grouping;
    p_.begin = 0;
    p_.end = end;
    p_.class_book = book(t.book_aux);
    int n = 0;
    for (int c = 0; c < p_.classifications; ++c)
      for (int st = 0; st < 4; ++st)
        if (const static_codebook *b = t.books_base->books[c][st]) {
          p_.cascade[c] |= 1 << st;
          p_.stage_books[n++] = book(b);
        }
    enc_.assign(static_cast<size_t>(ci_.book_count), codebook{});
    dec_.assign(static_cast<size_t>(ci_.book_count), codebook{});
    for (int i = 0; i < ci_.book_count; ++i) {
      ASSERT_EQ(vorbis_book_init_encode(&enc_[i], ci_.books[i]), 0);
      ASSERT_EQ(vorbis_book_init_decode(&dec_[i], ci_.books[i]), 0);
    }
    ci_.full_books = enc_.data();
    enc_look_ = residue1_exportbundle.look(&vd_, &p_);
    ci_.full_books = dec_.data();
    dec_look_ = residue1_exportbundle.look(&vd_, &p_);
  }

  // Codes the vectors (left holding what was not coded) and returns what
  // the decoder adds back.
  std::vector<std::vector<float>> round_trip(const residue_backend &be,
                                             std::vector<std::vector<int>> &v, long *bits) {
    const int ch = vi_.channels;
    std::vector<int> nonzero(static_cast<size_t>(ch), 1);
    std::vector<int *> in;
    for (auto &x : v) in.push_back(x.data());
    sarnic_test::Bits w;
    ci_.full_books = enc_.data();
    long **classes = be.class_(&vb_, enc_look_, in.data(), nonzero.data(), ch);
    in.clear();
    for (auto &x : v) in.push_back(x.data());
    be.forward(w.writer(), &vb_, enc_look_, in.data(), nonzero.data(), ch, classes, 0);
    *bits = w.bits();
    const sarnic_test::Bytes bytes = w.bytes();
    packet_.assign(bytes.begin(), bytes.end());
    packet_.push_back(0);
    oggpack_readinit(&vb_.packer, packet_.data(), static_cast<int>(packet_.size() - 1));
    ci_.full_books = dec_.data();
    std::vector<std::vector<float>> out(static_cast<size_t>(ch),
                                        std::vector<float>(static_cast<size_t>(vb_.pcm_end / 2), 0.f));
    std::vector<float *> fin;
    for (auto &x : out) fin.push_back(x.data());
    be.inverse(&vb_, dec_look_, fin.data(), nonzero.data(), ch);
    return out;
  }

 private:
  vorbis_info vi_{};
  codec_setup ci_{};
  dsp_private priv_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  residue_params p_{};
  std::vector<codebook> enc_, dec_;
  void *enc_look_ = nullptr;
  void *dec_look_ = nullptr;
  std::vector<unsigned char> packet_;
};

// How far a classification's values may lie: its own limit, or for the
// last (which takes the rest) as far as its first pass reaches.
int reach_of(const residue_template &t, int k) {
  const residue_params &p = *t.params;
  if (k < p.classifications - 1) return p.class_max_threshold[k];
  for (const static_codebook *b : t.books_base->books[k])
    if (b) return static_cast<int>(_book_maptype1_quantvals(b) / 2 * std::lround(_float32_unpack(b->quant_delta)));
  return 0;
}

TEST(TemplateResidues, ValuesWithinTheirClassComeBackExactly) {
  const struct {
    const char *name;
    const mapres_entry *entries;
    int settings;
    int channels;  // interleaved by a type 2 residue
    int one_size;  // settings below this have one record only
  } tables[] = {{"44 stereo", _mapres_template_44_stereo, 11, 2, 0},
                {"44 uncoupled", _mapres_template_44_uncoupled, 11, 1, 0},
                {"44 5.1", _mapres_template_44_51, 11, 5, 0},
                {"16 stereo", _mapres_template_16_stereo, 3, 2, 1},
                {"16 uncoupled", _mapres_template_16_uncoupled, 3, 1, 1},
                {"8 stereo", _mapres_template_8_stereo, 2, 2, 2},
                {"8 uncoupled", _mapres_template_8_uncoupled, 2, 1, 2}};
  std::mt19937 rng(7);
  for (const auto &tab : tables)
    for (int s = 0; s < tab.settings; ++s) {
      // The long-block record, or the only one.
      const residue_template &t = tab.entries[s].residues[s < tab.one_size ? 0 : 1];
      SCOPED_TRACE(std::string(tab.name) + " setting " + std::to_string(s));
      const int ch = t.residue_type == 2 ? tab.channels : 1;
      const long block = 2048, half = block / 2;
      Stream st(ch, block);
      const long end = t.residue_type == 2 ? half * ch / t.grouping * t.grouping : half / t.grouping * t.grouping;
      st.set_up(t, end);
      const residue_backend &be = t.residue_type == 2 ? residue2_exportbundle : residue1_exportbundle;
      const int classes = t.params->classifications;
      std::uniform_int_distribution<int> pick(0, classes - 1);
      for (int round = 0; round < 4; ++round) {
        std::vector<std::vector<int>> v(static_cast<size_t>(ch), std::vector<int>(static_cast<size_t>(half), 0));
        // Per partition a class, and values within its reach; the angle
        // channels of a coupled residue within twice the magnitudes, as
        // square-polar coupling leaves them.
        const long lines = t.residue_type == 2 ? t.grouping / ch : t.grouping;
        for (long at = 0; at + lines <= half; at += lines) {
          const int k = pick(rng);
          const int r = reach_of(t, k) / (k == classes - 1 && ch > 1 ? 2 : 1);
          std::uniform_int_distribution<int> mag(-r, r);
          int peak = 0;
          for (long x = at; x < at + lines; ++x) {
            v[0][x] = mag(rng);
            peak = std::max(peak, std::abs(v[0][x]));
          }
          std::uniform_int_distribution<int> ang(-2 * peak, 2 * peak);
          for (int c = 1; c < ch; ++c)
            for (long x = at; x < at + lines; ++x) v[c][x] = ang(rng);
        }
        const auto original = v;
        long bits = 0;
        const auto out = st.round_trip(be, v, &bits);
        EXPECT_GT(bits, 0);
        const long covered = t.residue_type == 2 ? end / ch : end;
        for (int c = 0; c < ch; ++c)
          for (long x = 0; x < half; ++x)
            ASSERT_EQ(out[c][x], static_cast<float>(x < covered ? original[c][x] : 0))
                << "channel " << c << " line " << x;
      }
    }
}

}  // namespace
