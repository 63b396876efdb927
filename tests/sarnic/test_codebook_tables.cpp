// The decode side of codebook set-up against a plain rebuild kept here:
// codewords, sorted order, the lookup table and the value vectors, for
// the books of real streams and for crafted length lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Codewords first code bit highest, one per used entry, or none for a
// length set that is no prefix code: the markers kept for every length.
bool plain_codewords(const std::vector<signed char> &l, std::vector<uint32_t> *out) {
  // marker[j] holds the next free codeword of length j, written as a number of j bits. With
  // lengths 1,2,2 the codewords come out as 0, 2 and 3, that is 0, 10 and 11, and the markers end
  // at 2, 4 and 8.
  uint32_t marker[33] = {};
  out->clear();
  for (signed char len : l) {
    // This test has to come before the marker is read, since the array ends at index 32. Zero and
    // negative lengths both mean an unused entry and produce no codeword.
    if (len > 32) return false;
    if (len <= 0) continue;
    uint32_t entry = marker[len];
    // A marker that has grown past len bits means that no node of this length is left: for 1,1,1
    // the third entry finds marker[1] at 2, and 2 >> 1 is not 0. A length of 32 cannot be tested
    // this way, as a shift by the full width is undefined. There the marker wraps to 0 and the
    // overflow shows in the final check instead.
    if (len < 32 && (entry >> len)) return false;
    out->push_back(entry);
    // Walks from the taken node towards the root. An even marker steps to its sibling and the walk
    // goes on. An odd one was the second child, so the next free node hangs below the parent's
    // marker, which moved on when the first child was taken, and the walk ends.
    for (int j = len; j > 0; --j) {
      if (marker[j] & 1) {
        if (j == 1)
          ++marker[1];
        else
          marker[j] = marker[j - 1] << 1;
        break;
      }
      ++marker[j];
    }
    // Longer lengths whose next free codeword lay below the node just taken must move out from
    // under it. After the one-bit codeword 0, marker[2] goes from 0 to 2 and marker[3] from 0 to
    // 4. The first length whose marker lies elsewhere ends the loop, as the ones after it do too.
    for (int j = len + 1; j < 33; ++j) {
      if ((marker[j] >> 1) != entry) break;
      entry = marker[j];
      marker[j] = marker[j - 1] << 1;
    }
  }
  // The one incomplete set that is accepted: a single codeword of one bit leaves marker[2] at 2. A
  // single codeword of two bits leaves it at 1 and falls through to be refused.
  if (out->size() == 1 && marker[2] == 2) return true;
  // In a full tree each marker is a multiple of 2^j, so any low bits left show a gap, or a 32-bit
  // overflow that wrapped: a third 32-bit codeword after a full ladder pushes marker[1] from 2 to
  // 3. With no used entry all markers are 0 and the empty set passes.
  for (int j = 1; j < 33; ++j)
    if (marker[j] & (0xFFFFFFFFu >> (32 - j))) return false;
  return true;
}

// Turns a codeword round within its own length, so that the first code bit becomes the lowest: 110
// of length 3 becomes 011.
uint32_t reverse_within(uint32_t code, int len) {
  uint32_t r = 0;
  for (int k = 0; k < len; ++k) r = r << 1 | ((code >> k) & 1);
  return r;
}

// What _make_words gives: transmission order, a slot per entry or per used one.
std::vector<uint32_t> plain_make_words(const std::vector<signed char> &l, bool sparse, bool *ok) {
  std::vector<uint32_t> codes;
  *ok = plain_codewords(l, &codes);
  std::vector<uint32_t> r;
  if (!*ok) return r;
  // Counts used entries only, because the codewords have no slot for unused ones.
  size_t k = 0;
  for (signed char len : l) {
    if (len > 0)
      r.push_back(reverse_within(codes[k++], len));
    else if (!sparse)
      r.push_back(0);
  }
  return r;
}

// Sign in bit 31, a ten-bit exponent from bit 21 and a 21-bit magnitude below it. 0xE0100000 has
// the sign set, exponent 768 and magnitude 2^20, which gives -(2^20 x 2^(768 - 788)) = -1.
float plain_unpack(long v) {
  // Keeps just the low 32 bits, so the result is the same whether long is 32 or 64 bits wide and
  // whether the packed value was stored as negative.
  const uint32_t u = static_cast<uint32_t>(static_cast<unsigned long>(v));
  double m = static_cast<double>(u & 0x1FFFFF);
  if (u & 0x80000000u) m = -m;
  return static_cast<float>(std::ldexp(m, static_cast<int>((u >> 21) & 0x3FF) - 788));
}

// The value vector of entry j, divided out digit by digit.
std::vector<float> plain_vector(const static_codebook &s, long j) {
  // Starts as all zeros, which is also the answer when there are no values to look up.
  std::vector<float> v(static_cast<size_t>(s.dimensions));
  if (!s.quant_values) return v;
  const float min = plain_unpack(s.quant_min);
  const float delta = plain_unpack(s.quant_delta);
  const long lattice = s.map_type == 1 ? _book_maptype1_quantvals(&s) : 0;
  if (s.map_type == 1 && lattice <= 0) return v;
  float last = 0.f;
  int64_t divisor = 1;
  for (long k = 0; k < s.dimensions; ++k) {
    long q;
    // Map type 1 reads j as a number in base `lattice`, lowest digit first, and each digit picks a
    // value. With 81 entries of 4 dimensions the base is 3, and entry 5 has the digits 2, 1, 0, 0.
    // Otherwise each entry has its own row of values.
    if (s.map_type == 1) {
      q = s.quant_values[(j / divisor) % lattice];
      divisor *= lattice;
    } else {
      q = s.quant_values[j * s.dimensions + k];
    }
    const float fq = std::fabs(static_cast<float>(q));
    // The sum is formed in double and rounded to float once. The results are compared bit by bit,
    // so rounding at another point could fail the test.
    v[static_cast<size_t>(k)] =
        static_cast<float>(static_cast<double>(fq) * static_cast<double>(delta) +
                           static_cast<double>(min) + static_cast<double>(last));
    // In a sequence book each element builds on the one before it, taken after its rounding to
    // float.
    if (s.sequence_flag) last = v[static_cast<size_t>(k)];
  }
  return v;
}

// What each slot of a table of 2^bits entries means, as the format defines
// it: a short codeword's length and position, or (flagged by bit 31) the
// range word of the slot's sorted positions. Short codewords are entered
// slot by slot, then every empty slot is searched for its range; a position
// an entry cannot hold is a range of that one position.
constexpr uint32_t kRange = 0x80000000u;

// `codes` must be sorted ascending with the first code bit highest, and lengths[i] must belong to
// codes[i]. Slots are indexed the other way round, first bit lowest.
std::vector<uint32_t> plain_table(const std::vector<uint32_t> &codes, const std::vector<int> &lengths,
                                  int bits) {
  const long n = static_cast<long>(codes.size());
  std::vector<uint32_t> t(size_t{1} << bits, 0);
  for (long i = 0; i < n; ++i) {
    const int len = lengths[static_cast<size_t>(i)];
    // Longer codewords leave their slots at 0, which marks them as empty for the second pass. No
    // filled slot can be 0, since its meaning holds a length of at least 1 or the range flag.
    if (len > bits) continue;
    const uint32_t w = bitreverse(codes[static_cast<size_t>(i)]);
    const uint32_t meaning = i < BOOK_ENTRY_REACH ? static_cast<uint32_t>(i) << 6 | static_cast<uint32_t>(len)
                                                  : kRange | book_range_word(i, n - i - 1);
    // The bits above a short codeword are free, so it fills every slot that ends in it. In a table
    // of 5 bits the codeword 10 has w = 1 and takes the 8 slots 1, 5, 9 and so on up to 29.
    for (uint32_t k = 0; k < (1u << (bits - len)); ++k) t[w | (k << len)] = meaning;
  }
  // Keeps the top `bits` bits of a codeword: for 5 bits the mask is 0xF8000000.
  const uint32_t mask = 0xFFFFFFFEu << (31 - bits);
  // Both bounds only move forward, which works because the words below are visited in ascending
  // order. lo ends at the last codeword not above the word, and hi at the first one whose leading
  // bits are above it.
  long lo = 0, hi = 0;
  for (uint32_t s = 0; s < (1u << bits); ++s) {
    const uint32_t word = s << (32 - bits);
    const uint32_t slot = bitreverse(word);
    if (t[slot] != 0) continue;
    while (lo + 1 < n && word >= codes[static_cast<size_t>(lo + 1)]) ++lo;
    while (hi < n && word >= (codes[static_cast<size_t>(hi)] & mask)) ++hi;
    // The upper bound is handed over as its distance from the end of the list, as in the
    // one-position range above, where the bound i + 1 becomes n - i - 1.
    t[slot] = kRange | book_range_word(lo, n - hi);
  }
  return t;
}

// The same read from a built table. Its range words must be packed: every
// index below the highest is in use.
std::vector<uint32_t> table_meaning(const codebook &c) {
  const size_t slots = size_t{1} << book_wide_bits(&c);
  const uint32_t *ranges = book_range_words(c.decode_table, slots);
  std::vector<uint32_t> t(slots);
  std::vector<bool> taken(slots, false);
  // Stays at -1 when no slot is a range, so that the packing check then compares 0 with 0.
  long top = -1;
  for (size_t s = 0; s < slots; ++s) {
    const uint32_t e = c.decode_table[s];
    if (!book_entry_is_range(e)) {
      t[s] = e;
      continue;
    }
    const long index = book_entry_range_index(e);
    EXPECT_LT(index, static_cast<long>(slots));
    // EXPECT_LT only records the failure, so this return is what keeps a bad index from reaching
    // `taken` and `ranges`.
    if (index >= static_cast<long>(slots)) return {};
    taken[static_cast<size_t>(index)] = true;
    top = std::max(top, index);
    // Replaces the index by the range word it points to, so the comparison does not depend on the
    // order in which range words were stored.
    t[s] = kRange | ranges[index];
  }
  EXPECT_EQ(std::count(taken.begin(), taken.end(), true), top + 1) << "range words not packed";
  return t;
}

// Each range slot's second level, indexed by the next bits: it must hold
// every codeword that ends within them and an entry position holds, and
// send every other one to the search.
void expect_second_levels(const codebook &c, const std::vector<uint32_t> &codes,
                          const std::vector<int> &lengths, int wide) {
  const int sub_bits = c.decode_sub_bits;
  ASSERT_GE(sub_bits, 0);
  ASSERT_LE(sub_bits, 5);
  // Bits settled by both levels together. With 10 wide bits and 5 more, a 15-bit codeword is
  // resolved here and a 16-bit one is left to the search.
  const int reach = wide + sub_bits;
  for (uint32_t slot = 0; slot < (1u << wide); ++slot) {
    const uint32_t e = c.decode_table[slot];
    if (!book_entry_is_range(e)) continue;
    for (uint32_t v = 0; v < (1u << sub_bits); ++v) {
      const uint32_t test = bitreverse(slot | v << wide);  // zeros past `reach` bits
      // The last codeword not above the test word is the one its bits begin. The position cannot
      // be -1, because the first used entry gets the all-zero codeword and that sorts to the
      // front.
      const long pos = std::upper_bound(codes.begin(), codes.end(), test) - codes.begin() - 1;
      const int len = lengths[static_cast<size_t>(pos)];
      const uint16_t want = len <= reach && pos < BOOK_ENTRY_REACH ? book_entry_resolved(len, pos)
                                                                   : uint16_t{BOOK_ENTRY_RANGE};
      // Each range word owns a run of 2^sub_bits second-level entries, found by its index and not
      // by the slot.
      ASSERT_EQ(c.decode_sub[static_cast<size_t>(book_entry_range_index(e)) << sub_bits | v], want)
          << "slot " << slot << ", next bits " << v;
    }
  }
}

// Builds the book both ways and compares every field the readers use.
void expect_same_book(const static_codebook &s) {
  const std::vector<signed char> l(s.length_list, s.length_list + s.entries);
  bool ok = false;
  for (bool sparse : {false, true}) {
    const long used = std::count_if(l.begin(), l.end(), [](signed char x) { return x > 0; });
    const std::vector<uint32_t> want = plain_make_words(l, sparse, &ok);
    // The last argument selects the form: 0 asks for a word per entry, and the number of used
    // entries for a word per used one.
    uint32_t *got = _make_words(l.data(), s.entries, sparse ? used : 0);
    ASSERT_EQ(got != nullptr, ok) << "sparse " << sparse;
    if (got) {
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got)) << "sparse " << sparse;
    }
    std::free(got);
  }

  codebook c{};
  const int result = vorbis_book_init_decode(&c, &s);
  std::vector<uint32_t> codes;
  const bool valid = plain_codewords(l, &codes);
  const long n = static_cast<long>(codes.size());
  // A book with no used entry is valid: set-up must succeed and build no table.
  if (valid && n == 0) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c.used_entries, 0);
    EXPECT_EQ(c.decode_table, nullptr);
    vorbis_book_clear(&c);
    return;
  }
  ASSERT_EQ(result, valid ? 0 : -1);
  if (!valid) {
    EXPECT_EQ(c.decode_table, nullptr);
    EXPECT_EQ(c.used_entries, 0);
    return;
  }

  // Sorted order: codewords first bit highest, ascending.
  std::vector<uint64_t> keys;
  std::vector<int> entry_of;
  for (long j = 0, k = 0; j < s.entries; ++j) {
    if (l[static_cast<size_t>(j)] <= 0) continue;
    const int len = l[static_cast<size_t>(j)];
    // The key has the left-aligned codeword in its upper half and the entry's rank among the used
    // ones in its lower half, so one sort orders both. Codewords 0, 10 and 11 align to 0,
    // 0x80000000 and 0xC0000000.
    keys.push_back(static_cast<uint64_t>(codes[static_cast<size_t>(k)] << (32 - len)) << 32 |
                   static_cast<uint64_t>(k));
    entry_of.push_back(static_cast<int>(j));
    ++k;
  }
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> sorted;
  std::vector<int> index, lengths;
  for (uint64_t key : keys) {
    sorted.push_back(static_cast<uint32_t>(key >> 32));
    // The lower half of the key leads from the sorted position back to the entry number.
    index.push_back(entry_of[key & 0xFFFFFFFFu]);
    lengths.push_back(l[static_cast<size_t>(index.back())]);
  }
  const int longest = *std::max_element(lengths.begin(), lengths.end());

  ASSERT_EQ(c.used_entries, n);
  EXPECT_EQ(c.entries, s.entries);
  EXPECT_EQ(c.dimensions, s.dimensions);
  EXPECT_EQ(c.decode_max_length, longest);
  EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), c.code_list));
  EXPECT_TRUE(std::equal(index.begin(), index.end(), c.decode_index));
  for (long i = 0; i < n; ++i) ASSERT_EQ(c.decode_lengths[i], lengths[static_cast<size_t>(i)]) << i;

  // The one valid book with an incomplete code. Its table has a single index bit and both slots
  // give position 0 with length 1, so either bit value reads as the lone entry.
  if (n == 1 && longest == 1) {
    EXPECT_EQ(c.decode_table_bits, 1);
    EXPECT_EQ(book_wide_bits(&c), 1);
    EXPECT_EQ(c.decode_mask, 1u);
    EXPECT_EQ(c.decode_need, 1);
    const uint16_t lone[2] = {book_entry_resolved(1, 0), book_entry_resolved(1, 0)};
    EXPECT_TRUE(std::equal(lone, lone + 2, c.decode_table));
  } else {
    // 2048 used entries have a bit length of 12, which gives 8 bits, while 300 have 9, which gives
    // 5. The wide table then follows the longest codeword between that width and 10.
    const int bits = std::clamp(ov_ilog(static_cast<uint32_t>(n)) - 4, 5, 8);
    ASSERT_EQ(c.decode_table_bits, bits);
    const int wide = std::clamp(longest, bits, 10);
    ASSERT_EQ(book_wide_bits(&c), wide);
    EXPECT_EQ(c.decode_mask, (1u << wide) - 1);
    // A book of short codewords still needs enough bits to index the table: lengths 1,2,2 need 5
    // and not 2, while a ladder to 32 bits needs 32.
    EXPECT_EQ(c.decode_need, std::max(longest, wide));
    EXPECT_EQ(table_meaning(c), plain_table(sorted, lengths, wide));
    expect_second_levels(c, sorted, lengths, wide);
  }

  if (s.map_type == 1 || s.map_type == 2) {
    ASSERT_NE(c.value_list, nullptr);
    // value_list has its rows in sorted codeword order, so row i belongs to entry index[i]. memcmp
    // asks for the same bits, which would also tell -0 from 0.
    for (long i = 0; i < n; ++i) {
      const std::vector<float> want = plain_vector(s, index[static_cast<size_t>(i)]);
      ASSERT_EQ(std::memcmp(want.data(), c.value_list + i * s.dimensions, want.size() * sizeof(float)), 0)
          << "values of sorted position " << i;
    }
    // The exported form, rows in entry order.
    float *flat = _book_unquantize(&s, static_cast<int>(s.entries), nullptr);
    ASSERT_NE(flat, nullptr);
    for (long j = 0; j < s.entries; ++j) {
      const std::vector<float> want = plain_vector(s, j);
      ASSERT_EQ(std::memcmp(want.data(), flat + j * s.dimensions, want.size() * sizeof(float)), 0) << j;
    }
    std::free(flat);
  } else {
    EXPECT_EQ(c.value_list, nullptr);
  }
  vorbis_book_clear(&c);
}

// A static codebook over test-owned lengths and values.
struct Book {
  std::vector<signed char> lengths;
  std::vector<long> values;
  // Points into the two vectors above, which is why a Book cannot be copied.
  static_codebook s{};
  Book(std::vector<signed char> l, long dims = 1, int map_type = 0, std::vector<long> v = {},
       int sequence = 0)
      : lengths(std::move(l)), values(std::move(v)) {
    s.dimensions = dims;
    s.entries = static_cast<long>(lengths.size());
    s.length_list = lengths.data();
    s.map_type = map_type;
    s.quant_min = static_cast<long>(0xE0100000UL);  // -1
    s.quant_delta = 0x5F900000L;                   // 0.25 = 2^20 x 2^(766 - 788)
    s.value_bits = 8;
    s.sequence_flag = sequence;
    s.quant_values = values.empty() ? nullptr : values.data();
  }
  Book(const Book &) = delete;
  Book &operator=(const Book &) = delete;
};

// Lengths of a random complete prefix code, shuffled, with unused entries.
std::vector<signed char> random_lengths(std::mt19937 &rng, int leaves, int max_len, int unused) {
  // Starts from the root alone and splits one leaf at a time into two that are one bit deeper.
  // Each split adds a leaf and keeps the code complete.
  std::vector<signed char> depth{0};
  while (static_cast<int>(depth.size()) < leaves) {
    const size_t pick = rng() % depth.size();
    // A leaf at the depth limit is passed over and another one drawn, so the loop ends only if
    // `leaves` is at most 2^max_len.
    if (depth[pick] >= max_len) continue;
    depth[pick] = static_cast<signed char>(depth[pick] + 1);
    depth.push_back(depth[pick]);
  }
  std::shuffle(depth.begin(), depth.end(), rng);
  for (int i = 0; i < unused; ++i)
    depth.insert(depth.begin() + static_cast<long>(rng() % (depth.size() + 1)), 0);
  return depth;
}

TEST(BookTables, CraftedLengthSets) {
  std::vector<signed char> ladder;  // 1, 2, ..., 31, 32, 32
  for (int l = 1; l <= 32; ++l) ladder.push_back(static_cast<signed char>(l));
  ladder.push_back(32);
  std::vector<signed char> sparse_ladder;  // the same with runs of unused entries
  for (signed char l : ladder) {
    // Lengths 11 and 22 get no unused entries before them, the others between 1 and 10.
    sparse_ladder.insert(sparse_ladder.end(), static_cast<size_t>(l % 11), 0);
    sparse_ladder.push_back(l);
  }
  std::vector<signed char> over_ladder = ladder;
  over_ladder.push_back(32);
  std::vector<signed char> under_ladder(ladder.begin(), ladder.end() - 1);
  // 2048 codewords of 12 bits fill one half of the code space and 256 of 9 bits the other, so the
  // set is complete.
  std::vector<signed char> past_reach(2048, 12);  // 9-bit codewords at positions 2048 on
  past_reach.insert(past_reach.end(), 256, 9);
  const struct {
    const char *name;
    std::vector<signed char> lengths;
  } cases[] = {
      {"lone one-bit codeword", {1}},
      {"lone one-bit codeword among unused", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"lone two-bit codeword", {2}},
      {"two of one bit", {1, 1}},
      {"1,2,2", {1, 2, 2}},
      {"over-full 1,1,1", {1, 1, 1}},
      {"incomplete 1,2", {1, 2}},
      {"over-full after completion", {2, 2, 2, 2, 3}},
      {"incomplete, long only", {3, 0, 3}},
      {"every entry unused", std::vector<signed char>(40, 0)},
      {"32-bit ladder", ladder},
      {"32-bit ladder, sparse", sparse_ladder},
      {"32-bit ladder, over-full", over_ladder},
      {"32-bit ladder, incomplete", under_ladder},
      {"length above 32", {1, 33, 1}},
      {"negative length counts as unused", {1, -3, 2, 2}},
      {"complete 5-bit book", std::vector<signed char>(32, 5)},
      {"complete 11-bit book", std::vector<signed char>(2048, 11)},
      {"one short of complete", std::vector<signed char>(2047, 11)},
      {"short codewords sorted past 2048 long ones", past_reach},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Book b(c.lengths);
    expect_same_book(b.s);
  }
}

TEST(BookTables, RandomLengthSets) {
  std::mt19937 rng(20150105);
  // Each shape must keep leaves within 2^max_len: 1000 leaves fit in 10 bits, and 128 leaves in 7
  // bits force every length to 7.
  const struct {
    int leaves, max_len, unused;
  } shapes[] = {{2, 1, 0},     {3, 2, 9},      {9, 4, 0},      {17, 8, 3},   {40, 24, 60},
                {81, 12, 0},   {128, 7, 0},    {300, 12, 900}, {300, 32, 40}, {625, 18, 2},
                {1000, 10, 0}, {5000, 20, 0},  {70000, 30, 3}};
  for (const auto &shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << shape.leaves << " leaves up to " << shape.max_len
                                      << ", round " << round);
      std::vector<signed char> l = random_lengths(rng, shape.leaves, shape.max_len, shape.unused);
      Book valid(l);
      expect_same_book(valid.s);
      // One length changed: mostly over-full or incomplete.
      size_t at;
      // Draws until it hits a used entry, since changing an unused one would add a codeword
      // instead.
      do at = rng() % l.size();
      while (l[at] == 0);
      // A length of 1 is never shortened, as 0 would turn the entry into an unused one.
      // Lengthening leaves a gap in the complete code and shortening overfills it. From 32 the
      // length can also become 33.
      l[at] = static_cast<signed char>(l[at] > 1 && (rng() & 1) ? l[at] - 1 : l[at] + 1);
      Book broken(l);
      expect_same_book(broken.s);
    }
  }
}

TEST(BookTables, ValueVectors) {
  std::mt19937 rng(7);
  auto values = [&](size_t count) {
    std::vector<long> v(count);
    for (long &x : v) x = static_cast<long>(rng() % 200) - 20;  // some negative: magnitudes count
    return v;
  };
  // 110 entries of 2 dimensions have a base of 10, as 10^2 is the last square that fits. Entries
  // from 100 on then wrap: 105 has the digits 5 and 0, the same as entry 5.
  const struct {
    const char *name;
    long entries, dims;
    int map_type, sequence, unused;
  } cases[] = {
      {"lattice 81 x 4", 81, 4, 1, 0, 0},
      {"lattice 6561 x 8, sparse", 6561, 8, 1, 0, 6480},
      {"lattice 625 x 4, running sum", 625, 4, 1, 1, 20},
      {"lattice 289 x 2, sparse", 289, 2, 1, 0, 72},
      {"lattice 1000 x 3", 1000, 3, 1, 0, 0},
      {"lattice of 257 values, no table", 257, 1, 1, 0, 0},
      {"lattice 2 x 70 dimensions", 2, 70, 1, 0, 0},
      {"lattice above the last full power", 110, 2, 1, 0, 0},
      {"explicit list 100 x 2", 100, 2, 2, 0, 30},
      {"explicit list, running sum", 64, 5, 2, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int used = static_cast<int>(c.entries - c.unused);
    std::vector<signed char> l = random_lengths(rng, used, 20, 0);
    // Unused entries at random places, among the first ones too.
    std::vector<signed char> spread(static_cast<size_t>(c.entries), 0);
    // Shuffling all positions and keeping the first `used` of them gives distinct places, which
    // are then filled in ascending order.
    std::vector<size_t> places(spread.size());
    for (size_t i = 0; i < places.size(); ++i) places[i] = i;
    std::shuffle(places.begin(), places.end(), rng);
    places.resize(static_cast<size_t>(used));
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i < places.size(); ++i) spread[places[i]] = l[i];
    // Built without values, just to ask how many a lattice of this shape takes. An explicit list
    // needs one for each entry and dimension.
    Book probe(spread, c.dims, c.map_type);
    const size_t count = c.map_type == 1 ? static_cast<size_t>(_book_maptype1_quantvals(&probe.s))
                                         : static_cast<size_t>(c.entries * c.dims);
    Book b(spread, c.dims, c.map_type, values(count), c.sequence);
    expect_same_book(b.s);
  }
}

// Every book of every real stream at hand.
TEST(BookTables, BooksOfRealStreams) {
  std::vector<fs::path> files = sarnic_test::ogg_files_in(TEST_DATA_DIR);
  const std::vector<fs::path> corpus = sarnic_test::ogg_files_in(CORPUS_DIR);
  files.insert(files.end(), corpus.begin(), corpus.end());
  long books = 0;
  for (const fs::path &file : files) {
    std::vector<sarnic_test::FilePacket> packets = sarnic_test::read_packets(file, 3);
    // The book definitions come in the third header packet, so a file with fewer packets has
    // nothing to compare.
    if (packets.size() < 3) continue;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    bool headers = true;
    // The three headers must go in by order, with only the first marked as the beginning of the
    // stream. The first one refused ends the loop and the file's books are left out.
    for (int i = 0; i < 3 && headers; ++i) {
      ogg_packet op{};
      op.data = packets[static_cast<size_t>(i)].data.data();
      op.size = static_cast<long>(packets[static_cast<size_t>(i)].data.size());
      op.begins_stream = i == 0;
      op.packet_number = i;
      headers = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
    }
    if (headers) {
      const codec_setup *ci = static_cast<const codec_setup *>(vi.codec_setup);
      for (int k = 0; k < ci->book_count; ++k) {
        SCOPED_TRACE(testing::Message() << file.filename().string() << " book " << k);
        expect_same_book(*ci->books[k]);
        ++books;
      }
    }
    // Runs for refused headers too, and only after the loop above, because the books are reached
    // through vi.
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  // Without this the test would pass when no file was found or no header could be read.
  EXPECT_GT(books, 0);
}

}  // namespace
