// Floor type 1: header body, lookup, post decoding and curve rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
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

const floor_backend &F = floor1_exportbundle;

using ParamsPtr = backend_test::OwnedInfo<floor1_params, F>;
using LookPtr = backend_test::OwnedLook<floor1_lookup, F>;

// One partition of class 0, with `dims` posts and no subclasses.
floor1_params single_class(int dims, int sub_book, int multiplier, int range,
                           std::vector<int> xs) {
  floor1_params p{};
  p.partitions = 1;
  p.class_dimensions[0] = dims;
  p.class_sub_books[0][0] = sub_book;
  p.multiplier = multiplier;
  p.x_list[0] = 0;
  p.x_list[1] = range;
  for (size_t i = 0; i < xs.size(); ++i) p.x_list[i + 2] = xs[i];
  return p;
}

// Two end posts only: a straight segment over the whole range.
floor1_params end_posts_only(int multiplier, int range) {
  floor1_params p{};
  p.multiplier = multiplier;
  p.x_list[1] = range;
  return p;
}

std::vector<unsigned char> pack(const floor1_params &p) {
  Bits b;
  floor1_params copy = p;
  F.pack(&copy, b.writer());
  return b.bytes();
}

ParamsPtr unpack(Stream &s, std::vector<unsigned char> bytes) {
  return ParamsPtr(static_cast<floor1_params *>(
      backend_test::unpack_bytes(F.unpack, s.vi(), std::move(bytes))));
}

LookPtr look(Stream &s, floor1_params *p) {
  return LookPtr(static_cast<floor1_lookup *>(F.look(s.vd(), p)));
}

// A setup with one 256-entry book of 8-bit codewords (post values 0..255)
// and one two-entry master book.
void add_floor_books(Stream &s) {
  s.add_book(plain_book(1, 256, 8));
  s.add_book(plain_book(1, 2, 1));
  s.expand_books();
}

// Applies `posts` (floor data) to a vector of ones of n = block / 2 values,
// with sentinels behind it, and returns the n values.
std::vector<float> render(Stream &s, floor1_lookup *lk, std::vector<int> posts) {
  const size_t n = static_cast<size_t>(s.ci()->block_sizes[0] / 2);
  std::vector<float> out(n + 4, 1.f);
  for (size_t i = n; i < n + 4; ++i) out[i] = -7.f;
  s.start_packet(std::vector<unsigned char>{});
  EXPECT_EQ(F.inverse2(s.vb(), lk, posts.data(), out.data()), 1);
  for (size_t i = n; i < n + 4; ++i) EXPECT_EQ(out[i], -7.f) << "write past n at " << i;
  out.resize(n);
  return out;
}

// The dB table entry for index y, read back through a flat curve.
float table_value(int y) {
  Stream s(1, 32, 32);
  floor1_params p = end_posts_only(1, 16);
  LookPtr lk = look(s, &p);
  return render(s, lk.get(), {y, y})[0];
}

TEST(Floor1Unpack, PackWritesTheFieldsInHeaderOrder) {
  floor1_params p{};
  p.partitions = 2;
  p.partition_class[0] = 1;
  p.partition_class[1] = 0;
  p.class_dimensions[0] = 1;
  p.class_sub_books[0][0] = -1;
  p.class_dimensions[1] = 2;
  p.class_subclasses[1] = 1;
  p.class_master_book[1] = 1;
  p.class_sub_books[1][0] = 0;
  p.class_sub_books[1][1] = -1;
  p.multiplier = 2;
  p.x_list[1] = 128;
  p.x_list[2] = 64;  // partition 0 (class 1, two posts)
  p.x_list[3] = 32;
  p.x_list[4] = 100;  // partition 1 (class 0, one post)

  Bits want;
  want.put(2, 5).put(1, 4).put(0, 4);          // partitions and their classes
  want.put(0, 3).put(0, 2).put(0, 8);          // class 0: 1 post, no subclasses, no book
  want.put(1, 3).put(1, 2).put(1, 8);          // class 1: 2 posts, 1 subclass bit, master 1
  want.put(1, 8).put(0, 8);                    // its sub books 0 and none
  want.put(1, 2).put(7, 4);                    // multiplier 2, range 2^7
  want.put(64, 7).put(32, 7).put(100, 7);      // X values in partition order
  EXPECT_EQ(pack(p), want.bytes());

  Stream s(1);
  add_floor_books(s);
  ParamsPtr back = unpack(s, pack(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::memcmp(back.get(), &p, sizeof(p)), 0);
}

TEST(Floor1Unpack, ChecksPostsBooksAndLength) {
  struct Case {
    const char *name;
    std::function<void(floor1_params &)> edit;
    bool accepted;
  } const cases[] = {
      {"one post", [](floor1_params &) {}, true},
      {"no partitions", [](floor1_params &p) { p.partitions = 0; }, true},
      {"63 coded posts",
       [](floor1_params &p) {
         p.partitions = 8;
         p.class_dimensions[0] = 8;
         p.class_dimensions[1] = 7;
         p.class_sub_books[1][0] = -1;
         for (int i = 0; i < 7; ++i) p.partition_class[i] = 0;
         p.partition_class[7] = 1;
         for (int i = 0; i < 63; ++i) p.x_list[i + 2] = i + 1;
       },
       true},
      {"two posts at one X",
       [](floor1_params &p) {
         p.class_dimensions[0] = 2;
         p.x_list[2] = p.x_list[3] = 40;
       },
       false},
      {"post at X 0", [](floor1_params &p) { p.x_list[2] = 0; }, false},
      {"sub book beyond the books", [](floor1_params &p) { p.class_sub_books[0][0] = 2; }, false},
      {"master book beyond the books",
       [](floor1_params &p) {
         p.class_subclasses[0] = 1;
         p.class_master_book[0] = 2;
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(1);
    add_floor_books(s);
    floor1_params p = single_class(1, 0, 1, 128, {64});
    c.edit(p);
    EXPECT_EQ(unpack(s, pack(p)) != nullptr, c.accepted);
  }
}

TEST(Floor1Unpack, RejectsSixtyFourCodedPosts) {
  // Eight partitions of eight posts: one more than the 63 a floor may code.
  Stream s(1);
  add_floor_books(s);
  Bits b;
  b.put(8, 5);
  for (int i = 0; i < 8; ++i) b.put(0, 4);
  b.put(7, 3).put(0, 2).put(1, 8);  // class 0: 8 posts, sub book 0
  b.put(0, 2).put(7, 4);
  for (int i = 0; i < 64; ++i) b.put(static_cast<unsigned long>(i + 1), 7);
  EXPECT_FALSE(unpack(s, b.bytes()));
}

TEST(Floor1Unpack, RejectsATruncatedBody) {
  Stream s(1);
  add_floor_books(s);
  std::vector<unsigned char> bytes = pack(single_class(3, 0, 1, 128, {10, 20, 30}));
  for (size_t keep = 0; keep < bytes.size(); ++keep) {
    SCOPED_TRACE(keep);
    EXPECT_FALSE(unpack(s, std::vector<unsigned char>(bytes.begin(), bytes.begin() + keep)));
  }
}

TEST(Floor1Look, SortsPostsAndFindsNeighbours) {
  Stream s(1);
  floor1_params p = single_class(4, -1, 1, 128, {64, 32, 96, 16});
  LookPtr lk = look(s, &p);
  ASSERT_TRUE(lk);
  EXPECT_EQ(lk->post_count, 6);
  EXPECT_EQ(lk->range, 128);
  const int sorted_x[] = {0, 16, 32, 64, 96, 128};
  const int forward[] = {0, 5, 3, 2, 4, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(lk->sorted_x[i], sorted_x[i]) << i;
    EXPECT_EQ(lk->forward_index[i], forward[i]) << i;
    EXPECT_EQ(lk->reverse_index[forward[i]], i) << i;
  }
  // Post 2 (X 64) sits between the end posts; 3 (X 32) between 0 and 2;
  // 4 (X 96) between 2 and 1; 5 (X 16) between 0 and 3.
  const int low[] = {0, 0, 2, 0};
  const int high[] = {1, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lk->low_neighbor[i], low[i]) << "post " << i + 2;
    EXPECT_EQ(lk->high_neighbor[i], high[i]) << "post " << i + 2;
  }
}

TEST(Floor1Look, YRangeFollowsTheMultiplier) {
  const int y_range[] = {256, 128, 86, 64};
  for (int m = 1; m <= 4; ++m) {
    Stream s(1);
    floor1_params p = end_posts_only(m, 128);
    EXPECT_EQ(look(s, &p)->y_range, y_range[m - 1]) << "multiplier " << m;
  }
}

TEST(Floor1Inverse1, UnwrapsOffsetsAroundThePrediction) {
  struct Case {
    int multiplier;
    int end_y;  // both end posts, so the middle post is predicted at end_y
    unsigned coded;
    int value;
  } const cases[] = {
      {1, 10, 1, 9},      // odd codes step down
      {1, 10, 2, 11},     // even codes step up
      {1, 10, 25, 25},    // beyond the room below: v - low room, plus prediction
      {1, 250, 20, 235},  // beyond the room above: -1 - (v - high room)
      {1, 250, 3, 248},
      {1, 0, 7, 7},       // no room below at all
      // Equal rooms count as less room above; the sum wraps within 15 bits.
      {3, 43, 90, (-1 - (90 - 43) + 43) & 0x7fff},
      {3, 43, 86, 0x7fff},  // at the edge of equal rooms: beyond, counting down
  };
  const int ybits[] = {0, 8, 7, 7, 6};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.end_y << " " << c.coded);
    Stream s(1);
    add_floor_books(s);
    floor1_params p = single_class(1, 0, c.multiplier, 128, {64});
    LookPtr lk = look(s, &p);
    Bits b;
    const auto y = static_cast<unsigned long>(c.end_y);
    b.put(1, 1).put(y, ybits[c.multiplier]).put(y, ybits[c.multiplier]).code(c.coded, 8);
    s.start_packet(b);
    const int *posts = static_cast<const int *>(F.inverse1(s.vb(), lk.get()));
    ASSERT_TRUE(posts);
    EXPECT_EQ(posts[2], c.value);
    EXPECT_EQ(posts[0], c.end_y);  // the neighbours are marked used
    EXPECT_EQ(posts[1], c.end_y);
  }
}

TEST(Floor1Inverse1, ZeroCodeLeavesThePostPredictedUntilANeighbourIsCoded) {
  // Posts at X 64, 96, 32 between end posts 20 (X 0) and 100 (X 128):
  // post 3 is predicted from posts 2 (low) and 1; post 4 from 0 and 2 (high).
  // A post coded as 0 stays undrawn unless a post it predicts is coded.
  struct Case {
    const char *name;
    unsigned codes[3];
    int posts[3];
  } const cases[] = {
      {"all predicted", {0, 0, 0}, {60 | 0x8000, 80 | 0x8000, 40 | 0x8000}},
      {"used as low neighbour", {0, 2, 0}, {60, 81, 40 | 0x8000}},
      {"used as high neighbour", {0, 0, 2}, {60, 80 | 0x8000, 41}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(1);
    add_floor_books(s);
    floor1_params p = single_class(3, 0, 1, 128, {64, 96, 32});
    LookPtr lk = look(s, &p);
    Bits b;
    b.put(1, 1).put(20, 8).put(100, 8);
    for (unsigned code : c.codes) b.code(code, 8);
    s.start_packet(b);
    const int *posts = static_cast<const int *>(F.inverse1(s.vb(), lk.get()));
    ASSERT_TRUE(posts);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(posts[i + 2], c.posts[i]) << "post " << i + 2;
  }
}

TEST(Floor1Inverse1, EndPostsTakeTheBitsOfTheYRange) {
  const int bits[] = {8, 7, 7, 6};
  for (int m = 1; m <= 4; ++m) {
    SCOPED_TRACE(m);
    Stream s(1);
    add_floor_books(s);
    floor1_params p = end_posts_only(m, 128);
    LookPtr lk = look(s, &p);
    Bits b;
    b.put(1, 1).put(5, bits[m - 1]).put(3, bits[m - 1]).put(0x3FF, 10);
    s.start_packet(b);
    const int *posts = static_cast<const int *>(F.inverse1(s.vb(), lk.get()));
    ASSERT_TRUE(posts);
    EXPECT_EQ(posts[0], 5);
    EXPECT_EQ(posts[1], 3);
    EXPECT_EQ(s.bits_read(), 1 + 2 * bits[m - 1]);
  }
}

TEST(Floor1Inverse1, AbsentWhenUnusedOrCutShort) {
  Stream s(1);
  add_floor_books(s);
  floor1_params p = single_class(2, 0, 1, 128, {64, 96});
  p.class_subclasses[0] = 1;
  p.class_master_book[0] = 1;
  p.class_sub_books[0][1] = 0;
  LookPtr lk = look(s, &p);

  struct Case {
    const char *name;
    std::function<void(Bits &)> write;
  } const cases[] = {
      {"unused flag", [](Bits &b) { b.put(0, 1).put(0xFFFF, 16); }},
      {"empty packet", [](Bits &) {}},
      {"ends in the master codeword", [](Bits &b) { b.put(1, 1).put(20, 8).put(30, 7); }},
      {"ends in a post codeword", [](Bits &b) { b.put(1, 1).put(20, 8).put(30, 8).put(1, 1).put(5, 5); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bits b;
    c.write(b);
    s.start_packet(b);
    EXPECT_EQ(F.inverse1(s.vb(), lk.get()), nullptr);
  }
}

TEST(Floor1Inverse2, ClearsTheHalfBlockWithoutFloorData) {
  Stream s(1, 64, 64);
  floor1_params p = end_posts_only(1, 128);
  LookPtr lk = look(s, &p);
  std::vector<float> out(32, 3.f);
  s.start_packet(std::vector<unsigned char>{});
  EXPECT_EQ(F.inverse2(s.vb(), lk.get(), nullptr, out.data()), 0);
  EXPECT_EQ(out, std::vector<float>(32, 0.f));
}

TEST(Floor1Inverse2, AmplitudeTableRisesByAFixedStepInDb) {
  std::vector<float> t(256);
  for (int y = 0; y < 256; ++y) t[static_cast<size_t>(y)] = table_value(y);
  EXPECT_EQ(t[0], 1.0649863e-07f);
  EXPECT_EQ(t[127], 3.1622787e-04f);
  EXPECT_EQ(t[255], 1.f);
  for (int y = 0; y < 256; ++y) {
    const double want = std::pow(10.0, (y - 255) * 35.0 / 1280.0);
    EXPECT_NEAR(t[static_cast<size_t>(y)] / want, 1.0, 1e-6) << y;
    if (y > 0) {
      EXPECT_GT(t[static_cast<size_t>(y)], t[static_cast<size_t>(y - 1)]) << y;
    }
  }
}

TEST(Floor1Inverse2, RendersTheIntegerLineBetweenDrawnPosts) {
  struct Case {
    const char *name;
    int y0, x_mid, y_mid, y1;  // posts at X 0, x_mid and 16
    std::vector<int> ys;       // the curve's Y index at X 0..15
  } const cases[] = {
      {"shallow rise", 0, 10, 3, 6, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5}},
      {"shallow fall", 6, 10, 3, 0, {6, 6, 6, 6, 5, 5, 5, 4, 4, 4, 3, 3, 2, 2, 1, 1}},
      {"steep rise", 0, 4, 10, 10, {0, 2, 5, 7, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
      {"steep fall", 10, 4, 0, 0, {10, 8, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(1, 32, 32);
    floor1_params p = single_class(1, -1, 1, 16, {c.x_mid});
    LookPtr lk = look(s, &p);
    const std::vector<float> out = render(s, lk.get(), {c.y0, c.y1, c.y_mid});
    for (int x = 0; x < 16; ++x) EXPECT_EQ(out[static_cast<size_t>(x)], table_value(c.ys[static_cast<size_t>(x)])) << x;
  }
}

TEST(Floor1Inverse2, PassesOverUndrawnPosts) {
  Stream s(1, 32, 32);
  floor1_params p = single_class(1, -1, 1, 16, {8});
  LookPtr lk = look(s, &p);
  const std::vector<float> undrawn = render(s, lk.get(), {0, 16, 3 | 0x8000});
  for (int x = 0; x < 16; ++x) EXPECT_EQ(undrawn[static_cast<size_t>(x)], table_value(x)) << x;
  const std::vector<float> drawn = render(s, lk.get(), {0, 16, 3});
  EXPECT_EQ(drawn[8], table_value(3));
}

TEST(Floor1Inverse2, ScalesByTheMultiplierAndClamps) {
  Stream s(1, 32, 32);
  floor1_params p = single_class(1, -1, 4, 16, {8});
  LookPtr lk = look(s, &p);
  const std::vector<float> out = render(s, lk.get(), {70, 70, 10});  // 280 clamps to 255
  EXPECT_EQ(out[0], 1.f);
  EXPECT_EQ(out[8], table_value(40));
  EXPECT_EQ(out[15], table_value(228));  // 8 steps from 40 towards 255
}

TEST(Floor1Inverse2, StopsAtTheHalfBlockWhenTheRangeIsLarger) {
  // Range 64 over a half block of 16: the segment to X 40 is cut at 16 and
  // the posts beyond are never reached.
  Stream s(1, 32, 32);
  floor1_params p = single_class(2, -1, 1, 64, {40, 50});
  LookPtr lk = look(s, &p);
  const std::vector<float> out = render(s, lk.get(), {0, 64, 40, 0});
  for (int x = 0; x < 16; ++x) EXPECT_EQ(out[static_cast<size_t>(x)], table_value(x)) << x;
}

TEST(Floor1Inverse2, ScalesSpectraWhateverWhereTheirZerosLie) {
  // The curve is drawn only up to the last group of values with a non-zero
  // one; past it every value must stay the zero it was, sign included, and
  // before it every value is scaled.
  Stream s(1, 128, 128);
  floor1_params p = single_class(3, -1, 2, 64, {9, 30, 47});
  LookPtr lk = look(s, &p);
  const std::vector<int> posts = {20, 90, 60, 5, 110};
  const std::vector<float> curve = render(s, lk.get(), posts);
  struct Case {
    const char *name;
    int zeros_from;  // values from here on are zeros
    int lone;        // then one non-zero value here, or -1
  } const cases[] = {
      {"no zeros", 64, -1},          {"last value zero", 63, -1},
      {"last group zero", 56, -1},   {"one past a group", 55, -1},
      {"all zero", 0, -1},           {"lone last value", 1, 63},
      {"lone in a group", 40, 49},   {"lone first value", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> in(64);
    for (int x = 0; x < 64; ++x) {
      const float zero = x % 3 ? 0.0f : -0.0f;
      in[static_cast<size_t>(x)] = x < c.zeros_from || x == c.lone ? 0.5f - x * 0.37f : zero;
    }
    std::vector<float> out = in;
    s.start_packet(std::vector<unsigned char>{});
    std::vector<int> memo = posts;
    ASSERT_EQ(F.inverse2(s.vb(), lk.get(), memo.data(), out.data()), 1);
    for (size_t x = 0; x < 64; ++x) {
      const float want = in[x] * curve[x];
      EXPECT_EQ(std::memcmp(&out[x], &want, sizeof(float)), 0) << x << ": " << out[x];
    }
  }
}

TEST(Floor1Inverse2, DecodedPacketDrawsItsCurve) {
  // End posts 0 and 16 over range 16, middle post coded 2 above its
  // prediction of 8: Y 0 rising to 10 at X 8, then on to 16.
  Stream s(1, 32, 32);
  add_floor_books(s);
  floor1_params p = single_class(1, 0, 1, 16, {8});
  LookPtr lk = look(s, &p);
  Bits b;
  b.put(1, 1).put(0, 8).put(16, 8).code(4, 8);
  s.start_packet(b);
  void *posts = F.inverse1(s.vb(), lk.get());
  ASSERT_TRUE(posts);
  std::vector<float> out(16, 1.f);
  EXPECT_EQ(F.inverse2(s.vb(), lk.get(), posts, out.data()), 1);
  const int ys[] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 10, 11, 12, 13, 13, 14, 15};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(out[static_cast<size_t>(x)], table_value(ys[x])) << x;
}

}  // namespace
#endif  // SARNIC_ENCODER
