// Residue types 1 and 2 on the encoder side: the decoder adds back exactly
// the lattice vectors the encoder chose; values beyond a lattice keep their
// sign; classification by the thresholds; setups the books cannot code are
// refused.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "encoder_fixture.h"
#include "encoder_setup.h"
#include "sarnic/enc/residue_encode.h"

namespace {

using encoder_test::EncoderStream;
using encoder_test::Writer;

struct LookFree {
  void operator()(void *p) const { residue1_exportbundle.free_look(p); }
};
using Look = std::unique_ptr<residue_lookup, LookFree>;

const residue_backend &backend(int type) {
  return type == 2 ? residue2_exportbundle : residue1_exportbundle;
}

// Three classifications: all zero; values within 2 (one fine stage); the
// rest (a coarse stage of step 4, then the fine one). Class words of two.
struct ResidueSetup {
  EncoderStream s;
  residue_params p{};
  int fine = 0, coarse = 0;
  Look enc, dec;

  ResidueSetup(int channels, int type, long end, int class_entries = 16, int fine_dims = 2)
      : s(channels) {
    const int class_book = s.add_book(class_entries, class_entries == 16 ? 4 : 3, 2);
    fine = s.add_lattice(fine_dims, 5, 1);
    coarse = s.add_lattice(2, 5, 4);
    p.begin = 0;
    p.end = end;
    p.partition_size = 16;
    p.classifications = 3;
    p.class_book = class_book;
    p.cascade[1] = 1;
    p.cascade[2] = 3;
    p.stage_books[0] = fine;    // class 1, stage 0
    p.stage_books[1] = coarse;  // class 2, stage 0
    p.stage_books[2] = fine;    // class 2, stage 1
    p.class_max_threshold[0] = 0;
    p.class_max_threshold[1] = 2;
    p.class_sum_threshold[0] = -1;
    p.class_sum_threshold[1] = -1;
    (void)type;
  }
  // Expands the books and builds the two lookups, each on its books.
  void build() {
    s.expand_books();
    s.use_encoder_books();
    enc.reset(static_cast<residue_lookup *>(residue1_exportbundle.look(s.vd(), &p)));
    s.use_decoder_books();
    dec.reset(static_cast<residue_lookup *>(residue1_exportbundle.look(s.vd(), &p)));
    s.use_encoder_books();
  }
};

// Encodes the channel vectors (left holding the remainder), decodes the
// packet, and returns what the decoder added per channel.
std::vector<std::vector<float>> round_trip(ResidueSetup &r, int type,
                                           std::vector<std::vector<int>> &vectors,
                                           std::vector<int> nonzero, long *written,
                                           long *read) {
  const int ch = static_cast<int>(vectors.size());
  std::vector<int *> in;
  for (auto &v : vectors) in.push_back(v.data());
  Writer w;
  r.s.use_encoder_books();
  long **classes = backend(type).class_(r.s.vb(), r.enc.get(), in.data(), nonzero.data(), ch);
  in.clear();
  for (auto &v : vectors) in.push_back(v.data());
  backend(type).forward(&w.b, r.s.vb(), r.enc.get(), in.data(), nonzero.data(), ch, classes, 0);
  *written = oggpack_bits(&w.b);

  r.s.use_decoder_books();
  r.s.start_reading(&w.b);
  std::vector<std::vector<float>> out(static_cast<size_t>(ch),
                                      std::vector<float>(static_cast<size_t>(r.s.half()), 0.f));
  std::vector<float *> fin;
  for (auto &v : out) fin.push_back(v.data());
  backend(type).inverse(r.s.vb(), r.dec.get(), fin.data(), nonzero.data(), ch);
  *read = r.s.bits_read();
  return out;
}

TEST(ResidueEncode, DecoderAddsTheVectorsTheEncoderChose) {
  struct Case {
    const char *name;
    int type, channels;
    long end;
    std::vector<int> nonzero;
  };
  // An end of 120 leaves 7 partitions: the last class word is padded and
  // the last 8 lines are not coded.
  const Case cases[] = {
      {"type 1, stereo", 1, 2, 128, {1, 1}},
      {"type 1, a silent channel", 1, 3, 120, {1, 0, 1}},
      {"type 1, mono", 1, 1, 128, {1}},
      {"type 2, stereo", 2, 2, 256, {1, 1}},
      {"type 2, a silent channel", 2, 2, 240, {0, 1}},
      {"type 2, four channels", 2, 4, 512, {1, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResidueSetup r(c.channels, c.type, c.end);
    r.build();
    const int half = r.s.half();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(-10, 10), small(-2, 2), kind(0, 2);
    for (int round = 0; round < 30; ++round) {
      std::vector<std::vector<int>> vectors(static_cast<size_t>(c.channels));
      for (auto &v : vectors) {
        for (int part = 0; part < half / 16; ++part) {
          const int k = kind(rng);
          for (int j = 0; j < 16; ++j) v.push_back(k == 0 ? 0 : k == 1 ? small(rng) : value(rng));
        }
      }
      const auto original = vectors;
      long written = 0, read = 0;
      const auto out = round_trip(r, c.type, vectors, c.nonzero, &written, &read);
      EXPECT_EQ(read, written);
      const long partitions = c.end / 16;
      const long covered = c.type == 2 ? partitions * 16 / c.channels : partitions * 16;
      for (int ch = 0; ch < c.channels; ++ch) {
        const bool coded = c.type == 2 || c.nonzero[static_cast<size_t>(ch)];
        for (int x = 0; x < half; ++x) {
          // Every value here lies within the two stages' reach.
          const int want = coded && x < covered ? original[ch][x] : 0;
          ASSERT_EQ(out[ch][x], static_cast<float>(want)) << "channel " << ch << " line " << x;
          if (c.type == 1 && coded) {
            ASSERT_EQ(vectors[ch][x], original[ch][x] - want) << "channel " << ch << " line " << x;
          }
        }
      }
    }
  }
}

// One partition of class 2 with a value `v` at line 0, the rest 0: what
// the two stages code, and what remains.
TEST(ResidueEncode, ValuesBeyondTheLatticeKeepTheirSign) {
  struct Case {
    int value;
    int coded;  // coarse -8..8 by 4, then fine -2..2
  };
  const Case cases[] = {{-50, -10}, {50, 10}, {-11, -10}, {11, 10}, {-10, -10}, {7, 7},
                        {INT_MIN, -10}, {INT_MAX, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    ResidueSetup r(1, 1, 16);
    r.build();
    std::vector<std::vector<int>> vectors(1, std::vector<int>(128, 0));
    for (int j = 0; j < 16; ++j) vectors[0][j] = 3;  // class 2 even for small values
    vectors[0][0] = c.value;
    long written = 0, read = 0;
    const auto out = round_trip(r, 1, vectors, {1}, &written, &read);
    EXPECT_EQ(read, written);
    EXPECT_EQ(out[0][0], static_cast<float>(c.coded));
    EXPECT_EQ(vectors[0][0], static_cast<int>(static_cast<int64_t>(c.value) - c.coded));
    EXPECT_EQ(out[0][1], 3.f);
  }
}

// A lattice point without a codeword is replaced by the nearest that has
// one, the first in entry order among equals.
TEST(ResidueEncode, PointWithoutCodewordTakesTheNearestCoded) {
  struct Case {
    int a0, a1;
    std::vector<long> unused;  // entries of the 5 x 5 fine book
    float c0, c1;
  };
  // Entry = digit0 + 5 digit1; digits 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2.
  const Case cases[] = {
      {0, 0, {0}, -1, 0},             // (0, 0) gone: (-1, 0) and (1, 0) tie, -1 first
      {2, 2, {24}, 2, 1},             // (2, 2) gone: (2, 1) is entry 4 + 10
      {-2, 0, {3, 1}, -2, -1},        // (-2, 0) and (-1, 0) gone: (-2, -1) is entry 3 + 5
  };
  for (const Case &c : cases) {
    ResidueSetup r(1, 1, 16);
    auto *lengths = r.s.ci()->books[r.fine]->length_list;
    const auto redone = encoder_test::complete_lengths(25, c.unused);
    std::copy(redone.begin(), redone.end(), lengths);
    r.build();
    std::vector<std::vector<int>> vectors(1, std::vector<int>(128, 0));
    vectors[0][0] = c.a0;
    vectors[0][1] = c.a1;
    vectors[0][2] = 1;  // class 1: one fine stage
    long written = 0, read = 0;
    const auto out = round_trip(r, 1, vectors, {1}, &written, &read);
    EXPECT_EQ(read, written);
    EXPECT_EQ(out[0][0], c.c0);
    EXPECT_EQ(out[0][1], c.c1);
    EXPECT_EQ(vectors[0][0], c.a0 - static_cast<int>(c.c0));
    EXPECT_EQ(vectors[0][1], c.a1 - static_cast<int>(c.c1));
  }
}

TEST(ResidueClass, ThresholdsPickTheFirstClassThatHolds) {
  struct Case {
    const char *name;
    int type;
    std::vector<int> part0, part1;  // the first 16 lines of channels 0 and 1
    int sum_threshold0;
    std::vector<long> want;  // classes of partition 0 (type 1: per channel)
  };
  const std::vector<int> zeros(16, 0);
  std::vector<int> twos(16, 2), three(16, 0);
  three[5] = -3;
  const Case cases[] = {
      {"zeros are class 0", 1, zeros, twos, -1, {0, 1}},
      {"a zero sum is not below a zero limit", 1, zeros, three, 0, {1, 2}},
      {"type 2: magnitude and angle", 2, twos, zeros, 99, {1}},
      {"type 2: a large angle", 2, zeros, three, 99, {2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResidueSetup r(2, c.type, c.type == 2 ? 256 : 128);
    r.p.class_sum_threshold[0] = c.sum_threshold0;
    if (c.type == 2) {
      r.p.class_sum_threshold[0] = 0;  // angle limits
      r.p.class_sum_threshold[1] = 2;
    }
    r.build();
    std::vector<std::vector<int>> v(2, std::vector<int>(128, 0));
    if (c.type == 1) {
      std::copy(c.part0.begin(), c.part0.end(), v[0].begin());
      std::copy(c.part1.begin(), c.part1.end(), v[1].begin());
    } else {
      // Interleaved: partition 0 covers lines 0..7 of both channels.
      std::copy(c.part0.begin(), c.part0.begin() + 8, v[0].begin());
      std::copy(c.part1.begin(), c.part1.begin() + 8, v[1].begin());
    }
    int *in[2] = {v[0].data(), v[1].data()};
    int nonzero[2] = {1, 1};
    long **classes = backend(c.type).class_(r.s.vb(), r.enc.get(), in, nonzero, 2);
    ASSERT_NE(classes, nullptr);
    for (size_t j = 0; j < c.want.size(); ++j) EXPECT_EQ(classes[j][0], c.want[j]) << j;
  }
}

// Setups whose books cannot code what the classification and stages
// produce are refused instead of writing a packet the decoder misreads.
TEST(ResidueEncode, SetupsTheBooksCannotCodeAreRefused) {
  struct Case {
    const char *name;
    int class_entries;
    int fine_dims;
    int classifications;
  };
  const Case cases[] = {
      {"class words beyond the class book", 8, 2, 3},     // 3^2 = 9 > 8
      {"a stage book that does not divide the partition", 16, 3, 3},
      {"more classifications than words", 16, 2, 5},      // 5^2 > 16
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResidueSetup r(1, 1, 128, c.class_entries, c.fine_dims);
    r.p.classifications = c.classifications;
    r.build();
    std::vector<int> v(128, 1);
    int *in[1] = {v.data()};
    int nonzero[1] = {1};
    EXPECT_EQ(residue1_exportbundle.class_(r.s.vb(), r.enc.get(), in, nonzero, 1), nullptr);
    Writer w;
    EXPECT_EQ(residue1_exportbundle.forward(&w.b, r.s.vb(), r.enc.get(), in, nonzero, 1, nullptr, 0),
              0);
    EXPECT_EQ(oggpack_bits(&w.b), 0);
  }
  // Type 2 with a partition that does not divide into whole rows of the
  // channels: the decoder would start each partition at channel 0.
  {
    ResidueSetup r(3, 2, 384);
    r.build();
    std::vector<std::vector<int>> v(3, std::vector<int>(128, 1));
    int *in[3] = {v[0].data(), v[1].data(), v[2].data()};
    int nonzero[3] = {1, 1, 1};
    EXPECT_EQ(residue2_exportbundle.class_(r.s.vb(), r.enc.get(), in, nonzero, 3), nullptr);
  }
  // A class word without a codeword.
  ResidueSetup r(1, 1, 128);
  const auto lengths = encoder_test::complete_lengths(16, {4});
  std::copy(lengths.begin(), lengths.end(), r.s.ci()->books[r.p.class_book]->length_list);
  r.build();
  std::vector<int> v(128, 1);
  int *in[1] = {v.data()};
  int nonzero[1] = {1};
  EXPECT_EQ(residue1_exportbundle.class_(r.s.vb(), r.enc.get(), in, nonzero, 1), nullptr);
}

TEST(ResidueEncode, NoCodedChannelWritesNothing) {
  for (int type : {1, 2}) {
    ResidueSetup r(2, type, 256);
    r.build();
    std::vector<int> a(128, 5), b(128, 5);
    int *in[2] = {a.data(), b.data()};
    int nonzero[2] = {0, 0};
    EXPECT_EQ(backend(type).class_(r.s.vb(), r.enc.get(), in, nonzero, 2), nullptr);
    Writer w;
    long *fake[1] = {nullptr};
    backend(type).forward(&w.b, r.s.vb(), r.enc.get(), in, nonzero, 2, fake, 0);
    EXPECT_EQ(oggpack_bits(&w.b), 0);
  }
}

// The encoder refuses, when it starts, a setup whose residue has more class
// words than its class book holds.
TEST(ResidueEncode, EncoderRefusesAResidueItCannotCode) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    for (bool broken : {false, true}) {
      enc_test::SetupChoice choice;
      choice.channels = channels;
      enc_test::Setup s(choice);
      if (broken) ++static_cast<residue_params *>(s.ci()->residues[1])->classifications;
      vorbis_dsp_state v{};
      EXPECT_EQ(vorbis_analysis_init(&v, &s.vi), broken ? 1 : 0);
      vorbis_dsp_clear(&v);
    }
  }
}

}  // namespace
