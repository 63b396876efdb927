// Comments: the list and its queries, and the comment header both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

namespace {

using sarnic_test::Bits;
using sarnic_test::Reader;

// Exercises the comment list in memory and its packed header form, checking that each survives the
// trip to the other. Records live in a self-clearing wrapper; packets come either from a builder
// that can lie about its stored numbers or from the library's own packer, and both kinds are read
// back through one helper that consumes type and magic before the body. Tests that need text with
// zero bytes compare by stored length rather than as C strings.
const std::string kLibraryVendor =
    "Quendrix libSarnic I 20150105 (\xE2\x9B\x84\xE2\x9B\x84\xE2\x9B\x84\xE2\x9B\x84)";

// Owns one record from init to clear, so a test that stops at a failed ASSERT still releases it.
// Copying is deleted because two copies would clear the same pointers.
struct Comments {
  vorbis_comment vc;
  Comments() { vorbis_comment_init(&vc); }
  ~Comments() { vorbis_comment_clear(&vc); }
  Comments(const Comments &) = delete;
  Comments &operator=(const Comments &) = delete;
  // Uses the stored length, not the terminator, so zero bytes inside a comment are part of the
  // result.
  std::string at(int i) const {
    return std::string(vc.user_comments[i], static_cast<size_t>(vc.comment_lengths[i]));
  }
};

// A comment header as bytes: type, magic, vendor, comments, framing bit.
struct HeaderText {
  // The tests fill this struct by position, vendor then comments, so those two must stay first and
  // in this order.
  std::string vendor;
  std::vector<std::string> comments;
  // Overrides for the stored numbers, to build malformed headers.
  int64_t vendor_length = -1;
  int64_t count = -1;
  int64_t last_length = -1;
  unsigned long framing = 1;

  std::vector<unsigned char> bytes() const {
    Bits w;
    w.put(3, 8).text("vorbis");
    // Any negative override means "use the real size". A negative stored number is therefore given
    // as its 32-bit pattern, such as 0x80000000, and not as a negative value.
    w.put(static_cast<unsigned long>(vendor_length >= 0 ? vendor_length : int64_t(vendor.size())),
          32);
    w.text(vendor);
    w.put(static_cast<unsigned long>(count >= 0 ? count : int64_t(comments.size())), 32);
    for (size_t i = 0; i < comments.size(); ++i) {
      int64_t len = static_cast<int64_t>(comments[i].size());
      // Only the stored length of the last comment changes; its text is still written whole. With
      // no comments the override has no effect.
      if (i + 1 == comments.size() && last_length >= 0) len = last_length;
      w.put(static_cast<unsigned long>(len), 32);
      w.text(comments[i]);
    }
    // One bit, yet it takes up a whole byte of the packet, which is why the size sums below end in
    // + 1.
    w.put(framing, 1);
    return w.bytes();
  }
};

// Reads a whole comment packet the way header dispatch does: type and magic
// first, then the body.
int read_header(vorbis_comment *vc, std::vector<unsigned char> bytes) {
  Reader r(std::move(bytes));
  // -1000 and -1001 show that the packet failed here, before the body was reached.
  if (oggpack_read(&r.b, 8) != 3) return -1000;
  char magic[6];
  _v_readstring(&r.b, magic, 6);
  if (std::memcmp(magic, "vorbis", 6) != 0) return -1001;
  return _vorbis_unpack_comment(vc, &r.b);
}

// Packs the record and returns the bytes. The check is an EXPECT because ASSERT macros can't be
// used in a function that returns a value.
std::vector<unsigned char> written(vorbis_comment *vc) {
  Bits w;
  EXPECT_EQ(_vorbis_pack_comment(w.writer(), vc), 0);
  return w.bytes();
}

TEST(CommentQuery, TagsMatchWholeNamesInAnyCase) {
  Comments c;
  // The near misses matter: "TITLEX=no" has a longer name, "TI=t" a shorter one, and the bare
  // "TITLE" has no '='. Only the first two entries count as titles, so index 2 gives null.
  for (const char *s : {"TITLE=one", "title=two", "ARTIST=x", "TITLEX=no", "TITLE", "TI=t"})
    vorbis_comment_add(&c.vc, s);
  EXPECT_EQ(vorbis_comment_query_count(&c.vc, "Title"), 2);
  EXPECT_STREQ(vorbis_comment_query(&c.vc, "TITLE", 0), "one");
  EXPECT_STREQ(vorbis_comment_query(&c.vc, "TITLE", 1), "two");
  EXPECT_EQ(vorbis_comment_query(&c.vc, "TITLE", 2), nullptr);
  EXPECT_EQ(vorbis_comment_query_count(&c.vc, "TI"), 1);
  EXPECT_STREQ(vorbis_comment_query(&c.vc, "artist", 0), "x");
  EXPECT_EQ(vorbis_comment_query_count(&c.vc, "ARTISTS"), 0);
  // The returned text points into the stored comment.
  EXPECT_EQ(vorbis_comment_query(&c.vc, "title", 1), c.vc.user_comments[1] + 6);
}

TEST(CommentQuery, FoldsOnlyAsciiLetters) {
  Comments c;
  // É and é differ in their second byte, 0x89 against 0xA9. Only the T between them may fold, so
  // the query with capital É finds nothing.
  vorbis_comment_add(&c.vc, "\xC3\xA9T\xC3\xA9=summer");  // "éTé" in UTF-8
  vorbis_comment_add(&c.vc, "[A]=1");
  // '[' is 0x5B and '{' is 0x7B, the same 0x20 apart as a letter's two cases. Folding by that bit
  // alone would make the "[a]" count 2.
  vorbis_comment_add(&c.vc, "{a}=2");  // '{' is not the lower case of '['
  EXPECT_EQ(vorbis_comment_query_count(&c.vc, "\xC3\xA9t\xC3\xA9"), 1);
  EXPECT_EQ(vorbis_comment_query_count(&c.vc, "\xC3\x89T\xC3\x89"), 0);
  EXPECT_EQ(vorbis_comment_query_count(&c.vc, "[a]"), 1);
}

// The result is 0 for a match and 1 for a difference. "Title=x" and "TITLE=y" agree over 6 bytes
// and differ at the seventh, and n = 0 matches anything.
TEST(CommentQuery, TagCompareFoldsLettersOverTheFirstNBytes) {
  const struct {
    const char *a, *b;
    int n, result;
  } cases[] = {
      {"Title=x", "TITLE=y", 6, 0},  // only the first n bytes count
      {"Title=x", "TITLE=y", 7, 1},
      {"abc", "xyz", 0, 0},
      {"[a]", "{A}", 3, 1},            // '{' is not the lower case of '['
      {"\xC3\xA9", "\xC3\x89", 2, 1},  // no folding beyond ASCII
      {"ab", "abc", 3, 1},             // stops at the shorter text's end
  };
  for (const auto &c : cases) EXPECT_EQ(tagcompare(c.a, c.b, c.n), c.result) << c.a << " " << c.n;
}

TEST(CommentAdd, KeepsTheListTerminated) {
  Comments c;
  vorbis_comment_add_tag(&c.vc, "ARTIST", "x");
  ASSERT_EQ(c.vc.comment_count, 1);
  EXPECT_STREQ(c.vc.user_comments[0], "ARTIST=x");
  // The length leaves out the terminator: 6 for the name, 1 for '=' and 1 for the value.
  EXPECT_EQ(c.vc.comment_lengths[0], 8);
  EXPECT_EQ(c.vc.user_comments[1], nullptr);
  // These fill indexes 1 to 50, so "49" is at 50 and the null that ends the list moves to 51.
  for (int i = 0; i < 50; ++i) vorbis_comment_add(&c.vc, std::to_string(i).c_str());
  EXPECT_EQ(c.vc.comment_count, 51);
  EXPECT_STREQ(c.vc.user_comments[50], "49");
  EXPECT_EQ(c.vc.user_comments[51], nullptr);
  EXPECT_EQ(c.vc.vendor, nullptr);
}

TEST(CommentClear, EmptiesTheRecordForReuse) {
  vorbis_comment_clear(nullptr);
  Comments c;
  vorbis_comment_add(&c.vc, "A=1");
  // The record is used again without a new init, and the destructor later clears it a second time.
  vorbis_comment_clear(&c.vc);
  EXPECT_EQ(c.vc.comment_count, 0);
  EXPECT_EQ(c.vc.user_comments, nullptr);
  vorbis_comment_add(&c.vc, "B=2");
  EXPECT_STREQ(vorbis_comment_query(&c.vc, "b", 0), "2");
}

TEST(CommentHeader, ReadsVendorAndComments) {
  const struct {
    const char *name;
    HeaderText header;
  } cases[] = {
      {"no comments", {"vendor x", {}}},
      {"empty vendor", {"", {"A=1"}}},
      {"a zero-length comment", {"v", {"A=1", "", "B=2"}}},
      {"bytes kept as they are", {"v", {std::string("K=\x00\xFF\x01", 5), "\xE2\x9B\x84"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Comments got;
    ASSERT_EQ(read_header(&got.vc, c.header.bytes()), 0);
    ASSERT_NE(got.vc.vendor, nullptr);
    EXPECT_EQ(std::string(got.vc.vendor), c.header.vendor);
    // An ASSERT, since the loop below indexes the expected comments by the count that was read.
    ASSERT_EQ(got.vc.comment_count, static_cast<int>(c.header.comments.size()));
    ASSERT_NE(got.vc.user_comments, nullptr);
    EXPECT_EQ(got.vc.user_comments[got.vc.comment_count], nullptr);
    for (int i = 0; i < got.vc.comment_count; ++i) {
      EXPECT_EQ(got.at(i), c.header.comments[static_cast<size_t>(i)]);
      // A terminator follows the stored length, even for an empty comment or one with zero bytes
      // inside.
      EXPECT_EQ(got.vc.user_comments[i][got.vc.comment_lengths[i]], '\0');
    }
  }
}

TEST(CommentHeader, MalformedHeadersLeaveTheRecordEmpty) {
  const HeaderText good{"vendor", {"A=1", "BB=22"}};
  const size_t size = good.bytes().size();  // 7 + 4 + 6 + 4 + 4 + 3 + 4 + 5 + 1 = 38
  ASSERT_EQ(size, 38u);
  // Starts from a fresh copy of the good header, so each case breaks exactly one field.
  auto with = [&](auto change) {
    HeaderText h = good;
    change(h);
    return h;
  };
  // 27 bytes follow the vendor length, so 31 can't fit; 6 follow the last comment's length,
  // framing byte included, so 7 can't. The values from 0x80000000 up are negative as 32-bit ints.
  const struct {
    const char *name;
    HeaderText header;
  } cases[] = {
      {"vendor length beyond the packet", with([&](HeaderText &h) { h.vendor_length = 31; })},
      {"negative vendor length", with([](HeaderText &h) { h.vendor_length = 0x80000000LL; })},
      // 17 bytes follow the count: room for four lengths, not five.
      {"more comments than 4-byte lengths fit", with([](HeaderText &h) { h.count = 5; })},
      {"negative comment count", with([](HeaderText &h) { h.count = 0xFFFFFFFFLL; })},
      {"last comment longer than the bytes left", with([](HeaderText &h) { h.last_length = 7; })},
      {"negative comment length", with([](HeaderText &h) { h.last_length = 0x80000001LL; })},
      {"framing bit 0", with([](HeaderText &h) { h.framing = 0; })},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Comments got;
    EXPECT_EQ(read_header(&got.vc, c.header.bytes()), ERR_BAD_HEADER);
    // The framing bit is last in the packet, so in that case the vendor and both comments were
    // well formed and still must not remain in the record.
    EXPECT_EQ(got.vc.vendor, nullptr);
    EXPECT_EQ(got.vc.comment_count, 0);
    EXPECT_EQ(got.vc.user_comments, nullptr);
    // The same record takes a corrected header.
    ASSERT_EQ(read_header(&got.vc, good.bytes()), 0);
    EXPECT_EQ(got.at(1), "BB=22");
  }
}

TEST(CommentHeader, CountBoundIsExact) {
  // Each zero-length comment costs its 4-byte length; the framing byte adds one.
  for (int count : {0, 1, 6}) {
    SCOPED_TRACE(count);
    HeaderText h{"v", std::vector<std::string>(static_cast<size_t>(count))};
    Comments got;
    EXPECT_EQ(read_header(&got.vc, h.bytes()), 0);
    EXPECT_EQ(got.vc.comment_count, count);
    // Raises the stored count without adding a comment. For 6 comments, 25 bytes follow the count,
    // while 7 lengths need 28.
    h.count = count + 1;
    Comments bad;
    EXPECT_EQ(read_header(&bad.vc, h.bytes()), ERR_BAD_HEADER);
  }
}

TEST(CommentHeader, WriterUsesTheLibraryVendor) {
  Comments src;
  vorbis_comment_add(&src.vc, "TITLE=Snow");
  vorbis_comment_add_tag(&src.vc, "ARTIST", "");
  // Allocated with malloc because the record owns its vendor and the destructor's clear frees it.
  // The 5 bytes include the terminator.
  src.vc.vendor = static_cast<char *>(std::malloc(5));
  std::memcpy(src.vc.vendor, "mine", 5);

  const std::vector<unsigned char> bytes = written(&src.vc);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[7], 44);  // vendor length, low byte first
  // The text starts after type, magic and length, 1 + 6 + 4 = 11, and ends at 11 + 44 = 55. Each
  // \xE2\x9B\x84 group counts as three bytes. The record's own "mine" is not written.
  EXPECT_EQ(std::string(bytes.begin() + 11, bytes.begin() + 55), kLibraryVendor);

  Comments got;
  ASSERT_EQ(read_header(&got.vc, bytes), 0);
  EXPECT_EQ(std::string(got.vc.vendor), kLibraryVendor);
  ASSERT_EQ(got.vc.comment_count, 2);
  EXPECT_EQ(got.at(0), "TITLE=Snow");
  EXPECT_EQ(got.at(1), "ARTIST=");
}

TEST(CommentHeader, RewritingKeepsEmbeddedZeroBytes) {
  // The explicit size 4 keeps the text past the zero byte. A reader or writer that measured with
  // strlen would reduce it to "A=".
  const HeaderText h{"v", {std::string("A=\0b", 4)}};
  Comments first;
  ASSERT_EQ(read_header(&first.vc, h.bytes()), 0);
  Comments second;
  ASSERT_EQ(read_header(&second.vc, written(&first.vc)), 0);
  EXPECT_EQ(second.at(0), std::string("A=\0b", 4));
}

TEST(CommentHeader, AbsentCommentIsWrittenEmpty) {
  Comments src;
  vorbis_comment_add(&src.vc, "A=1");
  vorbis_comment_add(&src.vc, "B=2");
  // Freed before the pointer is set to null, as clear could no longer reach it. comment_lengths[0]
  // still says 3, so the writer has to go by the pointer and store length 0; the entry stays,
  // which keeps "B=2" at index 1.
  std::free(src.vc.user_comments[0]);
  src.vc.user_comments[0] = nullptr;
  Comments got;
  ASSERT_EQ(read_header(&got.vc, written(&src.vc)), 0);
  ASSERT_EQ(got.vc.comment_count, 2);
  EXPECT_EQ(got.at(0), "");
  EXPECT_EQ(got.at(1), "B=2");
}

TEST(CommentHeader, StandalonePacket) {
  Comments src;
  vorbis_comment_add(&src.vc, "A=1");
  ogg_packet op;
  ASSERT_EQ(vorbis_commentheader_out(&src.vc, &op), 0);
  EXPECT_EQ(op.begins_stream, 0);
  EXPECT_EQ(op.ends_stream, 0);
  EXPECT_EQ(op.granule_position, 0);
  // The comment header is the stream's second packet, after the identification header, which is
  // number 0.
  EXPECT_EQ(op.packet_number, 1);
  const std::vector<unsigned char> bytes(op.data, op.data + op.size);
  EXPECT_EQ(bytes, written(&src.vc));
  // Type and magic, vendor length, vendor, count, one length, "A=1" and the framing byte: 67 in
  // all.
  EXPECT_EQ(op.size, 7 + 4 + 44 + 4 + 4 + 3 + 1);
  std::free(op.data);  // the caller's, not tied to any record
}

}  // namespace
