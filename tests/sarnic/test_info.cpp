// Stream info: the identification header, header dispatch and ordering,
// block sizes, granule time, and setup headers that declare too much.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

namespace {

using sarnic_test::Bits;
using sarnic_test::Packet;

// The defaults form a valid header, so a test changes only the field it is about. Block sizes are
// given as powers of two: 8 and 11 stand for 256 and 2048 samples.
struct IdFields {
  unsigned long version = 0;
  unsigned long channels = 2;
  unsigned long rate = 44100;
  unsigned long bitrate_maximum = 0;
  unsigned long bitrate_nominal = 128000;
  unsigned long bitrate_minimum = 0;
  unsigned long short_exp = 8;
  unsigned long long_exp = 11;
  unsigned long framing = 1;
};

std::vector<unsigned char> id_header(const IdFields &f) {
  // The fields go out in header order, least significant bit first. They add up to 233 bits, so
  // the framing bit sits alone in the 30th byte.
  Bits b;
  b.put(1, 8).text("vorbis").put(f.version, 32).put(f.channels, 8).put(f.rate, 32);
  b.put(f.bitrate_maximum, 32).put(f.bitrate_nominal, 32).put(f.bitrate_minimum, 32);
  b.put(f.short_exp, 4).put(f.long_exp, 4).put(f.framing, 1);
  return b.bytes();
}

std::vector<unsigned char> comment_header() {
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  ogg_packet op;
  EXPECT_EQ(vorbis_commentheader_out(&vc, &op), 0);
  // The packet's data is allocated by the library and belongs to the caller, so it is copied and
  // then freed here. Clearing the comment record does not release it.
  std::vector<unsigned char> bytes(op.data, op.data + op.size);
  std::free(op.data);
  vorbis_comment_clear(&vc);
  return bytes;
}

// Header records for one test, with the two headers before a setup header.
struct Stream : sarnic_test::HeaderReader {
  // Identification and comment headers read, ready for a setup header.
  void prime() {
    // ASSERT_EQ needs a function returning void. On failure it leaves prime, but the test that
    // called it runs on.
    ASSERT_EQ(in(id_header({}), true), 0);
    ASSERT_EQ(in(comment_header()), 0);
  }
};

TEST(IdHeader, FieldChecks) {
  struct Case {
    const char *name;
    IdFields fields;
    int result;
  };
  // Builds a case from the valid defaults plus one change, so a refusal can be traced to that
  // change.
  auto with = [](auto change) {
    IdFields f;
    change(f);
    return f;
  };
  // The cases stand at the edges: exponents 6 and 13 are accepted, 5 and 14 refused, and the short
  // size may equal the long one but not exceed it.
  const Case cases[] = {
      {"block sizes 64 and 8192", with([](IdFields &f) { f.short_exp = 6, f.long_exp = 13; }), 0},
      {"equal block sizes", with([](IdFields &f) { f.short_exp = 9, f.long_exp = 9; }), 0},
      {"long exponent 14", with([](IdFields &f) { f.long_exp = 14; }), ERR_BAD_HEADER},
      {"short exponent 5", with([](IdFields &f) { f.short_exp = 5; }), ERR_BAD_HEADER},
      {"short above long", with([](IdFields &f) { f.short_exp = 10, f.long_exp = 9; }),
       ERR_BAD_HEADER},
      {"no channels", with([](IdFields &f) { f.channels = 0; }), ERR_BAD_HEADER},
      {"rate 0", with([](IdFields &f) { f.rate = 0; }), ERR_BAD_HEADER},
      {"framing bit 0", with([](IdFields &f) { f.framing = 0; }), ERR_BAD_HEADER},
      {"255 channels", with([](IdFields &f) { f.channels = 255; }), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    EXPECT_EQ(s.in(id_header(c.fields), true), c.result);
    if (c.result == 0) {
      EXPECT_EQ(s.vi.channels, static_cast<int>(c.fields.channels));
      // The record holds sizes, not exponents: 6 reads back as 1 << 6 = 64.
      EXPECT_EQ(vorbis_info_blocksize(&s.vi, 0), 1L << c.fields.short_exp);
      EXPECT_EQ(vorbis_info_blocksize(&s.vi, 1), 1L << c.fields.long_exp);
    } else {
      // Cleared: it must be initialised again before it takes headers.
      EXPECT_EQ(s.vi.codec_setup, nullptr);
      EXPECT_EQ(s.vi.rate, 0);
      // A valid header cannot revive a cleared record. It reports ERR_FAULT, while a comment
      // header gets the ordering error, just as in a record that has read no identification
      // header.
      EXPECT_EQ(s.in(id_header({}), true), ERR_FAULT);
      EXPECT_EQ(s.in(comment_header()), ERR_BAD_HEADER);
    }
  }
}

TEST(IdHeader, NonZeroVersionKeepsTheRecord) {
  Stream s;
  IdFields f;
  f.version = 1;
  // A foreign version is not handled like a malformed header: the record keeps its setup and the
  // version number found. The rate is still 0, so the fields after the version were not stored.
  EXPECT_EQ(s.in(id_header(f), true), ERR_VERSION);
  EXPECT_EQ(s.vi.version, 1);
  EXPECT_NE(s.vi.codec_setup, nullptr);
  EXPECT_EQ(s.vi.rate, 0);
}

#if SARNIC_ENCODER
TEST(IdHeader, PackThenReadReproducesTheFields) {
  Stream src;
  src.vi.channels = 6;
  src.vi.rate = 96000;
  src.vi.bitrate_maximum = 320000;
  src.vi.bitrate_nominal = 160000;
  // A negative bitrate is written as 32 one bits, and the reader does not extend the sign.
  src.vi.bitrate_minimum = -1;
  // Sizes must be powers of two to survive the trip, since only their exponents are written: 128
  // as 7 and 4096 as 12.
  src.ci()->block_sizes[0] = 128;
  src.ci()->block_sizes[1] = 4096;
  Bits b;
  ASSERT_EQ(_vorbis_pack_info(b.writer(), &src.vi), 0);
  std::vector<unsigned char> bytes = b.bytes();
  EXPECT_EQ(bytes.size(), 30u);

  Stream dst;
  ASSERT_EQ(dst.in(bytes, true), 0);
  EXPECT_EQ(dst.vi.channels, 6);
  EXPECT_EQ(dst.vi.rate, 96000);
  EXPECT_EQ(dst.vi.bitrate_maximum, 320000);
  EXPECT_EQ(dst.vi.bitrate_nominal, 160000);
  // All ones come back as the 32-bit value read, which a 32-bit long sees as -1.
  EXPECT_EQ(dst.vi.bitrate_minimum, static_cast<long>(0xFFFFFFFFUL));
  EXPECT_EQ(vorbis_info_blocksize(&dst.vi, 0), 128);
  EXPECT_EQ(vorbis_info_blocksize(&dst.vi, 1), 4096);
}
#endif  // SARNIC_ENCODER

#if SARNIC_ENCODER
TEST(IdHeader, UnwritableBlockSizes) {
  // 32 is below the smallest size of 64, and 512 before 256 puts the short block above the long
  // one.
  const struct { long short_size, long_size; } cases[] = {{32, 256}, {512, 256}};
  for (const auto &c : cases) {
    Stream s;
    s.ci()->block_sizes[0] = c.short_size;
    s.ci()->block_sizes[1] = c.long_size;
    Bits b;
    EXPECT_EQ(_vorbis_pack_info(b.writer(), &s.vi), ERR_FAULT);
    // The sizes are checked before the first bit is written, so a refused header leaves no partial
    // output.
    EXPECT_TRUE(b.bytes().empty());
  }
  vorbis_info none;
  vorbis_info_init(&none);
  // A cleared record has no codec setup, and both writers must report that instead of following
  // the pointer.
  vorbis_info_clear(&none);
  Bits b;
  EXPECT_EQ(_vorbis_pack_info(b.writer(), &none), ERR_FAULT);
  EXPECT_EQ(_vorbis_pack_books(b.writer(), &none), ERR_FAULT);
}
#endif  // SARNIC_ENCODER

TEST(IdHeader, IdentificationTest) {
  // The check answers 1 or 0, not an error code. It needs the beginning-of-stream flag, type 1 and
  // the full magic; each packet below breaks one of these.
  Packet good(id_header({}), true);
  EXPECT_EQ(vorbis_synthesis_idheader(&good.op), 1);
  Packet no_bos(id_header({}), false);
  EXPECT_EQ(vorbis_synthesis_idheader(&no_bos.op), 0);
  Packet comment(comment_header(), true);
  EXPECT_EQ(vorbis_synthesis_idheader(&comment.op), 0);
  // Six bytes, one short of the type byte plus magic.
  Packet shorter({1, 'v', 'o', 'r', 'b', 'i'}, true);
  EXPECT_EQ(vorbis_synthesis_idheader(&shorter.op), 0);
  EXPECT_EQ(vorbis_synthesis_idheader(nullptr), 0);
}

#if SARNIC_ENCODER
TEST(StreamInfo, NullRecordsGetAResult) {
  Bits b;
  EXPECT_EQ(vorbis_info_blocksize(nullptr, 0), -1);
  EXPECT_EQ(_vorbis_pack_info(b.writer(), nullptr), ERR_FAULT);
  EXPECT_EQ(_vorbis_pack_books(b.writer(), nullptr), ERR_FAULT);
  // The record is what is under test; the buffer only fills the second argument.
  EXPECT_EQ(_vorbis_unpack_info(nullptr, b.writer()), ERR_FAULT);
}
#endif  // SARNIC_ENCODER

TEST(HeaderDispatch, OrderIsEnforcedThroughTheRecords) {
  {
    Stream s;
    EXPECT_EQ(s.in(id_header({}), false), ERR_BAD_HEADER);  // lacks beginning of stream
    // The refused header stored nothing, so the comment header that follows still counts as coming
    // first.
    EXPECT_EQ(s.vi.rate, 0);
    EXPECT_EQ(s.in(comment_header()), ERR_BAD_HEADER);  // comment before identification
  }
  {
    Stream s;
    ASSERT_EQ(s.in(id_header({}), true), 0);
    IdFields other;
    other.rate = 8000;
    EXPECT_EQ(s.in(id_header(other), true), ERR_BAD_HEADER);  // a second one
    // The second header asked for 8000, so 44100 shows that it was turned away before any field
    // was overwritten.
    EXPECT_EQ(s.vi.rate, 44100);
    // Setup before comment: judged by the vendor text, before any body is read.
    EXPECT_EQ(s.in({5, 'v', 'o', 'r', 'b', 'i', 's', 0xFF}), ERR_BAD_HEADER);
    // An ordering error does not clear the record, unlike a malformed body, so the stream can go
    // on with the comment header it was waiting for.
    EXPECT_NE(s.vi.codec_setup, nullptr);
    ASSERT_EQ(s.in(comment_header()), 0);
    EXPECT_EQ(s.in(comment_header()), ERR_BAD_HEADER);  // a second comment header
  }
  {
    Stream s;
    s.prime();
    // A non-zero book count is what marks the setup header as read. The packet's own count byte of
    // 0 would announce one book, but the refusal comes first and the record survives.
    s.ci()->book_count = 1;  // as if a setup header had been read
    EXPECT_EQ(s.in({5, 'v', 'o', 'r', 'b', 'i', 's', 0}), ERR_BAD_HEADER);
    EXPECT_NE(s.vi.codec_setup, nullptr);
  }
}

TEST(HeaderDispatch, MagicIsCheckedBeforeTheType) {
  // One record serves all cases, because a packet refused at this stage must leave it as it was.
  Stream s;
  // Too short or wrong magic gives ERR_NOT_VORBIS whatever the type byte says. Once the magic
  // matches, a type that is no header gives ERR_BAD_HEADER.
  const struct {
    const char *name;
    std::vector<unsigned char> bytes;
    int result;
  } cases[] = {
      {"audio packet", {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, ERR_NOT_VORBIS},
      {"wrong magic", {1, 'v', 'o', 'r', 'b', 'i', 'z'}, ERR_NOT_VORBIS},
      {"audio packet spelling vorbis", {0, 'v', 'o', 'r', 'b', 'i', 's'}, ERR_BAD_HEADER},
      {"unknown type", {7, 'v', 'o', 'r', 'b', 'i', 's'}, ERR_BAD_HEADER},
      {"empty", {}, ERR_NOT_VORBIS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.in(c.bytes, true), c.result);
    EXPECT_NE(s.vi.codec_setup, nullptr);  // nothing changed
    EXPECT_EQ(s.vi.rate, 0);
  }
  EXPECT_EQ(vorbis_synthesis_headerin(&s.vi, &s.vc, nullptr), ERR_BAD_HEADER);
}

TEST(InfoBlocksize, BadIndexAndMissingSetup) {
  Stream s;
  ASSERT_EQ(s.in(id_header({}), true), 0);
  // Index 0 is the short block and 1 the long one, here 1 << 8 and 1 << 11. Other indexes give -1,
  // and so does a cleared record.
  EXPECT_EQ(vorbis_info_blocksize(&s.vi, 0), 256);
  EXPECT_EQ(vorbis_info_blocksize(&s.vi, 1), 2048);
  EXPECT_EQ(vorbis_info_blocksize(&s.vi, -1), -1);
  EXPECT_EQ(vorbis_info_blocksize(&s.vi, 2), -1);
  vorbis_info_clear(&s.vi);
  vorbis_info_clear(&s.vi);  // clearing twice is harmless
  EXPECT_EQ(vorbis_info_blocksize(&s.vi, 0), -1);
}

TEST(GranuleTime, Conversions) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vi.rate = 48000;
  // Only the info pointer is set, because the conversion is the granule position divided by the
  // rate found there.
  vorbis_dsp_state v{};
  v.info = &vi;
  // Exactly -1 means that no position is known and is passed through as -1.0. Other negative
  // values are read as large unsigned counts.
  EXPECT_EQ(vorbis_granule_time(&v, -1), -1.0);
  EXPECT_EQ(vorbis_granule_time(&v, 0), 0.0);
  EXPECT_EQ(vorbis_granule_time(&v, 48000), 1.0);
  EXPECT_EQ(vorbis_granule_time(&v, 24000), 0.5);
  // -2 is the unsigned count 2^64 - 2, which double precision rounds to 2^64.
  EXPECT_EQ(vorbis_granule_time(&v, -2), 18446744073709551616.0 / 48000.0);
  vorbis_info_clear(&vi);
}

TEST(VersionString, IsTheLibrarysOwn) {
  // Compared in full, so a change to the library's version string must be made here too.
  EXPECT_STREQ(vorbis_version_string(), "Quendrix libSarnic 1.3.5");
}

// An ordered book: `entries` entries of one length, one run.
void ordered_book(Bits &b, unsigned long dims, unsigned long entries) {
  // For 4 entries the length is ov_ilog(3) = 2, stored as 1 in 5 bits, followed by the run of 4 in
  // ov_ilog(4) = 3 bits. At least 2 entries are needed, or the length less one would wrap.
  const int len = ov_ilog(static_cast<uint32_t>(entries - 1));
  b.put(0x564342, 24).put(dims, 16).put(entries, 24).put(1, 1);
  b.put(static_cast<unsigned long>(len - 1), 5)
      .put(entries, ov_ilog(static_cast<uint32_t>(entries)));
  // Map type 0: the book has codewords but no value table, so nothing follows.
  b.put(0, 4);
}

TEST(SetupHeader, ManyHugeOrderedBooksAreRefusedEarly) {
  // 256 books of 2^23 - 1 entries, a few bytes each, would need 2 GiB of
  // length lists alone.
  Stream s;
  s.prime();
  Bits b;
  // The count is stored less one, so 255 announces the 256 books written below.
  b.put(5, 8).text("vorbis").put(255, 8);
  for (int i = 0; i < 256; ++i) ordered_book(b, 1, (1UL << 23) - 1);
  b.put(0, 32);
  EXPECT_EQ(s.in(b.bytes()), ERR_BAD_HEADER);
  EXPECT_EQ(s.vi.codec_setup, nullptr);
}

TEST(SetupHeader, BadCountsAndTruncatedBooksAreRefused) {
  // Each writer supplies what follows the magic. The second announces two books, as a stored 1
  // means 2, and writes one. The third stops after the first length, before the number of entries
  // that have it.
  const struct {
    const char *name;
    void (*write)(Bits &);
  } cases[] = {
      {"no book count", [](Bits &) {}},
      {"fewer books than counted", [](Bits &b) { b.put(1, 8), ordered_book(b, 1, 4); }},
      {"book cut in its length runs",
       [](Bits &b) { b.put(0, 8).put(0x564342, 24).put(1, 16).put(4, 24).put(1, 1).put(1, 5); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.prime();
    Bits b;
    b.put(5, 8).text("vorbis");
    c.write(b);
    EXPECT_EQ(s.in(b.bytes()), ERR_BAD_HEADER);
    EXPECT_EQ(s.vi.codec_setup, nullptr);
    // The comment header was accepted before, but the failed setup cleared the info record, so the
    // stream cannot be resumed from here.
    EXPECT_EQ(s.in(comment_header()), ERR_BAD_HEADER);
  }
}

}  // namespace
