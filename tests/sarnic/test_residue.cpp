// Residue types 0, 1 and 2: header body, lookup, and the layouts the three
// types decode into the channel vectors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "backend_fixture.h"
#include "tests/support/codec_private.h"

// Builds its cases with the encoder's writers.
#if SARNIC_ENCODER

namespace {

using backend_test::Bits;
using backend_test::plain_book;
using backend_test::static_only;
using backend_test::value_book;
using backend_test::Stream;

const residue_backend *const kTypes[] = {&residue0_exportbundle, &residue1_exportbundle,
                                         &residue2_exportbundle};
const residue_backend &R = residue1_exportbundle;

using ParamsPtr = backend_test::OwnedInfo<residue_params, R>;
using LookPtr = backend_test::OwnedLook<residue_lookup, R>;

// Book numbers of the fixture.
enum : int {
  kClass2 = 0,      // class book: 1 dimension, 2 entries of 1 bit
  kPairs = 1,       // stage book: (1,2) (3,4) (5,6) (7,8), 2-bit codes
  kQuads = 2,       // stage book: (1,2,3,4) (5,6,7,8), 1-bit codes
  kClassTen = 3,    // static only: 2 dimensions, 10 entries
  kNoValues = 4,    // static only: map type 0
  kClassPairs = 5,  // class book: 2 dimensions, 16 entries of 4 bits
  kClass4 = 6,      // class book: 1 dimension, 4 entries of 2 bits
  kFlat = 7,        // stage book of dimension 0 (values absent)
  kWide = 8,        // stage book: 8 dimensions, one entry of 1 bit, values 1..8
};

void add_books(Stream &s) {
  s.add_book(plain_book(1, 2, 1));
  s.add_book(value_book(2, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
  s.add_book(value_book(4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
  s.add_book(static_only(plain_book(2, 10, 4)));
  s.add_book(static_only(plain_book(1, 2, 1)));
  s.add_book(plain_book(2, 16, 4));
  s.add_book(plain_book(1, 4, 2));
  s.add_book(value_book(0, 2, 1, {}));
  s.add_book(value_book(8, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
  s.expand_books();
}

// Class 0 codes nothing; class 1 codes stage 0 with `book`.
residue_params two_classes(long begin, long end, int psize, int book, int class_book = kClass2) {
  residue_params p{};
  p.begin = begin;
  p.end = end;
  p.partition_size = psize;
  p.classifications = 2;
  p.class_book = class_book;
  p.cascade[1] = 1;
  p.stage_books[0] = book;
  return p;
}

std::vector<unsigned char> pack(const residue_params &p) {
  Bits b;
  residue_params copy = p;
  R.pack(&copy, b.writer());
  return b.bytes();
}

ParamsPtr unpack(Stream &s, const residue_params &p) {
  return ParamsPtr(
      static_cast<residue_params *>(backend_test::unpack_bytes(R.unpack, s.vi(), pack(p))));
}

// Settings read back from their header body, with their lookup.
struct Residue {
  ParamsPtr params;
  LookPtr look;
  Residue(Stream &s, const residue_params &p) : params(unpack(s, p)) {
    EXPECT_TRUE(params);
    if (params) look.reset(static_cast<residue_lookup *>(R.look(s.vd(), params.get())));
  }
};

// Channel vectors of exactly half a block, so that any write past them is
// caught by the address sanitizer; `fill` marks untouched values.
struct Vectors {
  std::vector<std::vector<float>> v;
  std::vector<float *> ptr;
  Vectors(int ch, size_t half, float fill = 0.f) : v(static_cast<size_t>(ch), std::vector<float>(half, fill)) {
    for (auto &c : v) ptr.push_back(c.data());
  }
};

int decode(Stream &s, int type, const Residue &r, Vectors &vec, std::vector<int> nonzero) {
  return kTypes[type]->inverse(s.vb(), r.look.get(), vec.ptr.data(), nonzero.data(),
                               static_cast<int>(nonzero.size()));
}

TEST(Res0Unpack, ClassVectorsMustFitTheClassBook) {
  Stream s(1);
  add_books(s);
  residue_params p = two_classes(0, 64, 8, kPairs, kClassTen);
  p.classifications = 3;
  ParamsPtr three = unpack(s, p);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->class_vectors, 9);
  p.classifications = 4;  // 16 combinations, 10 entries
  EXPECT_FALSE(unpack(s, p));
  p.classifications = 64;  // 64^2, refused before any overflow
  EXPECT_FALSE(unpack(s, p));
}

TEST(Res0Unpack, RejectsInvalidBodies) {
  struct Case {
    const char *name;
    std::function<void(residue_params &)> edit;
  } const cases[] = {
      {"stage book without values", [](residue_params &p) { p.stage_books[0] = kNoValues; }},
      {"stage book beyond the books", [](residue_params &p) { p.stage_books[0] = 9; }},
      {"class book beyond the books", [](residue_params &p) { p.class_book = 9; }},
      {"class book of dimension 0", [](residue_params &p) { p.class_book = kFlat; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(1);
    add_books(s);
    residue_params p = two_classes(0, 64, 8, kPairs);
    c.edit(p);
    EXPECT_FALSE(unpack(s, p));
  }
  Stream s(1);
  add_books(s);
  std::vector<unsigned char> bytes = pack(two_classes(0, 64, 8, kPairs));
  for (size_t keep = 0; keep < bytes.size(); ++keep) {
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
    EXPECT_FALSE(backend_test::unpack_bytes(R.unpack, s.vi(), cut)) << keep;
  }
}

TEST(Res0Pack, HighCascadeBitsFollowAFlag) {
  Stream s(1);
  add_books(s);
  residue_params p = two_classes(2, 60, 4, kPairs);
  p.cascade[1] = 0x1F;
  for (int i = 0; i < 5; ++i) p.stage_books[i] = kPairs;
  const std::vector<unsigned char> bytes = pack(p);
  backend_test::Reader r(bytes);
  EXPECT_EQ(oggpack_read(&r.b, 24), 2);
  EXPECT_EQ(oggpack_read(&r.b, 24), 60);
  EXPECT_EQ(oggpack_read(&r.b, 24), 3);
  EXPECT_EQ(oggpack_read(&r.b, 6), 1);
  EXPECT_EQ(oggpack_read(&r.b, 8), kClass2);
  EXPECT_EQ(oggpack_read(&r.b, 4), 0);  // class 0: low bits 0, no flag
  EXPECT_EQ(oggpack_read(&r.b, 3), 7);  // class 1: low bits, flag, high bits
  EXPECT_EQ(oggpack_read(&r.b, 1), 1);
  EXPECT_EQ(oggpack_read(&r.b, 5), 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(oggpack_read(&r.b, 8), kPairs);

  Residue res(s, p);
  ASSERT_TRUE(res.look);
  EXPECT_EQ(res.params->cascade[1], 31);
  EXPECT_EQ(res.params->partition_size, 4);
  EXPECT_EQ(res.look->stages, 5);
  for (int k = 0; k < 5; ++k) EXPECT_NE(res.look->stage_codebooks[1][k], nullptr);
  EXPECT_EQ(res.look->stage_codebooks[0], nullptr);
}

TEST(ResidueInverse, ClassWordSpellsItsPartitionsMostSignificantFirst) {
  // Three classifications in words of two: entry 5 = (1, 2), so partition 0
  // is class 1 (pairs) and partition 1 class 2 (quads); entry 9 is past the
  // nine usable words and ends the decode.
  Stream s(1, 32, 32);
  add_books(s);
  residue_params p = two_classes(0, 16, 4, kPairs, kClassPairs);
  p.classifications = 3;
  p.cascade[2] = 1;
  p.stage_books[1] = kQuads;
  Residue r(s, p);
  ASSERT_EQ(r.look->class_vectors, 9);
  Bits b;
  b.code(5, 4).code(0, 2).code(1, 2).code(1, 1);
  b.code(9, 4).code(3, 2).code(3, 2);
  s.start_packet(b);
  Vectors vec(1, 16);
  decode(s, 1, r, vec, {1});
  EXPECT_EQ(vec.v[0], (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.bits_read(), 13);
}

TEST(ResidueInverse, OneClassificationMakesEveryWordZero) {
  // With a single classification the only class word is entry 0, whatever
  // the word's width; here each word covers two partitions.
  Stream s(1, 32, 32);
  add_books(s);
  residue_params p = two_classes(0, 16, 4, kPairs, kClassPairs);
  p.classifications = 1;
  p.cascade[0] = 1;
  Residue r(s, p);
  ASSERT_EQ(r.look->class_vectors, 1);
  Bits b;
  b.code(0, 4).code(0, 2).code(0, 2).code(3, 2).code(3, 2);
  b.code(0, 4).code(1, 2).code(1, 2).code(2, 2).code(2, 2);
  s.start_packet(b);
  Vectors vec(1, 16);
  decode(s, 1, r, vec, {1});
  EXPECT_EQ(vec.v[0], (std::vector<float>{1, 2, 1, 2, 7, 8, 7, 8, 3, 4, 3, 4, 5, 6, 5, 6}));
}

// One channel, two partitions of 4: class 1 (entries 1 and 2 of the pair
// book) then class 0.
void write_two_partitions(Bits &b) { b.code(1, 1).code(1, 2).code(2, 2).code(0, 1); }

TEST(ResidueInverse, TypesZeroAndOneLayVectorsOutDifferently) {
  struct Case {
    int type;
    std::vector<float> want;
  } const cases[] = {
      {0, {13, 15, 14, 16, 10, 10, 10, 10}},  // vector k spread at step 2
      {1, {13, 14, 15, 16, 10, 10, 10, 10}},  // vectors one after another
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Stream s(1, 16, 16);
    add_books(s);
    Residue r(s, two_classes(0, 8, 4, kPairs));
    Bits b;
    write_two_partitions(b);
    s.start_packet(b);
    Vectors vec(1, 8, 10.f);  // values are added to what is there
    EXPECT_EQ(decode(s, c.type, r, vec, {1}), 0);
    EXPECT_EQ(vec.v[0], c.want);
    EXPECT_EQ(s.bits_read(), 6);
  }
}

TEST(ResidueInverse, ClassWordsComeFirstForEveryChannel) {
  // Two channels, one partition word each: both class codewords, then the
  // partition of channel 0, then channel 1's.
  Stream s(2, 16, 16);
  add_books(s);
  Residue r(s, two_classes(0, 4, 4, kPairs));
  Bits b;
  b.code(1, 1).code(1, 1).code(0, 2).code(1, 2).code(3, 2).code(2, 2);
  s.start_packet(b);
  Vectors vec(2, 8);
  decode(s, 1, r, vec, {1, 1});
  EXPECT_EQ(vec.v[0], (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(vec.v[1], (std::vector<float>{7, 8, 5, 6, 0, 0, 0, 0}));
}

TEST(ResidueInverse, LaterStagesAddWithoutClassWords) {
  Stream s(1, 16, 16);
  add_books(s);
  residue_params p = two_classes(0, 4, 4, kPairs);
  p.cascade[1] = 0x3;  // stages 0 and 1
  p.stage_books[1] = kQuads;
  Residue r(s, p);
  ASSERT_EQ(r.look->stages, 2);
  Bits b;
  b.code(1, 1).code(0, 2).code(0, 2);  // stage 0: class 1, pairs (1,2) (1,2)
  b.code(1, 1);                        // stage 1: quad (5,6,7,8)
  s.start_packet(b);
  Vectors vec(1, 8);
  decode(s, 1, r, vec, {1});
  EXPECT_EQ(vec.v[0], (std::vector<float>{6, 8, 8, 10, 0, 0, 0, 0}));
  EXPECT_EQ(s.bits_read(), 6);
}

TEST(ResidueInverse, TypeTwoInterleavesTheChannels) {
  // Two channels of 8: the first quad goes to rows 0 and 1 of both
  // channels, alternating channel by channel.
  Stream s(2, 16, 16);
  add_books(s);
  Residue r(s, two_classes(0, 16, 8, kQuads));
  Bits b;
  b.code(1, 1).code(0, 1).code(1, 1).code(0, 1);
  s.start_packet(b);
  Vectors vec(2, 8);
  decode(s, 2, r, vec, {0, 1});
  EXPECT_EQ(vec.v[0], (std::vector<float>{1, 3, 5, 7, 0, 0, 0, 0}));
  EXPECT_EQ(vec.v[1], (std::vector<float>{2, 4, 6, 8, 0, 0, 0, 0}));
  EXPECT_EQ(s.bits_read(), 4);
}

TEST(ResidueInverse, ChannelsWithoutFloorAreSkippedOrNot) {
  struct Case {
    int type;
    std::vector<int> nonzero;
    long bits;  // read by the decode
  } const cases[] = {
      {0, {0, 1}, 5},  // types 0 and 1: only channel 1 takes part
      {1, {0, 1}, 5},
      {1, {0, 0}, 0},
      {2, {0, 1}, 10},  // type 2: both channels, once any has a floor
      {2, {0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.nonzero[0] << c.nonzero[1]);
    Stream s(2, 16, 16);
    add_books(s);
    // Type 2 sees one vector of 16, so its end covers both channels.
    Residue r(s, two_classes(0, c.type == 2 ? 8 : 4, 4, kPairs));
    Bits b;
    for (int i = 0; i < 8; ++i) b.code(1, 1).code(3, 2).code(3, 2);
    s.start_packet(b);
    Vectors vec(2, 8);
    decode(s, c.type, r, vec, c.nonzero);
    EXPECT_EQ(s.bits_read(), c.bits);
    if (c.type != 2) {
      EXPECT_EQ(vec.v[0], std::vector<float>(8, 0.f));
    }
  }
}

TEST(ResidueInverse, CodesWholePartitionsInsideTheClippedRange) {
  struct Case {
    const char *name;
    long begin, end;
    int psize;
    int partitions;  // coded
  } const cases[] = {
      {"remainder of 4 not coded", 0, 100, 32, 3},
      {"end clipped to the half block", 0, 1000, 32, 8},
      {"begin at the clipped end", 256, 1000, 32, 0},
      {"begin past end", 80, 40, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(1, 512, 512);
    add_books(s);
    Residue r(s, two_classes(c.begin, c.end, c.psize, kPairs));
    Bits b;
    for (int i = 0; i < 16; ++i) {  // class 1, then vectors (1,2)
      b.code(1, 1);
      for (int k = 0; k < c.psize / 2; ++k) b.code(0, 2);
    }
    s.start_packet(b);
    Vectors vec(1, 256);
    decode(s, 1, r, vec, {1});
    EXPECT_EQ(s.bits_read(), c.partitions * (1 + c.psize));
    for (long i = 0; i < 256; ++i) {
      const long rel = i - c.begin;
      const bool coded = rel >= 0 && rel < c.partitions * c.psize;
      EXPECT_EQ(vec.v[0][static_cast<size_t>(i)], coded ? 1.f + rel % 2 : 0.f) << i;
    }
  }
}

TEST(ResidueInverse, StopsWhereThePacketEndsKeepingWhatWasAdded) {
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE(type);
    Stream s(1, 16, 16);
    add_books(s);
    Residue r(s, two_classes(0, 8, 4, kPairs));
    Bits b;
    b.code(1, 1).code(3, 2).code(3, 2).code(1, 1).code(2, 2);  // second partition cut short
    s.start_packet(b.bytes());
    Vectors vec(1, 8);
    EXPECT_EQ(decode(s, type, r, vec, {1}), 0);
    EXPECT_EQ(vec.v[0][0], 7.f);
    EXPECT_EQ(vec.v[0][0] + vec.v[0][1] + vec.v[0][2] + vec.v[0][3], 30.f);
  }
}

TEST(ResidueInverse, ClassEntryBeyondTheClassVectorsStops) {
  Stream s(1, 32, 32);
  add_books(s);
  residue_params p = two_classes(0, 16, 4, kPairs, kClass4);
  p.classifications = 3;  // class_vectors 3 of 4 entries
  Residue r(s, p);
  ASSERT_EQ(r.look->class_vectors, 3);
  Bits b;
  b.code(1, 2).code(0, 2).code(0, 2).code(3, 2);
  for (int i = 0; i < 4; ++i) b.code(1, 2).code(0, 2).code(0, 2);
  s.start_packet(b);
  Vectors vec(1, 16);
  decode(s, 1, r, vec, {1});
  EXPECT_EQ(vec.v[0], (std::vector<float>{1, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.bits_read(), 8);
}

TEST(ResidueInverse, WholeVectorsNeverLeaveTheChannelVectors) {
  // Type 1 partitions that are not a multiple of the book's dimensions spill
  // their last vector over the next partition; at the end of the channel
  // vectors the spilled values are dropped. Type 2 stops at the partition's
  // last row.
  {
    SCOPED_TRACE("type 1, pairs over partitions of 3");
    Stream s(1, 16, 16);
    add_books(s);
    Residue r(s, two_classes(2, 8, 3, kPairs));
    Bits b;
    b.code(1, 1).code(0, 2).code(1, 2).code(1, 1).code(2, 2).code(3, 2);
    s.start_packet(b);
    Vectors vec(1, 8);
    decode(s, 1, r, vec, {1});
    EXPECT_EQ(vec.v[0], (std::vector<float>{0, 0, 1, 2, 3, 4 + 5, 6, 7}));
    EXPECT_EQ(s.bits_read(), 10);
  }
  {
    SCOPED_TRACE("type 1, a vector wider than the partition at the end");
    Stream s(1, 16, 16);
    add_books(s);
    Residue r(s, two_classes(5, 8, 3, kWide));
    Bits b;
    b.code(1, 1).code(0, 1);
    s.start_packet(b);
    Vectors vec(1, 8);
    decode(s, 1, r, vec, {1});
    EXPECT_EQ(vec.v[0], (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 3}));
  }
  {
    // Whole vectors that end inside the channel vectors, though closer to
    // their end than a vector's width, go in whole; only what spills past
    // the end is dropped.
    SCOPED_TRACE("type 1, quads filling partitions that end near the vector's end");
    Stream s(1, 16, 16);
    add_books(s);
    Residue r(s, two_classes(2, 6, 4, kQuads));
    Bits b;
    b.code(1, 1).code(1, 1);
    s.start_packet(b);
    Vectors vec(1, 8);
    decode(s, 1, r, vec, {1});
    EXPECT_EQ(vec.v[0], (std::vector<float>{0, 0, 5, 6, 7, 8, 0, 0}));
  }
  {
    SCOPED_TRACE("type 2, a quad crossing the last row");
    Stream s(2, 8, 8);
    add_books(s);
    Residue r(s, two_classes(6, 8, 2, kQuads));
    Bits b;
    b.code(1, 1).code(1, 1);
    s.start_packet(b);
    Vectors vec(2, 4);
    decode(s, 2, r, vec, {1, 1});
    EXPECT_EQ(vec.v[0], (std::vector<float>{0, 0, 0, 5}));
    EXPECT_EQ(vec.v[1], (std::vector<float>{0, 0, 0, 6}));
  }
  {
    SCOPED_TRACE("type 2, quads over partitions of one row");
    Stream s(2, 8, 8);
    add_books(s);
    Residue r(s, two_classes(0, 8, 2, kQuads));
    Bits b;
    for (int i = 0; i < 4; ++i) b.code(1, 1).code(i % 2, 1);
    s.start_packet(b);
    Vectors vec(2, 4);
    decode(s, 2, r, vec, {1, 1});
    EXPECT_EQ(vec.v[0], (std::vector<float>{1, 5, 1, 5}));
    EXPECT_EQ(vec.v[1], (std::vector<float>{2, 6, 2, 6}));
    EXPECT_EQ(s.bits_read(), 8);
  }
}

TEST(ResidueInverse, StageBookWithoutValuesStopsDecoding) {
  // A dimension-0 book passes the header check (it has a value list type)
  // but can add nothing; decoding ends there instead of spinning.
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE(type);
    Stream s(1, 16, 16);
    add_books(s);
    Residue r(s, two_classes(0, 8, 4, kFlat));
    ASSERT_TRUE(r.look);
    Bits b;
    for (int i = 0; i < 8; ++i) b.code(1, 1);
    s.start_packet(b);
    Vectors vec(1, 8);
    EXPECT_EQ(decode(s, type, r, vec, {1}), 0);
    EXPECT_EQ(vec.v[0], std::vector<float>(8, 0.f));
  }
}

}  // namespace
#endif  // SARNIC_ENCODER
