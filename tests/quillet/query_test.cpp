// Stream queries that do not depend on seeking: bitrates from the header,
// the records a stream handle hands out, half-rate refusal, byte positions.
#include <cmath>

#include "quillet_support.h"

namespace quillet_test {
namespace {

// OvInfo has this file's length and rate written into it, 1174 samples at 8000 per second, so
// another file cannot simply be substituted.
std::string click() { return find_file("aisleriot__click.ogg"); }

// The click file with fields of its identification header rewritten.
Bytes with_id_fields(int32_t maximum, int32_t nominal, int32_t minimum, int block_exponents = -1) {
  std::vector<Page> pages = split_pages(read_file(click()));
  Page &p = pages[0];
  // A page header is 27 bytes plus one lacing byte per segment, with the segment count in byte 26.
  // With one segment the packet starts at byte 28, and its bitrate fields follow 16 bytes into it.
  int body = 27 + p.bytes[26];
  p.put32(body + 16, static_cast<uint32_t>(maximum));
  p.put32(body + 20, static_cast<uint32_t>(nominal));
  p.put32(body + 24, static_cast<uint32_t>(minimum));
  // The low four bits are the exponent of the short block and the high four that of the long one:
  // 0x96 gives 64 and 512 samples. The default of -1 keeps the file's own sizes.
  if (block_exponents >= 0) p.bytes[static_cast<size_t>(body) + 28] = static_cast<unsigned char>(block_exponents);
  // put32 changes bytes without resealing, so one call after the last edit covers them all.
  p.fix();
  return join_pages(pages);
}

// A nominal rate wins. Without one, the mean of maximum and minimum is used, so 90000 and 30001
// give 60000 after integer division. A maximum alone is returned as it is, and a minimum alone
// counts as no hint. The two large hints add up to more than a signed 32-bit value can hold.
TEST(OvBitrate, StreamHandlesUseTheHeaderHints) {
  struct Case {
    const char *name;
    int32_t maximum, nominal, minimum;
    long expected;
  } const cases[] = {
      {"nominal", 90000, 64000, 30000, 64000},
      {"maximum and minimum", 90000, 0, 30001, 60000},
      {"maximum only", 90000, 0, 0, 90000},
      {"no hints", 0, 0, 5000, ERR_FALSE},
      {"large hints", 2000000000, 0, 2000000000, 2000000000},
      // The header fields are unsigned 32-bit values held in a long.
      {"all ones", 0, -1, 0, sizeof(long) == 8 ? static_cast<long>(0xFFFFFFFFu) : ERR_FALSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemSource src;
    src.data = with_id_fields(c.maximum, c.nominal, c.minimum);
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, false), 0);
    EXPECT_EQ(ov_bitrate(&vf, 0), c.expected);
    EXPECT_EQ(ov_bitrate(&vf, -1), c.expected);
    EXPECT_EQ(ov_bitrate(&vf, 1), ERR_INVALID);
    ov_clear(&vf);
  }
}

TEST(OvBitrate, SeekableHandlesCountDataBytes) {
  ov_file vf;
  ASSERT_EQ(ov_fopen(click().c_str(), &vf), 0);
  double seconds = ov_time_total(&vf, 0);
  int64_t bytes = vf.link_offsets[1] - vf.data_offsets[0];  // header pages not counted
  EXPECT_EQ(ov_bitrate(&vf, 0), std::lround(static_cast<double>(bytes) * 8 / seconds));
  // The figure for the whole file is expected to pass through a float before rounding, which can
  // differ from the double result for a single link.
  EXPECT_EQ(ov_bitrate(&vf, -1), std::lround(static_cast<float>(static_cast<double>(bytes) * 8 / seconds)));
  ov_clear(&vf);
  ov_file closed{};
  EXPECT_EQ(ov_bitrate(&closed, 0), ERR_INVALID);
  EXPECT_EQ(ov_bitrate_instant(&closed), ERR_INVALID);
}

TEST(OvInfo, StreamHandleHasOneRecordForEveryIndex) {
  MemSource src;
  src.data = read_file(click());
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, false), 0);
  // A stream handle ignores the index, so even 7 returns the record of the link being played.
  for (int link : {-1, 0, 1, 7}) {
    EXPECT_EQ(ov_info(&vf, link), vf.link_infos);
    EXPECT_EQ(ov_comment(&vf, link), vf.link_comments);
    EXPECT_EQ(ov_serialnumber(&vf, link), vf.current_serial);
  }
  EXPECT_EQ(ov_raw_total(&vf, -1), ERR_INVALID);
  EXPECT_EQ(ov_time_total(&vf, -1), ERR_INVALID);
  EXPECT_EQ(ov_time_tell(&vf), 0.0);
  read_all_float(&vf);
  EXPECT_EQ(ov_pcm_tell(&vf), 1174) << "the granule position of the stream's end";
  EXPECT_NEAR(ov_time_tell(&vf), 1174.0 / 8000, 1e-12);
  EXPECT_EQ(ov_raw_tell(&vf), static_cast<int64_t>(src.data.size()));
  ov_clear(&vf);

  // A zeroed handle stands for a closed one: lookups give null, counts give 0, and the half-rate
  // calls report an error.
  ov_file closed{};
  EXPECT_EQ(ov_info(&closed, -1), nullptr);
  EXPECT_EQ(ov_comment(&closed, 0), nullptr);
  EXPECT_EQ(ov_streams(&closed), 0);
  EXPECT_EQ(ov_seekable(&closed), 0);
  EXPECT_EQ(ov_halfrate(&closed, 1), ERR_INVALID);
  EXPECT_EQ(ov_halfrate_p(&closed), ERR_INVALID);
}

TEST(OvInfo, SeekableHandleWithoutALinkSelectedGivesTheFirst) {
  MemSource src;
  src.data = read_file(click());
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  // Set only after the open, which itself needs working seeks. The failed seek then drops the
  // handle back to STATE_OPEN, where no link is selected.
  src.fail_seeks = true;
  EXPECT_LT(ov_pcm_seek(&vf, 100), 0);
  ASSERT_EQ(vf.open_state, STATE_OPEN);
  EXPECT_EQ(ov_info(&vf, -1), ov_info(&vf, 0));
  EXPECT_EQ(ov_comment(&vf, -1), ov_comment(&vf, 0));
  ov_clear(&vf);
}

TEST(OvHalfrate, RefusedForTinyBlocksLeavesEveryLinkAtFullRate) {
  // Short blocks of 64 samples cannot be halved.
  Bytes tiny = with_id_fields(0, 64000, 0, 0x96);
  // The first link has the file's own block sizes and only the second is too small. The second
  // gets its own serial number to be a separate link.
  Bytes chain = read_file(click());
  Bytes second = with_serial(tiny, 4321);
  chain.insert(chain.end(), second.begin(), second.end());
  for (const Bytes *data : {&tiny, &chain}) {
    MemSource src;
    src.data = *data;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    EXPECT_EQ(ov_halfrate(&vf, 1), ERR_INVALID);
    EXPECT_EQ(ov_halfrate_p(&vf), 0);
    // In the chain the refusal comes from the second link, so this also checks that the first one
    // was not left at half rate.
    for (int i = 0; i < ov_streams(&vf); ++i) EXPECT_EQ(vorbis_synthesis_halfrate_p(ov_info(&vf, i)), 0);
    EXPECT_EQ(ov_halfrate(&vf, 0), 0);
    ov_clear(&vf);
  }
}

TEST(OvTest, HeadersInTheInitialBytesNeedNoRead) {
  Bytes file = read_file(click());
  std::vector<Page> pages = split_pages(file);
  // The third page is the first with audio, so its offset equals the length of the headers.
  size_t headers = pages[2].offset;  // identification page and comment/setup page
  MemSource src;
  src.data = file;
  src.pos = headers;
  ov_file vf;
  ASSERT_EQ(ov_test_callbacks(&src, &vf, reinterpret_cast<const char *>(file.data()),
                              static_cast<long>(headers), src.callbacks(false)),
            0);
  EXPECT_EQ(src.reads, 0);
  // Offsets count from the start of the initial bytes, not from where the source stood.
  EXPECT_EQ(vf.data_offsets[0], static_cast<int64_t>(headers));
  ASSERT_EQ(ov_test_open(&vf), 0);
  EXPECT_TRUE(same_pcm(read_all_float(&vf).links, reference_decode(file)));
  ov_clear(&vf);
}

}  // namespace
}  // namespace quillet_test
