// The wide lookup table's width follows each book's longest codeword, up to
// a cap. Whatever width a book gets, the entry decoder and the register-held
// reader behind the vector decoders must read what the encoder wrote and, cut
// anywhere, what a search of the codewords without the table reads: the same
// codewords, the same failure, the same position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

#if SARNIC_ENCODER
namespace {

namespace fs = std::filesystem;
using sarnic_test::Bits;
using sarnic_test::Bytes;
using sarnic_test::Reader;

// A one-dimensional book with the given lengths whose entry e has the value
// e, so that the vector decoders show which codewords they read.
struct ValueBook {
  std::vector<signed char> lengths;
  std::vector<long> values;
  static_codebook s{};
  codebook dec{};
  codebook enc{};
  explicit ValueBook(std::vector<signed char> l, long dim = 1) : lengths(std::move(l)) {
    for (size_t e = 0; e < lengths.size(); ++e)
      for (long k = 0; k < dim; ++k) values.push_back(static_cast<long>(e));
    s.dimensions = dim;
    s.entries = static_cast<long>(lengths.size());
    s.length_list = lengths.data();
    s.map_type = 2;
    s.quant_min = _float32_pack(0.f);
    s.quant_delta = _float32_pack(1.f);
    s.value_bits = 24;
    s.quant_values = values.data();
  }
  ~ValueBook() {
    vorbis_book_clear(&dec);
    vorbis_book_clear(&enc);
  }
  ValueBook(const ValueBook &) = delete;
  ValueBook &operator=(const ValueBook &) = delete;
};

// What the entry decoder reads from `bytes` after `skip` bits, up to `count`
// codewords: the values, -1 if one failed, and where it stopped.
struct Reading {
  std::vector<float> values;
  long ret = 0;
  long bits = 0;
};

Reading entry_reading(codebook *c, const Bytes &bytes, int skip, int count) {
  Reading want;
  want.values.assign(static_cast<size_t>(count), 0.f);
  Reader r(bytes);
  oggpack_adv(&r.b, skip);
  for (int i = 0; i < count; ++i) {
    const long e = vorbis_book_decode(c, &r.b);
    if (e < 0) {
      want.ret = -1;
      break;
    }
    want.values[static_cast<size_t>(i)] = static_cast<float>(e);
  }
  want.bits = oggpack_bits(&r.b);
  return want;
}

// The same by the codeword search alone, no table: the next bits (as many
// as the longest codeword, or as remain) against the sorted codewords. The
// last codeword not above them is the one they begin; if it runs past the
// end, the bits that were looked at are consumed and the read fails.
Reading plain_reading(const codebook *c, const Bytes &bytes, int skip, int count) {
  Reading want;
  want.values.assign(static_cast<size_t>(count), 0.f);
  const long total = 8 * static_cast<long>(bytes.size());
  long at = skip;
  for (int i = 0; i < count; ++i) {
    const long avail = total - at;
    if (avail <= 0) {
      want.ret = -1;
      break;
    }
    const int read = static_cast<int>(std::min<long>(avail, c->decode_max_length));
    uint32_t test = 0;  // first bit highest
    for (int k = 0; k < read; ++k)
      test |= static_cast<uint32_t>((bytes[static_cast<size_t>((at + k) >> 3)] >> ((at + k) & 7)) & 1)
              << (31 - k);
    const uint32_t *codes = c->code_list;
    const long pos = std::upper_bound(codes, codes + c->used_entries, test) - codes - 1;
    const int length = c->decode_lengths[pos];
    if (length > read) {
      at += read;
      want.ret = -1;
      break;
    }
    at += length;
    want.values[static_cast<size_t>(i)] = static_cast<float>(c->decode_index[pos]);
  }
  want.bits = at;
  return want;
}

Reading vector_reading(codebook *c, const Bytes &bytes, int skip, int count) {
  Reading got;
  got.values.assign(static_cast<size_t>(count), 0.f);
  Reader r(bytes);
  oggpack_adv(&r.b, skip);
  got.ret = vorbis_book_decodev_add(c, got.values.data(), &r.b, count);
  got.bits = oggpack_bits(&r.b);
  return got;
}

// Encodes random entries, reads them back both ways, then compares the two
// readers on every cut of the first bytes from every starting bit. Returns
// the book's wide width.
int check_book(ValueBook &b, std::mt19937 &rng) {
  EXPECT_EQ(vorbis_book_init_decode(&b.dec, &b.s), 0);
  EXPECT_EQ(vorbis_book_init_encode(&b.enc, &b.s), 0);
  if (b.dec.used_entries == 0) return 0;
  const int wide = book_wide_bits(&b.dec);
  EXPECT_GE(wide, b.dec.decode_table_bits);
  EXPECT_LE(wide, 10);

  // Long codewords are rare in use but the ones that miss the table, so
  // every used entry is drawn alike.
  std::vector<long> used;
  for (size_t e = 0; e < b.lengths.size(); ++e)
    if (b.lengths[e] > 0) used.push_back(static_cast<long>(e));
  constexpr int kCount = 600;
  Bits bits;
  std::vector<float> sent;
  for (int i = 0; i < kCount; ++i) {
    const long e = used[rng() % used.size()];
    vorbis_book_encode(&b.enc, e, bits.writer());
    sent.push_back(static_cast<float>(e));
  }
  const long total = bits.bits();
  const Bytes stream = bits.bytes();
  const Reading whole = vector_reading(&b.dec, stream, 0, kCount);
  EXPECT_EQ(whole.ret, 0);
  EXPECT_EQ(whole.values, sent);
  EXPECT_EQ(whole.bits, total);
  const Reading entries = entry_reading(&b.dec, stream, 0, kCount);
  EXPECT_EQ(entries.values, sent);
  EXPECT_EQ(entries.bits, total);

  // In runs of a few codewords, as the residue takes its partitions, each
  // from a fresh reader at whatever bit the last one left: far from the
  // end a run takes the loop that tops the word up with no test, near it
  // the one that checks every codeword, and runs start at every distance
  // from the end of the (exactly sized) stream.
  for (int run : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << "runs of " << run);
    Reader r(stream);
    std::vector<float> got(static_cast<size_t>(kCount), 0.f);
    long ret = 0;
    for (int i = 0; i < kCount && ret == 0; i += run)
      ret = vorbis_book_decodev_add(&b.dec, got.data() + i, &r.b, std::min(run, kCount - i));
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(oggpack_bits(&r.b), total);
  }

  for (size_t size = 0; size <= 20 && size <= stream.size(); ++size) {
    const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(size));
    for (int skip = 0; skip < 8 && skip <= static_cast<int>(8 * size); ++skip) {
      SCOPED_TRACE(testing::Message() << size << " bytes from bit " << skip);
      const Reading want = plain_reading(&b.dec, cut, skip, 200);
      for (const Reading &got :
           {entry_reading(&b.dec, cut, skip, 200), vector_reading(&b.dec, cut, skip, 200)}) {
        EXPECT_EQ(got.ret, want.ret);
        EXPECT_EQ(got.bits, want.bits);
        EXPECT_EQ(got.values, want.values);
      }
    }
  }
  return wide;
}

std::vector<signed char> ladder(int longest) {
  std::vector<signed char> l;
  for (int k = 1; k <= longest; ++k) l.push_back(static_cast<signed char>(k));
  l.push_back(static_cast<signed char>(longest));
  return l;
}

// n entries of `len` bits and the rest of the tree as a ladder down to
// `longest` bits.
std::vector<signed char> block_then_ladder(int n, int len, int longest) {
  std::vector<signed char> l(static_cast<size_t>(n), static_cast<signed char>(len));
  // n codewords of len bits leave 2^len - n slots; split the last free one
  // into a ladder, and give the other free slots codewords of their own.
  const int free_slots = (1 << len) - n;
  for (int i = 0; i + 1 < free_slots; ++i) l.push_back(static_cast<signed char>(len));
  if (free_slots > 0) {
    for (int k = len + 1; k <= longest; ++k) l.push_back(static_cast<signed char>(k));
    l.push_back(static_cast<signed char>(longest));
  }
  return l;
}

// Short codewords whose sorted positions lie beyond what a table entry
// holds: 2048 of 12 bits take the first half of the code space, 256 of 9
// bits the second.
std::vector<signed char> past_reach() {
  std::vector<signed char> l(2048, 12);
  l.insert(l.end(), 256, 9);
  return l;
}

TEST(WideTableWidth, CraftedBooksReadAsTheEntryDecoderReads) {
  std::mt19937 rng(42);
  const struct {
    const char *name;
    std::vector<signed char> lengths;
    int wide;
  } cases[] = {
      {"four codewords of two bits", {2, 2, 2, 2}, 5},
      {"ladder to 7 bits", ladder(7), 7},
      {"256 codewords of 8 bits", std::vector<signed char>(256, 8), 8},
      {"512 codewords of 9 bits", std::vector<signed char>(512, 9), 9},
      {"ladder to 28 bits", ladder(28), 10},
      {"ladder to 29 bits", ladder(29), 10},
      {"ladder to 32 bits", ladder(32), 10},
      {"9 bits, one ladder to 32", block_then_ladder(511, 9, 32), 10},
      {"12 bits, one ladder to 20", block_then_ladder(4095, 12, 20), 10},
      {"sparse: unused entries among a ladder", {0, 1, 0, 2, 3, 0, 3}, 5},
      {"9-bit codewords sorted past 2048 of 12 bits", past_reach(), 10},
      // Codewords past the table that a range's second level resolves:
      // within its bits, past them under the same slot, and with the second
      // level narrowed to one bit where every slot is a range, half of them
      // sorted past what an entry holds.
      {"10 bits, one ladder to 15", block_then_ladder(1023, 10, 15), 10},
      {"10 bits, one ladder to 16", block_then_ladder(1023, 10, 16), 10},
      {"2048 codewords of 11 bits", std::vector<signed char>(2048, 11), 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ValueBook b(c.lengths);
    EXPECT_EQ(check_book(b, rng), c.wide);
  }
}

// Whole vectors of 2, 4 and 8 values (every lane of entry e holds e), in
// partitions of 32 values through one reader, against the entry decoder, on
// every cut of the stream near its end from every starting bit: in sequence
// in one vector, and as stereo pairs spread over two channels. The reader
// is told the cut but the bytes after it are still there and hold the
// stream's next codewords, so a read past the end shows as codewords taken
// that the entry decoder fails on.
TEST(WideTableWidth, WholeVectorsStopAtThePacketEndAsTheEntryDecoder) {
  std::mt19937 rng(5);
  const struct {
    const char *name;
    std::vector<signed char> lengths;
  } books[] = {
      {"ladder to 12 bits", ladder(12)},
      {"512 codewords of 9 bits", std::vector<signed char>(512, 9)},
      {"ladder to 28 bits", ladder(28)},
      {"ladder to 29 bits", ladder(29)},
  };
  constexpr int kPartition = 32;
  for (const auto &book : books) {
    for (long dim : {2L, 4L, 8L}) {
      SCOPED_TRACE(testing::Message() << book.name << ", dimension " << dim);
      ValueBook b(book.lengths, dim);
      ASSERT_EQ(vorbis_book_init_decode(&b.dec, &b.s), 0);
      ASSERT_EQ(vorbis_book_init_encode(&b.enc, &b.s), 0);
      std::vector<long> used;
      for (size_t e = 0; e < b.lengths.size(); ++e)
        if (b.lengths[e] > 0) used.push_back(static_cast<long>(e));
      Bits bits;
      for (int i = 0; i < 400; ++i)
        vorbis_book_encode(&b.enc, used[rng() % used.size()], bits.writer());
      Bytes stream = bits.bytes();
      stream.resize(stream.size() + 8, 0xa5);  // there past every cut, never declared
      const long declared_most = static_cast<long>(stream.size()) - 8;
      for (long size = declared_most > 48 ? declared_most - 48 : 0; size <= declared_most; ++size) {
        for (int skip = 0; skip < 8 && skip <= 8 * size; ++skip) {
          SCOPED_TRACE(testing::Message() << size << " bytes from bit " << skip);
          oggpack_buffer r;
          oggpack_readinit(&r, stream.data(), static_cast<int>(size));
          oggpack_adv(&r, skip);
          std::vector<float> want(static_cast<size_t>(400 * dim + kPartition), 0.f);
          long want_ret = 0;
          for (size_t v = 0; v < 400; ++v) {
            const long e = vorbis_book_decode(&b.dec, &r);
            if (e < 0) {
              want_ret = -1;
              break;
            }
            for (long k = 0; k < dim; ++k)
              want[v * static_cast<size_t>(dim) + static_cast<size_t>(k)] = static_cast<float>(e);
          }
          const long want_bits = oggpack_bits(&r);

          for (bool pairs : {false, true}) {
            SCOPED_TRACE(pairs ? "stereo pairs" : "one vector");
            oggpack_readinit(&r, stream.data(), static_cast<int>(size));
            oggpack_adv(&r, skip);
            std::vector<float> got(want.size(), 0.f);
            std::vector<float> left(want.size() / 2, 0.f), right(want.size() / 2, 0.f);
            float *chans[] = {left.data(), right.data()};
            long ret = 0;
            for (long i = 0; i < 400 * dim && ret == 0; i += kPartition)
              ret = pairs ? vorbis_book_decodevv_add(&b.dec, chans, i, 2, &r, kPartition)
                          : vorbis_book_decodev_add(&b.dec, got.data() + i, &r, kPartition);
            if (pairs)
              for (size_t v = 0; v < got.size(); ++v) got[v] = chans[v & 1][v >> 1];
            EXPECT_EQ(ret, want_ret);
            EXPECT_EQ(oggpack_bits(&r), want_bits);
            EXPECT_EQ(got, want);
          }
        }
      }
    }
  }
}

// The books of the files' setup headers: trained length shapes, long codes
// and all.
TEST(WideTableWidth, RealBooksReadAsTheEntryDecoderReads) {
  std::vector<fs::path> files = sarnic_test::ogg_files_in(CORPUS_DIR);
  if (files.empty()) files = sarnic_test::ogg_files_in(TEST_DATA_DIR);
  ASSERT_FALSE(files.empty());
  std::mt19937 rng(7);
  std::map<std::vector<signed char>, int> seen;  // each shape once
  std::map<int, int> widths;
  for (const fs::path &f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::vector<sarnic_test::FilePacket> packets = sarnic_test::read_packets(f, 3);
    if (packets.size() < 3 || packets[2].data.size() < 8 || packets[2].data[0] != 5) continue;
    Bytes setup = packets[2].data;
    oggpack_buffer r;
    oggpack_readinit(&r, setup.data(), static_cast<int>(setup.size()));
    oggpack_adv(&r, 7 * 8 + 8);  // type, "vorbis", book count
    for (long i = 0, books = setup[7] + 1; i < books; ++i) {
      static_codebook *s = vorbis_staticbook_unpack(&r);
      ASSERT_NE(s, nullptr) << "book " << i;
      std::vector<signed char> lengths(s->length_list, s->length_list + s->entries);
      vorbis_staticbook_destroy(s);
      if (seen.count(lengths)) continue;
      SCOPED_TRACE(testing::Message() << "book " << i);
      ValueBook b(lengths);
      ++widths[seen[lengths] = check_book(b, rng)];
    }
  }
  // The real books take several widths, the cap among them.
  EXPECT_GT(widths.size(), 2u);
  EXPECT_GT(widths[10], 0);
}

}  // namespace
#endif
