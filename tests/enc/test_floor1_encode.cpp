// Floor type 1 on the encoder side: what it writes reads back through the
// decoder to the same posts and the same curve, also when a post's value is
// beyond its books or the list's end is not what the header carries; the
// fit's and the coding's worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encoder_fixture.h"
#include "sarnic/enc/floor1_encode.h"

namespace {

using encoder_test::EncoderStream;
using encoder_test::Writer;

// A class: dimensions, subclass bits, and per subclass the entry count of
// its book (0: no book).
struct ClassRecipe {
  int dimensions;
  int subclass_bits;
  std::vector<long> sub_entries;
};

struct FloorRecipe {
  int multiplier;
  std::vector<int> partition_class;
  std::vector<ClassRecipe> classes;
  std::vector<int> x_list;
};

int bits_for(long entries) {
  int b = 0;
  while ((1L << b) < entries) ++b;
  return b ? b : 1;
}

// Builds the settings and the books a recipe names into the stream.
floor1_params make_floor(EncoderStream &s, const FloorRecipe &r) {
  floor1_params p{};
  p.partitions = static_cast<int>(r.partition_class.size());
  for (size_t i = 0; i < r.partition_class.size(); ++i) p.partition_class[i] = r.partition_class[i];
  for (size_t c = 0; c < r.classes.size(); ++c) {
    const ClassRecipe &k = r.classes[c];
    p.class_dimensions[c] = k.dimensions;
    p.class_subclasses[c] = k.subclass_bits;
    if (k.subclass_bits) {
      const int width = k.subclass_bits * k.dimensions;
      p.class_master_book[c] = s.add_book(1L << width, width);
    }
    for (size_t j = 0; j < k.sub_entries.size(); ++j)
      p.class_sub_books[c][j] =
          k.sub_entries[j] ? s.add_book(k.sub_entries[j], bits_for(k.sub_entries[j])) : -1;
  }
  p.multiplier = r.multiplier;
  for (size_t i = 0; i < r.x_list.size(); ++i) p.x_list[i] = r.x_list[i];
  p.max_over = 60;
  p.max_under = 30;
  p.max_error = 500;
  p.two_fit_weight = 1;
  p.two_fit_attenuation = 18;
  return p;
}

struct LookFree {
  void operator()(void *p) const { floor1_exportbundle.free_look(p); }
};
using Look = std::unique_ptr<floor1_lookup, LookFree>;
Look make_look(EncoderStream &s, floor1_params *p) {
  return Look(static_cast<floor1_lookup *>(floor1_exportbundle.look(s.vd(), p)));
}

// Floor curve amplitudes as the decoder applies them, probed through its
// own curve drawing with flat floors.
std::vector<float> decoder_table(EncoderStream &s) {
  floor1_params flat{};
  flat.multiplier = 1;
  flat.x_list[1] = 128;
  Look look = make_look(s, &flat);
  std::vector<float> table;
  for (int y = 0; y < 256; ++y) {
    int posts[2] = {y, y};
    std::vector<float> out(static_cast<size_t>(s.half()), 1.f);
    floor1_exportbundle.inverse2(s.vb(), look.get(), posts, out.data());
    table.push_back(out[0]);
  }
  return table;
}

// Encodes `posts`, decodes the packet and checks that the decoder reads
// every bit written, gets the encoder's posts, and draws the encoder's curve.
void expect_decoder_agrees(EncoderStream &s, floor1_lookup *enc_look, floor1_lookup *dec_look,
                           std::vector<int> posts, const std::vector<float> &table) {
  std::vector<int> curve(static_cast<size_t>(s.half()), -1);
  Writer w;
  s.use_encoder_books();
  const int written = floor1_encode(&w.b, s.vb(), enc_look, posts.data(), curve.data());
  s.use_decoder_books();
  s.start_reading(&w.b);
  auto *decoded = static_cast<int *>(floor1_exportbundle.inverse1(s.vb(), dec_look));
  EXPECT_EQ(s.bits_read(), oggpack_bits(&w.b));
  std::vector<float> out(static_cast<size_t>(s.half()), 1.f);
  floor1_exportbundle.inverse2(s.vb(), dec_look, decoded, out.data());
  if (!written) {
    EXPECT_EQ(decoded, nullptr);
    for (int c : curve) EXPECT_EQ(c, 0);
    return;
  }
  ASSERT_NE(decoded, nullptr);
  for (int i = 0; i < enc_look->post_count; ++i) EXPECT_EQ(decoded[i], posts[i]) << "post " << i;
  int mismatched = 0, first = -1;
  for (int x = 0; x < s.half(); ++x) {
    const int c = curve[static_cast<size_t>(x)];
    ASSERT_GE(c, 0);
    ASSERT_LE(c, 255);
    if (out[static_cast<size_t>(x)] == table[static_cast<size_t>(c)]) continue;
    if (first < 0) first = x;
    ++mismatched;
  }
  EXPECT_EQ(mismatched, 0) << "first at line " << first;
}

std::vector<int> random_posts(std::mt19937 &rng, int count) {
  std::uniform_int_distribution<int> value(0, 1023), flag(0, 3);
  std::vector<int> posts;
  for (int i = 0; i < count; ++i) posts.push_back(value(rng) | (i > 1 && !flag(rng) ? 0x8000 : 0));
  return posts;
}

struct Named {
  const char *name;
  FloorRecipe recipe;
  int block_flag;
};

// Layouts of the built-in floors, with books that code every value, and one
// whose books are too small for most values: what is written must always be
// what the decoder reads and draws.
TEST(Floor1Encode, DecoderReadsThePostsAndDrawsTheCurve) {
  const Named cases[] = {
      {"two partitions, multiplier 4",
       {4, {0, 1}, {{3, 2, {0, 8, 16, 64}}, {4, 2, {0, 8, 16, 64}}},
        {0, 128, 14, 4, 58, 2, 8, 28, 90}},
       0},
      {"four classes, multiplier 2",
       {2,
        {0, 1, 2, 3},
        {{2, 0, {128}}, {3, 1, {16, 128}}, {3, 2, {0, 8, 32, 128}}, {3, 2, {0, 8, 32, 128}}},
        {0, 128, 8, 33, 4, 16, 70, 2, 6, 12, 23, 46, 90}},
       0},
      {"long block, multiplier 1",
       {1, {0, 1, 1}, {{3, 0, {256}}, {4, 1, {4, 256}}},
        {0, 1024, 93, 23, 372, 6, 46, 186, 750, 14, 33, 65, 130}},
       1},
      {"multiplier 3", {3, {0}, {{2, 1, {16, 128}}}, {0, 128, 40, 90}}, 0},
      {"books too small for most values",
       {4, {0, 1}, {{3, 2, {0, 2, 4, 8}}, {4, 1, {1, 4}}}, {0, 128, 14, 4, 58, 2, 8, 28, 90}},
       0},
  };
  for (const Named &c : cases) {
    SCOPED_TRACE(c.name);
    EncoderStream s;
    floor1_params p = make_floor(s, c.recipe);
    s.expand_books();
    s.set_block(c.block_flag);
    const std::vector<float> table = decoder_table(s);
    Look look = make_look(s, &p);
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round)
      expect_decoder_agrees(s, look.get(), look.get(), random_posts(rng, look->post_count), table);
    // Smooth posts, as a fit gives: mostly small offsets.
    for (int round = 0; round < 50; ++round) {
      std::vector<int> posts;
      for (int i = 0; i < look->post_count; ++i)
        posts.push_back(500 + static_cast<int>(300 * std::sin(p.x_list[i] * 0.02 + round)));
      expect_decoder_agrees(s, look.get(), look.get(), posts, table);
    }
  }
}

// The last built-in floor lists an end of 12, which its header carries as 4
// bits of range: the decoder draws to 16, and so must the encoder.
TEST(Floor1Encode, EndIsTheRangeTheHeaderCarries) {
  EncoderStream s;
  floor1_params p = make_floor(s, {2, {}, {}, {0, 12}});
  s.expand_books();
  Writer header;
  floor1_exportbundle.pack(&p, &header.b);
  s.start_reading(&header.b);
  auto *read = static_cast<floor1_params *>(floor1_exportbundle.unpack(s.vi(), &s.vb()->packer));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->x_list[1], 16);
  Look enc_look = make_look(s, &p);
  Look dec_look = make_look(s, read);
  const std::vector<float> table = decoder_table(s);
  for (std::vector<int> posts : {std::vector<int>{800, 200}, {0, 1023}, {1023, 0}})
    expect_decoder_agrees(s, enc_look.get(), dec_look.get(), posts, table);

  // The fit spans the same 16 lines: a mask rising 10 dB per line is met
  // at line 16, not at 12.
  std::vector<float> mask(128), mdct(128);
  for (int x = 0; x < 128; ++x) mask[static_cast<size_t>(x)] = mdct[static_cast<size_t>(x)] =
      -130.f + 5.f * static_cast<float>(x < 16 ? x : 16);
  int *fit = floor1_fit(s.vb(), enc_look.get(), mdct.data(), mask.data());
  ASSERT_NE(fit, nullptr);
  // The last line fitted is 15 (12 would give about 475).
  const float at15 = -130.f + 5.f * 15.f;
  const int want = static_cast<int>(at15 * 7.3142858f + 1023.5f);
  EXPECT_NEAR(fit[1], want, 10);
  floor1_exportbundle.free_info(read);
}

// One post between two at 40 (fit scale 10 after the multiplier 1 shift):
// its coded value, read back with the post book.
TEST(Floor1Encode, PostsAreCodedAsFoldedOffsetsFromTheirPrediction) {
  struct Case {
    int post;  // on the 0..255 scale
    long coded;
  };
  const Case cases[] = {{9, 1}, {11, 2}, {0, 19}, {30, 30}, {10, 0}, {255, 255}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.post);
    EncoderStream s;
    floor1_params p = make_floor(s, {1, {0}, {{1, 0, {256}}}, {0, 128, 64}});
    s.expand_books();
    Look look = make_look(s, &p);
    std::vector<int> posts = {40, 40, c.post * 4};
    std::vector<int> curve(128);
    Writer w;
    ASSERT_EQ(floor1_encode(&w.b, s.vb(), look.get(), posts.data(), curve.data()), 1);
    s.use_decoder_books();
    s.start_reading(&w.b);
    EXPECT_EQ(oggpack_read(&s.vb()->packer, 1), 1);
    EXPECT_EQ(oggpack_read(&s.vb()->packer, 8), 10);
    EXPECT_EQ(oggpack_read(&s.vb()->packer, 8), 10);
    EXPECT_EQ(vorbis_book_decode(&s.ci()->full_books[p.class_sub_books[0][0]], &s.vb()->packer),
              c.coded);
    // An undrawn post leaves the line from 10 to 10.
    EXPECT_EQ(curve[64], c.coded ? c.post : 10);
  }
}

TEST(Floor1Encode, SilentChannelIsOneZeroBit) {
  EncoderStream s;
  floor1_params p = make_floor(s, {4, {0}, {{3, 0, {64}}}, {0, 128, 14, 4, 58}});
  s.expand_books();
  Look look = make_look(s, &p);
  std::vector<int> curve(128, 7);
  Writer w;
  EXPECT_EQ(floor1_encode(&w.b, s.vb(), look.get(), nullptr, curve.data()), 0);
  EXPECT_EQ(oggpack_bits(&w.b), 1);
  for (int c : curve) EXPECT_EQ(c, 0);
}

TEST(Floor1Encode, TopFitValueRendersAsTheTopIndex) {
  struct Case {
    int multiplier;
    int post;
  };
  // 1023 >> 2, >> 3, / 12, >> 4: 255, 127, 85, 63; times the multiplier.
  const Case cases[] = {{1, 255}, {2, 127}, {3, 85}, {4, 63}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.multiplier);
    EncoderStream s;
    floor1_params p = make_floor(s, {c.multiplier, {}, {}, {0, 128}});
    s.expand_books();
    Look look = make_look(s, &p);
    std::vector<int> posts = {1023, 1023};
    std::vector<int> curve(128);
    Writer w;
    ASSERT_EQ(floor1_encode(&w.b, s.vb(), look.get(), posts.data(), curve.data()), 1);
    EXPECT_EQ(posts[0], c.post);
    for (int v : curve) EXPECT_EQ(v, c.post * c.multiplier);
  }
}

// ---- fitting ----------------------------------------------------------------

struct FitCase {
  const char *name;
  float mask_db;       // flat mask
  float below_mask;    // how far the spectrum lies below it
  float notch_db;      // added to the mask on lines 40..47 (0: none)
  bool present;
};

TEST(Floor1Fit, Cases) {
  const FitCase cases[] = {
      {"mask at -140 dB quantizes to 0", -140.f, 0.f, 0.f, false},
      {"mask far below hearing", -200.f, 0.f, 0.f, false},
      {"spectrum 30 dB below the mask", -40.f, 30.f, 0.f, false},
      {"flat mask, one line suffices", -40.f, 0.f, 0.f, true},
      {"a raised band is followed", -60.f, 0.f, 50.f, true},
      {"NaN mask", std::nanf(""), 0.f, 0.f, false},
  };
  for (const FitCase &c : cases) {
    SCOPED_TRACE(c.name);
    EncoderStream s;
    floor1_params p = make_floor(s, {2, {0, 1, 2, 3},
                                     {{2, 0, {128}}, {3, 1, {16, 128}}, {3, 2, {0, 8, 32, 128}},
                                      {3, 2, {0, 8, 32, 128}}},
                                     {0, 128, 8, 33, 4, 16, 70, 2, 6, 12, 23, 46, 90}});
    s.expand_books();
    Look look = make_look(s, &p);
    std::vector<float> mask(128, c.mask_db), mdct(128);
    for (int x = 40; x < 48; ++x) mask[static_cast<size_t>(x)] += c.notch_db;
    for (int x = 0; x < 128; ++x) mdct[static_cast<size_t>(x)] = mask[static_cast<size_t>(x)] - c.below_mask;
    int *fit = floor1_fit(s.vb(), look.get(), mdct.data(), mask.data());
    ASSERT_EQ(fit != nullptr, c.present);
    if (!fit) continue;
    const int flat = static_cast<int>(c.mask_db * 7.3142858f + 1023.5f);
    if (c.notch_db == 0.f) {
      EXPECT_EQ(fit[0], flat);
      EXPECT_EQ(fit[1], flat);
      for (int i = 2; i < look->post_count; ++i) EXPECT_EQ(fit[i], flat | 0x8000) << i;
    } else {
      // A post within the band is drawn well above the flat level.
      bool raised = false;
      for (int i = 2; i < look->post_count; ++i)
        if (!(fit[i] & 0x8000) && p.x_list[i] >= 40 && p.x_list[i] < 48 && fit[i] > flat + 150)
          raised = true;
      EXPECT_TRUE(raised);
    }
  }
}

TEST(Floor1Fit, BlendWeighsTheTwoFits) {
  EncoderStream s;
  floor1_params p = make_floor(s, {4, {0}, {{3, 0, {64}}}, {0, 128, 14, 4, 58}});
  s.expand_books();
  Look look = make_look(s, &p);
  int a[5] = {100, 200, 300 | 0x8000, 400 | 0x8000, 500};
  int b[5] = {300, 0, 301 | 0x8000, 401, 1023 | 0x8000};
  struct Case {
    int weight;
    int want[5];
  };
  const Case cases[] = {
      {0, {100, 200, 300 | 0x8000, 400, 500}},
      {65536, {300, 0, 301 | 0x8000, 401, 1023}},
      {32768, {200, 100, 301 | 0x8000, 401, 762}},
      {-5, {100, 200, 300 | 0x8000, 400, 500}},  // out of range: the nearer end
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.weight);
    int *out = floor1_interpolate_fit(s.vb(), look.get(), a, b, c.weight);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.want[i]) << i;
  }
  EXPECT_EQ(floor1_interpolate_fit(s.vb(), look.get(), nullptr, b, 0), nullptr);
  EXPECT_EQ(floor1_interpolate_fit(s.vb(), look.get(), a, nullptr, 0), nullptr);
}

// A fitted floor over a real-looking spectrum goes through the decoder too.
TEST(Floor1Fit, FittedFloorsDecodeToTheEncodersCurve) {
  EncoderStream s;
  floor1_params p =
      make_floor(s, {2, {0, 1, 1, 2, 3, 3},
                     {{2, 0, {128}}, {3, 1, {16, 128}}, {3, 2, {0, 8, 32, 128}},
                      {3, 2, {0, 8, 32, 128}}},
                     {0, 128, 12, 46, 4, 8, 16, 23, 33, 70, 2, 6, 10, 14, 19, 28, 39, 58, 90}});
  s.expand_books();
  const std::vector<float> table = decoder_table(s);
  Look look = make_look(s, &p);
  std::mt19937 rng(3);
  std::normal_distribution<float> wobble(0.f, 6.f);
  for (int round = 0; round < 100; ++round) {
    std::vector<float> mask(128), mdct(128);
    for (int x = 0; x < 128; ++x) {
      mask[static_cast<size_t>(x)] = -30.f - 0.5f * static_cast<float>(x) +
                                     20.f * std::sin(static_cast<float>(x * (round + 1)) * 0.05f);
      mdct[static_cast<size_t>(x)] = mask[static_cast<size_t>(x)] + wobble(rng);
    }
    int *fit = floor1_fit(s.vb(), look.get(), mdct.data(), mask.data());
    ASSERT_NE(fit, nullptr);
    std::vector<int> posts(fit, fit + look->post_count);
    expect_decoder_agrees(s, look.get(), look.get(), posts, table);
  }
}

TEST(Floor1Encode, HostilePostsAndSettings) {
  EncoderStream s;
  floor1_params p = make_floor(s, {4, {0}, {{3, 0, {64}}}, {0, 128, 14, 4, 58}});
  s.expand_books();
  const std::vector<float> table = decoder_table(s);
  Look look = make_look(s, &p);
  // Values past the fit scale are coded as the top value.
  expect_decoder_agrees(s, look.get(), look.get(), {0x7fff, -1, 0xffff, 40000, -99999}, table);
  // Infinite spectra fit to the top of the scale.
  std::vector<float> inf(128, INFINITY), minus_inf(128, -INFINITY);
  int *fit = floor1_fit(s.vb(), look.get(), inf.data(), inf.data());
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(fit[0], 1023);
  EXPECT_EQ(floor1_fit(s.vb(), look.get(), minus_inf.data(), minus_inf.data()), nullptr);
  // A class index past the records: written as silent, never read past.
  p.partition_class[0] = 99;
  std::vector<int> posts = {100, 200, 300, 400, 500};
  std::vector<int> curve(128, 1);
  Writer w;
  EXPECT_EQ(floor1_encode(&w.b, s.vb(), look.get(), posts.data(), curve.data()), 0);
  EXPECT_EQ(floor1_fit(s.vb(), look.get(), inf.data(), inf.data()), nullptr);
}

}  // namespace
