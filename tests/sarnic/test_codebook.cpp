// Codebooks: canonical codewords, packed floats, value vectors, the decode
// tables and the vector decoders, the codebook bit format and hostile books.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

// Builds its cases with the encoder's writers.
#if SARNIC_ENCODER

namespace {

using sarnic_test::Bits;
using sarnic_test::Reader;

// A static codebook in test-owned storage (heap_allocated 0).
struct StaticBook {
  std::vector<signed char> lengths;
  std::vector<long> values;
  static_codebook s{};

  StaticBook(std::vector<signed char> l, long dims = 1, int map_type = 0, std::vector<long> v = {},
             float min = 0.f, float delta = 1.f, int sequence = 0, int value_bits = 8)
      : lengths(std::move(l)), values(std::move(v)) {
    // s points into the vectors, so the record must not be copied.
    s.dimensions = dims;
    s.entries = static_cast<long>(lengths.size());
    s.length_list = lengths.data();
    s.map_type = map_type;
    s.quant_min = _float32_pack(min);
    s.quant_delta = _float32_pack(delta);
    s.value_bits = value_bits;
    s.sequence_flag = sequence;
    s.quant_values = values.empty() ? nullptr : values.data();
  }
  StaticBook(const StaticBook &) = delete;
  StaticBook &operator=(const StaticBook &) = delete;
};

struct DecodeBook {
  codebook c{};
  int init(const static_codebook &s) { return vorbis_book_init_decode(&c, &s); }
  ~DecodeBook() { vorbis_book_clear(&c); }
};

std::vector<uint32_t> words(const std::vector<signed char> &lengths, long sparse) {
  uint32_t *w = _make_words(lengths.data(), static_cast<long>(lengths.size()), sparse);
  if (!w) return {};
  const long n = sparse ? sparse : static_cast<long>(lengths.size());
  std::vector<uint32_t> r(w, w + n);
  std::free(w);
  return r;
}

long used(const std::vector<signed char> &lengths) {
  return static_cast<long>(
      std::count_if(lengths.begin(), lengths.end(), [](signed char l) { return l > 0; }));
}

// Lengths of a random complete prefix code: leaves of a tree grown by
// splitting random leaves, shuffled over the entries.
std::vector<signed char> random_complete_lengths(std::mt19937 &rng, int leaves, int max_len) {
  std::vector<signed char> depth{0};
  while (static_cast<int>(depth.size()) < leaves) {
    const size_t pick = rng() % depth.size();
    if (depth[pick] >= max_len) continue;
    const signed char d = static_cast<signed char>(depth[pick] + 1);
    depth[pick] = d;
    depth.push_back(d);
  }
  std::shuffle(depth.begin(), depth.end(), rng);
  return depth;
}

TEST(OvIlog, CountsSignificantBits) {
  const struct {
    uint32_t v;
    int bits;
  } cases[] = {{0, 0},
               {1, 1},
               {2, 2},
               {7, 3},
               {8, 4},
               {255, 8},
               {256, 9},
               {0x7FFFFFFFu, 31},
               {0x80000000u, 32},
               {0xFFFFFFFFu, 32}};
  for (const auto &c : cases) EXPECT_EQ(ov_ilog(c.v), c.bits) << c.v;
}

TEST(BitReverse, MirrorsAll32Bits) {
  const struct {
    uint32_t v, reversed;
  } cases[] = {{0, 0},
               {1, 0x80000000u},
               {0x80000000u, 1},
               {0x000000F0u, 0x0F000000u},
               {0x12345678u, 0x1E6A2C48u},
               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto &c : cases) EXPECT_EQ(bitreverse(c.v), c.reversed) << std::hex << c.v;
}

TEST(Float32, PackedFormatByHand) {
  // Mantissa 2^20 at stored exponent 768: 2^20 x 2^(768 - 788) = 1.
  EXPECT_EQ(_float32_unpack(0x60100000L), 1.0f);
  EXPECT_EQ(_float32_pack(1.0f), 0x60100000L);
  EXPECT_EQ(static_cast<uint32_t>(_float32_pack(-1.0f)), 0xE0100000u);
  EXPECT_EQ(_float32_unpack(static_cast<long>(0xE0100000UL)), -1.0f);
  // 3 = 1.5 x 2^1: mantissa 0x180000, exponent 769.
  EXPECT_EQ(static_cast<uint32_t>(_float32_pack(3.0f)), (769u << 21) | 0x180000u);
  EXPECT_EQ(_float32_unpack(0), 0.0f);
}

TEST(Float32, RoundTripsValuesWithShortMantissas) {
  const float cases[] = {0.5f,
                         1.0f,
                         -1.0f,
                         3.0f,
                         0.25f,
                         -0.75f,
                         1e-5f,
                         65535.f,
                         -123.25f,
                         std::ldexp(1.0f, -20),
                         std::ldexp(1.0f, 100),
                         1.0f / 3.0f};
  for (float x : cases) {
    const float back = _float32_unpack(_float32_pack(x));
    // 21 mantissa bits: exact for short mantissas, within half a step otherwise.
    EXPECT_NEAR(back, x, std::fabs(x) * std::ldexp(1.0, -21)) << x;
  }
  EXPECT_EQ(_float32_unpack(_float32_pack(-123.25f)), -123.25f);
}

TEST(MakeWords, CanonicalCodewordsByHand) {
  struct Case {
    const char *name;
    std::vector<signed char> lengths;
    long sparse;
    std::vector<uint32_t> expect;  // transmission order: first bit in bit 0
  } const cases[] = {
      // 0, 10, 11
      {"1,2,2", {1, 2, 2}, 0, {0b0, 0b01, 0b11}},
      // 00, 01, 10, 110, 111
      {"2,2,2,3,3", {2, 2, 2, 3, 3}, 0, {0b00, 0b10, 0b01, 0b011, 0b111}},
      // 0, 100, 101, 11
      {"1,3,3,2", {1, 3, 3, 2}, 0, {0b0, 0b001, 0b101, 0b11}},
      // unused entries: 00, 1, 01
      {"sparse, slots for every entry", {2, 0, 1, 0, 2}, 0, {0b00, 0, 0b1, 0, 0b10}},
      {"sparse, slots for used entries", {2, 0, 1, 0, 2}, 3, {0b00, 0b1, 0b10}},
      {"single entry of length 1", {1}, 0, {0}},
      // The lone one-bit codeword is allowed with either slot layout.
      {"single used entry, slots for every entry", {0, 1, 0}, 0, {0, 0, 0}},
      {"single used entry, slot for it only", {0, 1, 0}, 1, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words(c.lengths, c.sparse), c.expect);
  }
}

TEST(MakeWords, RejectsOverfullAndIncompleteSets) {
  const struct {
    const char *name;
    std::vector<signed char> lengths;
  } cases[] = {
      {"1,1,1 over-full", {1, 1, 1}},      {"1,2 incomplete", {1, 2}},
      {"single entry of length 2", {2}},   {"2,2,2 incomplete", {2, 2, 2}},
      {"1,2,2,3 over-full", {1, 2, 2, 3}}, {"3,3 sparse incomplete", {3, 0, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_make_words(c.lengths.data(), static_cast<long>(c.lengths.size()), used(c.lengths)),
              nullptr);
  }
}

TEST(MakeWords, ThirtyTwoBitCodewords) {
  // Lengths 1..31 then 32, 32: entry k < 31 is k ones and a zero.
  std::vector<signed char> lengths;
  for (int l = 1; l <= 32; ++l) lengths.push_back(static_cast<signed char>(l));
  lengths.push_back(32);
  const std::vector<uint32_t> w = words(lengths, 0);
  ASSERT_EQ(w.size(), 33u);
  for (int k = 0; k < 31; ++k) EXPECT_EQ(w[k], (uint32_t{1} << k) - 1) << k;
  EXPECT_EQ(w[31], 0x7FFFFFFFu);
  EXPECT_EQ(w[32], 0xFFFFFFFFu);
}

TEST(BookDecode, HandWrittenCodewords) {
  StaticBook s({1, 2, 2});
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  Bits bits;
  bits.code("11").code("0").code("10").code("0").code("11");
  Reader r(bits.bytes());
  for (long want : {2, 0, 1, 0, 2}) EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), want);
  EXPECT_EQ(oggpack_bits(&r.b), 8);
}

TEST(BookDecode, SingleEntryOfOneBitAnswersToEitherBit) {
  StaticBook s({1});
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  Bits bits;
  bits.put(0b10, 2);
  Reader r({bits.bytes()[0]});
  EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), 0);
  EXPECT_EQ(oggpack_bits(&r.b), 1);
  EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), 0);
  EXPECT_EQ(oggpack_bits(&r.b), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), 0);
  EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), -1);  // packet exhausted
}

TEST(BookDecode, InvalidLengthSetsFailExpansion) {
  for (std::vector<signed char> l : {std::vector<signed char>{2}, {1, 1, 1}, {1, 2}}) {
    StaticBook s(l);
    DecodeBook book;
    EXPECT_EQ(book.init(s.s), -1);
    EXPECT_EQ(book.c.decode_table, nullptr);  // cleared
    EXPECT_EQ(book.c.used_entries, 0);
  }
}

TEST(BookDecode, EmptyBookReadsNothing) {
  StaticBook s({0, 0, 0}, 2, 0);
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  EXPECT_EQ(book.c.used_entries, 0);
  Reader r({0xFF, 0xFF});
  float a[4] = {1, 2, 3, 4};
  EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), -1);
  EXPECT_EQ(vorbis_book_decodev_add(&book.c, a, &r.b, 4), 0);
  EXPECT_EQ(vorbis_book_decodevs_add(&book.c, a, &r.b, 4), 0);
  float *chans[1] = {a};
  EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans, 0, 1, &r.b, 4), 0);
  EXPECT_EQ(a[3], 4.f);
  EXPECT_EQ(vorbis_book_decodev_set(&book.c, a, &r.b, 3), 0);
  EXPECT_EQ(a[0], 0.f);
  EXPECT_EQ(a[2], 0.f);
  EXPECT_EQ(a[3], 4.f);
  EXPECT_EQ(oggpack_bits(&r.b), 0);
}

TEST(BookDecode, ShortCodewordsFitInTheLastBitsOfAPacket) {
  // Fewer bits than the lookup table's index remain for the last entries.
  StaticBook s({1, 2, 2});
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  ASSERT_GE(book.c.decode_table_bits, 5);
  Bits bits;
  bits.code("0000").code("10").code("11");
  Reader r(bits.bytes());
  for (long want : {0, 0, 0, 0, 1, 2}) EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), want);
  EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), -1);
}

TEST(BookDecode, CodewordCutByTheEndOfThePacketFails) {
  std::vector<signed char> lengths;
  for (int l = 1; l <= 12; ++l) lengths.push_back(static_cast<signed char>(l));
  lengths.push_back(12);
  StaticBook s(lengths);
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  // Entry 11: eleven ones and a zero; only its first 8 bits are in the packet.
  Reader r({0xFF});
  EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), -1);
}

TEST(BookDecode, LongCodewordsAcrossTheLookupTable) {
  std::vector<signed char> lengths;
  for (int l = 1; l <= 32; ++l) lengths.push_back(static_cast<signed char>(l));
  lengths.push_back(32);
  StaticBook s(lengths);
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  EXPECT_EQ(book.c.decode_max_length, 32);
  // Each codeword with trailing bits after it, and alone at the end of the
  // packet; 32 one bits decode where long has 32 bits too.
  for (long e = 0; e < 33; ++e) {
    for (const int trailing : {3, 0}) {
      SCOPED_TRACE(testing::Message() << e << " " << trailing);
      Bits bits;
      const int len = lengths[e];
      for (int k = 0; k < len; ++k) bits.put(k < e ? 1 : 0, 1);  // e ones, then zeros
      bits.put(0x5, trailing);  // trailing bits that must not be consumed
      Reader r(bits.bytes());
      EXPECT_EQ(vorbis_book_decode(&book.c, &r.b), e);
      EXPECT_EQ(oggpack_bits(&r.b), len);
    }
  }
}

TEST(BookDecode, RandomBooksDecodeWhatTheEncoderWrote) {
  std::mt19937 rng(20150105);
  const struct {
    int leaves;
    int max_len;
    int unused;
  } shapes[] = {{2, 1, 0},    {3, 2, 1},     {17, 8, 0},    {40, 24, 5},
                {300, 12, 0}, {300, 32, 40}, {5000, 20, 0}, {70000, 30, 3}};
  for (const auto &shape : shapes) {
    SCOPED_TRACE(shape.leaves);
    std::vector<signed char> lengths = random_complete_lengths(rng, shape.leaves, shape.max_len);
    for (int i = 0; i < shape.unused; ++i)
      lengths.insert(lengths.begin() + static_cast<long>(rng() % lengths.size()), 0);
    StaticBook s(lengths);
    codebook enc{};
    ASSERT_EQ(vorbis_book_init_encode(&enc, &s.s), 0);
    DecodeBook dec;
    ASSERT_EQ(dec.init(s.s), 0);
    ASSERT_EQ(dec.c.used_entries, shape.leaves);
    // The first-level table keeps its standard width whatever the decoder
    // keeps behind it.
    EXPECT_EQ(dec.c.decode_table_bits, std::clamp(ov_ilog(static_cast<uint32_t>(shape.leaves)) - 4, 5, 8));

    std::vector<int> sent;
    Bits bits;
    for (int i = 0; i < 4000; ++i) {
      int e;
      do e = static_cast<int>(rng() % lengths.size());
      while (lengths[e] == 0);
      sent.push_back(e);
      EXPECT_EQ(vorbis_book_encode(&enc, e, bits.writer()), lengths[e]);
    }
    const long total = bits.bits();
    Reader r(bits.bytes());
    for (int e : sent) ASSERT_EQ(vorbis_book_decode(&dec.c, &r.b), e);
    EXPECT_EQ(oggpack_bits(&r.b), total);
    vorbis_book_clear(&enc);
  }
}

TEST(BookEncode, OutOfRangeEntriesWriteNothing) {
  StaticBook s({1, 2, 2});
  codebook enc{};
  ASSERT_EQ(vorbis_book_init_encode(&enc, &s.s), 0);
  Bits bits;
  EXPECT_EQ(vorbis_book_encode(&enc, -1, bits.writer()), 0);
  EXPECT_EQ(vorbis_book_encode(&enc, 3, bits.writer()), 0);
  EXPECT_EQ(bits.bits(), 0);
  EXPECT_EQ(vorbis_book_codeword(&enc, 2), 0b11);
  EXPECT_EQ(vorbis_book_codelen(&enc, 1), 2);
  EXPECT_EQ(vorbis_book_codelen(&enc, 3), -1);
  vorbis_book_clear(&enc);
  codebook dec{};  // no static book behind a decode book
  EXPECT_EQ(vorbis_book_codeword(&dec, 0), -1);
  EXPECT_EQ(vorbis_book_codelen(&dec, 0), -1);
}

TEST(Maptype1Quantvals, LargestValueCountPerDimension) {
  const struct {
    long entries, dims, expect;
  } cases[] = {{81, 4, 3},   {80, 4, 2},      {1, 5, 1},   {256, 2, 16},
               {255, 2, 15}, {1000, 3, 10},   {999, 3, 9}, {125, 3, 5},
               {124, 3, 4},  {2, 20, 1},      {7, 1, 7},   {8388607, 1, 8388607},
               {6561, 8, 3}, {511, 32767, 1}, {10, 0, 0}};
  for (const auto &c : cases) {
    StaticBook s(std::vector<signed char>(static_cast<size_t>(c.entries), 1), c.dims, 1);
    EXPECT_EQ(_book_maptype1_quantvals(&s.s), c.expect) << c.entries << "^(1/" << c.dims << ")";
  }
}

TEST(Unquantize, LatticeDigitsLeastSignificantFirst) {
  // 81 entries of 4 dimensions over 3 values: entry 5 = 2 + 1 x 3 -> indices 2, 1, 0, 0.
  StaticBook s(std::vector<signed char>(81, 7), 4, 1, {5, 7, 11});
  float *v = _book_unquantize(&s.s, 81, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<float>(v + 5 * 4, v + 6 * 4), (std::vector<float>{11, 7, 5, 5}));
  EXPECT_EQ(std::vector<float>(v + 80 * 4, v + 81 * 4), (std::vector<float>{11, 11, 11, 11}));
  std::free(v);
}

TEST(Unquantize, MinDeltaAndSequenceFlag) {
  const struct {
    const char *name;
    float min, delta;
    int sequence;
    std::vector<float> expect;
  } cases[] = {
      {"plain", 0, 1, 0, {1, 1, 2}},
      {"running sum", 0, 1, 1, {1, 2, 4}},
      {"offset and step", -1, 0.5f, 0, {-0.5f, -0.5f, 0}},
      {"offset and step, running", -1, 0.5f, 1, {-0.5f, -1.0f, -1.0f}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Map type 2 stores magnitudes: a negative quantised value counts as positive.
    StaticBook s({1, 1}, 3, 2, {1, -1, 2, 0, 0, 0}, c.min, c.delta, c.sequence);
    float *v = _book_unquantize(&s.s, 2, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::vector<float>(v, v + 3), c.expect);
    std::free(v);
  }
}

TEST(Unquantize, SparseMapPlacesUsedEntriesOnly) {
  StaticBook s({1, 0, 1}, 1, 2, {3, 4, 5});
  const int map[2] = {1, 0};
  float *v = _book_unquantize(&s.s, 2, map);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 5.f);
  EXPECT_EQ(v[1], 3.f);
  std::free(v);
  StaticBook none({1, 1});
  EXPECT_EQ(_book_unquantize(&none.s, 2, nullptr), nullptr);  // map type 0 has no values
}

// Four 2-value entries, codewords 00, 01, 10, 11 for entries 0..3,
// entry e holding (10e + 1, 10e + 2).
struct VectorBook {
  StaticBook s{{2, 2, 2, 2}, 2, 2, {1, 2, 11, 12, 21, 22, 31, 32}};
  DecodeBook book;
  VectorBook() { EXPECT_EQ(book.init(s.s), 0); }
  static const char *code(int e) {
    static const char *const kCodes[] = {"00", "01", "10", "11"};
    return kCodes[e];
  }
  static Reader packet(std::initializer_list<int> entries) {
    Bits bits;
    for (int e : entries) bits.code(code(e));
    return Reader(bits.bytes());
  }
};

TEST(VectorDecode, AddAndSetWalkWholeVectors) {
  VectorBook vb;
  {
    Reader r = VectorBook::packet({1, 3});
    float a[5] = {0.5f, 0, 0, 0, 9};
    EXPECT_EQ(vorbis_book_decodev_add(&vb.book.c, a, &r.b, 4), 0);
    EXPECT_EQ(std::vector<float>(a, a + 5), (std::vector<float>{11.5f, 12, 31, 32, 9}));
  }
  {
    // The last vector is added whole even where it passes n.
    Reader r = VectorBook::packet({2, 1});
    float a[5] = {};
    EXPECT_EQ(vorbis_book_decodev_add(&vb.book.c, a, &r.b, 3), 0);
    EXPECT_EQ(std::vector<float>(a, a + 5), (std::vector<float>{21, 22, 11, 12, 0}));
  }
  {
    // Setting stops exactly at n.
    Reader r = VectorBook::packet({2, 1});
    float a[4] = {7, 7, 7, 7};
    EXPECT_EQ(vorbis_book_decodev_set(&vb.book.c, a, &r.b, 3), 0);
    EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{21, 22, 11, 7}));
  }
}

TEST(VectorDecode, InterleavedAddSpreadsEachDimension) {
  VectorBook vb;
  Reader r = VectorBook::packet({1, 2, 3});
  float a[7] = {0, 0, 0, 0, 0, 0, 100};
  // step = 6 / 2 = 3: value k of vector j goes to a[k * 3 + j].
  EXPECT_EQ(vorbis_book_decodevs_add(&vb.book.c, a, &r.b, 7), 0);
  EXPECT_EQ(std::vector<float>(a, a + 7), (std::vector<float>{11, 21, 31, 12, 22, 32, 100}));
}

TEST(VectorDecode, InterleavedAddIsAllOrNothing) {
  // Both the stack path (few entries) and the replay path (many) must leave
  // the output untouched when the packet ends before the last entry.
  for (int step : {3, 2000}) {
    SCOPED_TRACE(step);
    VectorBook vb;
    std::mt19937 rng(static_cast<unsigned>(step));
    std::vector<int> entries;
    Bits bits;
    for (int j = 0; j < step; ++j) {
      entries.push_back(static_cast<int>(rng() % 4));
      bits.code(VectorBook::code(entries.back()));
    }
    std::vector<unsigned char> bytes = bits.bytes();
    {
      Reader r(bytes);
      std::vector<float> a(static_cast<size_t>(2 * step), 1.f);
      EXPECT_EQ(vorbis_book_decodevs_add(&vb.book.c, a.data(), &r.b, 2 * step), 0);
      for (int j = 0; j < step; ++j) {
        EXPECT_EQ(a[static_cast<size_t>(j)], 1.f + 10.f * static_cast<float>(entries[j]) + 1.f);
        EXPECT_EQ(a[static_cast<size_t>(step + j)],
                  1.f + 10.f * static_cast<float>(entries[j]) + 2.f);
      }
    }
    bytes.pop_back();
    Reader r(bytes);
    std::vector<float> a(static_cast<size_t>(2 * step), 1.f);
    EXPECT_EQ(vorbis_book_decodevs_add(&vb.book.c, a.data(), &r.b, 2 * step), -1);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float x) { return x == 1.f; }));
  }
}

TEST(VectorDecode, InterleavedAddWithoutDimensionsFailsWithoutReading) {
  StaticBook s({1, 1}, 0, 1, {0});
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  Reader r({0x00});
  float a[4] = {};
  EXPECT_EQ(vorbis_book_decodevs_add(&book.c, a, &r.b, 4), -1);
  EXPECT_EQ(oggpack_bits(&r.b), 0);
}

TEST(VectorDecode, ChannelInterleavedAdd) {
  // Dimension 4 over two channels: channel 0 and 1 alternate, positions 0, 1.
  StaticBook s({1, 1}, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  {
    Bits bits;
    bits.code("1").code("0");
    Reader r(bits.bytes());
    float c0[4] = {}, c1[4] = {};
    float *chans[2] = {c0, c1};
    EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans, 0, 2, &r.b, 8), 0);
    EXPECT_EQ(std::vector<float>(c0, c0 + 4), (std::vector<float>{5, 7, 1, 3}));
    EXPECT_EQ(std::vector<float>(c1, c1 + 4), (std::vector<float>{6, 8, 2, 4}));
  }
  {
    // Offset 2 over two channels starts at position 1; n = 4 covers positions 1 and 2.
    Bits bits;
    bits.code("0");
    Reader r(bits.bytes());
    float c0[4] = {}, c1[4] = {};
    float *chans[2] = {c0, c1};
    EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans, 2, 2, &r.b, 4), 0);
    EXPECT_EQ(std::vector<float>(c0, c0 + 4), (std::vector<float>{0, 1, 3, 0}));
    EXPECT_EQ(std::vector<float>(c1, c1 + 4), (std::vector<float>{0, 2, 4, 0}));
  }
  {
    // n = 2 covers position 0 only: the rest of the vector is not added.
    Bits bits;
    bits.code("1");
    Reader r(bits.bytes());
    float c0[2] = {}, c1[2] = {};
    float *chans[2] = {c0, c1};
    EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans, 0, 2, &r.b, 2), 0);
    EXPECT_EQ(std::vector<float>(c0, c0 + 2), (std::vector<float>{5, 0}));
    EXPECT_EQ(std::vector<float>(c1, c1 + 2), (std::vector<float>{6, 0}));
    EXPECT_EQ(oggpack_bits(&r.b), 1);
  }
  {
    // An odd dimension: the second vector starts in channel 1.
    StaticBook odd({1, 1}, 3, 2, {1, 2, 3, 4, 5, 6});
    DecodeBook odd_book;
    ASSERT_EQ(odd_book.init(odd.s), 0);
    Bits bits;
    bits.code("1").code("0");
    Reader r(bits.bytes());
    float c0[3] = {}, c1[3] = {};
    float *chans[2] = {c0, c1};
    EXPECT_EQ(vorbis_book_decodevv_add(&odd_book.c, chans, 0, 2, &r.b, 6), 0);
    EXPECT_EQ(std::vector<float>(c0, c0 + 3), (std::vector<float>{4, 6, 2}));
    EXPECT_EQ(std::vector<float>(c1, c1 + 3), (std::vector<float>{5, 1, 3}));
  }
  {
    // A failed entry keeps what the earlier ones added.
    Reader r({});
    float c0[4] = {9}, c1[4] = {};
    float *chans[2] = {c0, c1};
    EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans, 0, 2, &r.b, 8), -1);
    EXPECT_EQ(c0[0], 9.f);
  }
}

// The vector loops against the value-by-value rule, over a packet long
// enough for the register-held reader, with output vectors of exactly the
// length the rule may touch (so a vector that straddles the end of a
// channel is caught by the address sanitizer). Dimensions 2, 4 and 8 have
// loops of their own; odd ones make stereo vectors start in either channel.
TEST(VectorDecode, VectorLoopsFollowTheValueByValueRule) {
  struct Case {
    long dim;
    int ch;
    long offset;
    int n;
  } const cases[] = {
      {2, 2, 0, 64},   {4, 2, 0, 64},  {8, 2, 0, 64},  {8, 2, 6, 60},  {8, 2, 0, 6},
      {4, 2, 3, 37},   {6, 2, 2, 50},  {3, 2, 0, 63},  {5, 2, 1, 41},  {1, 2, 0, 9},
      {9, 2, 4, 100},  {2, 3, 0, 60},  {4, 3, 1, 62},  {3, 3, 2, 30},  {8, 1, 0, 64},
      {8, 1, 0, 61},   {2, 1, 5, 33},  {4, 5, 3, 77},  {16, 2, 0, 40},
  };
  std::mt19937 rng(12);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "dim " << c.dim << " ch " << c.ch << " offset "
                                    << c.offset << " n " << c.n);
    std::vector<long> q(static_cast<size_t>(16 * c.dim));
    for (long &v : q) v = static_cast<long>(rng() % 200);
    StaticBook s(std::vector<signed char>(16, 4), c.dim, 2, q);
    DecodeBook book;
    ASSERT_EQ(book.init(s.s), 0);
    std::vector<unsigned char> bytes(96);
    for (auto &x : bytes) x = static_cast<unsigned char>(rng());

    // Entry numbers in packet order, then the rule applied to them.
    std::vector<long> entries;
    {
      Reader r(bytes);
      for (int k = 0; k < 64; ++k) entries.push_back(vorbis_book_decode(&book.c, &r.b));
    }
    const long end = (c.offset + c.n) / c.ch;
    std::vector<std::vector<float>> want(static_cast<size_t>(c.ch),
                                         std::vector<float>(static_cast<size_t>(end), 0.5f));
    long used = 0;
    {
      long i = c.offset / c.ch;
      int chan = 0;
      for (; i < end; ++used)
        for (long j = 0; j < c.dim && i < end; ++j) {
          want[static_cast<size_t>(chan)][static_cast<size_t>(i)] +=
              static_cast<float>(q[static_cast<size_t>(entries[static_cast<size_t>(used)] * c.dim + j)]);
          if (++chan == c.ch) chan = 0, ++i;
        }
    }
    std::vector<std::vector<float>> got(static_cast<size_t>(c.ch),
                                        std::vector<float>(static_cast<size_t>(end), 0.5f));
    std::vector<float *> chans;
    for (auto &v : got) chans.push_back(v.data());
    Reader r(bytes);
    EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans.data(), c.offset, c.ch, &r.b, c.n), 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(oggpack_bits(&r.b), 4 * used);

    if (c.ch != 1) continue;
    // One channel: vorbis_book_decodev_add, whose last vector is added whole.
    const long whole = (c.n + c.dim - 1) / c.dim;
    std::vector<float> seq(static_cast<size_t>(whole * c.dim), 0.5f);
    std::vector<float> seq_want = seq;
    for (long k = 0; k < whole * c.dim; ++k)
      seq_want[static_cast<size_t>(k)] +=
          static_cast<float>(q[static_cast<size_t>(entries[static_cast<size_t>(k / c.dim)] * c.dim + k % c.dim)]);
    Reader r1(bytes);
    EXPECT_EQ(vorbis_book_decodev_add(&book.c, seq.data(), &r1.b, c.n), 0);
    EXPECT_EQ(seq, seq_want);
    EXPECT_EQ(oggpack_bits(&r1.b), 4 * whole);
  }
}

// The register-held reader runs to the very end of the packet: over every
// packet length up to 24 bytes and every starting bit, the vector loops
// must add the values of exactly the codewords the entry decoder finds, fail
// where it fails, and leave the reader where it leaves it (a codeword cut by
// the end consumes what remains). Codewords of up to 17 bits need the range
// search; dimension 2 over two channels takes the paired loop.
TEST(VectorDecode, PacketEndReadsAsTheEntryDecoderReadsIt) {
  std::mt19937 rng(5);
  const std::vector<signed char> lengths = random_complete_lengths(rng, 700, 17);
  std::vector<long> q(lengths.size() * 2);
  for (long &v : q) v = static_cast<long>(rng() % 100);
  StaticBook s(lengths, 2, 2, q);
  DecodeBook book;
  ASSERT_EQ(book.init(s.s), 0);
  ASSERT_GT(book.c.decode_max_length, 10);

  for (size_t size = 0; size <= 24; ++size) {
    std::vector<unsigned char> bytes(size);
    for (auto &x : bytes) x = static_cast<unsigned char>(rng());
    for (int skip = 0; skip < 8 && skip <= static_cast<int>(8 * size); ++skip) {
      SCOPED_TRACE(testing::Message() << size << " bytes from bit " << skip);
      constexpr int kValues = 200;  // more than any of these packets holds
      std::vector<float> want(kValues + 2, 0.f);
      long want_ret = 0;
      long want_bits = 0;
      {
        Reader r(bytes);
        oggpack_adv(&r.b, skip);
        for (int i = 0; i < kValues; i += 2) {
          const long e = vorbis_book_decode(&book.c, &r.b);
          if (e < 0) {
            want_ret = -1;
            break;
          }
          want[static_cast<size_t>(i)] += static_cast<float>(q[static_cast<size_t>(2 * e)]);
          want[static_cast<size_t>(i) + 1] += static_cast<float>(q[static_cast<size_t>(2 * e + 1)]);
        }
        want_bits = oggpack_bits(&r.b);
      }
      std::vector<float> got(want.size(), 0.f);
      Reader r(bytes);
      oggpack_adv(&r.b, skip);
      EXPECT_EQ(vorbis_book_decodev_add(&book.c, got.data(), &r.b, kValues), want_ret);
      EXPECT_EQ(got, want);
      EXPECT_EQ(oggpack_bits(&r.b), want_bits);

      // The same codewords over two channels, position by position.
      std::vector<float> c0(kValues / 2), c1(kValues / 2);
      float *chans[2] = {c0.data(), c1.data()};
      Reader r2(bytes);
      oggpack_adv(&r2.b, skip);
      EXPECT_EQ(vorbis_book_decodevv_add(&book.c, chans, 0, 2, &r2.b, kValues), want_ret);
      for (size_t i = 0; i < c0.size(); ++i) {
        EXPECT_EQ(c0[i], want[2 * i]) << i;
        EXPECT_EQ(c1[i], want[2 * i + 1]) << i;
      }
      EXPECT_EQ(oggpack_bits(&r2.b), want_bits);
    }
  }
  // An exhausted reader stays so, and nothing is added.
  Reader r(std::vector<unsigned char>(20, 0));
  oggpack_adv(&r.b, 200);
  float a[4] = {};
  EXPECT_EQ(vorbis_book_decodev_add(&book.c, a, &r.b, 4), -1);
  EXPECT_EQ(oggpack_bits(&r.b), 8 * 20 + 1);
  EXPECT_EQ(a[0], 0.f);
}

TEST(VectorDecode, EndOfPacketKeepsEarlierValues) {
  VectorBook vb;
  Reader r = VectorBook::packet({3});  // one entry, 2 bits, then the byte's padding
  std::vector<unsigned char> one = {r.data[0]};
  Reader cut(one);
  float a[12] = {};
  // Padding zeros decode as entry 0 three more times, then the packet ends.
  EXPECT_EQ(vorbis_book_decodev_add(&vb.book.c, a, &cut.b, 12), -1);
  EXPECT_EQ(std::vector<float>(a, a + 10), (std::vector<float>{31, 32, 1, 2, 1, 2, 1, 2, 0, 0}));
}

// ---- Codebook bit format ---------------------------------------------------

struct Unpacked {
  static_codebook *s = nullptr;
  explicit Unpacked(std::vector<unsigned char> bytes) {
    Reader r(std::move(bytes));
    s = vorbis_staticbook_unpack(&r.b);
  }
  ~Unpacked() { vorbis_staticbook_destroy(s); }
};

std::vector<unsigned char> packed(const static_codebook &s) {
  Bits bits;
  EXPECT_EQ(vorbis_staticbook_pack(&s, bits.writer()), 0);
  return bits.bytes();
}

TEST(StaticbookPack, RoundTripKeepsEveryField) {
  struct Case {
    const char *name;
    StaticBook book;
    int ordered;  // the form the writer must choose
  } const cases[] = {
      {"non-decreasing lengths", StaticBook({2, 2, 3, 3, 3, 3}), 1},
      {"length jump writes empty runs", StaticBook({1, 3, 3, 3, 3}), 1},
      {"single entry", StaticBook({1}), 1},
      {"decreasing lengths", StaticBook({3, 1, 3, 2, 3, 3}), 0},
      {"sparse", StaticBook({2, 0, 1, 0, 2}), 0},
      {"lattice, running sum", StaticBook({2, 2, 2, 2}, 2, 1, {0, 3}, -2.5f, 0.5f, 1, 2), 1},
      {"explicit list", StaticBook({1, 2, 2}, 2, 2, {1, -2, 3, 0, 255, 7}, 1.f, 2.f, 0, 8), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = packed(c.book.s);
    EXPECT_EQ((bytes[8] & 1), c.ordered);  // the flag after 24 + 16 + 24 bits
    // The reader's byte check counts a partly read byte as used, so a value
    // list ending in the packet's last byte needs what follows in a real
    // setup header.
    bytes.push_back(0);
    Unpacked u(bytes);
    ASSERT_NE(u.s, nullptr);
    const static_codebook &a = c.book.s;
    const static_codebook &b = *u.s;
    EXPECT_EQ(b.heap_allocated, 1);
    EXPECT_EQ(b.dimensions, a.dimensions);
    ASSERT_EQ(b.entries, a.entries);
    EXPECT_EQ(std::vector<signed char>(b.length_list, b.length_list + b.entries), c.book.lengths);
    EXPECT_EQ(b.map_type, a.map_type);
    if (a.map_type == 0) continue;
    EXPECT_EQ(b.quant_min, a.quant_min);
    EXPECT_EQ(b.quant_delta, a.quant_delta);
    EXPECT_EQ(b.value_bits, a.value_bits);
    EXPECT_EQ(b.sequence_flag, a.sequence_flag);
    for (size_t i = 0; i < c.book.values.size(); ++i)
      EXPECT_EQ(b.quant_values[i], std::labs(c.book.values[i])) << i;
  }
}

TEST(StaticbookPack, UnwritableMapTypes) {
  StaticBook bad({1, 1}, 1, 3);
  Bits bits;
  EXPECT_EQ(vorbis_staticbook_pack(&bad.s, bits.writer()), -1);
  StaticBook no_values({1, 1}, 1, 2);
  EXPECT_EQ(vorbis_staticbook_pack(&no_values.s, bits.writer()), -1);
}

// Header of a book: sync, dimensions, entries.
Bits &book_head(Bits &bits, unsigned long dims, unsigned long entries) {
  return bits.put(0x564342, 24).put(dims, 16).put(entries, 24);
}

TEST(StaticbookUnpack, DimensionAndEntryBitBudget) {
  const struct {
    unsigned long dims, entries;
    bool accepted;
  } cases[] = {{255, 65535, true},  {255, 65536, false}, {1, 8388607, true}, {1, 8388608, false},
               {0, 16777215, true}, {65535, 255, true},  {65535, 256, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entries);
    Bits bits;
    // Ordered: one run of every entry at the length that holds them all.
    const int len = std::max(1, ov_ilog(static_cast<uint32_t>(c.entries - 1)));
    book_head(bits, c.dims, c.entries).put(1, 1).put(static_cast<unsigned long>(len - 1), 5);
    bits.put(c.entries, ov_ilog(static_cast<uint32_t>(c.entries))).put(0, 4);
    Unpacked u(bits.bytes());
    EXPECT_EQ(u.s != nullptr, c.accepted);
    if (u.s) {
      EXPECT_EQ(u.s->length_list[c.entries - 1], len);
    }
  }
}

TEST(StaticbookUnpack, OrderedRunLimits) {
  const struct {
    const char *name;
    int start;                        // length of the first run
    std::vector<unsigned long> runs;  // run counts, the length rising by one after each
    bool accepted;
  } cases[] = {
      {"four of length 2", 2, {4, 1}, true},
      {"five of length 2", 2, {5}, false},
      {"empty run then five of length 3", 2, {0, 5}, true},
      {"run past the entry count", 3, {6}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long entries = 5;
    Bits bits;
    book_head(bits, 1, entries).put(1, 1).put(static_cast<unsigned long>(c.start - 1), 5);
    unsigned long i = 0;
    for (unsigned long num : c.runs) {
      bits.put(num, ov_ilog(static_cast<uint32_t>(entries - i)));
      i += std::min(num, entries - i);
    }
    bits.put(0, 4);
    Unpacked u(bits.bytes());
    EXPECT_EQ(u.s != nullptr, c.accepted);
  }
}

TEST(StaticbookUnpack, OrderedLengthsCannotPass32) {
  Bits bits;
  book_head(bits, 1, 3).put(1, 1).put(31, 5);  // length 32
  bits.put(1, 2).put(2, 2).put(0, 4);          // one at 32, two at 33
  Unpacked u(bits.bytes());
  EXPECT_EQ(u.s, nullptr);
}

TEST(StaticbookUnpack, RejectsBadSyncAndMapType) {
  {
    Bits bits;
    bits.put(0x564343, 24).put(1, 16).put(1, 24).put(1, 1).put(0, 5).put(1, 1).put(0, 4);
    EXPECT_EQ(Unpacked(bits.bytes()).s, nullptr);
  }
  {
    Bits bits;
    book_head(bits, 1, 1).put(1, 1).put(0, 5).put(1, 1).put(3, 4);
    EXPECT_EQ(Unpacked(bits.bytes()).s, nullptr);
  }
}

TEST(StaticbookUnpack, TruncationAtEveryByteFails) {
  // Unordered lengths and an explicit value list: a cut anywhere must fail.
  std::vector<signed char> lengths;
  for (int i = 0; i < 40; ++i) lengths.push_back(static_cast<signed char>(6 + i % 3));
  std::vector<long> values;
  for (int i = 0; i < 80; ++i) values.push_back(i * 37 % 500);
  StaticBook s(lengths, 2, 2, values, -3.f, 0.25f, 0, 9);
  const std::vector<unsigned char> full = packed(s.s);
  EXPECT_NE(Unpacked(full).s, nullptr);
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Unpacked(std::vector<unsigned char>(full.begin(), full.begin() + n)).s, nullptr);
  }
}

TEST(StaticbookUnpack, ByteChecksRefuseListsLongerThanThePacket) {
  {
    // 1 000 000 unordered 5-bit lengths claimed in a few bytes.
    Bits bits;
    book_head(bits, 1, 1000000).put(0, 1).put(0, 1).put(0, 32);
    EXPECT_EQ(Unpacked(bits.bytes()).s, nullptr);
  }
  {
    // An explicit list of 65535 x 255 values of 16 bits, again in a few bytes.
    Bits bits;
    book_head(bits, 255, 65535).put(1, 1).put(15, 5).put(65535, 16);
    bits.put(2, 4).put(0x60100000, 32).put(0x60100000, 32).put(15, 4).put(0, 1).put(0, 32);
    EXPECT_EQ(Unpacked(bits.bytes()).s, nullptr);
  }
}

}  // namespace
#endif  // SARNIC_ENCODER
