// Packets to pages: lacing, the flush policy, page headers, and the round
// trip back through page capture and packet reassembly.
#include <framel/framel.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "framel_test_support.h"

namespace {

using framel_test::Bytes;
using framel_test::Packet;
using framel_test::Page;

// Submits packets of chosen sizes to an encoder and checks the pages and counters that result,
// then sends whole sequences through encoder and decoder. The fixed cases share a wrapper that
// owns the stream state and a helper that copies each page out, because later submissions reuse
// the memory a page points at. The round trip runs a queue model of the paging rules beside the
// encoder: each packet goes to both, each page must match the model's next cut, and the pages are
// then fed back in random chunks until the packets reappear.
struct Stream {
  ogg_stream_state os;
  explicit Stream(int serial = 0x1234) { EXPECT_EQ(ogg_stream_init(&os, serial), 0); }
  ~Stream() { ogg_stream_clear(&os); }
  // The buffer dies when this returns, so the later checks on page bodies also show that the
  // encoder took its own copy of the bytes.
  int submit(size_t size, bool eos = false, int64_t granule = 0) {
    Bytes data(size, 0x5A);
    ogg_packet op{};
    op.data = data.data();
    op.size = static_cast<long>(size);
    op.ends_stream = eos;
    op.granule_position = granule;
    return ogg_stream_packetin(&os, &op);
  }
};

// For calls where a page must be due. The returned copy stays valid after further submissions or
// after the stream is cleared.
Page take(int (*out)(ogg_stream_state *, ogg_page *), ogg_stream_state *os) {
  ogg_page og;
  EXPECT_EQ(out(os, &og), 1);
  return Page::from(og);
}

TEST(OggStreamPacketin, LacingOfBoundarySizes) {
  // A packet of n bytes takes n / 255 + 1 lacing values. A value below 255 ends the packet, so
  // exact multiples need a closing 0: 510 becomes 255, 255, 0, while 300 becomes 255, 45.
  struct Case {
    size_t size;
    std::vector<unsigned char> lacing;
  } const cases[] = {{0, {0}},
                     {254, {254}},
                     {255, {255, 0}},
                     {510, {255, 255, 0}},
                     {300, {255, 45}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    Stream s;
    ASSERT_EQ(s.submit(c.size), 0);
    const Page p = take(ogg_stream_flush, &s.os);
    EXPECT_EQ(Bytes(p.header.begin() + 27, p.header.end()), c.lacing);
    EXPECT_EQ(p.body.size(), c.size);
  }
}

TEST(OggStreamPacketin, OnlyTheLastSegmentTakesTheNewGranule) {
  Stream s;
  s.submit(3, false, 3);
  s.submit(510, false, 7);
  ASSERT_EQ(s.os.segment_count, 4);
  // Bit 0x100 marks the first segment of a packet; the low byte is the lacing value.
  EXPECT_EQ(std::vector<int>(s.os.segments, s.os.segments + 4),
            (std::vector<int>{0x100 | 3, 0x100 | 255, 255, 0}));
  // The two full segments of the second packet keep the earlier granule 3, and 7 appears just
  // where that packet ends.
  EXPECT_EQ(std::vector<int64_t>(s.os.segment_granules, s.os.segment_granules + 4),
            (std::vector<int64_t>{3, 3, 3, 7}));
  EXPECT_EQ(s.os.last_granule, 7);
  EXPECT_EQ(s.os.packet_count, 2);
}

TEST(OggStreamPageout, FirstPageCarriesTheFirstPacketAlone) {
  for (size_t first : {size_t{0}, size_t{30}, size_t{254}, size_t{255}}) {
    SCOPED_TRACE(first);
    Stream s(77);
    s.submit(first, false, 999);
    s.submit(40, false, 1999);
    const Page p = take(ogg_stream_pageout, &s.os);
    EXPECT_EQ(Bytes(p.header.begin(), p.header.begin() + 4), Bytes({'O', 'g', 'g', 'S'}));
    EXPECT_EQ(p.header[4], 0);
    EXPECT_EQ(p.flags(), 0x02);
    // The opening page carries granule 0 even though its packet was submitted with 999.
    EXPECT_EQ(p.granule(), 0);
    EXPECT_EQ(p.sequence(), 0u);
    EXPECT_EQ(framel_test::le32(p.header.data() + 14), 77u);
    // A first packet of 255 bytes needs two segments, 255 and 0, and both must be on this page.
    EXPECT_EQ(p.segments(), static_cast<int>(first / 255 + 1));
    EXPECT_EQ(p.body.size(), first);
    EXPECT_EQ(p.stored_crc(), p.expected_crc());
    ogg_page og;
    EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);  // one packet is no reason for a page
  }
}

TEST(OggStreamPacketin, PagedBytesAreDroppedByTheNextSubmission) {
  Stream s;
  s.submit(100);
  s.submit(200);
  const Page p = take(ogg_stream_pageout, &s.os);
  EXPECT_EQ(s.os.body_consumed, 100);  // the page still points at them
  EXPECT_EQ(p.body, Bytes(100, 0x5A));
  // Submitting again drops the 100 paged bytes, leaving 200 + 50 = 250 and a consumed mark of
  // zero. A page that was not copied would no longer be reliable after this.
  s.submit(50);
  EXPECT_EQ(s.os.body_consumed, 0);
  EXPECT_EQ(s.os.body_used, 250);
}

TEST(OggStreamPageout, ClosesOnSizeOnlyAfterFourPacketsEnded) {
  Stream s;
  // The opening page follows its own rule, so it is taken out of the way before the size rule is
  // tested.
  s.submit(10);
  take(ogg_stream_pageout, &s.os);
  ogg_page og;
  // After four packets 4000 bytes are not over the 4096 limit. After five, 5000 are, but the page
  // can close on size only when another segment waits behind the cut, so the sixth packet releases
  // it.
  for (int i = 1; i <= 5; ++i) {
    s.submit(1000, false, 100 * i);
    EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0) << i;
  }
  s.submit(1000, false, 600);
  const Page p = take(ogg_stream_pageout, &s.os);
  EXPECT_EQ(p.body.size(), 5000u);
  // Each 1000-byte packet has four segments, 255, 255, 255 and 235, so five packets make 20.
  EXPECT_EQ(p.segments(), 20);
  EXPECT_EQ(p.granule(), 500);
  EXPECT_EQ(p.flags(), 0);
  EXPECT_EQ(p.sequence(), 1u);
  EXPECT_EQ(s.os.segment_count, 4);  // the sixth packet stays
  EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
}

TEST(OggStreamPageout, ExactlyTheFillLimitIsNotMore) {
  Stream s;
  s.submit(10);
  take(ogg_stream_pageout, &s.os);
  ogg_page og;
  // The fifth packet stands behind the cut, so the size comparison alone holds the page back: 4 *
  // 1024 = 4096 is not more than 4096. With the sixth, the cut after five packets holds 5120
  // bytes.
  for (int i = 0; i < 5; ++i) s.submit(1024, false, i);  // four make 4096 bytes
  EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
  s.submit(1024, false, 5);
  const Page p = take(ogg_stream_pageout, &s.os);
  EXPECT_EQ(p.body.size(), 5u * 1024u);
}

TEST(OggStreamPageout, FewerThanFourPacketsNeedAFlush) {
  Stream s;
  s.submit(10);
  take(ogg_stream_pageout, &s.os);
  ogg_page og;
  // Three packets of 79 segments make 237, below the 255-segment limit, so neither that limit nor
  // the four-packet rule closes a page.
  for (int i = 0; i < 3; ++i) s.submit(20000);
  EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
  // Even a fill limit of 0 does not lift the need for four ended packets.
  EXPECT_EQ(ogg_stream_pageout_fill(&s.os, &og, 0), 0);
  const Page p = take(ogg_stream_flush, &s.os);
  EXPECT_EQ(p.body.size(), 60000u);
  EXPECT_EQ(ogg_stream_flush(&s.os, &og), 0);  // nothing buffered
}

TEST(OggStreamPageout, HugePacketIsCutAt255Segments) {
  Stream s;
  s.submit(10);
  take(ogg_stream_pageout, &s.os);
  // 70000 bytes need 275 segments. The first page takes 255 of them, and the other 20, with 4975
  // bytes, wait for a flush.
  s.submit(70000, false, 4242);
  const Page a = take(ogg_stream_pageout, &s.os);
  EXPECT_EQ(a.segments(), 255);
  EXPECT_EQ(a.body.size(), 255u * 255u);
  // No packet ends on this page, which is marked by granule -1.
  EXPECT_EQ(a.granule(), -1);
  EXPECT_EQ(a.flags(), 0);
  ogg_page og;
  EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
  const Page b = take(ogg_stream_flush, &s.os);
  // The second page opens in the middle of a packet, so it has the continued flag.
  EXPECT_EQ(b.flags(), 0x01);
  EXPECT_EQ(b.granule(), 4242);
  EXPECT_EQ(b.body.size(), 70000u - 65025u);
}

TEST(OggStreamPageout, EndOfStreamDrainsAndFlagsOnlyTheLastPage) {
  Stream s;
  s.submit(10);
  // Each packet has 118 segments, so the 20 make 2360: nine full pages and one of 65, after the
  // opening page. The end flag lets the short last page out without a flush.
  for (int i = 0; i < 20; ++i) s.submit(30000, i == 19, i);
  EXPECT_EQ(ogg_stream_eos(&s.os), 1);
  std::vector<Page> pages;
  ogg_page og;
  while (ogg_stream_pageout(&s.os, &og) > 0) pages.push_back(Page::from(og));
  EXPECT_EQ(s.os.segment_count, 0);
  ASSERT_GT(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    // The end flag belongs to the page that empties the queue, not to each page made after the
    // last packet was submitted.
    EXPECT_EQ(pages[i].flags() & 0x04, i + 1 == pages.size() ? 0x04 : 0) << i;
    EXPECT_EQ(pages[i].sequence(), i);
  }
}

TEST(OggStreamPageout, FillLimitIsTheCallersChoice) {
  Stream s;
  s.submit(10);
  take(ogg_stream_pageout, &s.os);
  for (int i = 0; i < 5; ++i) s.submit(100, false, i);
  ogg_page og;
  EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
  // A lambda without captures converts to the function pointer that take expects, so the fill
  // limit has to be written inside it.
  const Page p = take([](ogg_stream_state *os, ogg_page *o) {
    return ogg_stream_pageout_fill(os, o, 350);  // 400 bytes in four packets is more
  }, &s.os);
  EXPECT_EQ(p.body.size(), 400u);
  EXPECT_EQ(p.granule(), 3);
  const Page q = take([](ogg_stream_state *os, ogg_page *o) {
    return ogg_stream_flush_fill(os, o, 0);
  }, &s.os);
  EXPECT_EQ(q.body.size(), 100u);
}

TEST(OggStreamReset, StartsNumberingAgainAndKeepsMemory) {
  Stream s(5);
  s.submit(10);
  take(ogg_stream_flush, &s.os);
  // A second page moves the numbering past 0, so the reset has something to undo.
  s.submit(10);
  take(ogg_stream_flush, &s.os);
  unsigned char *body = s.os.body_data;
  ASSERT_EQ(ogg_stream_reset_serialno(&s.os, 6), 0);
  // The counter rests at -1 before any page, and the next page then gets number 0 and the begin
  // flag.
  EXPECT_EQ(s.os.page_sequence, -1);
  EXPECT_EQ(s.os.body_data, body);
  s.submit(10);
  const Page p = take(ogg_stream_flush, &s.os);
  EXPECT_EQ(p.sequence(), 0u);
  EXPECT_EQ(p.flags(), 0x02);
  EXPECT_EQ(framel_test::le32(p.header.data() + 14), 6u);
}

TEST(OggPageChecksumSet, IgnoresWhatTheFieldHeld) {
  Stream s;
  s.submit(1000);
  Page p = take(ogg_stream_flush, &s.os);
  const uint32_t good = p.stored_crc();
  EXPECT_EQ(good, p.expected_crc());
  // The checksum is defined with its own four bytes as zero, so leftover content there must not
  // change the result.
  for (int i = 0; i < 4; ++i) p.header[22 + i] = 0xA7;
  ogg_page og = p.view();
  ogg_page_checksum_set(&og);
  EXPECT_EQ(p.stored_crc(), good);
  ogg_page_checksum_set(nullptr);
}

TEST(OggPage, AccessorsReadTheHeader) {
  Stream s(-2);
  s.submit(300, false, 0);
  // Taking the opening page first makes the next one page 1, without the begin flag.
  take(ogg_stream_flush, &s.os);
  s.submit(255, false, int64_t{1} << 40);
  s.submit(600, true, -7);
  Page p = take(ogg_stream_flush, &s.os);
  ogg_page og = p.view();
  EXPECT_EQ(ogg_page_version(&og), 0);
  EXPECT_EQ(ogg_page_continued(&og), 0);
  EXPECT_EQ(ogg_page_bos(&og), 0);
  // The accessor returns the flag bit itself, 4, rather than 1.
  EXPECT_EQ(ogg_page_eos(&og), 4);
  // Two packets end on this page and the later one decides the granule, so 1 << 40 does not show.
  // The value -7 checks that the sign survives the eight header bytes.
  EXPECT_EQ(ogg_page_granulepos(&og), -7);
  EXPECT_EQ(ogg_page_serialno(&og), -2);
  EXPECT_EQ(ogg_page_pageno(&og), 1);
  EXPECT_EQ(ogg_page_packets(&og), 2);  // lacing 255 0 255 255 90
  p.set_sequence(0xFFFFFFF0u);
  og = p.view();
  // The four sequence bytes are read back as a signed number: 0xFFFFFFF0 becomes -16.
  EXPECT_EQ(ogg_page_pageno(&og), -16);
}

TEST(OggStreamIovecin, PiecesAreJoinedAndBadSizesRefused) {
  Stream s;
  unsigned char a[3] = {1, 2, 3}, b[2] = {4, 5};
  // A null piece is accepted as long as its length is 0; null_base below has length 4 and is
  // refused.
  ogg_iovec iov[3] = {{a, 3}, {nullptr, 0}, {b, 2}};
  EXPECT_EQ(ogg_stream_iovecin(&s.os, iov, 3, 0, 9), 0);
  EXPECT_EQ(ogg_stream_iovecin(&s.os, nullptr, 1, 0, 9), 0);  // no array: nothing happens
  EXPECT_EQ(s.os.packet_count, 1);
  EXPECT_EQ(ogg_stream_iovecin(&s.os, iov, 0, 0, 9), 0);  // an empty packet
  EXPECT_EQ(s.os.packet_count, 2);

  // One piece alone is longer than a long can express.
  ogg_iovec huge[2] = {{a, 3}, {b, static_cast<size_t>(-1)}};
  EXPECT_EQ(ogg_stream_iovecin(&s.os, huge, 2, 0, 9), -1);
  // Each piece fits in a long, but together they come to LONG_MAX + 1, so the running total has to
  // be checked as well as each length.
  ogg_iovec sum[2] = {{a, static_cast<size_t>(LONG_MAX) / 2 + 1},
                      {b, static_cast<size_t>(LONG_MAX) / 2 + 1}};
  EXPECT_EQ(ogg_stream_iovecin(&s.os, sum, 2, 0, 9), -1);
  ogg_iovec null_base[1] = {{nullptr, 4}};
  EXPECT_EQ(ogg_stream_iovecin(&s.os, null_base, 1, 0, 9), -1);
  EXPECT_EQ(ogg_stream_iovecin(&s.os, iov, -1, 0, 9), -1);
  // The refused calls must leave no trace: the state stays usable with two packets, their two
  // segments and 5 bytes.
  EXPECT_EQ(ogg_stream_check(&s.os), 0);
  EXPECT_EQ(s.os.packet_count, 2);
  EXPECT_EQ(s.os.segment_count, 2);
  EXPECT_EQ(s.os.body_used, 5);

  ogg_packet bad{};
  bad.size = -1;
  EXPECT_EQ(ogg_stream_packetin(&s.os, &bad), -1);
  EXPECT_EQ(ogg_stream_packetin(&s.os, nullptr), -1);
  const Page p = take(ogg_stream_flush, &s.os);
  EXPECT_EQ(p.body, Bytes({1, 2, 3, 4, 5}));
}

TEST(OggStreamState, UnusableStateIsReportedHarmlessly) {
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_stream_clear(&os);
  // A cleared state and a null pointer must give the same answers, so both run through one list of
  // expectations.
  ogg_stream_state *states[] = {&os, nullptr};
  for (ogg_stream_state *st : states) {
    unsigned char byte = 0;
    ogg_packet op{&byte, 1, 0, 0, 0, 0};
    ogg_iovec iov{&byte, 1};
    ogg_page og{};
    EXPECT_EQ(ogg_stream_check(st), -1);
    EXPECT_EQ(ogg_stream_packetin(st, &op), -1);
    EXPECT_EQ(ogg_stream_iovecin(st, &iov, 1, 0, 0), -1);
    EXPECT_EQ(ogg_stream_reset(st), -1);
    EXPECT_EQ(ogg_stream_reset_serialno(st, 3), -1);
    EXPECT_EQ(ogg_stream_pageout(st, &og), 0);
    EXPECT_EQ(ogg_stream_pageout_fill(st, &og, 10), 0);
    EXPECT_EQ(ogg_stream_flush(st, &og), 0);
    EXPECT_EQ(ogg_stream_flush_fill(st, &og, 10), 0);
    // An unusable state counts as ended and gives 1, unlike the calls that report -1.
    EXPECT_EQ(ogg_stream_eos(st), 1);
    EXPECT_EQ(ogg_stream_pagein(st, &og), -1);
    EXPECT_EQ(ogg_stream_packetout(st, &op), 0);
    EXPECT_EQ(ogg_stream_packetpeek(st, &op), 0);
    EXPECT_EQ(ogg_stream_clear(st), 0);
  }
  EXPECT_EQ(ogg_stream_init(nullptr, 1), -1);
  EXPECT_EQ(ogg_stream_destroy(nullptr), 0);
  // Destroy also releases the struct itself, so it has to come from malloc and not from the stack.
  auto *heap = static_cast<ogg_stream_state *>(std::malloc(sizeof(ogg_stream_state)));
  ASSERT_EQ(ogg_stream_init(heap, 2), 0);
  EXPECT_EQ(ogg_stream_destroy(heap), 0);
  ogg_packet_clear(nullptr);
  // Clearing a packet frees its data, so that memory must come from malloc too.
  ogg_packet owned{static_cast<unsigned char *>(std::malloc(8)), 8, 1, 1, 5, 5};
  ogg_packet_clear(&owned);
  EXPECT_EQ(owned.data, nullptr);
  EXPECT_EQ(owned.size, 0);
}

// ---- Round trip against an independent model of the flush policy ---------

struct Entry {
  // A value below 255 means this segment ends its packet.
  int lacing;
  bool starts;    // first segment of its packet
  size_t packet;  // index of the packet it belongs to
  size_t offset;  // where its bytes start in that packet
};

// Restates the paging rules as a queue with one entry per waiting segment. It only answers how
// many entries the next page takes; the caller sets eos and first_done and removes the entries
// that were paged.
struct PolicyModel {
  std::deque<Entry> queue;
  bool first_done = false;
  bool eos = false;

  void add(size_t packet, size_t size) {
    // For example, 510 bytes give n = 3: lacing 255, 255, 0 at offsets 0, 255 and 510, the last
    // one covering no bytes.
    const size_t n = size / 255 + 1;
    for (size_t k = 0; k < n; ++k)
      queue.push_back(Entry{k + 1 < n ? 255 : static_cast<int>(size % 255), k == 0, packet,
                            k * 255});
  }

  // Entries the next page takes, 0 if no page is due.
  size_t next_page(bool flush, int fill) const {
    if (queue.empty()) return 0;
    // The segment count in a page header is one byte, so a page holds at most 255 entries.
    const size_t limit = std::min<size_t>(queue.size(), 255);
    // The opening page ends with the first packet, whatever waits behind it, or at 255 entries if
    // that packet is longer.
    if (!first_done) {
      for (size_t n = 1; n <= limit; ++n)
        if (queue[n - 1].lacing < 255) return n;
      return limit;
    }
    // A page closes on size before entry n when its first n entries exceed the
    // fill limit, end on a packet boundary and complete at least four packets.
    long sum = 0;
    int ended = 0;
    // n stops short of limit because a size cut needs an entry behind it. Five 1000-byte packets
    // give 20 entries: at n = 16 the sum is 4000, and n = 20 is not tried until more arrives.
    for (size_t n = 1; n < limit; ++n) {
      sum += queue[n - 1].lacing;
      if (queue[n - 1].lacing < 255) ++ended;
      if (sum > fill && queue[n - 1].lacing < 255 && ended >= 4) return n;
    }
    // With no size cut, a full table, a flush or the end of the stream takes what is there;
    // otherwise the entries wait.
    if (limit == 255 || flush || eos) return limit;
    return 0;
  }
};

// Keeps copies, since the decoder may reuse packet memory on later calls. begins and ends hold the
// raw flag values, 256 and 512, not 0 or 1.
struct Decoded {
  Bytes data;
  long begins, ends;
  int64_t granule, number;
};

// One packet sequence through the encoder (checked page by page against the
// model), then through the sync and stream decoders fed in random chunks.
void round_trip(const std::vector<Packet> &packets, std::mt19937 &rng) {
  constexpr int kSerial = 0x7EADBEEF;
  ogg_stream_state enc;
  ASSERT_EQ(ogg_stream_init(&enc, kSerial), 0);
  PolicyModel model;
  std::vector<Page> pages;
  // Granule each packet should come back with: the page granule for the last
  // packet ending on a page, -1 for the others.
  std::vector<int64_t> want_granule(packets.size(), -1);

  // Takes pages until the model says none is due. A failed ASSERT leaves just this lambda, so the
  // code after it has to ask for fatal failures itself.
  auto take_pages = [&](bool flush) {
    for (;;) {
      const size_t n = model.next_page(flush, 4096);
      ogg_page og;
      const int got = flush ? ogg_stream_flush(&enc, &og) : ogg_stream_pageout(&enc, &og);
      // The last pass matters too: when the model expects no page, the encoder must also refuse
      // one.
      ASSERT_EQ(got, n ? 1 : 0) << "page " << pages.size();
      if (!got) return;
      const Page p = Page::from(og);
      ASSERT_EQ(static_cast<size_t>(p.segments()), n);
      Bytes body;
      int64_t granule = -1;
      // SIZE_MAX stands for no packet ending on this page.
      size_t last_ended = SIZE_MAX;
      for (size_t k = 0; k < n; ++k) {
        const Entry &e = model.queue[k];
        ASSERT_EQ(p.header[27 + k], e.lacing);
        const Bytes &src = packets[e.packet].data;
        body.insert(body.end(), src.begin() + static_cast<long>(e.offset),
                    src.begin() + static_cast<long>(e.offset + e.lacing));
        if (e.lacing < 255) {
          granule = packets[e.packet].granule;
          last_ended = e.packet;
        }
      }
      // This must come before the granule is recorded: the opening page carries 0, and that is
      // what the decoder will hand back.
      if (!model.first_done) granule = 0;
      // If packets 3, 4 and 5 end on one page, 5 gets the page granule while 3 and 4 keep -1.
      if (last_ended != SIZE_MAX) want_granule[last_ended] = granule;
      const int flags = (model.queue[0].starts ? 0 : 1) | (model.first_done ? 0 : 2) |
                        (model.eos && n == model.queue.size() ? 4 : 0);
      ASSERT_EQ(p.flags(), flags);
      ASSERT_EQ(p.granule(), granule);
      ASSERT_EQ(p.sequence(), pages.size());
      ASSERT_EQ(framel_test::le32(p.header.data() + 14), static_cast<uint32_t>(kSerial));
      ASSERT_EQ(p.body, body);
      ASSERT_EQ(p.stored_crc(), p.expected_crc());
      // The entries are removed only after the flags were worked out, which need the first entry
      // and the full queue length.
      model.queue.erase(model.queue.begin(), model.queue.begin() + static_cast<long>(n));
      model.first_done = true;
      pages.push_back(p);
    }
  };

  for (size_t i = 0; i < packets.size(); ++i) {
    const bool last = i + 1 == packets.size();
    const Bytes &d = packets[i].data;
    if (rng() % 4 == 0) {
      // Submit in up to four pieces, some possibly empty.
      std::vector<size_t> cuts = {0, d.size()};
      for (int k = 0; k < 3; ++k) cuts.push_back(d.empty() ? 0 : rng() % (d.size() + 1));
      // Sorting keeps the piece lengths from going negative. With 10 bytes, cuts 0, 3, 3, 7, 10
      // give pieces of 3, 0, 4 and 3.
      std::sort(cuts.begin(), cuts.end());
      std::vector<ogg_iovec> iov;
      for (size_t k = 0; k + 1 < cuts.size(); ++k)
        iov.push_back(ogg_iovec{const_cast<unsigned char *>(d.data()) + cuts[k],
                                cuts[k + 1] - cuts[k]});
      ASSERT_EQ(ogg_stream_iovecin(&enc, iov.data(), static_cast<int>(iov.size()), last,
                                   packets[i].granule),
                0);
    } else {
      ogg_packet op{const_cast<unsigned char *>(d.data()), static_cast<long>(d.size()), 0, last,
                    packets[i].granule, 0};
      ASSERT_EQ(ogg_stream_packetin(&enc, &op), 0);
    }
    model.add(i, d.size());
    // The model has to know of the end before pages are taken, or it would hold back the short
    // last page that the encoder releases.
    model.eos = last;
    take_pages(false);
    // An occasional flush also produces short pages in the middle of a stream.
    if (rng() % 40 == 0) take_pages(true);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The last packet's round has already drained the queue, so this checks that no further page
  // appears.
  take_pages(false);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(model.queue.empty());
  ogg_stream_clear(&enc);

  // Decode: random chunk sizes, occasionally a peek before each take.
  const Bytes stream = framel_test::concat(pages);
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  ogg_stream_state dec;
  ogg_stream_init(&dec, kSerial);
  std::vector<Decoded> out;
  size_t next_page = 0;
  for (size_t pos = 0; pos < stream.size();) {
    // Half of the chunks are at most 300 bytes, so headers and bodies get split, and the others
    // reach 20000 and can hold several pages.
    const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % (rng() % 2 ? 300 : 20000));
    framel_test::feed(&oy, stream.data() + pos, n);
    pos += n;
    ogg_page og;
    int got;
    while ((got = ogg_sync_pageout(&oy, &og)) != 0) {
      ASSERT_EQ(got, 1);
      ASSERT_LT(next_page, pages.size());
      // The captured page must equal the encoder's page byte for byte, header included.
      ASSERT_EQ(Page::from(og).bytes(), pages[next_page].bytes());
      ++next_page;
      ASSERT_EQ(ogg_stream_pagein(&dec, &og), 0);
      ogg_packet op;
      for (;;) {
        ogg_packet peeked;
        // -2 marks a round without a peek, as it is none of the results the call gives.
        const int peek = rng() % 3 == 0 ? ogg_stream_packetpeek(&dec, &peeked) : -2;
        const int r = ogg_stream_packetout(&dec, &op);
        ASSERT_GE(r, 0);
        if (peek != -2) {
          ASSERT_EQ(peek, r);
        }
        if (r == 0) break;
        // A peek must not move the decoder on, so the take that follows has to return the same
        // memory and packet number.
        if (peek == 1) {
          ASSERT_EQ(peeked.data, op.data);
          ASSERT_EQ(peeked.packet_number, op.packet_number);
        }
        // The bytes are copied here because op.data points at memory the decoder owns.
        out.push_back(Decoded{Bytes(op.data, op.data + op.size), op.begins_stream, op.ends_stream,
                              op.granule_position, op.packet_number});
      }
    }
  }
  EXPECT_EQ(next_page, pages.size());
  EXPECT_EQ(ogg_stream_eos(&dec), 1);
  ogg_sync_clear(&oy);
  ogg_stream_clear(&dec);

  // A wrong count stops here, before the loop uses the same index for both lists.
  ASSERT_EQ(out.size(), packets.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(out[i].data, packets[i].data);
    EXPECT_EQ(out[i].number, static_cast<int64_t>(i));
    EXPECT_EQ(out[i].granule, want_granule[i]);
    EXPECT_EQ(out[i].begins, i == 0 ? 256 : 0);
    EXPECT_EQ(out[i].ends, i + 1 == out.size() ? 512 : 0);
  }
}

// draws counts the rounds, not the sizes: a run of tiny packets adds up to 299 sizes, or none, in
// one round.
std::vector<size_t> random_sizes(std::mt19937 &rng, int draws) {
  // Values around multiples of 255, where the segment count steps up: 65024 bytes fill exactly 255
  // segments, while 65025 need a 256th and spill onto a second page.
  static const size_t kBoundaries[] = {0,     1,     254,   255,   256,   509,         510,
                                       511,   65024, 65025, 65026, 65280, 255 * 255 * 2};
  std::vector<size_t> sizes;
  for (int d = 0; d < draws; ++d) {
    switch (rng() % 6) {
      case 0:
        sizes.push_back(kBoundaries[rng() % std::size(kBoundaries)]);
        break;
      case 1:  // a run of tiny packets: pages close on the 255-segment limit
        for (int k = static_cast<int>(rng() % 300); k > 0; --k) sizes.push_back(rng() % 4);
        break;
      case 2:
        sizes.push_back(rng() % 100001);
        break;
      // Cases 3, 4 and 5 land here, so about half of the rounds give an ordinary packet below 3000
      // bytes.
      default:
        sizes.push_back(rng() % 3000);
        break;
    }
  }
  return sizes;
}

TEST(FramingRoundTrip, RandomPacketSequences) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::vector<Packet> packets =
        framel_test::make_packets(rng, random_sizes(rng, 60 + 10 * static_cast<int>(seed)));
    round_trip(packets, rng);
    // A fatal failure inside round_trip leaves only that function, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

TEST(FramingRoundTrip, EdgeSequences) {
  std::mt19937 rng(99);
  // In the last two rows the sizes are multiples of 255, so each packet ends in a zero lacing
  // value that adds a segment but no bytes.
  const std::vector<std::vector<size_t>> cases = {
      {0},                          // a stream of one empty packet
      {5000000},                    // one huge packet over many pages
      std::vector<size_t>(3000, 0),  // many empty packets
      std::vector<size_t>(700, 1),
      {65025, 65025, 65025, 65025, 65025},  // exact page bodies
      {255, 510, 765, 1020, 1275, 1530},
  };
  for (const auto &sizes : cases) {
    SCOPED_TRACE(sizes.size());
    round_trip(framel_test::make_packets(rng, sizes), rng);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
