// Floor type 1 post reading on real packets cut at every length: the
// register-held reader must end each floor where the entry decoder would,
// and find the floor absent exactly where it would. The unwrapped posts,
// on real and crafted floors, must be what the plain procedure (a division
// per post, a branch per choice) gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <utility>
#include <random>
#include <vector>

#include "backend_fixture.h"
#include "tests/support/floor_packets.h"

namespace {

struct FloorRead {
  bool present;
  long bits;  // the packet reader's position after the floor
  bool operator==(const FloorRead &) const = default;
};

// The posts read one entry decode at a time; `codes` (if given) gets the
// end posts and the coded values.
bool read_with_entry_decoder(vorbis_block *vb, const floor1_lookup *look,
                             std::vector<int> *codes = nullptr) {
  oggpack_buffer *opb = &vb->packer;
  const floor1_params *info = look->params;
  codebook *books = static_cast<const codec_setup *>(vb->dsp->info->codec_setup)->full_books;
  std::vector<int> got;
  if (oggpack_read(opb, 1) != 1) return false;
  const int ybits = ov_ilog(static_cast<uint32_t>(look->y_range - 1));
  got.push_back(static_cast<int>(oggpack_read(opb, ybits)));
  got.push_back(static_cast<int>(oggpack_read(opb, ybits)));
  for (int i = 0; i < info->partitions; i++) {
    const int cls = info->partition_class[i];
    const int bits = info->class_subclasses[cls];
    long cval = 0;
    if (bits) {
      cval = vorbis_book_decode(books + info->class_master_book[cls], opb);
      if (cval < 0) return false;
    }
    for (int k = 0; k < info->class_dimensions[cls]; k++) {
      const int book = info->class_sub_books[cls][cval & ((1 << bits) - 1)];
      cval >>= bits;
      long v = 0;
      if (book >= 0 && (v = vorbis_book_decode(books + book, opb)) < 0) return false;
      got.push_back(static_cast<int>(v));
    }
  }
  if (codes) *codes = got;
  return true;
}

// The largest slope d below 2^15 whose d * t leaves the largest remainder
// modulo adx (adx - gcd): d = -(t / g)^-1 modulo adx / g, raised by steps of
// adx / g; 0x7fff where even the smallest such d is too steep.
int largest_remainder_slope(int t, int adx) {
  const int g = std::gcd(t, adx);
  const int64_t m = adx / g;
  // The inverse of t / g modulo m by the extended Euclidean steps.
  int64_t r0 = m, r1 = (t / g) % m, s0 = 0, s1 = 1;
  while (r1) {
    const int64_t q = r0 / r1;
    std::tie(r0, r1) = std::make_pair(r1, r0 - q * r1);
    std::tie(s0, s1) = std::make_pair(s1, s0 - q * s1);
  }
  const int64_t d0 = ((-s0) % m + m) % m;
  return d0 > 0x7fff ? 0x7fff : static_cast<int>(d0 + (0x7fff - d0) / m * m);
}

// The prediction's multiply against the division for every distance
// between neighbours to 2^16 - 1, at the extreme slopes, at the slopes that
// leave the largest remainder (where a reciprocal a hair too small or too
// large shows first) and at random ones, rising and falling.
TEST(Floor1Posts, PredictionMatchesTheDivisionForEveryDistance) {
  std::mt19937 rng(7);
  long checked = 0;
  for (int adx = 2; adx < 65536; ++adx) {
    const int x0 = static_cast<int>(rng() % static_cast<unsigned>(65536 - adx));
    const int ts[] = {1, adx - 1, adx / 2, 1 + static_cast<int>(rng() % (adx - 1u))};
    for (const int t : ts) {
      const uint32_t step = floor1_predict_step(x0, x0 + adx, x0 + t);
      std::vector<int> slopes = {0, 1, 0x7fff, 0x7ffe, static_cast<int>(rng() % 0x8000),
                                 static_cast<int>(rng() % 0x8000)};
      slopes.push_back(largest_remainder_slope(t, adx));
      for (const int d : slopes)
        for (const int sign : {1, -1}) {
          const int y0 = sign > 0 ? static_cast<int>(rng() % (0x8000u - d))
                                  : d + static_cast<int>(rng() % (0x8000u - d));
          const int y1 = y0 + sign * d;
          ASSERT_EQ(floor1_predict(y0, y1, step), render_point(x0, x0 + adx, y0, y1, x0 + t))
              << "x " << x0 << ".." << x0 + adx << " at " << x0 + t << ", y " << y0 << ".." << y1;
          ++checked;
        }
    }
  }
  EXPECT_GT(checked, 65534L * 4 * 12);
}

// The unwrap as the format states it, from the end posts and codes.
std::vector<int> plain_unwrap(const floor1_lookup *look, std::vector<int> post) {
  const int *x = look->params->x_list;
  for (int i = 2; i < look->post_count; i++) {
    const int lo = look->low_neighbor[i - 2];
    const int hi = look->high_neighbor[i - 2];
    const int predicted = render_point(x[lo], x[hi], post[lo], post[hi], x[i]);
    const int hiroom = look->y_range - predicted;
    const int loroom = predicted;
    const int room = (hiroom < loroom ? hiroom : loroom) * 2;
    int val = post[i];
    if (val) {
      if (val >= room) {
        val = hiroom > loroom ? val - loroom : -1 - (val - hiroom);
      } else {
        val = (val & 1) ? -((val + 1) >> 1) : val >> 1;
      }
      post[i] = (val + predicted) & 0x7fff;
      post[lo] &= 0x7fff;
      post[hi] &= 0x7fff;
    } else {
      post[i] = predicted | 0x8000;
    }
  }
  return post;
}

TEST(Floor1Posts, RealPacketsCutAnywhereReadAsTheEntryDecoderReadsThem) {
  long present = 0, absent = 0;
  for (const auto &path : test_support::floor_test_files(TEST_DATA_DIR, CORPUS_DIR)) {
    SCOPED_TRACE(path.filename().string());
    test_support::FloorPackets file(path, 12);
    if (!file.ready()) continue;
    for (size_t i = 3; i < file.count(); ++i) {
      const size_t size = file.size(i);
      for (size_t cut = 1; cut <= size; cut = cut < 96 ? cut + 1 : std::max(cut + 1, size)) {
        std::vector<FloorRead> fast, plain;
        if (!file.start(i, cut)) continue;
        for (int c = 0; c < file.channels(); ++c) {
          const bool got = floor1_exportbundle.inverse1(file.block(), file.look(c)) != nullptr;
          fast.push_back({got, oggpack_bits(&file.block()->packer)});
        }
        ASSERT_TRUE(file.start(i, cut));
        for (int c = 0; c < file.channels(); ++c) {
          const bool got = read_with_entry_decoder(file.block(), file.look(c));
          plain.push_back({got, oggpack_bits(&file.block()->packer)});
          (got ? present : absent)++;
        }
        ASSERT_EQ(fast, plain) << "packet " << i << " cut to " << cut << " of " << size;
      }
    }
  }
  EXPECT_GT(present, 0);
  EXPECT_GT(absent, 0);
}

TEST(Floor1Posts, RealPacketsUnwrapAsThePlainProcedure) {
  long floors = 0;
  for (const auto &path : test_support::floor_test_files(TEST_DATA_DIR, CORPUS_DIR)) {
    SCOPED_TRACE(path.filename().string());
    test_support::FloorPackets file(path, 400);
    if (!file.ready()) continue;
    for (size_t i = 3; i < file.count(); ++i) {
      if (!file.start(i, file.size(i))) continue;
      std::vector<std::vector<int>> posts;
      for (int c = 0; c < file.channels(); ++c) {
        const floor1_lookup *look = file.look(c);
        const auto *got =
            static_cast<const int *>(floor1_exportbundle.inverse1(file.block(), file.look(c)));
        posts.emplace_back(got ? std::vector<int>(got, got + look->post_count) : std::vector<int>());
      }
      ASSERT_TRUE(file.start(i, file.size(i)));
      for (int c = 0; c < file.channels(); ++c) {
        std::vector<int> codes;
        if (!read_with_entry_decoder(file.block(), file.look(c), &codes)) continue;
        ASSERT_EQ(posts[static_cast<size_t>(c)], plain_unwrap(file.look(c), codes))
            << "packet " << i << " channel " << c;
        ++floors;
      }
    }
  }
  EXPECT_GT(floors, 0);
}

// Floors of 63 coded posts at random positions over ranges up to 2^15, with
// codes well beyond the room (to 2^16 - 1, wrapping the sum) mixed with
// small ones and zeros, and end posts anywhere their bits reach (above the
// Y range for multiplier 3).
TEST(Floor1Posts, CraftedFloorsUnwrapAsThePlainProcedure) {
  using backend_test::Bits;
  using backend_test::plain_book;
  // Shuffled positions, or rising ones, each post's low neighbour the one
  // before it (a chain to the last), or falling ones (its high neighbour).
  enum class Order { kShuffled, kRising, kFalling };
  struct Case {
    int multiplier;
    int range_bits;
    Order order;
  } const cases[] = {
      {1, 15, Order::kShuffled}, {2, 15, Order::kShuffled}, {3, 15, Order::kShuffled},
      {4, 15, Order::kShuffled}, {1, 7, Order::kShuffled},  {3, 7, Order::kShuffled},
      {2, 11, Order::kShuffled}, {4, 10, Order::kShuffled}, {1, 15, Order::kRising},
      {3, 9, Order::kFalling},
  };
  std::mt19937 rng(12);
  backend_test::Stream s(1);
  s.add_book(plain_book(1, 256, 8));
  s.add_book(plain_book(1, 65536, 16));
  s.expand_books();
  // Seven partitions of eight posts and one of seven, the master codeword
  // (the wide book) choosing two bits a post: subclass 0 has no book (a
  // zero code), 1 and 3 the small one, 2 the wide one.
  floor1_params p{};
  p.partitions = 8;
  for (int j = 0; j < 8; ++j) p.partition_class[j] = j == 7 ? 1 : 0;
  const int subs[] = {-1, 0, 1, 0};
  const int bits[] = {0, 8, 16, 8};
  for (int k = 0; k < 2; ++k) {
    p.class_dimensions[k] = 8 - k;
    p.class_subclasses[k] = 2;
    p.class_master_book[k] = 1;
    std::copy(subs, subs + 4, p.class_sub_books[k]);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "multiplier " << c.multiplier << ", range bits "
                                    << c.range_bits << ", order " << static_cast<int>(c.order));
    p.multiplier = c.multiplier;
    const int range = 1 << c.range_bits;
    std::vector<int> xs;
    for (int x = 1; x < range; ++x) xs.push_back(x);
    const int ybits = c.multiplier == 1 ? 8 : c.multiplier == 4 ? 6 : 7;
    for (int round = 0; round < 20; ++round) {
      std::shuffle(xs.begin(), xs.end(), rng);
      if (c.order != Order::kShuffled) std::sort(xs.begin(), xs.begin() + 63);
      if (c.order == Order::kFalling) std::reverse(xs.begin(), xs.begin() + 63);
      p.x_list[0] = 0;
      p.x_list[1] = range;
      std::copy(xs.begin(), xs.begin() + 63, p.x_list + 2);
      backend_test::OwnedLook<floor1_lookup, floor1_exportbundle> look(
          static_cast<floor1_lookup *>(floor1_exportbundle.look(s.vd(), &p)));
      ASSERT_TRUE(look);
      Bits b;
      std::vector<int> codes;
      b.put(1, 1);
      for (int e = 0; e < 2; ++e) {
        codes.push_back(static_cast<int>(rng() % (1u << ybits)));
        b.put(static_cast<unsigned long>(codes.back()), ybits);
      }
      for (int j = 0; j < 8; ++j) {
        const unsigned cval = rng() & 0xffff;
        b.code(cval, 16);
        for (int k = 0; k < 8 - p.partition_class[j]; ++k) {
          const unsigned sub = (cval >> (2 * k)) & 3;
          const unsigned v = bits[sub] ? rng() & ((1u << bits[sub]) - 1) : 0;
          if (bits[sub]) b.code(v, bits[sub]);
          codes.push_back(static_cast<int>(v));
        }
      }
      s.start_packet(b);
      const auto *got = static_cast<const int *>(floor1_exportbundle.inverse1(s.vb(), look.get()));
      ASSERT_TRUE(got);
      ASSERT_EQ(std::vector<int>(got, got + 65), plain_unwrap(look.get(), codes)) << round;
      if (round > 0) continue;
      // Cut anywhere, the floor ends where the entry decoder ends it.
      const std::vector<unsigned char> bytes = b.bytes();
      for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        s.start_packet(part);
        const FloorRead fast{floor1_exportbundle.inverse1(s.vb(), look.get()) != nullptr,
                             s.bits_read()};
        s.start_packet(part);
        const FloorRead plain{read_with_entry_decoder(s.vb(), look.get()), s.bits_read()};
        ASSERT_EQ(fast, plain) << "cut to " << cut << " of " << bytes.size();
      }
    }
  }
}

// A floor that names a book without codewords reads as the entry decoder
// reads it: posts of the other subclasses are taken, and the floor fails
// where a post of that subclass comes, after the master codeword.
TEST(Floor1Posts, ABookWithoutCodewordsFailsWhereItIsChosen) {
  using backend_test::Bits;
  using backend_test::plain_book;
  backend_test::Stream s(1);
  s.add_book(plain_book(1, 256, 8));
  s.add_book(plain_book(1, 2, 1));
  s.add_book(plain_book(1, 4, 0));  // no used entries
  s.expand_books();
  floor1_params p{};
  p.partitions = 1;
  p.class_dimensions[0] = 2;
  p.class_subclasses[0] = 1;
  p.class_master_book[0] = 1;
  p.class_sub_books[0][0] = 0;
  p.class_sub_books[0][1] = 2;
  p.multiplier = 1;
  p.x_list[1] = 128;
  p.x_list[2] = 64;
  p.x_list[3] = 32;
  backend_test::OwnedLook<floor1_lookup, floor1_exportbundle> look(
      static_cast<floor1_lookup *>(floor1_exportbundle.look(s.vd(), &p)));
  ASSERT_TRUE(look);
  struct Case {
    unsigned master;
    bool present;
    long bits;
  } const cases[] = {{0, true, 1 + 16 + 1 + 16}, {1, false, 1 + 16 + 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.master);
    Bits b;
    b.put(1, 1).put(40, 8).put(60, 8).code(c.master, 1).code(3, 8).code(4, 8).put(0xFFFF, 16);
    s.start_packet(b);
    const bool got = floor1_exportbundle.inverse1(s.vb(), look.get()) != nullptr;
    EXPECT_EQ(FloorRead({got, s.bits_read()}), FloorRead({c.present, c.bits}));
    s.start_packet(b);
    EXPECT_EQ(read_with_entry_decoder(s.vb(), look.get()), c.present);
    EXPECT_EQ(s.bits_read(), c.bits);
  }
}

}  // namespace
