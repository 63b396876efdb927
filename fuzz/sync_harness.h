// Raw bytes to pages to packets, for every serial number seen. The input is
// fed in chunks whose sizes come from the input, so pages straddle buffer
// refills; the first byte picks page capture by pageout or by pageseek.
#ifndef FUZZ_SYNC_HARNESS_H
#define FUZZ_SYNC_HARNESS_H

#include "harness_util.h"

namespace fuzzing {

namespace sync_detail {

// Serials are given slots in order of first appearance. Once eight are held, pages of a ninth
// serial go to the stranger state instead.
constexpr int kMaxStreams = 8;
// A page has at most 255 lacing values, so at most 255 packets can end on it. Since the stream is
// drained after each accepted page, reaching this bound means packetout is not advancing.
constexpr int kMaxPacketsPerPage = 4096;

// Only entries below count are initialised, and the destructor clears exactly those. Copying is
// deleted because two copies would clear the same stream buffers twice.
struct Streams {
  ogg_stream_state state[kMaxStreams];
  int serial[kMaxStreams];
  int64_t next_packet[kMaxStreams];
  int count = 0;
  Streams() = default;
  Streams(const Streams &) = delete;
  Streams &operator=(const Streams &) = delete;
  ~Streams() {
    for (int i = 0; i < count; ++i) ogg_stream_clear(&state[i]);
  }
  int find(int s) {
    for (int i = 0; i < count; ++i)
      if (serial[i] == s) return i;
    return -1;
  }
};

inline void check_page(Verdict &v, const ogg_sync_state &sync, const ogg_page &page) {
  const unsigned char *lo = sync.data;
  // The limit is the bytes filled so far, not the buffer's capacity, so a page reaching into
  // unwritten space fails.
  const unsigned char *hi = sync.data + sync.filled;
  v.check(page.header_size >= 27 && page.header_size <= 27 + 255, "page header size out of range");
  v.check(page.header_data >= lo && page.header_data + page.header_size <= hi,
          "page header outside the capture buffer");
  // The checks below read through header_data, so they must not run unless the header was found to
  // lie inside the buffer.
  if (!v.ok()) return;
  v.check(std::memcmp(page.header_data, "OggS", 4) == 0, "page without capture pattern");
  v.check(page.header_size == 27 + page.header_data[26], "header size disagrees with segment count");
  long body = 0;
  // Lacing values of 255, 255 and 10 must give a body of 520 bytes.
  for (int i = 0; i < page.header_data[26]; ++i) body += page.header_data[27 + i];
  v.check(body == page.body_size, "body size disagrees with lacing values");
  v.check(page.body_data == page.header_data + page.header_size, "body does not follow header");
  v.check(page.body_data + page.body_size <= hi, "page body outside the capture buffer");
  if (!v.ok()) return;
  touch(page.body_data, static_cast<size_t>(page.body_size));
  int packets = ogg_page_packets(&page);
  // Each segment can end at most one packet, so the segment count is the upper limit.
  v.check(packets >= 0 && packets <= page.header_data[26], "impossible packet count on page");
  (void)ogg_page_version(&page);
  (void)ogg_page_continued(&page);
  (void)ogg_page_bos(&page);
  (void)ogg_page_eos(&page);
  (void)ogg_page_granulepos(&page);
  (void)ogg_page_pageno(&page);
}

// Drains one stream, alternating peek and take-out as `peek_first` says.
inline void drain(Verdict &v, Streams &st, int i, bool peek_first) {
  ogg_stream_state *os = &st.state[i];
  for (int n = 0; n < kMaxPacketsPerPage; ++n) {
    ogg_packet op;
    if (peek_first) {
      ogg_packet peeked;
      int r = ogg_stream_packetpeek(os, &peeked);
      if (r == 0) return;
      if (r < 0) {  // a hole is consumed by the peek itself
        // A hole uses up one packet number: if it comes after packet 4, the next packet is
        // expected to be number 6.
        ++st.next_packet[i];
        continue;
      }
      v.check(peeked.packet_number == st.next_packet[i], "peek numbered the packet wrongly");
      int again = ogg_stream_packetout(os, &op);
      v.check(again == 1, "packet seen by peek is not handed out");
      if (again != 1) return;
      v.check(op.data == peeked.data && op.size == peeked.size, "peek and take-out disagree");
    } else {
      int r = ogg_stream_packetout(os, &op);
      if (r == 0) return;
      if (r < 0) {
        ++st.next_packet[i];
        continue;
      }
    }
    v.check(op.size >= 0, "negative packet size");
    v.check(op.packet_number == st.next_packet[i], "packet numbers do not count up");
    st.next_packet[i] = op.packet_number + 1;
    // A packet is a view into the stream's body buffer.
    v.check(op.size == 0 || (op.data >= os->body_data && op.data + op.size <= os->body_data + os->body_used),
            "packet outside the stream body");
    // Stop before touch reads the bytes if the range check failed.
    if (!v.ok()) return;
    touch(op.data, static_cast<size_t>(op.size));
  }
  v.check(false, "stream keeps handing out packets");
}

}  // namespace sync_detail

inline const char *run_sync(const uint8_t *data, size_t size) {
  using namespace sync_detail;
  Verdict v;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  Streams streams;
  ogg_stream_state stranger;  // takes pages once the table is full: must refuse them
  ogg_stream_init(&stranger, 0x7FFFFFF0);
  // These option bytes are not removed from the input: byte 0 is also the first chunk's length
  // byte and is fed to the capture along with the rest.
  const bool use_seek = size > 0 && (data[0] & 1);
  const bool peek_first = size > 0 && (data[0] & 2);
  bool lost_reported = false;
  size_t pos = 0;
  while (pos < size && v.ok()) {
    // Chunks run from 1 to 4081 bytes, cut to what is left; a byte of 3 gives 49. The length byte
    // is itself part of the chunk.
    size_t n = 1 + data[pos] * 16u;
    if (n > size - pos) n = size - pos;
    char *dst = ogg_sync_buffer(&sync, static_cast<long>(n));
    if (!v.check(dst != nullptr, "capture buffer refused")) break;
    std::memcpy(dst, data + pos, n);
    v.check(ogg_sync_wrote(&sync, static_cast<long>(n)) == 0, "wrote refused");
    pos += n;
    for (int guard = 0; v.ok(); ++guard) {
      if (!v.check(guard < 1 << 20, "page capture does not advance")) break;
      ogg_page page;
      if (use_seek) {
        long r = ogg_sync_pageseek(&sync, &page);
        if (r == 0) break;
        // A negative result means bytes were skipped, so the same buffer is searched again before
        // more input is fed.
        if (r < 0) continue;
        v.check(r == page.header_size + page.body_size, "pageseek length disagrees with page");
      } else {
        int r = ogg_sync_pageout(&sync, &page);
        if (r == 0) break;
        if (r < 0) {
          // One loss of synchronisation is reported once, until a page is found.
          v.check(!lost_reported, "lost synchronisation reported twice");
          lost_reported = true;
          continue;
        }
        // Finding a page re-arms the check, so a later loss may be reported again.
        lost_reported = false;
      }
      check_page(v, sync, page);
      if (!v.ok()) break;
      int serial = ogg_page_serialno(&page);
      int i = streams.find(serial);
      if (i < 0 && streams.count < kMaxStreams) {
        i = streams.count++;
        ogg_stream_init(&streams.state[i], serial);
        streams.serial[i] = serial;
        streams.next_packet[i] = 0;
      }
      if (i < 0) {
        // A page bearing the stranger's own serial could rightly be accepted, so the refusal is
        // only demanded for other serials.
        if (serial != 0x7FFFFFF0)
          v.check(ogg_stream_pagein(&stranger, &page) == -1, "page of another serial accepted");
        continue;
      }
      int r = ogg_stream_pagein(&streams.state[i], &page);
      // Only version 0 pages may enter a stream; a refused page adds nothing to drain.
      if (ogg_page_version(&page) > 0) {
        v.check(r == -1, "page of a later version accepted");
        continue;
      }
      if (!v.check(r == 0, "page refused")) break;
      drain(v, streams, i, peek_first);
    }
  }
  if (v.ok() && size > 1 && (data[1] & 1)) {
    // Resetting keeps the states usable.
    v.check(ogg_sync_reset(&sync) == 0, "sync reset failed");
    for (int i = 0; i < streams.count; ++i) {
      v.check(ogg_stream_reset(&streams.state[i]) == 0, "stream reset failed");
      // No packet is written when none is available, so a null destination is enough here.
      v.check(ogg_stream_packetout(&streams.state[i], nullptr) == 0, "packet left after reset");
    }
  }
  // The stranger and the sync state have no destructor and are cleared by hand. Failures only
  // break out of the loops, so these lines are still reached.
  ogg_stream_clear(&stranger);
  ogg_sync_clear(&sync);
  return v.failure;
}

}  // namespace fuzzing

#endif  // FUZZ_SYNC_HARNESS_H
