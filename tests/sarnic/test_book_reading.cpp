// The codebook reader takes its fields from a register-held window instead
// of one packer call per value; it must read exactly what the packer's
// value-by-value reading reads: the same books, the same failures and the
// same reader position, on real setup headers and on cut and damaged copies.
#include <gtest/gtest.h>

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
using sarnic_test::Bits;
using sarnic_test::Bytes;

struct Book {
  bool ok = false;
  long dimensions = 0, entries = 0;
  std::vector<signed char> lengths;
  int map_type = 0;
  long quant_min = 0, quant_delta = 0;
  int value_bits = 0, sequence_flag = 0;
  std::vector<long> values;
  bool operator==(const Book &) const = default;
};

// The reading as it was, one oggpack_read per field.
Book reference_unpack(oggpack_buffer *b) {
  Book k;
  auto left = [&] { return b->capacity - oggpack_bytes(b); };
  if (oggpack_read(b, 24) != 0x564342) return k;
  k.dimensions = oggpack_read(b, 16);
  k.entries = oggpack_read(b, 24);
  if (k.entries < 0 || k.dimensions < 0) return k;
  if (ov_ilog(static_cast<uint32_t>(k.dimensions)) + ov_ilog(static_cast<uint32_t>(k.entries)) > 24)
    return k;
  const long ordered = oggpack_read(b, 1);
  if (ordered < 0) return k;
  if (ordered == 0) {
    const long sparse = oggpack_read(b, 1);
    if ((static_cast<int64_t>(k.entries) * (sparse ? 1 : 5) + 7) >> 3 > left()) return k;
    for (long i = 0; i < k.entries; ++i) {
      if (sparse && oggpack_read(b, 1) == 0) {
        k.lengths.push_back(0);
        continue;
      }
      const long num = oggpack_read(b, 5);
      if (num < 0) return k;
      k.lengths.push_back(static_cast<signed char>(num + 1));
    }
  } else {
    long length = oggpack_read(b, 5);
    if (length < 0) return k;
    for (++length; static_cast<long>(k.lengths.size()) < k.entries; ++length) {
      const long i = static_cast<long>(k.lengths.size());
      const long num = oggpack_read(b, ov_ilog(static_cast<uint32_t>(k.entries - i)));
      if (num < 0 || length > 32 || num > k.entries - i) return k;
      if (num > 0 && ((num - 1) >> (length - 1)) > 1) return k;
      k.lengths.insert(k.lengths.end(), static_cast<size_t>(num), static_cast<signed char>(length));
    }
  }
  k.map_type = static_cast<int>(oggpack_read(b, 4));
  if (k.map_type == 0) {
    k.ok = true;
    return k;
  }
  if (k.map_type < 0 || k.map_type > 2) return k;
  k.quant_min = oggpack_read(b, 32);
  k.quant_delta = oggpack_read(b, 32);
  k.value_bits = static_cast<int>(oggpack_read(b, 4) + 1);
  k.sequence_flag = static_cast<int>(oggpack_read(b, 1));
  if (k.sequence_flag < 0) return k;
  int64_t count = static_cast<int64_t>(k.entries) * k.dimensions;
  if (k.map_type == 1) {
    static_codebook s{};
    s.dimensions = k.dimensions;
    s.entries = k.entries;
    count = k.dimensions ? _book_maptype1_quantvals(&s) : 0;
  }
  if (((count * k.value_bits + 7) >> 3) > left()) return k;
  for (int64_t i = 0; i < count; ++i) k.values.push_back(oggpack_read(b, k.value_bits));
  k.ok = !(count && k.values.back() == -1);
  return k;
}

Book unpack(oggpack_buffer *b) {
  Book k;
  static_codebook *s = vorbis_staticbook_unpack(b);
  if (!s) return k;
  k.ok = true;
  k.dimensions = s->dimensions;
  k.entries = s->entries;
  k.lengths.assign(s->length_list, s->length_list + s->entries);
  k.map_type = s->map_type;
  if (s->map_type != 0) {
    k.quant_min = s->quant_min;
    k.quant_delta = s->quant_delta;
    k.value_bits = s->value_bits;
    k.sequence_flag = s->sequence_flag;
    const int64_t count = s->map_type == 1 ? (s->dimensions ? _book_maptype1_quantvals(s) : 0)
                                           : static_cast<int64_t>(s->entries) * s->dimensions;
    k.values.assign(s->quant_values, s->quant_values + count);
  }
  vorbis_staticbook_destroy(s);
  return k;
}

// Where a reader stands, its exhaustion included.
std::string position(const oggpack_buffer &b) {
  return std::to_string(b.byte_pos) + ":" + std::to_string(b.bit_pos) +
         (b.cursor ? (b.cursor == b.data + b.byte_pos ? "" : " stray cursor") : " exhausted");
}

// Reads up to `books` books from bit `start` of `bytes` both ways, book by
// book, until one fails. Returns the bit offsets where the books began.
std::vector<long> compare_books(const Bytes &bytes, long start, long books) {
  std::vector<long> starts;
  Bytes a = bytes, b = bytes;  // each reader over its own bytes, exactly their size
  oggpack_buffer ra, rb;
  oggpack_readinit(&ra, a.data(), static_cast<int>(a.size()));
  oggpack_readinit(&rb, b.data(), static_cast<int>(b.size()));
  oggpack_adv(&ra, static_cast<int>(start));
  oggpack_adv(&rb, static_cast<int>(start));
  for (long i = 0; i < books; ++i) {
    starts.push_back(oggpack_bits(&ra));
    const Book want = reference_unpack(&ra);
    const Book got = unpack(&rb);
    EXPECT_EQ(got.ok, want.ok) << "book " << i;
    if (want.ok && got.ok) {
      EXPECT_TRUE(got == want) << "book " << i;
    }
    EXPECT_EQ(position(rb), position(ra)) << "book " << i;
    if (!want.ok || !got.ok) break;
  }
  return starts;
}

std::vector<fs::path> real_files() {
  std::vector<fs::path> files = sarnic_test::ogg_files_in(CORPUS_DIR);
  if (files.empty()) files = sarnic_test::ogg_files_in(TEST_DATA_DIR);
  return files;
}

// The books of a setup header begin after its type, "vorbis" and the count.
constexpr long kFirstBookBit = 7 * 8 + 8;

TEST(BookReading, RealSetupHeadersCutAndDamaged) {
  const std::vector<fs::path> files = real_files();
  ASSERT_FALSE(files.empty());
  std::mt19937 rng(12);
  for (const fs::path &f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::vector<sarnic_test::FilePacket> packets = sarnic_test::read_packets(f, 3);
    if (packets.size() < 3 || packets[2].data.size() < 8 || packets[2].data[0] != 5) continue;
    const Bytes &setup = packets[2].data;
    const long books = setup[7] + 1;
    const std::vector<long> starts = compare_books(setup, kFirstBookBit, books);
    ASSERT_EQ(static_cast<long>(starts.size()), books);

    // Cut within a dozen bytes of each book's start and end, where the
    // reader moves from its window to the packer's end checks.
    std::vector<long> edges(starts.begin(), starts.end());
    {
      Bytes copy = setup;
      oggpack_buffer r;
      oggpack_readinit(&r, copy.data(), static_cast<int>(copy.size()));
      oggpack_adv(&r, static_cast<int>(starts.back()));
      vorbis_staticbook_destroy(vorbis_staticbook_unpack(&r));
      edges.push_back(oggpack_bits(&r));
    }
    for (size_t i = 0; i + 1 < edges.size(); ++i)
      for (long edge : {edges[i], edges[i + 1]})
        for (long d = -12; d <= 12; ++d) {
          const long size = edge / 8 + d;
          if (size < edges[i] / 8 || size > static_cast<long>(setup.size())) continue;
          SCOPED_TRACE(testing::Message() << "book " << i << " cut to " << size << " bytes");
          compare_books(Bytes(setup.begin(), setup.begin() + size), edges[i], 2);
        }

    // One flipped bit in a book, and everything read after it.
    for (int k = 0; k < 24; ++k) {
      const long bit = edges.front() + static_cast<long>(rng() % (edges.back() - edges.front()));
      size_t i = 0;
      while (i + 1 < starts.size() && starts[i + 1] <= bit) ++i;
      SCOPED_TRACE(testing::Message() << "bit " << bit << " flipped in book " << i);
      Bytes damaged = setup;
      damaged[static_cast<size_t>(bit / 8)] ^= static_cast<unsigned char>(1u << (bit % 8));
      compare_books(damaged, starts[i], books - static_cast<long>(i));
    }
  }
}

// Values of all ones, where 32 bits read as -1 on a 32-bit long, from the
// window and near the end; odd widths at every starting bit.
TEST(BookReading, WideFieldsAtEveryBitOffset) {
  for (int skip = 0; skip < 8; ++skip)
    for (long tail : {0, 1, 4, 9}) {
      SCOPED_TRACE(testing::Message() << "from bit " << skip << ", " << tail << " bytes after");
      Bits bits;
      bits.put(0, skip).put(0x564342, 24).put(3, 16).put(7, 24).put(0, 1).put(0, 1);
      for (int i = 0; i < 7; ++i) bits.put(static_cast<unsigned long>(i % 3 + 2), 5);
      bits.put(2, 4).put(0xFFFFFFFFUL, 32).put(0xFFFFFFFFUL, 32).put(15, 4).put(1, 1);
      for (int i = 0; i < 21; ++i) bits.put(i % 2 ? 0xFFFFUL : 0x8001UL, 16);
      Bytes bytes = bits.bytes();
      bytes.resize(bytes.size() + static_cast<size_t>(tail), 0xFF);
      compare_books(bytes, skip, 1);
      // And cut short by one byte: the last value no longer fits.
      bytes.resize(bytes.size() - static_cast<size_t>(tail) - 1);
      compare_books(bytes, skip, 1);
    }
}

}  // namespace
