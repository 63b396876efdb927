// What the reader counts: samples against the stream's length when packets
// are refused, bytes and bitrates against the file, and which link numbers
// exist.
#include <climits>
#include <cmath>

#include "quillet_support.h"

namespace quillet_test {
namespace {

Bytes test_file() { return read_file(find_file("ufoai-sound__civmaledeath01a.ogg")); }

// The file paged again page for page, with `junk` inserted before each
// packet whose number (counting from the first header) is listed.
Bytes with_junk(const Bytes &file, const std::vector<int> &before, const Bytes &junk) {
  // One stream splits the pages into packets and the other packs them into pages again. Both are
  // set up at the first page, so the file must hold at least one page, and all its pages must
  // belong to one logical stream.
  ogg_stream_state in, out;
  bool started = false;
  Bytes result;
  int number = 0;
  for (const Page &page : split_pages(file)) {
    // An Ogg page header is 27 bytes plus a segment table whose length is in byte 26, and the body
    // is the rest. With 30 segments the header takes 57 bytes.
    ogg_page og{const_cast<unsigned char *>(page.bytes.data()), 27 + page.bytes[26],
                const_cast<unsigned char *>(page.bytes.data()) + 27 + page.bytes[26],
                static_cast<long>(page.bytes.size()) - 27 - page.bytes[26]};
    if (!started) {
      ogg_stream_init(&in, ogg_page_serialno(&og));
      ogg_stream_init(&out, ogg_page_serialno(&og));
      started = true;
    }
    ogg_stream_pagein(&in, &og);
    ogg_packet op;
    while (ogg_stream_packetout(&in, &op) == 1) {
      // The counter advances once for each real packet, found or not. The three Vorbis headers are
      // 0 to 2, so the first audio packet is 3.
      if (std::find(before.begin(), before.end(), number++) != before.end()) {
        Bytes copy = junk;
        // The granule position of -1 means that the extra packet states no position; the real
        // packet after it keeps its own. libogg copies the bytes on packetin, so the local copy
        // may go away.
        ogg_packet extra{copy.data(), static_cast<long>(copy.size()), 0, 0, -1, 0};
        ogg_stream_packetin(&out, &extra);
      }
      ogg_stream_packetin(&out, &op);
    }
    ogg_page built;
    // Flushing after each input page keeps the page breaks close to the input's, where libogg
    // would otherwise gather packets into pages of its own size. A packet that spans pages goes
    // out with the page it ends on. One flush builds one page, hence the loop.
    while (ogg_stream_flush(&out, &built)) {
      result.insert(result.end(), built.header_data, built.header_data + built.header_size);
      result.insert(result.end(), built.body_data, built.body_data + built.body_size);
    }
  }
  ogg_stream_clear(&in);
  ogg_stream_clear(&out);
  return result;
}

// Feeds the whole file to libogg at once and counts the complete packets, headers included.
// Counting stops at the first point where no page can be taken.
int packet_count(const Bytes &file) {
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  std::memcpy(ogg_sync_buffer(&oy, static_cast<long>(file.size())), file.data(), file.size());
  ogg_sync_wrote(&oy, static_cast<long>(file.size()));
  ogg_stream_state os;
  // The serial number is not known yet, so 0 stands in until the first page supplies the real one.
  // Without that reset, pagein would refuse pages with another serial.
  ogg_stream_init(&os, 0);
  int n = 0;
  ogg_page og;
  ogg_packet op;
  for (bool first = true; ogg_sync_pageout(&oy, &og) == 1; first = false) {
    if (first) ogg_stream_reset_serialno(&os, ogg_page_serialno(&og));
    ogg_stream_pagein(&os, &og);
    while (ogg_stream_packetout(&os, &op) == 1) ++n;
  }
  ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return n;
}

// Packets the decoder refuses are not audio and add nothing: the samples
// are those of the stream without them, and there are as many as the
// stream's length says, read through or reached by a seek.
TEST(RefusedPackets, AddNothingToTheSamplesOrTheLength) {
  const Bytes clean = test_file();
  const std::vector<Link> want = reference_decode(clean);
  const Timeline timeline(want);
  const int packets = packet_count(clean);
  // A Vorbis audio packet starts with a 0 bit, so a packet of 0xff bytes fails at its type. The
  // other kind has no bytes at all.
  struct Case {
    const char *name;
    Bytes junk;
  } const kinds[] = {{"2000 bytes of 0xff", Bytes(2000, 0xff)}, {"empty", Bytes()}};
  struct Where {
    const char *name;
    // Lists packet numbers as with_junk counts them. Entry 4 is therefore the second audio packet,
    // and packets - 1 puts the junk directly before the last one.
    std::vector<int> before;
  } const places[] = {{"second audio packet", {4}},
                      {"mid-stream", {packets / 2}},
                      {"several", {5, 6, packets / 3, packets / 3 + 1}},
                      {"before the last", {packets - 1}}};
  for (const Case &kind : kinds)
    for (const Where &where : places) {
      SCOPED_TRACE(std::string(kind.name) + ", " + where.name);
      for (bool seekable : {true, false}) {
        MemSource src;
        src.data = with_junk(clean, where.before, kind.junk);
        ov_file vf;
        ASSERT_EQ(open_memory(&vf, &src, seekable), 0);
        Decoded got = read_all_float(&vf);
        EXPECT_EQ(got.errors, 0);
        // The expected samples come from the clean file, so a refused packet may neither add
        // silence nor disturb its neighbours.
        EXPECT_TRUE(same_pcm(got.links, want));
        if (seekable) {
          EXPECT_EQ(ov_pcm_total(&vf, -1), timeline.total);
          EXPECT_EQ(ov_pcm_tell(&vf), timeline.total);
          // The last target leaves exactly the 100 samples that the read below asks for.
          for (int64_t at : {int64_t{0}, timeline.total / 3, timeline.total - 100}) {
            ASSERT_EQ(ov_pcm_seek(&vf, at), 0);
            EXPECT_TRUE(span_matches(read_span(&vf, 100), timeline, at)) << "at " << at;
          }
        }
        ov_clear(&vf);
      }
    }
}

// The byte total of a stream is its bytes, up to the end of its last page,
// and the seekable bitrates are the data bits over the duration.
TEST(ByteTotals, CountEveryPageAndTheBitratesFollow) {
  const Bytes one = test_file();
  // The second copy needs a serial number of its own, as links of a chain are told apart by it.
  const Bytes two = with_serial(one, 4242);
  Bytes chain = one;
  chain.insert(chain.end(), two.begin(), two.end());
  Bytes trailing = one;
  trailing.insert(trailing.end(), 100, 0);  // not a page
  struct Case {
    const char *name;
    Bytes data;
    // Offset just behind the last page. It is the data size except in the trailing case, where the
    // 100 zero bytes do not count.
    int64_t pages_end;
  } const cases[] = {{"one link", one, static_cast<int64_t>(one.size())},
                     {"two links", chain, static_cast<int64_t>(chain.size())},
                     {"bytes after the last page", trailing, static_cast<int64_t>(one.size())}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemSource src;
    src.data = c.data;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    EXPECT_EQ(ov_raw_total(&vf, -1), c.pages_end);
    int64_t sum = 0, data_bytes = 0;
    for (int i = 0; i < vf.link_count; ++i) {
      sum += ov_raw_total(&vf, i);
      // The offsets have one entry more than there are links, so i + 1 is valid for the last link
      // too. Header pages lie before data_offsets[i] and are left out of the bitrate, though
      // ov_raw_total counts them.
      const int64_t bytes = vf.link_offsets[i + 1] - vf.data_offsets[i];
      data_bytes += bytes;
      EXPECT_EQ(ov_bitrate(&vf, i), std::lround(static_cast<double>(bytes) * 8 / ov_time_total(&vf, i)));
    }
    EXPECT_EQ(sum, c.pages_end);
    EXPECT_EQ(vf.link_offsets[vf.link_count], c.pages_end);
    // The total is narrowed to float before rounding, which can change the result. Floats near
    // 96000 are 1/128 apart, so 96000.499 becomes 96000.5 and rounds to 96001, where the double
    // would give 96000.
    const float quotient = static_cast<float>(static_cast<double>(data_bytes) * 8 / ov_time_total(&vf, -1));
    EXPECT_EQ(ov_bitrate(&vf, -1), std::lround(static_cast<double>(quotient)));
    ov_clear(&vf);
  }
}

// Link numbers below -1 and past the last link exist for no query.
TEST(LinkNumbers, OutOfRangeOnesAreRefusedByEveryQuery) {
  const Bytes one = test_file();
  const Bytes two = with_serial(one, 4242);
  Bytes chain = one;
  chain.insert(chain.end(), two.begin(), two.end());
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "stream");
    MemSource src;
    src.data = chain;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, seekable), 0);
    // -1 is missing here because it is a valid argument, meaning the current link or the whole
    // stream. INT_MIN would overflow in a check that subtracts from the number.
    std::vector<int> bad = {-2, -1000, INT_MIN};
    // The chain has links 0 and 1, so 2 is the first number past the end. These are tried on the
    // seekable handle only.
    if (seekable) bad.insert(bad.end(), {2, 3, INT_MAX});
    for (int link : bad) {
      SCOPED_TRACE(link);
      EXPECT_EQ(ov_info(&vf, link), nullptr);
      EXPECT_EQ(ov_comment(&vf, link), nullptr);
      EXPECT_EQ(ov_serialnumber(&vf, link), ERR_INVALID);
      EXPECT_EQ(ov_raw_total(&vf, link), ERR_INVALID);
      EXPECT_EQ(ov_pcm_total(&vf, link), ERR_INVALID);
      EXPECT_EQ(ov_time_total(&vf, link), ERR_INVALID);
      EXPECT_EQ(ov_bitrate(&vf, link), ERR_INVALID);
    }
    EXPECT_NE(ov_info(&vf, -1), nullptr);
    EXPECT_EQ(ov_serialnumber(&vf, -1), vf.current_serial);
    if (seekable) {
      EXPECT_EQ(ov_serialnumber(&vf, 1), 4242);
    }
    ov_clear(&vf);
  }
}

// Passes a null result pointer at position 0 and again at 300. Each refusal must leave the
// position alone, and the read after it must return the samples from that very position, so
// nothing was decoded and dropped.
TEST(OvReadFloat, NoPlaceForTheSamplesConsumesNothing) {
  MemSource src;
  src.data = test_file();
  const Timeline timeline(reference_decode(src.data));
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  EXPECT_EQ(ov_read_float(&vf, nullptr, 100, nullptr), ERR_INVALID);
  EXPECT_EQ(ov_pcm_tell(&vf), 0);
  EXPECT_TRUE(span_matches(read_span(&vf, 300), timeline, 0));
  EXPECT_EQ(ov_read_float(&vf, nullptr, 100, nullptr), ERR_INVALID);
  EXPECT_EQ(ov_pcm_tell(&vf), 300);
  EXPECT_TRUE(span_matches(read_span(&vf, 300), timeline, 300));
  ov_clear(&vf);
}

}  // namespace
}  // namespace quillet_test
