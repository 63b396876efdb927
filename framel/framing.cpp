// Ogg pages: packets to pages (encode), raw bytes to pages and pages to
// packets (decode), with the page checksum.
#include "framel/framel.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "page_crc.h"

namespace framel {
namespace {

constexpr long kInitialBody = 16384;
constexpr long kInitialSegments = 1024;
constexpr long kBodySlack = 1024;
constexpr long kSegmentSlack = 32;
constexpr int kDefaultFill = 4096;
constexpr int kSyncSlack = 4096;

// Segment entry flags beside the lacing value in bits 0..7.
constexpr int kFirstSegment = 0x100;  // encode: first of a packet; decode: first of a stream
constexpr int kLastOfStream = 0x200;
constexpr int kHole = 0x400;  // an entry of its own where pages went missing

void store_le32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Page numbers are 32 bits on the wire; counting in that width keeps the
// arithmetic defined and identical whatever the width of long.
long next_page_number(long n) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(n) + 1u));
}

[[nodiscard]] bool _os_body_expand(ogg_stream_state *os, long needed) {
  if (os->body_capacity - needed > os->body_used) return true;
  if (os->body_capacity > LONG_MAX - needed) {
    ogg_stream_clear(os);
    return false;
  }
  long size = os->body_capacity + needed;
  if (size < LONG_MAX - kBodySlack) size += kBodySlack;
  void *grown = std::realloc(os->body_data, static_cast<size_t>(size));
  if (!grown) {
    ogg_stream_clear(os);
    return false;
  }
  os->body_data = static_cast<unsigned char *>(grown);
  os->body_capacity = size;
  return true;
}

[[nodiscard]] bool _os_lacing_expand(ogg_stream_state *os, long needed) {
  if (os->segment_capacity - needed > os->segment_count) return true;
  if (os->segment_capacity > LONG_MAX - needed) {
    ogg_stream_clear(os);
    return false;
  }
  long size = os->segment_capacity + needed;
  if (size < LONG_MAX - kSegmentSlack) size += kSegmentSlack;
  if (static_cast<unsigned long>(size) > SIZE_MAX / sizeof(int64_t)) {
    ogg_stream_clear(os);
    return false;
  }
  void *segments = std::realloc(os->segments, static_cast<size_t>(size) * sizeof(int));
  if (!segments) {
    ogg_stream_clear(os);
    return false;
  }
  os->segments = static_cast<int *>(segments);
  void *granules = std::realloc(os->segment_granules, static_cast<size_t>(size) * sizeof(int64_t));
  if (!granules) {
    ogg_stream_clear(os);
    return false;
  }
  os->segment_granules = static_cast<int64_t *>(granules);
  os->segment_capacity = size;
  return true;
}

// Handed-out bytes are dropped only when new ones arrive, so pages and
// packets given out earlier stay valid until then.
void compact_body(ogg_stream_state *os) {
  if (os->body_consumed <= 0) return;
  os->body_used -= os->body_consumed;
  if (os->body_used > 0)
    std::memmove(os->body_data, os->body_data + os->body_consumed,
                 static_cast<size_t>(os->body_used));
  os->body_consumed = 0;
}

void drop_front_segments(ogg_stream_state *os, long n) {
  const long left = os->segment_count - n;
  if (left > 0) {
    std::memmove(os->segments, os->segments + n, static_cast<size_t>(left) * sizeof(int));
    std::memmove(os->segment_granules, os->segment_granules + n,
                 static_cast<size_t>(left) * sizeof(int64_t));
  }
  os->segment_count = left;
}

int ogg_stream_flush_i(ogg_stream_state *os, ogg_page *og, int force, int fill) {
  if (ogg_stream_check(os) || !og || os->segment_count == 0) return 0;
  const int *seg = os->segments;
  const long limit = os->segment_count < 255 ? os->segment_count : 255;
  long taken = 0;
  int64_t granule;
  if (!os->first_page_done) {
    // The first page carries the first packet alone.
    granule = 0;
    while (taken < limit) {
      if ((seg[taken++] & 0xFF) < 255) break;
    }
  } else {
    // No page can close below the fill level: with many small packets,
    // rescanning the pending lacing on every call would cost more than the
    // copying. (Only while no packet was taken out, so that the pending
    // lacing values add up to the pending body.)
    if (!force && limit < 255 && os->segment_consumed == 0 &&
        os->body_used - os->body_consumed <= fill)
      return 0;
    granule = -1;
    long accumulated = 0;
    long packets = 0;
    long just_ended = 0;
    for (; taken < limit; ++taken) {
      if (accumulated > fill && just_ended >= 4) {
        force = 1;
        break;
      }
      const int lacing = seg[taken] & 0xFF;
      accumulated += lacing;
      if (lacing < 255) {
        granule = os->segment_granules[taken];
        just_ended = ++packets;
      } else {
        just_ended = 0;
      }
    }
    if (taken == 255) force = 1;
  }
  if (!force) return 0;

  unsigned char *h = os->page_header;
  std::memcpy(h, "OggS", 4);
  h[4] = 0;
  int flags = 0;
  if (!(seg[0] & kFirstSegment)) flags |= 0x01;
  if (!os->first_page_done) flags |= 0x02;
  if (os->end_of_stream && taken == os->segment_count) flags |= 0x04;
  h[5] = static_cast<unsigned char>(flags);
  const uint64_t g = static_cast<uint64_t>(granule);
  for (int i = 0; i < 8; ++i) h[6 + i] = static_cast<unsigned char>(g >> (8 * i));
  store_le32(h + 14, static_cast<uint32_t>(static_cast<unsigned long>(os->serial)));
  if (os->page_sequence == -1) os->page_sequence = 0;
  store_le32(h + 18, static_cast<uint32_t>(static_cast<unsigned long>(os->page_sequence)));
  os->page_sequence = next_page_number(os->page_sequence);
  store_le32(h + 22, 0);
  h[26] = static_cast<unsigned char>(taken);
  long body = 0;
  for (long i = 0; i < taken; ++i) {
    h[27 + i] = static_cast<unsigned char>(seg[i] & 0xFF);
    body += seg[i] & 0xFF;
  }
  os->first_page_done = 1;

  og->header_data = h;
  og->header_size = os->page_header_size = static_cast<int>(27 + taken);
  og->body_data = os->body_data + os->body_consumed;
  og->body_size = body;

  drop_front_segments(os, taken);
  os->body_consumed += body;
  ogg_page_checksum_set(og);
  return 1;
}

int take_packet(ogg_stream_state *os, ogg_packet *op, bool consume) {
  if (ogg_stream_check(os)) return 0;
  long i = os->segment_consumed;
  if (i >= os->segment_complete) return 0;
  const int *seg = os->segments;
  if (seg[i] & kHole) {
    // Reported once, by peek as well, then the packets after the gap follow.
    ++os->segment_consumed;
    ++os->packet_count;
    return -1;
  }
  if (!op && !consume) return 1;
  // Every packet below segment_complete ends on an entry below 255, so the
  // walk stays inside the complete entries.
  long size = seg[i] & 0xFF;
  long ends = seg[i] & kLastOfStream;
  const long begins = seg[i] & kFirstSegment;
  while ((seg[i] & 0xFF) == 255) {
    ++i;
    size += seg[i] & 0xFF;
    if (seg[i] & kLastOfStream) ends = kLastOfStream;
  }
  if (op) {
    op->data = os->body_data + os->body_consumed;
    op->size = size;
    op->begins_stream = begins;
    op->ends_stream = ends;
    op->granule_position = os->segment_granules[i];
    op->packet_number = os->packet_count;
  }
  if (consume) {
    os->body_consumed += size;
    os->segment_consumed = i + 1;
    ++os->packet_count;
  }
  return 1;
}

// Pages can come from the application; one whose sizes disagree with its
// segment table would make the walk read past its buffers.
bool page_is_sound(const ogg_page *og) {
  if (!og->header_data || og->header_size < 27) return false;
  const unsigned char *h = og->header_data;
  const int segs = h[26];
  if (og->header_size < 27 + segs) return false;
  long body = 0;
  for (int i = 0; i < segs; ++i) body += h[27 + i];
  return og->body_size == body && (body == 0 || og->body_data);
}

long skip_to_next_candidate(ogg_sync_state *oy, unsigned char *page, long avail) {
  oy->pending_header_size = 0;
  oy->pending_body_size = 0;
  const void *next = std::memchr(page + 1, 'O', static_cast<size_t>(avail - 1));
  const unsigned char *stop =
      next ? static_cast<const unsigned char *>(next) : oy->data + oy->filled;
  oy->consumed = static_cast<int>(stop - oy->data);
  return -static_cast<long>(stop - page);
}

}  // namespace
}  // namespace framel

using namespace framel;

extern "C" {

// ---- Page accessors -------------------------------------------------------

int ogg_page_version(const ogg_page *og) { return og->header_data[4]; }
int ogg_page_continued(const ogg_page *og) { return og->header_data[5] & 0x01; }
int ogg_page_bos(const ogg_page *og) { return og->header_data[5] & 0x02; }
int ogg_page_eos(const ogg_page *og) { return og->header_data[5] & 0x04; }

int64_t ogg_page_granulepos(const ogg_page *og) {
  const unsigned char *h = og->header_data;
  uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = (g << 8) | h[6 + i];
  return static_cast<int64_t>(g);
}

int ogg_page_serialno(const ogg_page *og) {
  return static_cast<int>(load_le32(og->header_data + 14));
}

long ogg_page_pageno(const ogg_page *og) {
  return static_cast<int32_t>(load_le32(og->header_data + 18));
}

int ogg_page_packets(const ogg_page *og) {
  const unsigned char *h = og->header_data;
  int n = 0;
  for (int i = 0; i < h[26]; ++i) n += h[27 + i] != 255;
  return n;
}

void ogg_page_checksum_set(ogg_page *og) {
  if (!og || !og->header_data || og->header_size < 27) return;
  unsigned char *h = og->header_data;
  store_le32(h + 22, 0);
  store_le32(h + 22, page_checksum(h, static_cast<size_t>(og->header_size), og->body_data,
                                   og->body_size > 0 ? static_cast<size_t>(og->body_size) : 0));
}

// ---- Stream state ---------------------------------------------------------

int ogg_stream_init(ogg_stream_state *os, int serial) {
  if (!os) return -1;
  std::memset(os, 0, sizeof(*os));
  os->body_data = static_cast<unsigned char *>(std::malloc(kInitialBody));
  os->segments = static_cast<int *>(std::malloc(kInitialSegments * sizeof(int)));
  os->segment_granules =
      static_cast<int64_t *>(std::malloc(kInitialSegments * sizeof(int64_t)));
  if (!os->body_data || !os->segments || !os->segment_granules) {
    ogg_stream_clear(os);
    return -1;
  }
  os->body_capacity = kInitialBody;
  os->segment_capacity = kInitialSegments;
  os->serial = serial;
  return 0;
}

int ogg_stream_check(ogg_stream_state *os) { return (!os || !os->body_data) ? -1 : 0; }

int ogg_stream_clear(ogg_stream_state *os) {
  if (!os) return 0;
  std::free(os->body_data);
  std::free(os->segments);
  std::free(os->segment_granules);
  std::memset(os, 0, sizeof(*os));
  return 0;
}

int ogg_stream_destroy(ogg_stream_state *os) {
  if (!os) return 0;
  ogg_stream_clear(os);
  std::free(os);
  return 0;
}

int ogg_stream_reset(ogg_stream_state *os) {
  if (ogg_stream_check(os)) return -1;
  os->body_used = 0;
  os->body_consumed = 0;
  os->segment_count = 0;
  os->segment_complete = 0;
  os->segment_consumed = 0;
  os->page_header_size = 0;
  os->end_of_stream = 0;
  os->first_page_done = 0;
  os->page_sequence = -1;
  os->packet_count = 0;
  os->last_granule = 0;
  return 0;
}

int ogg_stream_reset_serialno(ogg_stream_state *os, int serial) {
  if (ogg_stream_reset(os)) return -1;
  os->serial = serial;
  return 0;
}

int ogg_stream_eos(ogg_stream_state *os) { return ogg_stream_check(os) ? 1 : os->end_of_stream; }

int ogg_stream_iovecin(ogg_stream_state *os, ogg_iovec *iov, int count, long end_of_stream,
                       int64_t granule_position) {
  if (ogg_stream_check(os)) return -1;
  if (!iov) return 0;
  if (count < 0) return -1;
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const size_t len = iov[i].length;
    if (len > static_cast<size_t>(LONG_MAX) || total > static_cast<size_t>(LONG_MAX) - len)
      return -1;
    if (len > 0 && !iov[i].base) return -1;
    total += len;
  }
  const long bytes = static_cast<long>(total);
  const long entries = bytes / 255 + 1;

  compact_body(os);
  if (!_os_body_expand(os, bytes) || !_os_lacing_expand(os, entries)) return -1;

  for (int i = 0; i < count; ++i) {
    if (iov[i].length == 0) continue;
    std::memcpy(os->body_data + os->body_used, iov[i].base, iov[i].length);
    os->body_used += static_cast<long>(iov[i].length);
  }

  int *seg = os->segments + os->segment_count;
  int64_t *gran = os->segment_granules + os->segment_count;
  // Only the entry that ends the packet carries its granule.
  for (long i = 0; i < entries - 1; ++i) {
    seg[i] = 255;
    gran[i] = os->last_granule;
  }
  seg[entries - 1] = static_cast<int>(bytes % 255);
  gran[entries - 1] = granule_position;
  os->last_granule = granule_position;
  seg[0] |= kFirstSegment;

  os->segment_count += entries;
  ++os->packet_count;
  if (end_of_stream) os->end_of_stream = 1;
  return 0;
}

int ogg_stream_packetin(ogg_stream_state *os, ogg_packet *op) {
  if (ogg_stream_check(os)) return -1;
  if (!op || op->size < 0) return -1;
  ogg_iovec piece;
  piece.base = op->data;
  piece.length = static_cast<size_t>(op->size);
  return ogg_stream_iovecin(os, &piece, 1, op->ends_stream, op->granule_position);
}

int ogg_stream_pageout(ogg_stream_state *os, ogg_page *og) {
  return ogg_stream_pageout_fill(os, og, kDefaultFill);
}

int ogg_stream_pageout_fill(ogg_stream_state *os, ogg_page *og, int fill) {
  if (ogg_stream_check(os)) return 0;
  const bool buffered = os->segment_count > 0;
  const int force = (os->end_of_stream && buffered) || (buffered && !os->first_page_done);
  return ogg_stream_flush_i(os, og, force, fill);
}

int ogg_stream_flush(ogg_stream_state *os, ogg_page *og) {
  return ogg_stream_flush_i(os, og, 1, kDefaultFill);
}

int ogg_stream_flush_fill(ogg_stream_state *os, ogg_page *og, int fill) {
  return ogg_stream_flush_i(os, og, 1, fill);
}

void ogg_packet_clear(ogg_packet *op) {
  if (!op) return;
  std::free(op->data);
  std::memset(op, 0, sizeof(*op));
}

int ogg_stream_pagein(ogg_stream_state *os, ogg_page *og) {
  if (ogg_stream_check(os)) return -1;

  compact_body(os);
  if (os->segment_consumed > 0) {
    const long n = os->segment_consumed;
    drop_front_segments(os, n);
    os->segment_complete -= n;
    os->segment_consumed = 0;
  }

  if (!og || !page_is_sound(og)) return -1;
  const unsigned char *h = og->header_data;
  if (ogg_page_serialno(og) != os->serial || ogg_page_version(og) > 0) return -1;
  const int segs = h[26];
  if (!_os_lacing_expand(os, segs + 1)) return -1;

  const long pageno = ogg_page_pageno(og);
  if (pageno != os->page_sequence) {
    // The packet left open by the previous page can never be completed.
    for (long i = os->segment_complete; i < os->segment_count; ++i)
      os->body_used -= os->segments[i] & 0xFF;
    os->segment_count = os->segment_complete;
    if (os->page_sequence != -1) {
      os->segments[os->segment_count] = kHole;
      os->segment_granules[os->segment_count] = -1;
      ++os->segment_count;
      ++os->segment_complete;
    }
  }

  const unsigned char *lacing = h + 27;
  bool begins = ogg_page_bos(og) != 0;
  int first = 0;
  long skipped = 0;
  if (ogg_page_continued(og) &&
      (os->segment_count == 0 || (os->segments[os->segment_count - 1] & kHole))) {
    // The start of the continued packet is gone: drop its tail.
    begins = false;
    while (first < segs) {
      const int v = lacing[first++];
      skipped += v;
      if (v < 255) break;
    }
  }

  const long body = og->body_size - skipped;
  if (body > 0) {
    if (!_os_body_expand(os, body)) return -1;
    std::memcpy(os->body_data + os->body_used, og->body_data + skipped, static_cast<size_t>(body));
    os->body_used += body;
  }

  long last_end = -1;
  for (int i = first; i < segs; ++i) {
    const int v = lacing[i];
    const long at = os->segment_count++;
    os->segments[at] = v;
    os->segment_granules[at] = -1;
    if (begins) {
      os->segments[at] |= kFirstSegment;
      begins = false;
    }
    if (v < 255) {
      os->segment_complete = os->segment_count;
      last_end = at;
    }
  }
  if (last_end >= 0) os->segment_granules[last_end] = ogg_page_granulepos(og);

  if (ogg_page_eos(og)) {
    os->end_of_stream = 1;
    if (os->segment_count > 0) os->segments[os->segment_count - 1] |= kLastOfStream;
  }
  os->page_sequence = next_page_number(pageno);
  return 0;
}

int ogg_stream_packetout(ogg_stream_state *os, ogg_packet *op) {
  return take_packet(os, op, true);
}

int ogg_stream_packetpeek(ogg_stream_state *os, ogg_packet *op) {
  return take_packet(os, op, false);
}

// ---- Sync state -----------------------------------------------------------

int ogg_sync_init(ogg_sync_state *oy) {
  if (oy) std::memset(oy, 0, sizeof(*oy));
  return 0;
}

int ogg_sync_clear(ogg_sync_state *oy) {
  if (!oy) return 0;
  std::free(oy->data);
  std::memset(oy, 0, sizeof(*oy));
  return 0;
}

int ogg_sync_destroy(ogg_sync_state *oy) {
  if (!oy) return 0;
  ogg_sync_clear(oy);
  std::free(oy);
  return 0;
}

int ogg_sync_check(ogg_sync_state *oy) { return (!oy || oy->capacity < 0) ? -1 : 0; }

char *ogg_sync_buffer(ogg_sync_state *oy, long size) {
  if (ogg_sync_check(oy) || size < 0) return nullptr;
  if (oy->consumed > 0) {
    oy->filled -= oy->consumed;
    if (oy->filled > 0)
      std::memmove(oy->data, oy->data + oy->consumed, static_cast<size_t>(oy->filled));
    oy->consumed = 0;
  }
  // A first request, even for 0 bytes, allocates so that the result is never
  // mistaken for a failure.
  if (size > oy->capacity - oy->filled || !oy->data) {
    // The counters are ints; refusing keeps the buffered bytes.
    if (size > static_cast<long>(INT_MAX) - kSyncSlack - oy->filled) return nullptr;
    const long bytes = size + oy->filled + kSyncSlack;
    void *grown = std::realloc(oy->data, static_cast<size_t>(bytes));
    if (!grown) {
      ogg_sync_clear(oy);
      return nullptr;
    }
    oy->data = static_cast<unsigned char *>(grown);
    oy->capacity = static_cast<int>(bytes);
  }
  return reinterpret_cast<char *>(oy->data + oy->filled);
}

int ogg_sync_wrote(ogg_sync_state *oy, long bytes) {
  if (ogg_sync_check(oy) || bytes < 0 || bytes > static_cast<long>(oy->capacity) - oy->filled)
    return -1;
  oy->filled += static_cast<int>(bytes);
  return 0;
}

long ogg_sync_pageseek(ogg_sync_state *oy, ogg_page *og) {
  if (ogg_sync_check(oy)) return 0;
  unsigned char *page = oy->data + oy->consumed;
  const long avail = static_cast<long>(oy->filled) - oy->consumed;

  if (oy->pending_header_size == 0) {
    if (avail < 27) return 0;
    if (std::memcmp(page, "OggS", 4) != 0) return skip_to_next_candidate(oy, page, avail);
    const int header = 27 + page[26];
    if (avail < header) return 0;
    int body = 0;
    for (int i = 27; i < header; ++i) body += page[i];
    // Remembered so that a page arriving in pieces is measured once.
    oy->pending_header_size = header;
    oy->pending_body_size = body;
  }

  const int header = oy->pending_header_size;
  const int body = oy->pending_body_size;
  if (header + body > avail) return 0;

  // Computed as if the field were zero, so the buffer keeps its bytes either way.
  if (page_checksum(page, static_cast<size_t>(header), page + header,
                    static_cast<size_t>(body)) != load_le32(page + 22))
    return skip_to_next_candidate(oy, page, avail);

  if (og) {
    og->header_data = page;
    og->header_size = header;
    og->body_data = page + header;
    og->body_size = body;
  }
  oy->lost_sync = 0;
  oy->consumed += header + body;
  oy->pending_header_size = 0;
  oy->pending_body_size = 0;
  return header + body;
}

int ogg_sync_pageout(ogg_sync_state *oy, ogg_page *og) {
  if (ogg_sync_check(oy)) return 0;
  for (;;) {
    const long r = ogg_sync_pageseek(oy, og);
    if (r > 0) return 1;
    if (r == 0) return 0;
    // Each skip consumes at least one byte, so this ends.
    if (!oy->lost_sync) {
      oy->lost_sync = 1;
      return -1;
    }
  }
}

int ogg_sync_reset(ogg_sync_state *oy) {
  if (ogg_sync_check(oy)) return -1;
  oy->filled = 0;
  oy->consumed = 0;
  oy->lost_sync = 0;
  oy->pending_header_size = 0;
  oy->pending_body_size = 0;
  return 0;
}

}  // extern "C"
