// Floor type 0: header body, coefficient decoding, the Bark map and the LSP
// curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "backend_fixture.h"
#include "tests/support/codec_private.h"

namespace {

using backend_test::Bits;
using backend_test::plain_book;
using backend_test::static_only;
using backend_test::value_book;
using backend_test::Stream;

// Also the template argument of the owning pointers below, so it has to name the table at
// namespace scope.
const floor_backend &F = floor0_exportbundle;

using ParamsPtr = backend_test::OwnedInfo<floor0_params, F>;
using LookPtr = backend_test::OwnedLook<floor0_lookup, F>;

// Book 0: two-value vectors (0,0) (1,2) (3,5) (7,11); book 1: no values;
// book 2: values of dimension 0 (static form only).
void add_books(Stream &s) {
  // The order of the calls fixes the indices the tests name: three books, so 3 is the first index
  // out of range. Codewords here are 2 bits long, and code(2, 2) selects entry 2, the vector
  // (3,5).
  s.add_book(value_book(2, 4, 2, {0, 0, 1, 2, 3, 5, 7, 11}));
  s.add_book(plain_book(1, 2, 1));
  s.add_book(static_only(value_book(0, 2, 1, {})));
  s.expand_books();
}

// The defaults form a body that unpacks with the books above, so a test changes just the field it
// is about.
struct Body {
  unsigned long order = 3, rate = 44100, bark = 256, amp_bits = 6, amp_offset = 40;
  std::vector<unsigned long> books = {0};
};

// Packs the fields in the order and widths the unpacker reads. The default body takes 8 + 16 + 16
// + 6 + 8 + 4 + 8 = 66 bits, hence 9 bytes.
std::vector<unsigned char> write(const Body &b) {
  Bits w;
  w.put(b.order, 8).put(b.rate, 16).put(b.bark, 16).put(b.amp_bits, 6).put(b.amp_offset, 8);
  // The count is stored less one in 4 bits, so the list must hold 1 to 16 books; an empty one
  // would wrap around.
  w.put(b.books.size() - 1, 4);
  for (unsigned long book : b.books) w.put(book, 8);
  return w.bytes();
}

ParamsPtr unpack(Stream &s, std::vector<unsigned char> bytes) {
  return ParamsPtr(static_cast<floor0_params *>(
      backend_test::unpack_bytes(F.unpack, s.vi(), std::move(bytes))));
}

// The curve's defining formula in double precision, for Bark bin k of ln.
double lsp_gain(const std::vector<double> &angles, int k, int ln, double amp, double offset) {
  const double w = std::cos(M_PI * k / ln);
  const int m = static_cast<int>(angles.size());
  double p = 0.5, q = 0.5;
  // Angles at even positions go into q and those at odd positions into p: for order 3, q takes
  // angles 0 and 2, p takes angle 1.
  for (int i = 0; i < m; ++i) (i % 2 ? p : q) *= 2 * w - 2 * std::cos(angles[static_cast<size_t>(i)]);
  if (m % 2) {
    // With w = cos x, this factor is 4 sin² x; an odd order puts it on p alone.
    p = p * p * (4 - 4 * w * w);
    q = q * q;
  } else {
    // An even order splits the factor between both products. At bin 0, w is 1, so p vanishes and
    // only q shapes the gain.
    p = p * p * (2 - 2 * w);
    q = q * q * (2 + 2 * w);
  }
  // The bracket is a level in dB, turned into a linear factor: 40 / sqrt(p + q) = 20 with offset
  // 40 gives -20 dB, a gain of 0.1.
  return std::exp((amp / std::sqrt(p + q) - offset) * std::log(10.0) / 20);
}

// The single-precision curve loses accuracy in proportion to the size of the
// exponent (near the filter's resonances), so compare in the log domain.
void expect_gain(float got, double want, int line) {
  // The tolerance is 1e-4 up to a log of 1 in size and grows with it beyond: a gain of 0.01 has
  // log -4.6 and may be off by 4.6e-4.
  const double log_want = std::log(want);
  EXPECT_NEAR(std::log(static_cast<double>(got)), log_want, 1e-4 * std::max(1.0, std::fabs(log_want)))
      << "line " << line;
}

TEST(Floor0Unpack, ReadsTheBody) {
  Stream s(1);
  add_books(s);
  Body b;
  b.books = {0, 0, 0};
  ParamsPtr p = unpack(s, write(b));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->order, 3);
  EXPECT_EQ(p->rate, 44100);
  EXPECT_EQ(p->bark_map_size, 256);
  EXPECT_EQ(p->amplitude_bits, 6);
  EXPECT_EQ(p->amplitude_offset, 40);
  EXPECT_EQ(p->book_list_size, 3);
}

TEST(Floor0Unpack, RejectsInvalidBodies) {
  struct Case {
    const char *name;
    std::function<void(Body &)> edit;
  } const cases[] = {
      {"order 0", [](Body &b) { b.order = 0; }},
      {"rate 0", [](Body &b) { b.rate = 0; }},
      {"Bark map size 0", [](Body &b) { b.bark = 0; }},
      {"book beyond the books", [](Body &b) { b.books = {0, 3}; }},
      {"book without values", [](Body &b) { b.books = {1}; }},
      {"book of dimension 0", [](Body &b) { b.books = {2}; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stream and body for each case, so that one edit alone accounts for the refusal.
    Stream s(1);
    add_books(s);
    Body b;
    c.edit(b);
    EXPECT_FALSE(unpack(s, write(b)));
  }
  Stream s(1);
  add_books(s);
  std::vector<unsigned char> bytes = write(Body{});
  // Eight bytes hold 64 of the 66 bits, so the last book number lacks its final two.
  bytes.pop_back();  // ends inside the book list
  EXPECT_FALSE(unpack(s, bytes));
}

// Holds a decoder set up with the default body. Tests call decode() for the coefficients, then may
// pass them to inverse2 on the same block.
class Floor0Decode : public testing::Test {
 protected:
  void SetUp() override {
    add_books(s_);
    params_ = unpack(s_, write(body_));
    ASSERT_TRUE(params_);
    look_.reset(static_cast<floor0_lookup *>(F.look(s_.vd(), params_.get())));
  }
  void reload(const Body &b) {
    // The look was made from the old parameters, so it is released before they are replaced.
    look_.reset();
    params_ = unpack(s_, write(b));
    ASSERT_TRUE(params_);
    look_.reset(static_cast<floor0_lookup *>(F.look(s_.vd(), params_.get())));
  }
  // Returns null where the packet carries no floor; otherwise the coefficients followed by the
  // amplitude.
  float *decode(Bits &b) {
    s_.start_packet(b);
    return static_cast<float *>(F.inverse1(s_.vb(), look_.get()));
  }

  // Half blocks are 256 and 1024 lines. The stream is declared first so that it outlives the
  // parameters and look made from it.
  Stream s_{1, 512, 2048};
  Body body_;
  ParamsPtr params_;
  LookPtr look_;
};

TEST_F(Floor0Decode, SumsCoefficientsAcrossVectors) {
  // Order 3 from two-value vectors (3,5) then (1,2): the second vector is
  // offset by the first one's last value and only its first value is kept.
  Bits b;
  b.put(21, 6).put(0, 1).code(2, 2).code(1, 2);
  const float *lsp = decode(b);
  ASSERT_TRUE(lsp);
  EXPECT_EQ(lsp[0], 3.f);
  EXPECT_EQ(lsp[1], 5.f);
  // 1 + 5 = 6; the pair's second value, 2 + 5 = 7, falls outside order 3.
  EXPECT_EQ(lsp[2], 6.f);
  // The amplitude sits just after the coefficients: 21 of the 6-bit maximum 63, scaled by the
  // offset of 40.
  EXPECT_EQ(lsp[3], 21.f / 63.f * 40.f);
  // 6 amplitude bits, 1 book bit and two 2-bit codewords.
  EXPECT_EQ(s_.bits_read(), 11);
}

TEST_F(Floor0Decode, ZeroAmplitudeMeansNoFloor) {
  Bits zero;
  // The bits that follow show that the zero amplitude, not the end of the packet, gives null.
  zero.put(0, 6).put(0xFF, 8);
  EXPECT_EQ(decode(zero), nullptr);

  Body b;
  b.amp_bits = 0;  // every amplitude reads as 0
  reload(b);
  Bits any;
  any.put(0xFFFF, 16);
  EXPECT_EQ(decode(any), nullptr);
  EXPECT_EQ(s_.bits_read(), 0);
}

TEST_F(Floor0Decode, BookIndexTakesTheBitsOfTheCount) {
  // One book: the index has ilog(1) = 1 bit, and index 1 is refused.
  Bits one;
  one.put(63, 6).put(1, 1).put(0, 8);
  EXPECT_EQ(decode(one), nullptr);
  // 6 + 1: the index is refused before any codeword is read.
  EXPECT_EQ(s_.bits_read(), 7);

  Body b;
  b.books = {0, 0};  // ilog(2) = 2 bits; indices 2 and 3 are refused
  reload(b);
  for (unsigned long index : {2ul, 3ul}) {
    Bits w;
    w.put(63, 6).put(index, 2).put(0, 8);
    EXPECT_EQ(decode(w), nullptr) << index;
  }
  Bits ok;
  ok.put(63, 6).put(1, 2).put(0, 8);
  EXPECT_NE(decode(ok), nullptr);
}

TEST_F(Floor0Decode, CutShortPacketHasNoFloor) {
  Bits b;
  // Exactly 8 bits, so no padding in the byte can complete the 2-bit codeword.
  b.put(63, 6).put(0, 1).code(2, 1);
  EXPECT_EQ(decode(b), nullptr);
}

TEST_F(Floor0Decode, BarkMapIsBuiltOncePerBlockSize) {
  // Rate 44100 and 256 Bark bins: the map of a 256-line half block.
  std::vector<float> out(256, 1.f);
  // The second argument picks the block size, 0 short and 1 long. Null floor data still builds the
  // map while the output is cleared.
  s_.start_packet(std::vector<unsigned char>{}, 0);
  EXPECT_EQ(F.inverse2(s_.vb(), look_.get(), nullptr, out.data()), 0);
  EXPECT_EQ(out, std::vector<float>(256, 0.f));
  ASSERT_TRUE(look_->linear_map[0]);
  const int *map = look_->linear_map[0];
  EXPECT_EQ(look_->half_sizes[0], 256);
  EXPECT_EQ(map[0], 0);
  // The product is about 8.54, so the map drops the fraction instead of rounding.
  EXPECT_EQ(map[1], 8);     // 13.1 atan(0.00074 f) + ... at f = 86.1 Hz, times 256 / 25.25
  EXPECT_EQ(map[128], 229);  // 11025 Hz
  EXPECT_EQ(map[255], 255);
  // One entry past the last line; no bin is negative, so it ends the last run of equal bins.
  EXPECT_EQ(map[256], -1);
  for (int j = 1; j < 256; ++j) EXPECT_LE(map[j - 1], map[j]) << j;
  // The long block's map is not built until a long block comes.
  EXPECT_EQ(look_->linear_map[1], nullptr);

  F.inverse2(s_.vb(), look_.get(), nullptr, out.data());
  EXPECT_EQ(look_->linear_map[0], map);  // reused, not rebuilt

  std::vector<float> long_out(1024, 1.f);
  s_.start_packet(std::vector<unsigned char>{}, 1);
  F.inverse2(s_.vb(), look_.get(), nullptr, long_out.data());
  ASSERT_TRUE(look_->linear_map[1]);
  EXPECT_EQ(look_->half_sizes[1], 1024);
  EXPECT_EQ(look_->linear_map[1][1024], -1);
  EXPECT_EQ(long_out, std::vector<float>(1024, 0.f));
}

TEST_F(Floor0Decode, CurveFollowsTheCoefficients) {
  // Coefficients (3, 5, 6) as angles mod 2 pi, full amplitude of 40 dB.
  Bits b;
  b.put(63, 6).put(0, 1).code(2, 2).code(1, 2);
  float *lsp = decode(b);
  ASSERT_TRUE(lsp);
  // Starting from 2 shows that the curve multiplies the output and does not overwrite it.
  std::vector<float> out(256, 2.f);
  EXPECT_EQ(F.inverse2(s_.vb(), look_.get(), lsp, out.data()), 1);
  // Read after inverse2, which builds the map on its first use.
  const int *map = look_->linear_map[0];
  for (int i = 0; i < 256; ++i) {
    const double want = 2 * lsp_gain({3, 5, 6}, map[i], 256, 40, 40);
    expect_gain(out[static_cast<size_t>(i)] / 2, want / 2, i);
  }
}

TEST(LspToCurve, MatchesTheProductFormula) {
  struct Case {
    std::vector<double> angles;
    float amp, offset;
  } const cases[] = {
      {{1.0}, 20.f, 30.f},
      {{0.4, 2.1}, 35.f, 40.f},
      {{0.3, 0.7, 1.4, 2.2}, 50.f, 60.f},
      {{0.2, 0.6, 1.1, 1.9, 2.6}, 30.f, 20.f},
      {{0.1, 0.35, 0.5, 0.9, 1.3, 1.7, 2.0, 2.4, 2.7, 3.0}, 20.f, 100.f},
  };
  const int n = 64;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angles.size());
    std::vector<int> map(n + 1);
    // Each line gets its own bin, so line i is compared with the formula at bin i.
    for (int i = 0; i < n; ++i) map[static_cast<size_t>(i)] = i;
    map[n] = -1;
    std::vector<float> lsp(c.angles.begin(), c.angles.end());
    std::vector<float> curve(n, 1.f);
    vorbis_lsp_to_curve(curve.data(), map.data(), n, n, lsp.data(), static_cast<int>(lsp.size()),
                        c.amp, c.offset);
    for (int i = 0; i < n; ++i) {
      expect_gain(curve[static_cast<size_t>(i)], lsp_gain(c.angles, i, n, c.amp, c.offset), i);
    }
  }
}

TEST(LspToCurve, LinesOfOneBinShareItsValue) {
  std::vector<int> map = {0, 0, 0, 5, 5, 9, -1};
  std::vector<float> curve = {1, 2, 3, 1, 4, 1};
  std::vector<float> lsp = {0.5f, 1.5f};
  vorbis_lsp_to_curve(curve.data(), map.data(), 6, 16, lsp.data(), 2, 30.f, 40.f);
  const double g0 = lsp_gain({0.5, 1.5}, 0, 16, 30, 40);
  const double g5 = lsp_gain({0.5, 1.5}, 5, 16, 30, 40);
  // Lines of one bin are multiplied by the same float, so the ratios of the inputs come back
  // exactly.
  EXPECT_EQ(curve[1], 2 * curve[0]);
  EXPECT_EQ(curve[2], 3 * curve[0]);
  EXPECT_EQ(curve[4], 4 * curve[3]);
  EXPECT_NEAR(curve[0] / g0, 1.0, 1e-5);
  EXPECT_NEAR(curve[3] / g5, 1.0, 1e-5);
}

}  // namespace
