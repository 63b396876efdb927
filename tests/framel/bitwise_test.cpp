// Bit packer: both bit orders against hand-worked bytes and a bit-vector model.
#include <framel/framel.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Runs the same bit-packing checks over both bit orders, calling the packer through a table of
// function pointers so that one test body serves the two. Expected results are either hand-worked
// bytes or come from BitModel, which keeps a stream as single bits and packs them in the chosen
// order. A writer goes from writeinit through writes to oggpack_writeclear, while a reader only
// borrows a byte array and is not cleared. Error checks, buffer access, reset and clear have no
// pointer in the table: the oggpack_ calls serve both orders.
struct Family {
  const char *name;
  bool msb_first;
  void (*writeinit)(oggpack_buffer *);
  void (*write)(oggpack_buffer *, unsigned long, int);
  void (*writealign)(oggpack_buffer *);
  void (*writetrunc)(oggpack_buffer *, long);
  void (*writecopy)(oggpack_buffer *, const void *, long);
  void (*readinit)(oggpack_buffer *, unsigned char *, int);
  long (*look)(oggpack_buffer *, int);
  long (*read)(oggpack_buffer *, int);
  long (*look1)(oggpack_buffer *);
  long (*read1)(oggpack_buffer *);
  void (*adv)(oggpack_buffer *, int);
  void (*adv1)(oggpack_buffer *);
  long (*bits)(oggpack_buffer *);
  long (*bytes)(oggpack_buffer *);
};

// The order of the rows matters: tests with different expected bytes per family pick index 0 for
// LSb-first and index 1 for MSb-first.
const Family kFamilies[] = {
    {"lsb first", false, oggpack_writeinit, oggpack_write, oggpack_writealign, oggpack_writetrunc,
     oggpack_writecopy, oggpack_readinit, oggpack_look, oggpack_read, oggpack_look1,
     oggpack_read1, oggpack_adv, oggpack_adv1, oggpack_bits, oggpack_bytes},
    {"msb first", true, oggpackB_writeinit, oggpackB_write, oggpackB_writealign,
     oggpackB_writetrunc, oggpackB_writecopy, oggpackB_readinit, oggpackB_look, oggpackB_read,
     oggpackB_look1, oggpackB_read1, oggpackB_adv, oggpackB_adv1, oggpackB_bits,
     oggpackB_bytes},
};

// Reference: one bool per stream bit, packed into bytes in the family's order.
struct BitModel {
  // Governs two things that must agree: which end of a field enters the stream first, and which
  // end of a byte is filled first.
  bool msb_first;
  // Kept in stream order in both families, so an index here is the bit position that the packer's
  // bits call reports.
  std::vector<bool> bits;

  // Appends the low n bits and ignores higher ones. The value 6 in 3 bits is pushed as 0, 1, 1
  // LSb-first and as 1, 1, 0 MSb-first.
  void put(uint64_t value, int n) {
    for (int k = 0; k < n; ++k) {
      const int bit = msb_first ? n - 1 - k : k;
      bits.push_back((value >> bit) & 1);
    }
  }
  // Reverses put with the same bit mapping, so a field read at the place and width it was written
  // gives its value back. There is no bounds check: the caller keeps pos + n within the model. A
  // width of 0 gives 0.
  uint64_t get(size_t pos, int n) const {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
      const int bit = msb_first ? n - 1 - k : k;
      if (bits[pos + k]) v |= uint64_t{1} << bit;
    }
    return v;
  }
  // Rounds up to whole bytes and leaves the unused bits of the last one zero, as the packer must.
  // Stream bit 9 falls in byte 1, as mask 0x02 LSb-first or 0x40 MSb-first.
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out((bits.size() + 7) / 8, 0);
    for (size_t p = 0; p < bits.size(); ++p)
      if (bits[p]) out[p / 8] |= static_cast<unsigned char>(1u << (msb_first ? 7 - p % 8 : p % 8));
    return out;
  }
};

// The packer returns 32-bit fields in a long; with a 32-bit long all ones reads as -1.
long as_long(uint64_t v) { return static_cast<long>(static_cast<unsigned long>(v)); }

TEST(OggpackWrite, FirstBitLandsInFamilyOrder) {
  const unsigned char expected[] = {0x01, 0x80};
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(kFamilies[f].name);
    oggpack_buffer b;
    kFamilies[f].writeinit(&b);
    kFamilies[f].write(&b, 1, 1);
    EXPECT_EQ(oggpack_get_buffer(&b)[0], expected[f]);
    EXPECT_EQ(kFamilies[f].bytes(&b), 1);
    oggpack_writeclear(&b);
  }
}

// The widest field at an odd offset: 3 + 32 = 35 bits, which is four full bytes and 3 bits of a
// fifth. Hence the byte position 4 and bit position 3 expected below.
TEST(OggpackWrite, ThirtyTwoBitsAtBitThreeSpanFiveBytes) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    oggpack_buffer b;
    fam.writeinit(&b);
    fam.write(&b, 5, 3);
    // Junk beyond the current byte must be overwritten, not ORed into.
    std::memset(oggpack_get_buffer(&b) + 1, 0xEE, 8);
    fam.write(&b, 0xDEADBEEFUL, 32);
    EXPECT_EQ(b.byte_pos, 4);
    EXPECT_EQ(b.bit_pos, 3);
    BitModel m{fam.msb_first, {}};
    m.put(5, 3);
    m.put(0xDEADBEEF, 32);
    const std::vector<unsigned char> want = m.bytes();
    ASSERT_EQ(want.size(), 5u);
    EXPECT_EQ(std::vector<unsigned char>(b.data, b.data + 5), want);
    oggpack_writeclear(&b);
  }
}

TEST(OggpackWrite, FilledByteStartsAZeroedOne) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    oggpack_buffer b;
    fam.writeinit(&b);
    // Dirt in the byte after the current one. The 5 + 3 bits below fill byte 0 exactly, and moving
    // on must clear byte 1 although nothing has been written to it yet.
    oggpack_get_buffer(&b)[1] = 0xFF;
    fam.write(&b, 0x1F, 5);
    fam.write(&b, 0x7, 3);
    EXPECT_EQ(b.bit_pos, 0);
    EXPECT_EQ(b.byte_pos, 1);
    EXPECT_EQ(b.data[0], 0xFF);
    EXPECT_EQ(b.data[1], 0x00);
    oggpack_writeclear(&b);
  }
}

TEST(OggpackWrite, OutOfRangeCountEntersErrorState) {
  for (const Family &fam : kFamilies) {
    // One above the widest field, one below zero, and the int whose negation overflows.
    for (int bad : {33, -1, INT_MIN}) {
      SCOPED_TRACE(fam.name);
      SCOPED_TRACE(bad);
      oggpack_buffer b;
      fam.writeinit(&b);
      fam.write(&b, 3, 2);
      EXPECT_EQ(oggpack_writecheck(&b), 0);
      fam.write(&b, 1, bad);
      EXPECT_EQ(oggpack_writecheck(&b), -1);
      // The error discards the whole buffer, including the two good bits written before it.
      EXPECT_EQ(oggpack_get_buffer(&b), nullptr);
      EXPECT_EQ(fam.bytes(&b), 0);
      // Everything after is a harmless no-op.
      fam.write(&b, 1, 8);
      fam.writealign(&b);
      fam.writetrunc(&b, 0);
      fam.writecopy(&b, "abc", 24);
      // A reset does not leave the error state, so the buffer stays null.
      oggpack_reset(&b);
      EXPECT_EQ(oggpack_get_buffer(&b), nullptr);
      EXPECT_EQ(fam.bits(&b), 0);
      oggpack_writeclear(&b);
    }
  }
}

TEST(OggpackWrite, GrowsBy256WhenFourBytesAreLeft) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    oggpack_buffer b;
    fam.writeinit(&b);
    // Leaves exactly 4 of the first 256 bytes free. Growth waits for the next write, which needs
    // room for five bytes, the most a 32-bit field can touch when it starts inside a byte.
    for (int i = 0; i < 252; ++i) fam.write(&b, static_cast<unsigned long>(i), 8);
    EXPECT_EQ(b.capacity, 256);
    fam.write(&b, 0xAB, 8);
    EXPECT_EQ(b.capacity, 512);
    for (int i = 253; i < 2000; ++i) fam.write(&b, static_cast<unsigned long>(i), 8);
    EXPECT_EQ(b.capacity % 256, 0);
    EXPECT_GE(b.capacity - b.byte_pos, 5);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(b.data[i], i == 252 ? 0xAB : static_cast<unsigned char>(i));
    oggpack_writeclear(&b);
  }
}

TEST(OggpackWrite, TruncateKeepsLeadingBits) {
  // Keeping 11 of 16 one bits leaves a full byte and three ones, at the low end (0x07) or the high
  // end (0xE0) of the second byte.
  struct Case {
    const Family *fam;
    unsigned char second;
  } const cases[] = {{&kFamilies[0], 0x07}, {&kFamilies[1], 0xE0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fam->name);
    oggpack_buffer b;
    c.fam->writeinit(&b);
    c.fam->write(&b, 0xFFFF, 16);
    c.fam->writetrunc(&b, 11);
    EXPECT_EQ(b.data[0], 0xFF);
    EXPECT_EQ(b.data[1], c.second);
    EXPECT_EQ(c.fam->bits(&b), 11);
    EXPECT_EQ(c.fam->bytes(&b), 2);
    // A cut beyond what was written, or below zero, is ignored.
    c.fam->writetrunc(&b, 12);
    c.fam->writetrunc(&b, -1);
    EXPECT_EQ(c.fam->bits(&b), 11);
    EXPECT_EQ(b.capacity, 256);
    oggpack_writeclear(&b);
  }
}

TEST(OggpackWrite, AlignPadsWithZeros) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    oggpack_buffer b;
    fam.writeinit(&b);
    // On a byte boundary, here the empty buffer, aligning adds nothing; after one bit, further
    // down, it adds seven zeros.
    fam.writealign(&b);
    EXPECT_EQ(fam.bits(&b), 0);
    fam.write(&b, 1, 1);
    fam.writealign(&b);
    EXPECT_EQ(fam.bits(&b), 8);
    fam.write(&b, 0xFF, 8);
    EXPECT_EQ(b.data[0], fam.msb_first ? 0x80 : 0x01);
    EXPECT_EQ(b.data[1], 0xFF);
    oggpack_writeclear(&b);
  }
}

TEST(OggpackWrite, ResetKeepsTheAllocation) {
  oggpack_buffer b;
  oggpack_writeinit(&b);
  // 600 fields of 4 bytes make 2400 bytes, well past the first 256, so the capacity compared below
  // is a grown one.
  for (int i = 0; i < 600; ++i) oggpack_write(&b, 0xFFFFFFFFUL, 32);
  const long capacity = b.capacity;
  oggpack_reset(&b);
  EXPECT_EQ(oggpack_bits(&b), 0);
  EXPECT_EQ(b.capacity, capacity);
  // The first byte held 0xFF. Were it not zeroed, the old ones would show through around the two
  // bits written next.
  EXPECT_EQ(b.data[0], 0);
  oggpack_write(&b, 2, 2);
  EXPECT_EQ(b.data[0], 2);
  oggpack_writeclear(&b);
  oggpack_writeclear(&b);  // clearing twice is fine
}

TEST(OggpackWritecopy, AlignedCopyMovesBytesThenWritesTheRest) {
  const unsigned char src[] = {0xA5, 0x3C};
  struct Case {
    const Family *fam;
    unsigned char second;  // the low 4 bits of 0x3C, or its top 4 bits MSb-first
  } const cases[] = {{&kFamilies[0], 0x0C}, {&kFamilies[1], 0x30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fam->name);
    oggpack_buffer b;
    c.fam->writeinit(&b);
    b.data[1] = 0xFF;  // must be zeroed by the block copy
    // 12 bits are one whole byte, which can be moved as a block, and 4 bits that have to go in as
    // a field.
    c.fam->writecopy(&b, src, 12);
    EXPECT_EQ(b.data[0], 0xA5);
    EXPECT_EQ(b.data[1], c.second);
    EXPECT_EQ(c.fam->bits(&b), 12);
    oggpack_writeclear(&b);
  }
}

TEST(OggpackWritecopy, MatchesTheModelAtAnyOffsetAndGrowsOnce) {
  std::mt19937 rng(7);
  std::vector<unsigned char> src(3000);
  for (auto &v : src) v = static_cast<unsigned char>(rng());
  for (const Family &fam : kFamilies) {
    // Destination offsets: an empty buffer, the middle of a byte, and a byte boundary with data
    // already in front.
    for (int lead : {0, 3, 8}) {
      // Lengths of nothing, less than a byte, whole bytes, whole bytes with bits left over, and
      // the full source of 3000 bytes, which needs far more than the initial 256.
      for (long n : {0L, 1L, 7L, 8L, 13L, 2047L, 8 * 3000L}) {
        SCOPED_TRACE(fam.name);
        // Packs both loop values into one trace number: lead 3 with 13 bits shows as 300013.
        SCOPED_TRACE(lead * 100000 + n);
        oggpack_buffer b;
        fam.writeinit(&b);
        BitModel m{fam.msb_first, {}};
        fam.write(&b, 0x5A, lead);
        m.put(0x5A, lead);
        fam.writecopy(&b, src.data(), n);
        // Source bits keep their stream order in both families.
        for (long i = 0; i < n; ++i) m.bits.push_back((src[i / 8] >> (fam.msb_first ? 7 - i % 8 : i % 8)) & 1);
        ASSERT_EQ(fam.bits(&b), static_cast<long>(m.bits.size()));
        const std::vector<unsigned char> want = m.bytes();
        EXPECT_EQ(std::vector<unsigned char>(b.data, b.data + want.size()), want);
        oggpack_writeclear(&b);
      }
    }
  }
}

TEST(OggpackWritecopy, BadArgumentsEnterErrorState) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    oggpack_buffer b;
    fam.writeinit(&b);
    fam.writecopy(&b, nullptr, 0);  // nothing to copy: fine
    EXPECT_EQ(oggpack_writecheck(&b), 0);
    fam.writecopy(&b, nullptr, 8);
    EXPECT_EQ(oggpack_writecheck(&b), -1);
    // Starts the record afresh; otherwise the check after the negative count would pass on the
    // error left by the null source.
    fam.writeinit(&b);
    fam.writecopy(&b, "x", -8);
    EXPECT_EQ(oggpack_writecheck(&b), -1);
    oggpack_writeclear(&b);
  }
}

TEST(OggpackRead, OneByteReaderOverrunsOnTheNinthBit) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    unsigned char byte = 0xC3;
    oggpack_buffer b;
    fam.readinit(&b, &byte, 1);
    EXPECT_EQ(fam.read(&b, 8), 0xC3);
    // A zero-width read at the exact end still succeeds, because it passes nothing.
    EXPECT_EQ(fam.read(&b, 0), 0);
    EXPECT_EQ(fam.bits(&b), 8);
    EXPECT_EQ(fam.read(&b, 1), -1);
    // An overrun parks the position one bit past the end, whatever the width asked for: 8 + 1 = 9
    // bits, which rounds up to 2 bytes. That is how a caller can tell exhaustion from a valid
    // value.
    EXPECT_EQ(fam.bits(&b), 9);
    EXPECT_EQ(fam.bytes(&b), 2);
    EXPECT_EQ(b.cursor, nullptr);
  }
}

TEST(OggpackRead, ExhaustionIsSticky) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    oggpack_buffer b;
    fam.readinit(&b, data, 6);
    EXPECT_EQ(fam.read(&b, 33), -1);  // a bad count exhausts too
    EXPECT_EQ(fam.read(&b, 0), -1);
    EXPECT_EQ(fam.look(&b, 0), -1);
    EXPECT_EQ(fam.look1(&b), -1);
    EXPECT_EQ(fam.read1(&b), -1);
    // Advancing by nothing does not revive an exhausted reader; the position stays at 49.
    fam.adv(&b, 0);
    EXPECT_EQ(fam.bits(&b), 8 * 6 + 1);
    EXPECT_EQ(fam.bytes(&b), 7);

    fam.readinit(&b, data, 6);
    // One bit more than the 48 available, the smallest advance that exhausts.
    fam.adv(&b, 49);
    EXPECT_EQ(fam.read(&b, 1), -1);
    fam.readinit(&b, data, 6);
    // Even the largest count ends at the same 49, not at a position far beyond the data.
    fam.adv(&b, INT_MAX);
    EXPECT_EQ(fam.bits(&b), 8 * 6 + 1);
    fam.readinit(&b, data, 6);
    fam.adv(&b, 8);
    fam.adv(&b, -8);  // never walks back in front of the data
    EXPECT_EQ(fam.bits(&b), 8 * 6 + 1);
    fam.readinit(&b, data, 6);
    fam.adv(&b, 48);  // exactly to the end is fine
    EXPECT_EQ(fam.bits(&b), 48);
    EXPECT_EQ(fam.read(&b, 0), 0);
    EXPECT_EQ(fam.read1(&b), -1);
    EXPECT_EQ(fam.bits(&b), 8 * 6 + 1);
  }
}

TEST(OggpackLook, NeverChangesTheRecord) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    unsigned char data[7] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    oggpack_buffer b;
    fam.readinit(&b, data, 7);
    // Offsets into 56 bits, from the start through both aligned and unaligned places to the exact
    // end, where only a width of 0 still fits.
    for (int skip : {0, 3, 17, 30, 44, 55, 56}) {
      fam.readinit(&b, data, 7);
      fam.adv(&b, skip);
      // Besides the bad counts -1 and 33, the widths sit around 25, the widest field that fits in
      // four bytes from any bit offset (7 + 25 = 32); 26 bits from offset 7 need a fifth.
      for (int n : {-1, 0, 1, 7, 8, 9, 25, 26, 27, 32, 33}) {
        const oggpack_buffer before = b;
        const long got = fam.look(&b, n);
        // Compares the complete record, so a look that fails must not mark the reader exhausted
        // either.
        EXPECT_EQ(std::memcmp(&before, &b, sizeof(b)), 0) << skip << " " << n;
        const bool fits = n >= 0 && n <= 32 && skip + n <= 56;
        if (!fits) {
          EXPECT_EQ(got, -1) << skip << " " << n;
        }
        if (fits && n < 32) {
          const long got_read = fam.read(&b, n);
          EXPECT_EQ(got, got_read);
          // Undoes the read, so the next width starts from the same offset.
          b = before;
        }
      }
      const oggpack_buffer before = b;
      fam.look1(&b);
      EXPECT_EQ(std::memcmp(&before, &b, sizeof(b)), 0);
    }
  }
}

TEST(OggpackRead, AllOnesIn32Bits) {
  unsigned char data[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    // From offset 5 the field ends at bit 37 and spans all five bytes.
    for (int lead : {0, 5}) {
      oggpack_buffer b;
      fam.readinit(&b, data, 5);
      fam.adv(&b, lead);
      EXPECT_EQ(fam.read(&b, 32), as_long(0xFFFFFFFFu));
      EXPECT_EQ(fam.bits(&b), 32 + lead);  // tells it apart from an overrun
    }
  }
}

TEST(OggpackRead, UnusableReaderArguments) {
  oggpack_buffer b;
  oggpack_readinit(&b, nullptr, 100);
  EXPECT_EQ(oggpack_read(&b, 1), -1);
  unsigned char byte = 1;
  oggpack_readinit(&b, &byte, -5);
  EXPECT_EQ(oggpack_look(&b, 1), -1);
  EXPECT_EQ(oggpack_look1(&b), -1);
  // A negative size acts as an empty packet, not as an exhausted one: the failed looks above
  // changed nothing, so a zero-width read still succeeds.
  EXPECT_EQ(oggpack_read(&b, 0), 0);
  EXPECT_EQ(oggpack_read(&b, 1), -1);
}

// Every width at every bit offset of short packets, so that each read sits
// on both sides of the point where the end is near: the value, or -1 and
// exhaustion exactly when the field passes the end. Each packet is its own
// heap block, so the sanitizers catch a byte read beyond it.
TEST(OggpackRead, EveryWidthAtEveryOffsetOfShortPackets) {
  std::mt19937 rng(7);
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    for (int size = 0; size <= 10; ++size) {
      std::vector<unsigned char> data(static_cast<size_t>(size));
      for (auto &x : data) x = static_cast<unsigned char>(rng());
      BitModel m{fam.msb_first, {}};
      for (unsigned char x : data) m.put(x, 8);  // a byte is a field of 8 in either order
      const int total = 8 * size;
      for (int skip = 0; skip <= total; ++skip)
        for (int n = 0; n <= 32; ++n) {
          // A fresh reader for each case, since one failed read would make all later ones fail.
          oggpack_buffer b;
          fam.readinit(&b, size ? data.data() : nullptr, size);
          fam.adv(&b, skip);
          const bool fits = skip + n <= total;
          // With 2 bytes and skip 10, a width of 6 ends at bit 16 and fits; a width of 7 gives -1
          // and leaves the position at 17.
          const long want = fits ? as_long(m.get(static_cast<size_t>(skip), n)) : -1;
          // The look comes first: on a field that does not fit it must return -1 without moving,
          // and the read then does the exhausting.
          ASSERT_EQ(fam.look(&b, n), want) << size << " bytes, " << n << " bits from " << skip;
          ASSERT_EQ(fam.read(&b, n), want) << size << " bytes, " << n << " bits from " << skip;
          ASSERT_EQ(fam.bits(&b), fits ? skip + n : total + 1) << size << " " << skip << " " << n;
        }
    }
  }
}

// Random fields written, then read back through every read entry point.
TEST(OggpackRoundTrip, RandomFieldsMatchTheModel) {
  for (const Family &fam : kFamilies) {
    SCOPED_TRACE(fam.name);
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 40; ++round) {
      oggpack_buffer w;
      fam.writeinit(&w);
      BitModel m{fam.msb_first, {}};
      const int fields = 1 + static_cast<int>(rng() % 600);
      for (int i = 0; i < fields; ++i) {
        const int n = static_cast<int>(rng() % 33);
        const uint64_t v = rng();  // high bits beyond n must be ignored
        if (rng() % 50 == 0) {
          fam.writealign(&w);
          while (m.bits.size() % 8) m.bits.push_back(false);
        }
        fam.write(&w, static_cast<unsigned long>(v), n);
        // The mask is built in 64 bits because n can be 32, where a shift of a 32-bit one would be
        // undefined.
        m.put(v & ((uint64_t{1} << n) - 1), n);
      }
      ASSERT_EQ(fam.bits(&w), static_cast<long>(m.bits.size()));
      const std::vector<unsigned char> want = m.bytes();
      ASSERT_EQ(fam.bytes(&w), static_cast<long>(want.size()));
      ASSERT_EQ(std::vector<unsigned char>(w.data, w.data + want.size()), want);

      oggpack_buffer r;
      // The reader borrows the writer's memory, so the writer may be cleared only after the last
      // read.
      fam.readinit(&r, w.data, static_cast<int>(want.size()));
      size_t pos = 0;
      const size_t total = want.size() * 8;
      while (pos < total) {
        // Read widths are drawn independently of the written ones, so reads cut across field
        // borders; only the bit order ties the two sides together.
        const int n = static_cast<int>(rng() % 33);
        const int how = static_cast<int>(rng() % 4);
        // The first field to pass the end checks the overrun and finishes the round, as nothing
        // can be read after it. If the reads land exactly on the end, the loop stops without this
        // check.
        if (pos + n > total) {
          EXPECT_EQ(fam.look(&r, n), -1);
          EXPECT_EQ(fam.read(&r, n), -1);
          EXPECT_EQ(fam.bits(&r), static_cast<long>(want.size() * 8 + 1));
          break;
        }
        // Bits past the model's end are the zero padding of the last byte.
        while (m.bits.size() < total) m.bits.push_back(false);
        const long expected = as_long(m.get(pos, n));
        if (how == 0) {
          ASSERT_EQ(fam.read(&r, n), expected) << pos << " " << n;
        } else if (how == 1) {
          ASSERT_EQ(fam.look(&r, n), expected);
          // A look followed by an advance of the same width must leave the reader where a read
          // would; the position check below covers all four ways.
          fam.adv(&r, n);
        } else if (how == 2) {
          // Single bits come out in stream order in both families, so they compare directly with
          // the model without being assembled into a field.
          for (int k = 0; k < n; ++k) ASSERT_EQ(fam.read1(&r), long(m.bits[pos + k]));
        } else {
          for (int k = 0; k < n; ++k) {
            ASSERT_EQ(fam.look1(&r), long(m.bits[pos + k]));
            fam.adv1(&r);
          }
        }
        pos += n;
        ASSERT_EQ(fam.bits(&r), static_cast<long>(pos));
      }
      oggpack_writeclear(&w);
    }
  }
}

}  // namespace
