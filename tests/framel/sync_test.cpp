// Raw bytes to pages with resynchronisation, and pages to packets with hole
// detection.
#include <framel/framel.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framel_test_support.h"

namespace {

using framel_test::Bytes;
using framel_test::feed;
using framel_test::Packet;
using framel_test::Page;

constexpr int kSerial = 4711;
// Negative so that it can share a list with packet sizes and packet indices, which start at 0.
constexpr int kHoleEvent = -1;

// Ties the sync state's buffer to a scope: a failed ASSERT returns from the test early, and the
// destructor still clears the state.
struct Sync {
  ogg_sync_state oy;
  Sync() { ogg_sync_init(&oy); }
  ~Sync() { ogg_sync_clear(&oy); }
  void add(const Bytes &b) { feed(&oy, b.data(), b.size()); }
  // Passes the string's own length, so garbage with embedded zero bytes arrives whole.
  void add(const std::string &s) {
    feed(&oy, reinterpret_cast<const unsigned char *>(s.data()), s.size());
  }
};

// Expects serial kSerial, the one build writes; a page with another serial is refused by in.
struct Decoder {
  ogg_stream_state os;
  Decoder() { ogg_stream_init(&os, kSerial); }
  ~Decoder() { ogg_stream_clear(&os); }
  int in(Page &p) {
    ogg_page og = p.view();
    return ogg_stream_pagein(&os, &og);
  }
  // Packet sizes handed out, kHoleEvent for a hole, until none is complete.
  std::vector<long> drain() {
    std::vector<long> out;
    ogg_packet op;
    // Zero alone ends the loop. A negative result is a hole with packets possibly queued behind
    // it, so draining goes on, and op.size is read only when a packet was returned.
    for (int r; (r = ogg_stream_packetout(&os, &op)) != 0;) out.push_back(r < 0 ? kHoleEvent : op.size);
    return out;
  }
};

// Builds pages with explicit boundaries: each inner list is flushed as pages.
std::vector<Page> build(const std::vector<std::vector<size_t>> &groups) {
  // Group g is queued completely before the flush, so its packets share pages where they fit. The
  // stream's very first packet still gets a page of its own: {{10, 11}} makes two pages.
  ogg_stream_state os;
  ogg_stream_init(&os, kSerial);
  std::vector<Page> pages;
  int64_t granule = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t k = 0; k < groups[g].size(); ++k) {
      Bytes data(groups[g][k], static_cast<unsigned char>(g * 16 + k));
      // Counts over all groups, so the n-th packet built carries n * 100; the second one has 200.
      granule += 100;
      // Only the last packet of the last group has the end flag. data dies with this iteration
      // while the flush comes after the loop, so the code relies on ogg_stream_packetin copying
      // the bytes.
      ogg_packet op{data.data(), static_cast<long>(data.size()), 0,
                    g + 1 == groups.size() && k + 1 == groups[g].size(), granule, 0};
      ogg_stream_packetin(&os, &op);
    }
    ogg_page og;
    while (ogg_stream_flush(&os, &og) > 0) pages.push_back(Page::from(og));
  }
  ogg_stream_clear(&os);
  return pages;
}

TEST(OggSyncPageseek, WaitsForTheWholePage) {
  std::vector<Page> pages = build({{30}});
  const Bytes page = pages[0].bytes();
  // 27 fixed header bytes, one segment length and 30 body bytes. The cuts below depend on this
  // sum.
  ASSERT_EQ(page.size(), 58u);
  Sync s;
  // One byte short of the fixed header, so not even the segment count has arrived.
  feed(&s.oy, page.data(), 26);
  EXPECT_EQ(ogg_sync_pageseek(&s.oy, nullptr), 0);
  // Now 28 bytes are in: the header with its segment table is complete, but there is no body yet.
  feed(&s.oy, page.data() + 26, 2);
  EXPECT_EQ(ogg_sync_pageseek(&s.oy, nullptr), 0);
  EXPECT_EQ(s.oy.pending_header_size, 28);  // lengths remembered while the body arrives
  feed(&s.oy, page.data() + 28, 30);
  ogg_page og;
  EXPECT_EQ(ogg_sync_pageseek(&s.oy, &og), 58);
  EXPECT_EQ(og.header_size, 28);
  EXPECT_EQ(og.body_size, 30);
  EXPECT_EQ(ogg_sync_pageseek(&s.oy, &og), 0);
}

TEST(OggSyncPageout, PageInThreePieces) {
  const Bytes page = build({{1000}})[0].bytes();
  Sync s;
  ogg_page og;
  // The cuts fall inside the header (20) and inside the body (520). 1000 bytes need four segments,
  // 255 * 3 + 235, so the page is 31 + 1000 = 1031 bytes long.
  feed(&s.oy, page.data(), 20);
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
  feed(&s.oy, page.data() + 20, 500);
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
  feed(&s.oy, page.data() + 520, page.size() - 520);
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 1);
  EXPECT_EQ(Page::from(og).bytes(), page);
}

TEST(OggSyncPageout, GarbageIsReportedOnceAndSkipped) {
  struct Case {
    const char *name;
    std::string garbage;
    // The skip runs to the next 'O' after the first byte. In "xOOxOgOggOg" that is index 1; the
    // other two have no further 'O', so it runs to the real page behind them.
    long first_skip;  // what ogg_sync_pageseek skips first
  } const cases[] = {
      {"no capture byte", "abcdefghij", 10},
      {"several O", "xOOxOgOggOg", 1},
      // A whole page in shape, 33 bytes, with a wrong checksum.
      {"false capture pattern", "OggS" + std::string(22, '\0') + "\x01\x05hello", 33},
  };
  const Bytes page = build({{40}})[0].bytes();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      Sync s;
      s.add(c.garbage);
      s.add(page);
      // A negative result is the number of bytes skipped, and the page itself is not returned yet.
      EXPECT_EQ(ogg_sync_pageseek(&s.oy, nullptr), -c.first_skip);
    }
    Sync s;
    s.add(c.garbage);
    s.add(page);
    s.add(c.garbage);
    s.add(page);
    ogg_page og;
    // ogg_sync_pageout folds consecutive skips into one -1. The garbage with several 'O' takes
    // more than one skip to get past, yet is reported once.
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), -1);
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 1);
    EXPECT_EQ(Page::from(og).bytes(), page);
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), -1);  // a new loss after a found page
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 1);
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
  }
}

TEST(OggSyncPageseek, CaptureByteAtTheEndOfTheDataIsKept) {
  const Bytes page = build({{40}})[0].bytes();
  Sync s;
  s.add(std::string(40, 'x') + "O");
  // The last byte may be the start of "OggS" split between two reads, so 40 of the 41 bytes are
  // skipped and the 'O' stays.
  EXPECT_EQ(ogg_sync_pageseek(&s.oy, nullptr), -40);
  // The page comes without its first byte; the 'O' kept from the previous data completes it.
  s.add(Bytes(page.begin() + 1, page.end()));
  EXPECT_EQ(ogg_sync_pageseek(&s.oy, nullptr), static_cast<long>(page.size()));
}

TEST(OggSyncPageout, DamagedChecksumIsSkippedAndLeftAsItWas) {
  std::vector<Page> pages = build({{10}, {200}});
  Bytes bad = pages[0].bytes();
  // Bytes 22 to 25 hold the stored checksum, so flipping a bit here leaves the lengths and the
  // body intact and only the comparison fails.
  bad[22] ^= 0x40;
  Sync s;
  s.add(bad);
  ogg_page og;
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), -1);
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
  // Checked before more data is fed, while the buffer still begins with the skipped page. A
  // checksum field blanked for the calculation has to be put back even when the page is rejected.
  EXPECT_EQ(std::memcmp(s.oy.data, bad.data(), bad.size()), 0);
  s.add(pages[1].bytes());
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 1);
  EXPECT_EQ(Page::from(og).bytes(), pages[1].bytes());
}

TEST(OggStreamPagein, LostPageGivesOneHoleAndDropsTheSplitPackets) {
  // Page 1: 100 + start of 70000; page 2: rest + 100 + start of 70000;
  // page 3: rest + 100.
  std::vector<Page> pages = build({{10}, {100, 70000, 100, 70000, 100}});
  ASSERT_EQ(pages.size(), 4u);
  Decoder d;
  EXPECT_EQ(d.in(pages[0]), 0);
  EXPECT_EQ(d.in(pages[1]), 0);
  // pages[2] is left out. It held the end of the first 70000, a whole 100 and the start of the
  // second 70000, so all three packets are lost behind a single hole.
  EXPECT_EQ(d.in(pages[3]), 0);
  EXPECT_EQ(d.drain(), (std::vector<long>{10, 100, kHoleEvent, 100}));
}

TEST(OggStreamPagein, FirstSequenceNumberAfterInitAndAfterReset) {
  std::vector<Page> pages = build({{10}, {20}});
  pages[0].set_sequence(7);
  {
    // A freshly initialised stream expects sequence number 0, so a first page numbered 7 counts as
    // a loss.
    Decoder d;
    d.in(pages[0]);
    EXPECT_EQ(d.drain(), (std::vector<long>{kHoleEvent, 10}));
  }
  Decoder d;
  // After a reset no sequence number is expected, so the first page sets the count: 7 is accepted
  // without a hole, and 8 then follows on.
  ASSERT_EQ(ogg_stream_reset_serialno(&d.os, kSerial), 0);
  d.in(pages[0]);
  EXPECT_EQ(d.drain(), (std::vector<long>{10}));
  pages[1].set_sequence(8);
  d.in(pages[1]);
  EXPECT_EQ(d.drain(), (std::vector<long>{20}));
}

TEST(OggStreamPacketpeek, HoleIsConsumedByPeekToo) {
  std::vector<Page> pages = build({{10}, {20}, {30}});
  Decoder d;
  d.in(pages[0]);
  d.in(pages[2]);
  ogg_packet op;
  // Peeking does not advance: the same packet is seen by the next peek and then removed by
  // ogg_stream_packetout.
  EXPECT_EQ(ogg_stream_packetpeek(&d.os, &op), 1);
  EXPECT_EQ(op.size, 10);
  EXPECT_EQ(ogg_stream_packetpeek(&d.os, nullptr), 1);
  EXPECT_EQ(ogg_stream_packetout(&d.os, nullptr), 1);  // dropped without a record
  // The peek that reports the hole also removes it; otherwise the next call would return -1 again
  // instead of the packet.
  EXPECT_EQ(ogg_stream_packetpeek(&d.os, &op), -1);
  EXPECT_EQ(ogg_stream_packetpeek(&d.os, &op), 1);
  EXPECT_EQ(op.size, 30);
  // The hole takes a packet number too: 10 was number 0, the hole 1, and this packet is 2.
  EXPECT_EQ(op.packet_number, 2);
  EXPECT_EQ(ogg_stream_packetout(&d.os, &op), 1);
  EXPECT_EQ(op.size, 30);
  EXPECT_EQ(ogg_stream_packetout(&d.os, &op), 0);
}

TEST(OggStreamPacketout, PacketOverThreePagesComesOutWithTheLastPagesGranule) {
  std::vector<Page> pages = build({{10}, {140000}});
  // 140000 bytes need 550 segments (549 * 255 + 5) and a page holds at most 255, so the packet
  // fills 255 + 255 + 40 segments on three pages.
  ASSERT_EQ(pages.size(), 4u);
  // Continued packet (1) together with end of stream (4).
  EXPECT_EQ(pages[3].flags(), 0x05);
  Decoder d;
  d.in(pages[0]);
  EXPECT_EQ(d.drain().size(), 1u);
  d.in(pages[1]);
  EXPECT_TRUE(d.drain().empty());
  d.in(pages[2]);
  EXPECT_TRUE(d.drain().empty());
  d.in(pages[3]);
  ogg_packet op;
  ASSERT_EQ(ogg_stream_packetout(&d.os, &op), 1);
  EXPECT_EQ(op.size, 140000);
  EXPECT_EQ(op.granule_position, 200);
  EXPECT_EQ(op.begins_stream, 0);
  EXPECT_EQ(op.ends_stream, 512);
  EXPECT_EQ(op.packet_number, 1);
}

TEST(OggStreamPagein, RefusesForeignAndMalformedPagesAndKeepsPackets) {
  std::vector<Page> pages = build({{10}, {20, 30}});
  Decoder d;
  d.in(pages[0]);
  Page other = pages[1];
  // Byte 14 is the first of the serial number, so the page now belongs to another stream.
  other.header[14] ^= 1;
  EXPECT_EQ(d.in(other), -1);
  Page future = pages[1];
  // Byte 4 is the format version; only 0 is accepted.
  future.header[4] = 1;
  EXPECT_EQ(d.in(future), -1);
  ogg_page og = pages[1].view();
  og.body_size -= 1;  // disagrees with its segment table
  EXPECT_EQ(ogg_stream_pagein(&d.os, &og), -1);
  og = pages[1].view();
  // Shorter than the 27-byte fixed header.
  og.header_size = 26;
  EXPECT_EQ(ogg_stream_pagein(&d.os, &og), -1);
  EXPECT_EQ(ogg_stream_pagein(&d.os, nullptr), -1);
  EXPECT_EQ(ogg_stream_check(&d.os), 0);
  // The untouched page still follows on without a hole, which shows that the refused ones did not
  // advance the expected sequence number.
  EXPECT_EQ(d.in(pages[1]), 0);
  EXPECT_EQ(d.drain(), (std::vector<long>{10, 20, 30}));
}

TEST(OggStreamPagein, StreamFlagsAndPagesAfterTheEnd) {
  std::vector<Page> pages = build({{10, 11}});
  ASSERT_EQ(pages.size(), 2u);
  Decoder d;
  d.in(pages[0]);
  ogg_packet op;
  ASSERT_EQ(ogg_stream_packetout(&d.os, &op), 1);
  // The flags come out as 256 and 512, not 1, so callers should test for nonzero.
  EXPECT_EQ(op.begins_stream, 256);
  EXPECT_EQ(op.ends_stream, 0);
  // build gave this packet 100, but the stream's first page is written with granule position 0.
  EXPECT_EQ(op.granule_position, 0);
  EXPECT_EQ(ogg_stream_eos(&d.os), 0);
  d.in(pages[1]);
  // The end is known as soon as the last page is taken in, before its packet is handed out.
  EXPECT_EQ(ogg_stream_eos(&d.os), 1);
  ASSERT_EQ(ogg_stream_packetout(&d.os, &op), 1);
  EXPECT_EQ(op.begins_stream, 0);
  EXPECT_EQ(op.ends_stream, 512);
  // A page after the last one is still taken.
  Page late = build({{5}})[0];
  // Follows sequence numbers 0 and 1; the 0 it was built with would show up as a hole.
  late.set_sequence(2);
  EXPECT_EQ(d.in(late), 0);
  EXPECT_EQ(d.drain(), (std::vector<long>{5}));
}

TEST(OggSyncState, UnusableAndBadArguments) {
  EXPECT_EQ(ogg_sync_init(nullptr), 0);
  EXPECT_EQ(ogg_sync_clear(nullptr), 0);
  EXPECT_EQ(ogg_sync_destroy(nullptr), 0);
  EXPECT_EQ(ogg_sync_check(nullptr), -1);
  EXPECT_EQ(ogg_sync_buffer(nullptr, 10), nullptr);
  EXPECT_EQ(ogg_sync_wrote(nullptr, 0), -1);
  EXPECT_EQ(ogg_sync_pageseek(nullptr, nullptr), 0);
  EXPECT_EQ(ogg_sync_pageout(nullptr, nullptr), 0);
  EXPECT_EQ(ogg_sync_reset(nullptr), -1);

  ogg_sync_state bad{};
  // A negative capacity marks the state as unusable. It owns no memory, so it needs no clear.
  bad.capacity = -1;
  ogg_page og;
  EXPECT_EQ(ogg_sync_check(&bad), -1);
  EXPECT_EQ(ogg_sync_buffer(&bad, 10), nullptr);
  EXPECT_EQ(ogg_sync_wrote(&bad, 0), -1);
  EXPECT_EQ(ogg_sync_pageseek(&bad, &og), 0);
  EXPECT_EQ(ogg_sync_pageout(&bad, &og), 0);
  EXPECT_EQ(ogg_sync_reset(&bad), -1);

  Sync s;
  EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);  // nothing buffered yet
  // A request for no bytes still returns a buffer, so null can only mean failure here.
  EXPECT_NE(ogg_sync_buffer(&s.oy, 0), nullptr);
  EXPECT_EQ(ogg_sync_wrote(&s.oy, 1 << 20), -1);  // more than there is room for
  EXPECT_EQ(ogg_sync_wrote(&s.oy, -1), -1);
  EXPECT_EQ(s.oy.filled, 0);
  s.add(std::string("0123456789"));
  EXPECT_EQ(ogg_sync_buffer(&s.oy, -1), nullptr);
  EXPECT_EQ(ogg_sync_buffer(&s.oy, LONG_MAX), nullptr);
  // Fits an int by itself, but not when added to the 10 bytes already held.
  EXPECT_EQ(ogg_sync_buffer(&s.oy, INT_MAX), nullptr);
  EXPECT_EQ(s.oy.filled, 10);  // an impossible request loses nothing
  EXPECT_EQ(std::memcmp(s.oy.data, "0123456789", 10), 0);
  EXPECT_EQ(ogg_sync_reset(&s.oy), 0);
  EXPECT_EQ(s.oy.filled, 0);
  // Reset drops the contents and keeps the allocation for reuse.
  EXPECT_NE(s.oy.data, nullptr);

  // ogg_sync_destroy frees the struct as well as its buffer, so the struct has to come from
  // malloc.
  auto *heap = static_cast<ogg_sync_state *>(std::malloc(sizeof(ogg_sync_state)));
  ogg_sync_init(heap);
  ASSERT_NE(ogg_sync_buffer(heap, 100), nullptr);
  EXPECT_EQ(ogg_sync_destroy(heap), 0);
}

TEST(OggSyncPageout, TruncatedInputKeepsWhatWasComplete) {
  std::mt19937 rng(3);
  std::vector<Page> pages = framel_test::encode(
      framel_test::make_packets(rng, std::vector<size_t>(60, 1500)), kSerial);
  ASSERT_GT(pages.size(), 4u);
  Bytes stream = framel_test::concat(pages);
  const Bytes last = pages.back().bytes();
  stream.resize(stream.size() - last.size() / 2);
  Sync s;
  s.add(stream);
  Decoder d;
  ogg_page og;
  int got, seen = 0;
  while ((got = ogg_sync_pageout(&s.oy, &og)) > 0) {
    ++seen;
    ASSERT_EQ(ogg_stream_pagein(&d.os, &og), 0);
  }
  // A page cut short is waited for, not reported as a loss, so the result is 0 and not -1.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(seen, static_cast<int>(pages.size()) - 1);
  const std::vector<long> out = d.drain();
  og = pages.back().view();
  // ogg_page_packets counts packets that end on the page, so one begun earlier and finished on the
  // cut page is missing too.
  EXPECT_EQ(out.size(), 60u - static_cast<size_t>(ogg_page_packets(&og)));
  for (long size : out) EXPECT_EQ(size, 1500);
}

// Per packet, the pages its first and last segments are on.
struct Layout {
  std::vector<size_t> first_page, last_page;
};

// Walks the segment tables with open carried over page borders. A segment of 255 means the packet
// goes on, a shorter one ends it: 510 bytes are stored as 255, 255, 0, and the final 0 closes the
// packet.
Layout layout_of(const std::vector<Page> &pages) {
  Layout l;
  bool open = false;
  for (size_t j = 0; j < pages.size(); ++j) {
    for (int k = 0; k < pages[j].segments(); ++k) {
      if (!open) l.first_page.push_back(j);
      open = pages[j].header[27 + k] == 255;
      if (!open) l.last_page.push_back(j);
    }
  }
  return l;
}

// Pages are dropped, damaged, surrounded with garbage or cut off; every
// packet whose pages all arrive comes out intact, in order, and each run of
// lost pages is one hole.
TEST(FramingResync, DamagedStreamsYieldExactlyTheIntactPackets) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<size_t> sizes;
    // About one packet in eight may be large enough to span pages; the rest are small and share
    // them.
    for (int i = 0; i < 300; ++i) sizes.push_back(rng() % 8 == 0 ? rng() % 70000 : rng() % 900);
    const std::vector<Packet> packets = framel_test::make_packets(rng, sizes);
    std::vector<Page> pages = framel_test::encode(packets, kSerial);
    const Layout lay = layout_of(pages);
    ASSERT_EQ(lay.last_page.size(), packets.size());

    Bytes stream;
    std::vector<bool> arrives(pages.size(), true);
    for (size_t j = 0; j < pages.size(); ++j) {
      Bytes b = pages[j].bytes();
      switch (rng() % 16) {
        case 0:  // lost
          arrives[j] = false;
          continue;
        case 1: {  // one byte damaged
          // Not in the segment table: a page claiming more bytes than follow
          // would rightly hold back the pages inside that span.
          const size_t h = pages[j].header.size();
          // Draws from the header bytes before the segment count plus the body, then shifts body
          // hits past the table. With a 30-byte header and 100 body bytes, at is 0 to 125: 25
          // stays, 26 becomes 30 and 125 becomes 129.
          size_t at = rng() % (b.size() - h + 26);
          if (at >= 26) at += h - 26;
          // The mask is never 0, so the byte really changes.
          b[at] ^= static_cast<unsigned char>(1 + rng() % 255);
          arrives[j] = false;
          break;
        }
        case 2: {  // garbage in front
          Bytes g = framel_test::random_bytes(rng, 1 + rng() % 300);
          stream.insert(stream.end(), g.begin(), g.end());
          break;
        }
        case 3: {  // a false page in front: capture pattern, sizes, wrong checksum
          // The two segments of 20 and 30 add up to the 50 body bytes present, so the false page
          // is complete and gets as far as the checksum.
          Bytes g = framel_test::random_bytes(rng, 27 + 2 + 50);
          std::memcpy(g.data(), "OggS", 4);
          g[26] = 2;
          g[27] = 20;
          g[28] = 30;
          stream.insert(stream.end(), g.begin(), g.end());
          break;
        }
        default:
          break;
      }
      stream.insert(stream.end(), b.begin(), b.end());
    }
    if (seed % 3 == 0) {  // cut inside the last page
      stream.resize(stream.size() - 1 - rng() % 20);
      arrives.back() = false;
    }

    // Expected events: packets by index, kHoleEvent at each gap.
    std::vector<long> want;
    // Makes a lost page 0 count as a gap, matching a new Decoder, which expects sequence number 0.
    long prev = -1;
    for (size_t j = 0; j < pages.size(); ++j) {
      if (!arrives[j]) continue;
      // A gap is noticed only when a later page arrives, so a run of lost pages gives one event
      // and pages lost at the very end give none. The event precedes the packets ending on page j.
      if (static_cast<long>(j) != prev + 1) want.push_back(kHoleEvent);
      prev = static_cast<long>(j);
      for (size_t p = 0; p < packets.size(); ++p) {
        if (lay.last_page[p] != j) continue;
        bool whole = true;
        // A packet over pages 3 to 5 is dropped if any of the three is lost, even though its last
        // page arrived.
        for (size_t k = lay.first_page[p]; k <= j; ++k) whole = whole && arrives[k];
        if (whole) want.push_back(static_cast<long>(p));
      }
    }

    Sync s;
    Decoder d;
    std::vector<long> got;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 5000);
      feed(&s.oy, stream.data() + pos, n);
      pos += n;
      ogg_page og;
      for (int r; (r = ogg_sync_pageout(&s.oy, &og)) != 0;) {
        // Skipped bytes alone are no event, as garbage between pages loses nothing. Lost pages
        // show up as holes through their sequence numbers.
        if (r < 0) continue;
        ASSERT_EQ(ogg_stream_pagein(&d.os, &og), 0);
        ogg_packet op;
        for (int q; (q = ogg_stream_packetout(&d.os, &op)) != 0;) {
          if (q < 0) {
            got.push_back(kHoleEvent);
            continue;
          }
          // got holds packets and holes alike, and both use up a packet number, so its size is the
          // next number.
          ASSERT_EQ(op.packet_number, static_cast<int64_t>(got.size()));
          // Identify the packet by its bytes: the index is the next expected one.
          ASSERT_LT(got.size(), want.size());
          const long idx = want[got.size()];
          ASSERT_NE(idx, kHoleEvent);
          ASSERT_EQ(Bytes(op.data, op.data + op.size), packets[static_cast<size_t>(idx)].data);
          EXPECT_EQ(op.begins_stream, idx == 0 ? 256 : 0);
          EXPECT_EQ(op.ends_stream, static_cast<size_t>(idx) + 1 == packets.size() ? 512 : 0);
          got.push_back(idx);
        }
      }
    }
    // The checks in the loop cover only the packets that came out; this one also catches misplaced
    // holes and events missing at the end.
    EXPECT_EQ(got, want);
  }
}

}  // namespace
