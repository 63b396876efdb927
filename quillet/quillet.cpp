// quillet: the Ogg Vorbis file reader. Opening and link mapping, the decode
// loop with PCM conversion, seeking, queries and crossfaded joins.

// 64-bit file offsets for the library's own standard I/O callbacks on
// 32-bit hosts; must precede every system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "quillet/quillet.h"

#include "sarnic/codec_internal.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUILLET_SSE2_ROUND 1
#endif

namespace quillet {
namespace {

constexpr int kReadUnit = 2048;
constexpr int64_t kChunk = 65536;           // search window
constexpr int64_t kForwardScan = 44100;     // samples: read forward below this distance
// More beginning-of-stream pages than this at the start of one link is not a
// real multiplex; refusing it keeps serial lookups cheap on hostile input.
constexpr int kMaxLinkStreams = 1024;

// Granule positions come straight from the input, so position arithmetic
// saturates instead of overflowing.
int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t sub_sat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Double to an integer type for values that may be out of range or not a
// number.
template <class T>
T clamp_to(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}

// ---- Standard I/O callbacks used by ov_open, ov_test and ov_fopen --------

size_t stdio_read(void *ptr, size_t size, size_t count, void *source) {
  if (!source) return 0;
  return std::fread(ptr, size, count, static_cast<FILE *>(source));
}

int _fseek64_wrap(void *source, int64_t offset, int origin) {
  if (!source) return -1;
#if defined(_WIN32)
  return _fseeki64(static_cast<FILE *>(source), offset, origin);
#else
  if (static_cast<int64_t>(static_cast<off_t>(offset)) != offset) return -1;
  return fseeko(static_cast<FILE *>(source), static_cast<off_t>(offset), origin);
#endif
}

int stdio_close(void *source) { return std::fclose(static_cast<FILE *>(source)); }

long stdio_tell(void *source) {
  if (!source) return -1;
#if defined(_WIN32)
  int64_t at = _ftelli64(static_cast<FILE *>(source));
#else
  int64_t at = ftello(static_cast<FILE *>(source));
#endif
  if (at < 0 || at > LONG_MAX) return -1;
  return static_cast<long>(at);
}

const ov_callbacks kStdioCallbacks = {stdio_read, _fseek64_wrap, stdio_close, stdio_tell};

// ---- Serial lists --------------------------------------------------------

// Appends with geometric growth; *count is the number of entries in use.
[[nodiscard]] bool _add_serialno(long serial, long **list, int *count) {
  int n = *count;
  // The capacity is max(4, the power of two at or above n): grow when n
  // reaches it.
  if (n >= 4 ? (n & (n - 1)) == 0 : n == 0) {
    size_t want = n == 0 ? 4 : static_cast<size_t>(n) * 2;
    void *grown = std::realloc(*list, want * sizeof(long));
    if (!grown) return false;
    *list = static_cast<long *>(grown);
  }
  (*list)[n] = serial;
  *count = n + 1;
  return true;
}

bool _lookup_serialno(long serial, const long *list, int count) {
  if (!list) return false;
  for (int i = 0; i < count; ++i)
    if (list[i] == serial) return true;
  return false;
}

bool _lookup_page_serialno(const ogg_page *og, const long *list, int count) {
  return _lookup_serialno(ogg_page_serialno(og), list, count);
}

int find_link(const ov_file *vf, long serial) {
  for (int i = 0; i < vf->link_count; ++i)
    if (vf->link_serials[i] == serial) return i;
  return -1;
}

// Selects for decoding the link whose stream the page belongs to; false for
// a page of a stream multiplexed beside Vorbis.
bool enter_page_link(ov_file *vf, const ogg_page *og) {
  const long serial = ogg_page_serialno(og);
  const int link = find_link(vf, serial);
  if (link < 0) return false;
  vf->current_link = link;
  vf->current_serial = serial;
  ogg_stream_reset_serialno(&vf->stream, static_cast<int>(serial));
  vf->open_state = STATE_STREAM_SET;
  return true;
}

// ---- Page-level I/O ------------------------------------------------------

int _get_data(ov_file *vf) {
  errno = 0;
  if (!vf->callbacks.read) return -1;
  if (!vf->data_source) return 0;
  char *buffer = ogg_sync_buffer(&vf->sync, kReadUnit);
  if (!buffer) return -1;  // out of memory: reported as a read failure
  size_t got = vf->callbacks.read(buffer, 1, kReadUnit, vf->data_source);
  if (got > static_cast<size_t>(kReadUnit)) return -1;  // callback broke its contract
  if (got > 0) {
    if (ogg_sync_wrote(&vf->sync, static_cast<long>(got)) != 0) return -1;
    return static_cast<int>(got);
  }
  if (errno) return -1;
  return 0;
}

[[nodiscard]] int _seek_helper(ov_file *vf, int64_t offset) {
  if (!vf->data_source) return ERR_FAULT;
  if (offset == vf->offset) return 0;  // keep what is already captured
  if (!vf->callbacks.seek || vf->callbacks.seek(vf->data_source, offset, SEEK_SET) < 0)
    return ERR_READ;
  vf->offset = offset;
  ogg_sync_reset(&vf->sync);
  return 0;
}

// boundary -1: no limit; 0: captured data only; > 0: pages starting less
// than that many bytes past the current offset.
int64_t _get_next_page(ov_file *vf, ogg_page *og, int64_t boundary) {
  if (boundary > 0) boundary += vf->offset;
  for (;;) {
    if (boundary > 0 && vf->offset >= boundary) return ERR_FALSE;
    long more = ogg_sync_pageseek(&vf->sync, og);
    if (more < 0) {
      vf->offset -= more;  // bytes skipped
      continue;
    }
    if (more > 0) {
      int64_t at = vf->offset;
      vf->offset += more;
      return at;
    }
    if (boundary == 0) return ERR_FALSE;
    int got = _get_data(vf);
    if (got < 0) return ERR_READ;
    if (got == 0) {
      // Nothing more will arrive, so what is still held cannot complete a
      // page. A damaged header claiming more than is left would otherwise hide
      // every page behind it: step past its first byte and search on.
      if (vf->sync.filled - vf->sync.consumed <= 0) return ERR_EOF;
      vf->sync.consumed += 1;
      vf->sync.pending_header_size = 0;
      vf->sync.pending_body_size = 0;
      vf->offset += 1;
    }
  }
}

// Puts back the page the last _get_next_page returned; its bytes are still
// the last ones taken from the capture buffer.
void _unread_page(ov_file *vf, const ogg_page *og) {
  long size = og->header_size + og->body_size;
  vf->sync.consumed -= static_cast<int>(size);
  vf->offset -= size;
  vf->bit_track -= static_cast<double>(og->header_size) * 8;
}

// Reads back from `position` a window at a time, each page of a window in
// order, until a window in which `visit(at, page)` held for some page. Each
// earlier window is scanned only up to where the previous one began:
// everything after that was already searched, and rescanning it would make
// garbage quadratic. 0, or ERR_FAULT when the source start is reached first.
template <class Visit>
int scan_back(ov_file *vf, int64_t position, ogg_page *og, Visit visit) {
  int64_t window_end = position;
  int64_t begin = position;
  for (bool done = false; !done; window_end = begin) {
    if (begin <= 0) return ERR_FAULT;
    begin = begin - kChunk < 0 ? 0 : begin - kChunk;
    int ret = _seek_helper(vf, begin);
    if (ret) return ret;
    while (vf->offset < window_end) {
      std::memset(og, 0, sizeof(*og));
      int64_t at = _get_next_page(vf, og, window_end - vf->offset);
      if (at == ERR_READ) return ERR_READ;
      if (at < 0) break;
      if (visit(at, *og)) done = true;
    }
  }
  return 0;
}

// Offset of the last page that starts before `position`.
int64_t _get_prev_page(ov_file *vf, int64_t position, ogg_page *og) {
  int64_t found = -1;
  int ret = scan_back(vf, position, og, [&](int64_t at, const ogg_page &) {
    found = at;
    return true;
  });
  if (ret) return ret;
  // The last attempt may have failed after the page was found: read it again.
  if (!og->header_data) {
    if (_seek_helper(vf, found)) return ERR_FAULT;
    if (_get_next_page(vf, og, kChunk) < 0) return ERR_FAULT;
  }
  return found;
}

// The last page of *serial before `position` that no page outside the list
// follows, in the last window holding any page; failing that the last page
// of that window, whose serial and granule are then reported.
int64_t _get_prev_page_serial(ov_file *vf, int64_t position, const long *list, int count,
                              int *serial, int64_t *granule) {
  ogg_page og;
  int64_t candidate = -1, last = -1;
  int last_serial = -1;
  int64_t last_granule = -1;
  int ret = scan_back(vf, position, &og, [&](int64_t at, const ogg_page &page) {
    last = at;
    last_serial = ogg_page_serialno(&page);
    last_granule = ogg_page_granulepos(&page);
    if (last_serial == *serial) {
      candidate = at;
      *granule = last_granule;
    }
    if (!_lookup_serialno(last_serial, list, count)) candidate = -1;
    return true;
  });
  if (ret) return ret;
  if (candidate >= 0) return candidate;
  *serial = last_serial;
  *granule = last_granule;
  return last;
}

// Offset of the last page of `serial` that starts before `position`, with its
// granule in *granule. Pages of other streams in between cost one pass: a
// stream multiplexed beside Vorbis may end with any number of small pages,
// and stepping back over them one window search per page would be quadratic.
int64_t _get_prev_page_of_serial(ov_file *vf, int64_t position, int serial, int64_t *granule) {
  ogg_page og;
  int64_t found = -1;
  int ret = scan_back(vf, position, &og, [&](int64_t at, const ogg_page &page) {
    if (ogg_page_serialno(&page) != serial) return false;
    found = at;
    *granule = ogg_page_granulepos(&page);
    return true;
  });
  if (ret) return ret;
  return found;
}

// ---- Headers -------------------------------------------------------------

void release_list(long **list, int *count) {
  if (list) {
    std::free(*list);
    *list = nullptr;
  }
  if (count) *count = 0;
}

// Reads one link's three headers into vi/vc, starting at first_page or at
// the next page. With `list`, collects the serials of its opening
// beginning-of-stream pages.
int _fetch_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, long **list, int *count,
                   ogg_page *first_page) {
  ogg_page og;
  ogg_packet op;
  int ret = 0;
  if (!first_page) {
    int64_t at = _get_next_page(vf, &og, kChunk);
    if (at == ERR_READ) return ERR_READ;
    if (at < 0) return ERR_NOT_VORBIS;
    first_page = &og;
  }
  vorbis_info_init(vi);
  vorbis_comment_init(vc);
  vf->open_state = STATE_OPEN;
  ogg_page *page = first_page;
  bool foreign_bos_seen = false;

  while (ogg_page_bos(page)) {
    if (list) {
      if (_lookup_page_serialno(page, *list, *count) || *count >= kMaxLinkStreams) {
        release_list(list, count);
        ret = ERR_BAD_HEADER;
        goto bail;
      }
      if (!_add_serialno(ogg_page_serialno(page), list, count)) {
        ret = ERR_FAULT;
        goto bail;
      }
    }
    if (vf->open_state < STATE_STREAM_SET) {
      ogg_stream_reset_serialno(&vf->stream, ogg_page_serialno(page));
      ogg_stream_pagein(&vf->stream, page);
      if (ogg_stream_packetout(&vf->stream, &op) > 0 && vorbis_synthesis_idheader(&op)) {
        vf->open_state = STATE_STREAM_SET;
        if (vorbis_synthesis_headerin(vi, vc, &op) != 0) {
          ret = ERR_BAD_HEADER;
          goto bail;
        }
      }
    }
    int64_t at = _get_next_page(vf, &og, kChunk);
    if (at == ERR_READ) {
      ret = ERR_READ;
      goto bail;
    }
    if (at < 0) {
      ret = ERR_NOT_VORBIS;
      goto bail;
    }
    page = &og;
    if (vf->open_state == STATE_STREAM_SET && vf->stream.serial == ogg_page_serialno(page)) {
      ogg_stream_pagein(&vf->stream, page);
      break;
    }
  }
  if (vf->open_state != STATE_STREAM_SET) {
    ret = ERR_NOT_VORBIS;
    goto bail;
  }

  // Comment and setup headers.
  for (int have = 0; have < 2;) {
    int result = ogg_stream_packetout(&vf->stream, &op);
    if (result < 0) {
      ret = ERR_BAD_HEADER;
      goto bail;
    }
    if (result > 0) {
      ret = vorbis_synthesis_headerin(vi, vc, &op);
      if (ret) goto bail;
      ++have;
      continue;
    }
    for (;;) {
      if (_get_next_page(vf, &og, kChunk) < 0) {
        ret = ERR_BAD_HEADER;
        goto bail;
      }
      if (vf->stream.serial == ogg_page_serialno(&og)) {
        ogg_stream_pagein(&vf->stream, &og);
        break;
      }
      if (ogg_page_bos(&og)) {
        if (foreign_bos_seen) {
          ret = ERR_BAD_HEADER;
          goto bail;
        }
        foreign_bos_seen = true;
      }
    }
  }
  return 0;

bail:
  vorbis_info_clear(vi);
  vorbis_comment_clear(vc);
  vf->open_state = STATE_OPEN;
  return ret;
}

// Granule position of the current stream's first sample: the first granule
// seen minus the samples its packets produce. *bos_at receives the offset of
// a beginning-of-stream page that ended the scan (-1 if none did).
int64_t _initial_pcmoffset(ov_file *vf, vorbis_info *vi, int64_t *bos_at) {
  ogg_page og;
  int64_t accumulated = 0;
  long last_block = -1;
  long serial = vf->stream.serial;
  *bos_at = -1;
  for (;;) {
    int64_t at = _get_next_page(vf, &og, -1);
    if (at < 0) break;
    if (ogg_page_bos(&og)) {
      *bos_at = at;
      break;
    }
    if (ogg_page_serialno(&og) != serial) continue;
    ogg_stream_pagein(&vf->stream, &og);
    ogg_packet op;
    int result;
    while ((result = ogg_stream_packetout(&vf->stream, &op)) != 0) {
      if (result < 0) continue;
      long block = vorbis_packet_blocksize(vi, &op);
      if (block < 0) continue;
      if (last_block != -1) accumulated += (last_block + block) >> 2;
      last_block = block;
    }
    int64_t granule = ogg_page_granulepos(&og);
    if (granule != -1) {
      accumulated = sub_sat(granule, accumulated);
      break;
    }
  }
  return accumulated < 0 ? 0 : accumulated;
}

// ---- Link discovery ------------------------------------------------------

// Growing per-link tables while the chain is mapped.
struct LinkMap {
  int64_t *offsets = nullptr;  // start of each link (+1 entry for the end)
  int64_t *data = nullptr;
  long *serials = nullptr;
  int64_t *first = nullptr;    // initial PCM offset
  int64_t *last = nullptr;     // end granule
  int capacity = 0;
};

void free_map(LinkMap *m) {
  std::free(m->offsets);
  std::free(m->data);
  std::free(m->serials);
  std::free(m->first);
  std::free(m->last);
  *m = LinkMap{};
}

template <typename T>
[[nodiscard]] bool grow_array(T **array, size_t count) {
  void *grown = std::realloc(*array, count * sizeof(T));
  if (!grown) return false;
  *array = static_cast<T *>(grown);
  return true;
}

// Room for links 0..need-1 in the map and in the handle's info and comment
// arrays (whose first `vf->link_count` entries are live).
[[nodiscard]] bool reserve_links(ov_file *vf, LinkMap *m, int need) {
  if (need <= m->capacity) return true;
  if (need > INT_MAX / 2 - 1) return false;
  int cap = m->capacity < 4 ? 4 : m->capacity;
  while (cap < need) cap *= 2;
  size_t n = static_cast<size_t>(cap);
  if (!grow_array(&m->offsets, n + 1) || !grow_array(&m->data, n) ||
      !grow_array(&m->serials, n) || !grow_array(&m->first, n) || !grow_array(&m->last, n) ||
      !grow_array(&vf->link_infos, n) || !grow_array(&vf->link_comments, n))
    return false;
  m->capacity = cap;
  return true;
}

// Every link of a seekable chain keeps its setup loaded, and a setup header
// of a few hundred bytes may describe a megabyte of codebook lengths and
// settings. Beyond this allowance the links together may hold only so much
// per byte of the source they were read from.
constexpr uint64_t kHeldSetupAllowance = uint64_t{64} << 20;
constexpr uint64_t kHeldSetupPerByte = 128;
// The most a decoding book's two lookup tables take.
constexpr uint64_t kDecodeTablesMax = ((uint64_t{1} << 8) + (uint64_t{1} << 10)) * sizeof(uint32_t);

// Heap a link's setup records may hold, counted from the records: the books
// as read and the decoding tables the first decode of the link builds from
// them and keeps until the handle is cleared. Both count, as both are held
// while the tables are built.
uint64_t held_setup_bytes(const vorbis_info *vi) {
  const codec_setup *ci = static_cast<const codec_setup *>(vi->codec_setup);
  if (!ci) return 0;
  uint64_t held = sizeof(codec_setup);
  held += static_cast<uint64_t>(ci->mode_count) * sizeof(mode_params);
  held += static_cast<uint64_t>(ci->mapping_count) * sizeof(mapping0_params);
  held += static_cast<uint64_t>(ci->floor_count) * std::max(sizeof(floor0_params), sizeof(floor1_params));
  held += static_cast<uint64_t>(ci->residue_count) * sizeof(residue_params);
  for (int i = 0; i < ci->book_count; ++i) {
    const static_codebook *b = ci->books[i];
    if (!b) continue;
    held += sizeof(static_codebook) + static_cast<uint64_t>(b->entries);
    uint64_t values = 0;
    if (b->map_type == 1) values = static_cast<uint64_t>(_book_maptype1_quantvals(b));
    else if (b->map_type == 2) values = static_cast<uint64_t>(b->entries) * static_cast<uint64_t>(b->dimensions);
    held += values * sizeof(long);

    // Decoding: codeword, entry number and length per used entry, a vector
    // of floats per used entry when the book has values, two lookup tables.
    uint64_t used = 0;
    for (long e = 0; e < b->entries; ++e) used += b->length_list[e] > 0;
    held += sizeof(codebook) + used * (sizeof(uint32_t) + sizeof(int) + 1) + kDecodeTablesMax;
    if (b->map_type == 1 || b->map_type == 2)
      held += used * static_cast<uint64_t>(b->dimensions) * sizeof(float);
  }
  return held;
}

// Maps every link by bisection over byte offsets: link m ends where the first
// page whose serial is outside m's list begins. Works link by link rather
// than recursively, so a chain of any length needs no stack. `e` is the
// start of the last page of the source; es/eg its serial and granule.
int map_links(ov_file *vf, LinkMap *m, int64_t searched, int64_t e, int64_t eg, int es,
              const long *list, int count, long **owned) {
  ogg_page og;
  int link = 0;
  uint64_t held = held_setup_bytes(vf->link_infos);
  for (;;) {
    int t = static_cast<int>(m->serials[link]);
    if (_lookup_serialno(es, list, count)) {
      // Last link: step back to the last page of its Vorbis stream. Repeated
      // serial searches from each page found would end on the same page.
      if (es != t) {
        int64_t position = _get_prev_page_of_serial(vf, e, t, &eg);
        if (position < 0) return static_cast<int>(position);
      }
      m->offsets[link + 1] = e;
      m->last[link] = eg < 0 ? 0 : eg;
      vf->link_count = link + 1;
      return 0;
    }

    int64_t lower = searched, upper = e, next = e;
    while (lower < upper) {
      int64_t probe = upper - lower < kChunk ? lower : lower + (upper - lower) / 2;
      int ret = _seek_helper(vf, probe);
      if (ret) return ret;
      int64_t at = _get_next_page(vf, &og, -1);
      if (at == ERR_READ) return ERR_READ;
      if (at < 0 || !_lookup_page_serialno(&og, list, count)) {
        upper = probe;
        if (at >= 0) next = at;
      } else {
        lower = vf->offset;
      }
    }

    // End granule of this link: that of its Vorbis stream's last page.
    int64_t end_granule = -1;
    int64_t position = _get_prev_page_of_serial(vf, next, t, &end_granule);
    if (position < 0) return static_cast<int>(position);
    m->last[link] = end_granule;

    // Headers of the next link.
    if (!reserve_links(vf, m, link + 2)) return ERR_FAULT;
    int ret = _seek_helper(vf, next);
    if (ret) return ret;
    long *next_list = nullptr;
    int next_count = 0;
    ret = _fetch_headers(vf, vf->link_infos + link + 1, vf->link_comments + link + 1,
                         &next_list, &next_count, nullptr);
    if (ret) {
      release_list(&next_list, &next_count);
      if (ret == ERR_READ) return ret;
      // No readable link follows (a chain cut inside the next link's headers,
      // or pages of no announced stream): the chain ends here, as it does for
      // a stream source, instead of the whole source being refused.
      m->offsets[link + 1] = next;
      vf->link_count = link + 1;
      return 0;
    }
    held += held_setup_bytes(vf->link_infos + link + 1);
    if (held > kHeldSetupAllowance + kHeldSetupPerByte * static_cast<uint64_t>(vf->offset)) {
      // More setup than the source pays for: the chain ends before this link.
      release_list(&next_list, &next_count);
      vorbis_comment_clear(vf->link_comments + link + 1);
      vorbis_info_clear(vf->link_infos + link + 1);
      m->offsets[link + 1] = next;
      vf->link_count = link + 1;
      return 0;
    }
    vf->link_count = link + 2;  // its records are live from here on
    m->offsets[link + 1] = next;
    m->serials[link + 1] = vf->stream.serial;
    m->data[link + 1] = vf->offset;
    int64_t bos_at;
    m->first[link + 1] = _initial_pcmoffset(vf, vf->link_infos + link + 1, &bos_at);
    // A link with no granule at all ends at the next one's first page; the
    // search must not start past it.
    searched = bos_at >= 0 ? bos_at : vf->offset;
    if (searched < m->data[link + 1]) searched = m->data[link + 1];

    std::free(*owned);
    *owned = next_list;
    list = next_list;
    count = next_count;
    ++link;
  }
}

int _open_seekable2(ov_file *vf) {
  int64_t data_offset = vf->data_offsets[0];
  int64_t end_granule = -1;
  int t = static_cast<int>(vf->current_serial);
  int end_serial = t;
  int64_t bos_at;
  int64_t first_offset = _initial_pcmoffset(vf, vf->link_infos, &bos_at);

  vf->end = -1;
  if (vf->callbacks.seek && vf->callbacks.tell &&
      vf->callbacks.seek(vf->data_source, 0, SEEK_END) >= 0)
    vf->end = vf->callbacks.tell(vf->data_source);
  if (vf->end < 0) {
    vf->end = -1;
    return ERR_INVALID;
  }
  vf->offset = vf->end;
  ogg_sync_reset(&vf->sync);  // what is captured no longer lies at `offset`

  long *list0 = vf->link_serials + 2;
  int count0 = static_cast<int>(vf->link_serials[1]);
  int64_t e = _get_prev_page_serial(vf, vf->end, list0, count0, &end_serial, &end_granule);
  if (e < 0) return static_cast<int>(e);

  LinkMap map;
  if (!reserve_links(vf, &map, 1)) {
    free_map(&map);
    return ERR_FAULT;
  }
  map.offsets[0] = 0;
  map.data[0] = data_offset;
  map.serials[0] = t;
  map.first[0] = first_offset;
  map.last[0] = 0;
  long *owned = nullptr;  // serial list of the link being mapped, past the first
  int ret = map_links(vf, &map, data_offset, e, end_granule, end_serial, list0, count0, &owned);
  std::free(owned);
  if (ret < 0) {
    free_map(&map);
    return ERR_READ;
  }

  // Past the 2 entries per link the table keeps the running sum of the
  // lengths (links + 1 entries), so that placing a granule position costs
  // the same in a long chain as in a single link.
  int links = vf->link_count;
  int64_t *pcm = static_cast<int64_t *>(std::malloc(sizeof(int64_t) * (3 * static_cast<size_t>(links) + 1)));
  if (!pcm) {
    free_map(&map);
    return ERR_FAULT;
  }
  int64_t total = 0;
  for (int i = 0; i < links; ++i) {
    pcm[2 * i] = map.first[i];
    int64_t length = sub_sat(map.last[i], map.first[i]);
    if (length < 0) length = 0;
    if (length > INT64_MAX - total) length = INT64_MAX - total;  // the sum stays representable
    pcm[2 * i + 1] = length;
    pcm[2 * links + i] = total;
    total += length;
  }
  pcm[3 * links] = total;
  std::free(vf->link_offsets);
  std::free(vf->data_offsets);
  std::free(vf->link_serials);
  std::free(vf->pcm_lengths);
  vf->link_offsets = map.offsets;
  vf->data_offsets = map.data;
  vf->link_serials = map.serials;
  vf->pcm_lengths = pcm;
  std::free(map.first);
  std::free(map.last);

  return ov_raw_seek(vf, data_offset);
}

// ---- Opening -------------------------------------------------------------

int _ov_open1(void *source, ov_file *vf, const char *initial, long initial_size,
              const ov_callbacks &callbacks) {
  int probe = -1;
  if (source && callbacks.seek) probe = callbacks.seek(source, 0, SEEK_CUR);
  std::memset(vf, 0, sizeof(*vf));
  vf->data_source = source;
  vf->callbacks = callbacks;
  ogg_sync_init(&vf->sync);
  int ret = 0;
  long *list = nullptr;
  int count = 0;
  if (initial_size < 0) {
    ret = ERR_INVALID;
  } else if (initial && initial_size > 0) {
    char *buffer = ogg_sync_buffer(&vf->sync, initial_size);
    if (!buffer) {
      ret = ERR_FAULT;
    } else {
      std::memcpy(buffer, initial, static_cast<size_t>(initial_size));
      ogg_sync_wrote(&vf->sync, initial_size);
    }
  }
  if (ret == 0) {
    vf->seekable = probe != -1 ? 1 : 0;
    vf->link_count = 1;
    vf->link_infos = static_cast<vorbis_info *>(std::calloc(1, sizeof(vorbis_info)));
    vf->link_comments = static_cast<vorbis_comment *>(std::calloc(1, sizeof(vorbis_comment)));
    if (!vf->link_infos || !vf->link_comments) ret = ERR_FAULT;
  }
  if (ret == 0) {
    ogg_stream_init(&vf->stream, -1);
    ret = _fetch_headers(vf, vf->link_infos, vf->link_comments, &list, &count, nullptr);
  }
  if (ret == 0) {
    vf->link_serials = static_cast<long *>(std::calloc(2 + static_cast<size_t>(count), sizeof(long)));
    vf->link_offsets = static_cast<int64_t *>(std::calloc(2, sizeof(int64_t)));
    vf->data_offsets = static_cast<int64_t *>(std::calloc(1, sizeof(int64_t)));
    // Non-seekable handles never learn link lengths; zeros (with the running
    // sums that follow) keep every reader of this table on valid memory.
    vf->pcm_lengths = static_cast<int64_t *>(std::calloc(4, sizeof(int64_t)));
    if (!vf->link_serials || !vf->link_offsets || !vf->data_offsets || !vf->pcm_lengths) {
      ret = ERR_FAULT;
      // the records are live: let ov_clear release them
    } else {
      vf->link_serials[0] = vf->stream.serial;
      vf->link_serials[1] = count;
      for (int i = 0; i < count; ++i) vf->link_serials[2 + i] = list[i];
      vf->current_serial = vf->stream.serial;
      vf->data_offsets[0] = vf->offset;
      vf->open_state = STATE_HEADERS_READ;
    }
  } else if (vf->link_infos) {
    vf->link_count = 0;  // _fetch_headers left the records empty
  }
  release_list(&list, &count);
  if (ret) {
    vf->data_source = nullptr;
    ov_clear(vf);
  }
  return ret;
}

int _ov_open2(ov_file *vf) {
  if (vf->open_state != STATE_HEADERS_READ) return ERR_INVALID;
  vf->open_state = STATE_OPEN;
  if (vf->seekable) {
    int ret = _open_seekable2(vf);
    if (ret) {
      vf->data_source = nullptr;
      ov_clear(vf);
    }
    return ret;
  }
  vf->open_state = STATE_STREAM_SET;
  return 0;
}

// ---- Decode loop ---------------------------------------------------------

int halfrate_shift(const ov_file *vf) {
  if (!vf->link_infos || !vf->link_infos[0].codec_setup) return 0;
  return vorbis_synthesis_halfrate_p(vf->link_infos);
}

// The record of `link` in one of the per-link tables; a negative link means
// the current one, and a stream source has a single record for every link.
template <class T>
T *link_record(const ov_file *vf, T *records, int link) {
  if (!records) return nullptr;
  if (!vf->seekable) return records;
  if (link < 0) return vf->open_state >= STATE_STREAM_SET ? records + vf->current_link : records;
  if (link >= vf->link_count) return nullptr;
  return records + link;
}

vorbis_info *current_info(ov_file *vf) {
  return vf->seekable ? vf->link_infos + vf->current_link : vf->link_infos;
}

int _make_decode_ready(ov_file *vf) {
  if (vf->open_state == STATE_DECODING) return 0;
  if (vf->open_state < STATE_STREAM_SET) return ERR_FAULT;
  if (vorbis_synthesis_init(&vf->dsp, current_info(vf)) != 0) return ERR_BAD_LINK;
  vorbis_block_init(&vf->dsp, &vf->block);
  vf->open_state = STATE_DECODING;
  vf->bit_track = 0;
  vf->sample_track = 0;
  return 0;
}

void _decode_clear(ov_file *vf) {
  vorbis_dsp_clear(&vf->dsp);
  vorbis_block_clear(&vf->block);
  vf->open_state = STATE_OPEN;
}

// Sum of the lengths of the links before `link` (0 .. link_count), kept
// behind the per-link entries.
int64_t links_before(const ov_file *vf, int link) {
  return vf->pcm_lengths[2 * vf->link_count + link];
}

// Whole-stream position of a granule position in link `link`.
int64_t granule_to_position(const ov_file *vf, int link, int64_t granule) {
  int64_t g = sub_sat(granule, vf->pcm_lengths[2 * link]);
  if (g < 0) g = 0;
  return add_sat(g, links_before(vf, link));
}

// 1: a packet was decoded; 0: nothing to do without reading; else a code.
int _fetch_and_process_packet(ov_file *vf, int read_pages, int span) {
  ogg_page og;
  if (vf->open_state < STATE_OPEN) return ERR_INVALID;
  for (;;) {
    if (vf->open_state == STATE_STREAM_SET) {
      int ret = _make_decode_ready(vf);
      if (ret < 0) {
        // Give up the link for now: the next call reads on, one page at a
        // time, instead of failing forever at the same place.
        vf->open_state = STATE_OPEN;
        return ret;
      }
    }
    if (vf->open_state == STATE_DECODING) {
      int h = halfrate_shift(vf);
      for (;;) {
        ogg_packet op;
        int result = ogg_stream_packetout(&vf->stream, &op);
        if (result < 0) return ERR_HOLE;
        if (result == 0) break;
        int64_t granule = op.granule_position;
        if (vorbis_synthesis(&vf->block, &op) != 0) continue;  // header or damaged
        if (vorbis_synthesis_pcmout(&vf->dsp, nullptr) != 0) return ERR_FAULT;
        vorbis_synthesis_blockin(&vf->dsp, &vf->block);
        int64_t ready = static_cast<int64_t>(vorbis_synthesis_pcmout(&vf->dsp, nullptr)) << h;
        vf->sample_track += static_cast<double>(ready);
        vf->bit_track += static_cast<double>(op.size) * 8;
        if (granule != -1 && !op.ends_stream) {
          if (vf->seekable) {
            // The first link's initial offset is removed as for every other
            // link, so positions agree with those the seeks compute.
            vf->pcm_position = sub_sat(granule_to_position(vf, vf->current_link, granule), ready);
          } else {
            int64_t g = granule < 0 ? 0 : granule;
            vf->pcm_position = sub_sat(g, ready);
          }
        }
        return 1;
      }
    }
    if (!read_pages) return 0;
    if (_get_next_page(vf, &og, -1) < 0) return ERR_EOF;
    vf->bit_track += static_cast<double>(og.header_size) * 8;
    if (vf->open_state == STATE_DECODING && vf->current_serial != ogg_page_serialno(&og)) {
      if (!ogg_page_bos(&og)) continue;  // another logical stream
      if (!span) {
        // The page stays for a later call that may cross into the next link:
        // once dropped, every page of that link would be passed over as
        // another stream's.
        _unread_page(vf, &og);
        return ERR_EOF;
      }
      _decode_clear(vf);  // the next link has begun
    }
    if (vf->open_state == STATE_OPEN) {
      if (vf->seekable) {
        if (!enter_page_link(vf, &og)) continue;  // a stream multiplexed beside Vorbis
      } else {
        // The single record is refilled from this link's headers; the
        // caller's half-rate choice carries over to it.
        int h = halfrate_shift(vf);
        vorbis_info_clear(vf->link_infos);
        vorbis_comment_clear(vf->link_comments);
        int ret = _fetch_headers(vf, vf->link_infos, vf->link_comments, nullptr, nullptr, &og);
        if (ret) return ret;
        if (h) vorbis_synthesis_halfrate(vf->link_infos, 1);
        vf->current_serial = vf->stream.serial;
        ++vf->current_link;
        continue;
      }
    }
    ogg_stream_pagein(&vf->stream, &og);
  }
}

}  // namespace
}  // namespace quillet

// ---- PCM conversion --------------------------------------------------------

namespace quillet {
namespace {

int host_is_big_endian() {
  uint32_t pattern = 0xfeedfaceu;
  unsigned char first;
  std::memcpy(&first, &pattern, 1);
  return first == 0xfe;
}

// Nearest integer, ties to even, under the rounding mode set below.
inline int vorbis_ftoi(double f) {
#ifdef QUILLET_SSE2_ROUND
  return _mm_cvtsd_si32(_mm_set_sd(f));
#else
  return static_cast<int>(std::lrint(f));
#endif
}

int vorbis_fpu_setround() {
  int saved = std::fegetround();
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  return saved;
}

void vorbis_fpu_restore(int saved) {
  if (saved != FE_TONEAREST) std::fesetround(saved);
}

// x scaled in single precision, rounded, clamped to lo..hi. Out-of-range
// values are clamped before rounding, which gives the same result and keeps
// the conversion defined; not-a-number becomes 0.
template <int kLow, int kHigh>
inline int scale_round(float x, float scale) {
  float v = x * scale;
  if (v >= static_cast<float>(kHigh)) return kHigh;
  if (v <= static_cast<float>(kLow)) return kLow;
  if (v != v) return 0;
  return vorbis_ftoi(v);
}

void convert_8(char *out, float **pcm, long channels, long samples, bool is_signed) {
  const int bias = is_signed ? 0 : 128;
  for (long j = 0; j < samples; ++j)
    for (long i = 0; i < channels; ++i) {
      int v = scale_round<-128, 127>(pcm[i][j], 128.f) + bias;
      *out++ = static_cast<char>(static_cast<unsigned char>(v & 0xff));
    }
}

template <bool kSigned, bool kNative, bool kBigEndian>
void convert_16(char *out, float **pcm, long channels, long from, long samples) {
  const long stride = 2 * channels;
  for (long i = 0; i < channels; ++i) {
    const float *src = pcm[i];
    char *dst = out + from * stride + 2 * i;
    for (long j = from; j < samples; ++j, dst += stride) {
      int v = scale_round<-32768, 32767>(src[j], 32768.f) + (kSigned ? 0 : 32768);
      uint16_t word = static_cast<uint16_t>(v & 0xffff);
      if (kNative) {
        std::memcpy(dst, &word, 2);
      } else if (kBigEndian) {
        dst[0] = static_cast<char>(word >> 8);
        dst[1] = static_cast<char>(word & 0xff);
      } else {
        dst[0] = static_cast<char>(word & 0xff);
        dst[1] = static_cast<char>(word >> 8);
      }
    }
  }
}

#ifdef QUILLET_SSE2_ROUND
// Eight samples of one channel exactly as scale_round gives them: not-a-number
// to 0, clamped, then rounded under the mode vorbis_fpu_setround chose.
template <bool kSigned, bool kSwap>
inline __m128i round8_16(const float *src) {
  const __m128 scale = _mm_set1_ps(32768.f);
  const __m128 lo = _mm_set1_ps(-32768.f);
  const __m128 hi = _mm_set1_ps(32767.f);
  __m128 a = _mm_mul_ps(_mm_loadu_ps(src), scale);
  __m128 b = _mm_mul_ps(_mm_loadu_ps(src + 4), scale);
  a = _mm_min_ps(_mm_max_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), lo), hi);
  b = _mm_min_ps(_mm_max_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), lo), hi);
  __m128i v = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
  if (!kSigned) v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
  if (kSwap) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
}

// Mono and stereo, the usual layouts, eight frames at a time on a
// little-endian host. Returns the frames done; the scalar loop does the rest.
template <bool kSigned, bool kSwap>
long convert_16_vector(char *out, float **pcm, long channels, long samples) {
  long j = 0;
  if (channels == 1) {
    for (; j + 8 <= samples; j += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j), round8_16<kSigned, kSwap>(pcm[0] + j));
  } else if (channels == 2) {
    for (; j + 8 <= samples; j += 8) {
      const __m128i l = round8_16<kSigned, kSwap>(pcm[0] + j);
      const __m128i r = round8_16<kSigned, kSwap>(pcm[1] + j);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * j), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * j + 16), _mm_unpackhi_epi16(l, r));
    }
  }
  return j;
}
#endif

template <bool kSigned>
void convert_16_any(char *out, float **pcm, long channels, long samples, bool big_endian) {
  const bool host_big = host_is_big_endian() != 0;
  long from = 0;
#ifdef QUILLET_SSE2_ROUND
  if (!host_big)
    from = big_endian ? convert_16_vector<kSigned, true>(out, pcm, channels, samples)
                      : convert_16_vector<kSigned, false>(out, pcm, channels, samples);
#endif
  if (big_endian == host_big) convert_16<kSigned, true, false>(out, pcm, channels, from, samples);
  else if (big_endian) convert_16<kSigned, false, true>(out, pcm, channels, from, samples);
  else convert_16<kSigned, false, false>(out, pcm, channels, from, samples);
}

void convert_pcm(char *out, float **pcm, long channels, long samples, int word,
                 bool big_endian, bool is_signed) {
  int saved = vorbis_fpu_setround();
  if (word == 1) convert_8(out, pcm, channels, samples, is_signed);
  else if (is_signed) convert_16_any<true>(out, pcm, channels, samples, big_endian);
  else convert_16_any<false>(out, pcm, channels, samples, big_endian);
  vorbis_fpu_restore(saved);
}

// Decodes until samples are ready. 1: ready; 0: end of data; else a code.
int fill_decoder(ov_file *vf, float ***pcm, long *samples) {
  for (;;) {
    if (vf->open_state == STATE_DECODING) {
      *samples = vorbis_synthesis_pcmout(&vf->dsp, pcm);
      if (*samples > 0) return 1;
    }
    int ret = _fetch_and_process_packet(vf, 1, 1);
    if (ret == ERR_EOF) return 0;
    if (ret <= 0) return ret;
  }
}

void advance_position(ov_file *vf, long samples) {
  // An unknown position stays unknown until the next granule position.
  if (vf->pcm_position >= 0)
    vf->pcm_position = add_sat(vf->pcm_position, static_cast<int64_t>(samples)
                                                     << halfrate_shift(vf));
}

// ---- Seeking helpers -------------------------------------------------------

double link_duration(const ov_file *vf, int link) {
  long rate = vf->link_infos[link].rate;
  if (rate <= 0) return 0;
  return static_cast<double>(vf->pcm_lengths[2 * link + 1]) / static_cast<double>(rate);
}

// Points the handle at `link` for decoding from a new place. A handle whose
// decoder was cleared (after a failed seek) is set up again even when the
// link is unchanged.
void select_link(ov_file *vf, int link) {
  if (link != vf->current_link || vf->open_state < STATE_STREAM_SET) {
    _decode_clear(vf);
    vf->current_link = link;
    vf->current_serial = vf->link_serials[link];
    vf->open_state = STATE_STREAM_SET;
  } else {
    vorbis_synthesis_restart(&vf->dsp);
  }
  ogg_stream_reset_serialno(&vf->stream, static_cast<int>(vf->current_serial));
}

// ---- Crosslap --------------------------------------------------------------

int _ov_initset(ov_file *vf) {
  while (vf->open_state != STATE_DECODING) {
    int ret = _fetch_and_process_packet(vf, 1, 0);
    if (ret < 0 && ret != ERR_HOLE) return ret;
  }
  return 0;
}

int _ov_initprime(ov_file *vf) {
  for (;;) {
    if (vf->open_state == STATE_DECODING && vorbis_synthesis_pcmout(&vf->dsp, nullptr) > 0)
      return 0;
    int ret = _fetch_and_process_packet(vf, 1, 0);
    if (ret < 0 && ret != ERR_HOLE) return ret;
  }
}

// Per-call lap buffer: channel pointers followed by the samples.
float **alloc_lap(int channels, int n) {
  if (channels <= 0 || n <= 0) return nullptr;
  size_t head = sizeof(float *) * static_cast<size_t>(channels);
  size_t body = sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(n);
  void *block = std::malloc(head + body);
  if (!block) return nullptr;
  float **lap = static_cast<float **>(block);
  float *samples = reinterpret_cast<float *>(static_cast<char *>(block) + head);
  for (int i = 0; i < channels; ++i) lap[i] = samples + static_cast<size_t>(i) * n;
  return lap;
}

// Takes the next n samples the handle would play, without moving its
// position; past its end the decoder's overlap region, then silence.
void _ov_getlap(ov_file *vf, const vorbis_info *vi, vorbis_dsp_state *vd, float **lap, int n) {
  int got = 0;
  float **pcm;
  while (got < n) {
    int ready = vorbis_synthesis_pcmout(vd, &pcm);
    if (ready > 0) {
      int k = ready < n - got ? ready : n - got;
      for (int i = 0; i < vi->channels; ++i)
        std::memcpy(lap[i] + got, pcm[i], sizeof(float) * static_cast<size_t>(k));
      got += k;
      vorbis_synthesis_read(vd, k);
    } else {
      // Only a hole lets the loop go on: any other failure would repeat.
      int ret = _fetch_and_process_packet(vf, 1, 0);
      if (ret < 0 && ret != ERR_HOLE) break;
    }
  }
  if (got < n) {
    int k = vf->open_state == STATE_DECODING ? vorbis_synthesis_lapout(vd, &pcm) : 0;
    if (k > n - got) k = n - got;
    if (k > 0) {
      for (int i = 0; i < vi->channels; ++i)
        std::memcpy(lap[i] + got, pcm[i], sizeof(float) * static_cast<size_t>(k));
      got += k;
    }
    for (int i = 0; i < vi->channels; ++i)
      std::memset(lap[i] + got, 0, sizeof(float) * static_cast<size_t>(n - got));
  }
}

void _ov_splice(float **dest, float **lap, int n1, int n2, int ch1, int ch2, const float *w1,
                const float *w2, int available) {
  int n = n1;
  const float *w = w1;
  if (n1 > n2) {
    n = n2;
    w = w2;
  }
  if (n > available) n = available;
  int both = ch1 < ch2 ? ch1 : ch2;
  for (int i = 0; i < both; ++i) {
    float *d = dest[i];
    const float *s = lap[i];
    for (int j = 0; j < n; ++j) {
      float f = w[j] * w[j];
      d[j] = d[j] * f + s[j] * (1.f - f);
    }
  }
  for (int i = both; i < ch2; ++i) {
    float *d = dest[i];
    for (int j = 0; j < n; ++j) d[j] *= w[j] * w[j];
  }
}

int lap_length(const vorbis_info *vi, int h) {
  long size = vorbis_info_blocksize(const_cast<vorbis_info *>(vi), 0);
  return size > 0 ? static_cast<int>(size >> (1 + h)) : 0;
}

template <typename Position, typename SeekFunction>
int seek_lap(ov_file *vf, Position pos, SeekFunction seek) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  int ret = _ov_initset(vf);
  if (ret) return ret;
  vorbis_info *vi = ov_info(vf, -1);
  int h = halfrate_shift(vf);
  int ch1 = vi->channels;
  int n1 = lap_length(vi, h);
  const float *w1 = vorbis_window(&vf->dsp, 0);
  float **lap = alloc_lap(ch1, n1);
  if (!lap) return ERR_FAULT;
  _ov_getlap(vf, vi, &vf->dsp, lap, n1);

  ret = seek(vf, pos);
  if (ret == 0) ret = _ov_initprime(vf);
  if (ret == 0) {
    vi = ov_info(vf, -1);
    int ch2 = vi->channels;
    int n2 = lap_length(vi, h);
    const float *w2 = vorbis_window(&vf->dsp, 0);
    float **pcm;
    int available = vorbis_synthesis_lapout(&vf->dsp, &pcm);
    _ov_splice(pcm, lap, n1, n2, ch1, ch2, w1, w2, available);
  }
  std::free(lap);
  return ret;
}

}  // namespace
}  // namespace quillet

using namespace quillet;

// ---- Opening and closing ----------------------------------------------------

int ov_clear(ov_file *vf) {
  if (!vf) return 0;
  vorbis_block_clear(&vf->block);
  vorbis_dsp_clear(&vf->dsp);
  ogg_stream_clear(&vf->stream);
  if (vf->link_infos && vf->link_count > 0) {
    for (int i = 0; i < vf->link_count; ++i) {
      vorbis_info_clear(vf->link_infos + i);
      vorbis_comment_clear(vf->link_comments + i);
    }
  }
  std::free(vf->link_infos);
  std::free(vf->link_comments);
  std::free(vf->data_offsets);
  std::free(vf->pcm_lengths);
  std::free(vf->link_serials);
  std::free(vf->link_offsets);
  ogg_sync_clear(&vf->sync);
  if (vf->data_source && vf->callbacks.close) vf->callbacks.close(vf->data_source);
  std::memset(vf, 0, sizeof(*vf));
  return 0;
}

int ov_open_callbacks(void *data_source, ov_file *vf, const char *initial, long initial_size,
                      ov_callbacks callbacks) {
  if (!vf) return ERR_INVALID;
  int ret = _ov_open1(data_source, vf, initial, initial_size, callbacks);
  if (ret) return ret;
  return _ov_open2(vf);
}

int ov_open(FILE *f, ov_file *vf, const char *initial, long initial_size) {
  return ov_open_callbacks(f, vf, initial, initial_size, kStdioCallbacks);
}

int ov_fopen(const char *path, ov_file *vf) {
  if (!vf) return ERR_INVALID;
  if (!path) return ERR_FALSE;
  FILE *f = std::fopen(path, "rb");
  if (!f) return ERR_FALSE;
  int ret = ov_open(f, vf, nullptr, 0);
  if (ret) std::fclose(f);
  return ret;
}

int ov_test_callbacks(void *data_source, ov_file *vf, const char *initial, long initial_size,
                      ov_callbacks callbacks) {
  if (!vf) return ERR_INVALID;
  return _ov_open1(data_source, vf, initial, initial_size, callbacks);
}

int ov_test(FILE *f, ov_file *vf, const char *initial, long initial_size) {
  return ov_test_callbacks(f, vf, initial, initial_size, kStdioCallbacks);
}

int ov_test_open(ov_file *vf) {
  if (!vf) return ERR_INVALID;
  return _ov_open2(vf);
}

// ---- Decoding ---------------------------------------------------------------

long ov_read_filter(ov_file *vf, char *buffer, int length, int big_endian, int word,
                    int is_signed, int *link, ov_filter_func filter, void *filter_param) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  // Only 8- and 16-bit words exist; anything else would report bytes it
  // never wrote.
  if ((word != 1 && word != 2) || !buffer) return ERR_INVALID;
  float **pcm = nullptr;
  long samples = 0;
  int ret = fill_decoder(vf, &pcm, &samples);
  if (ret <= 0) return ret;

  const vorbis_info *vi = ov_info(vf, -1);
  long channels = vi ? vi->channels : 0;
  if (channels <= 0) return ERR_INVALID;
  long frame = word * channels;
  if (samples > length / frame) samples = length / frame;
  if (samples <= 0) return ERR_INVALID;  // nothing consumed

  if (filter) filter(pcm, channels, samples, filter_param);
  convert_pcm(buffer, pcm, channels, samples, word, big_endian != 0, is_signed != 0);

  vorbis_synthesis_read(&vf->dsp, static_cast<int>(samples));
  advance_position(vf, samples);
  if (link) *link = vf->current_link;
  return samples * frame;
}

long ov_read(ov_file *vf, char *buffer, int length, int big_endian, int word, int is_signed,
             int *link) {
  return ov_read_filter(vf, buffer, length, big_endian, word, is_signed, link, nullptr, nullptr);
}

long ov_read_float(ov_file *vf, float ***pcm_channels, int max_samples, int *link) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (max_samples <= 0) return ERR_INVALID;
  float **pcm = nullptr;
  long samples = 0;
  int ret = fill_decoder(vf, &pcm, &samples);
  if (ret <= 0) return ret;
  if (pcm_channels) *pcm_channels = pcm;
  if (samples > max_samples) samples = max_samples;
  vorbis_synthesis_read(&vf->dsp, static_cast<int>(samples));
  advance_position(vf, samples);
  if (link) *link = vf->current_link;
  return samples;
}

int ov_halfrate(ov_file *vf, int flag) {
  if (!vf || !vf->link_infos) return ERR_INVALID;
  // The decoder reads the flag when it is built, so the flags change first
  // and the decoder is rebuilt afterwards by seeking back to the position.
  bool rebuild = vf->open_state == STATE_DECODING;
  int64_t position = vf->pcm_position;
  if (rebuild) {
    vorbis_dsp_clear(&vf->dsp);
    vorbis_block_clear(&vf->block);
    vf->open_state = STATE_STREAM_SET;
  }
  int ret = 0;
  for (int i = 0; i < vf->link_count; ++i) {
    if (!vf->link_infos[i].codec_setup) continue;
    if (vorbis_synthesis_halfrate(vf->link_infos + i, flag) != 0) {
      for (int j = 0; j < vf->link_count; ++j)
        if (vf->link_infos[j].codec_setup) vorbis_synthesis_halfrate(vf->link_infos + j, 0);
      ret = ERR_INVALID;
      break;
    }
  }
  if (rebuild) {
    vf->pcm_position = -1;
    if (position >= 0 && vf->seekable) ov_pcm_seek(vf, position);
  }
  return ret;
}

int ov_halfrate_p(ov_file *vf) {
  if (!vf || !vf->link_infos) return ERR_INVALID;
  return halfrate_shift(vf);
}

// ---- Queries ------------------------------------------------------------------

long ov_streams(ov_file *vf) { return vf ? vf->link_count : 0; }

long ov_seekable(ov_file *vf) { return vf ? vf->seekable : 0; }

vorbis_info *ov_info(ov_file *vf, int link) {
  return vf ? quillet::link_record(vf, vf->link_infos, link) : nullptr;
}

vorbis_comment *ov_comment(ov_file *vf, int link) {
  return vf ? quillet::link_record(vf, vf->link_comments, link) : nullptr;
}

long ov_serialnumber(ov_file *vf, int link) {
  if (!vf) return ERR_INVALID;
  if (link >= vf->link_count) link = vf->link_count - 1;
  if (!vf->seekable && link >= 0) link = -1;
  if (link < 0 || !vf->link_serials) return vf->current_serial;
  return vf->link_serials[link];
}

int64_t ov_raw_total(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || !vf->seekable || link >= vf->link_count)
    return ERR_INVALID;
  if (link < 0) {
    int64_t sum = 0;
    for (int i = 0; i < vf->link_count; ++i) sum = add_sat(sum, ov_raw_total(vf, i));
    return sum;
  }
  return vf->link_offsets[link + 1] - vf->link_offsets[link];
}

int64_t ov_pcm_total(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || !vf->seekable || link >= vf->link_count)
    return ERR_INVALID;
  if (link < 0) return links_before(vf, vf->link_count);
  return vf->pcm_lengths[2 * link + 1];
}

double ov_time_total(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || !vf->seekable || link >= vf->link_count)
    return ERR_INVALID;
  if (link < 0) {
    double sum = 0;
    for (int i = 0; i < vf->link_count; ++i) sum += link_duration(vf, i);
    return sum;
  }
  return link_duration(vf, link);
}

long ov_bitrate(ov_file *vf, int link) {
  if (!vf || vf->open_state < STATE_OPEN || link >= vf->link_count) return ERR_INVALID;
  if (!vf->seekable && link != 0) return ov_bitrate(vf, 0);
  if (link < 0) {
    int64_t bytes = 0;
    for (int i = 0; i < vf->link_count; ++i)
      bytes = add_sat(bytes, vf->link_offsets[i + 1] - vf->data_offsets[i]);
    double seconds = ov_time_total(vf, -1);
    if (!(seconds > 0)) return ERR_FALSE;  // no duration, no rate
    float quotient = static_cast<float>(static_cast<double>(bytes) * 8 / seconds);
    return clamp_to<long>(std::round(static_cast<double>(quotient)));
  }
  if (vf->seekable) {
    double seconds = ov_time_total(vf, link);
    if (!(seconds > 0)) return ERR_FALSE;
    double bits = static_cast<double>(vf->link_offsets[link + 1] - vf->data_offsets[link]) * 8;
    return clamp_to<long>(std::round(bits / seconds));
  }
  const vorbis_info *vi = vf->link_infos;
  if (vi->bitrate_nominal > 0) return vi->bitrate_nominal;
  if (vi->bitrate_maximum > 0) {
    if (vi->bitrate_minimum > 0)
      return static_cast<long>((static_cast<int64_t>(vi->bitrate_maximum) + vi->bitrate_minimum) / 2);
    return vi->bitrate_maximum;
  }
  return ERR_FALSE;
}

long ov_bitrate_instant(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  int link = vf->seekable ? vf->current_link : 0;
  if (vf->sample_track == 0) return ERR_FALSE;
  double rate = static_cast<double>(vf->link_infos[link].rate);
  long ret = clamp_to<long>(rate * (vf->bit_track / vf->sample_track) + 0.5);
  vf->bit_track = 0;
  vf->sample_track = 0;
  return ret;
}

int64_t ov_raw_tell(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  return vf->offset;
}

int64_t ov_pcm_tell(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  return vf->pcm_position;
}

double ov_time_tell(ov_file *vf) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) {
    long rate = vf->link_infos[0].rate;
    return rate > 0 ? static_cast<double>(vf->pcm_position) / static_cast<double>(rate) : 0;
  }
  if (vf->pcm_position < 0) return ERR_INVALID;  // position unknown after a failed seek
  int64_t position = ov_pcm_total(vf, -1);
  double seconds = ov_time_total(vf, -1);
  int link;
  for (link = vf->link_count - 1; link > 0; --link) {
    position -= vf->pcm_lengths[2 * link + 1];
    seconds -= link_duration(vf, link);
    if (vf->pcm_position >= position) break;
  }
  if (link == 0) {  // the walk always stops here, where the position is at least 0
    position -= vf->pcm_lengths[1];
    seconds -= link_duration(vf, 0);
  }
  long rate = vf->link_infos[link].rate;
  if (rate <= 0) return seconds;
  return seconds + static_cast<double>(vf->pcm_position - position) / static_cast<double>(rate);
}

// ---- Seeking ------------------------------------------------------------------

int ov_raw_seek(ov_file *vf, int64_t pos) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) return ERR_NO_SEEK;
  if (pos < 0 || pos > vf->end) return ERR_INVALID;

  // Within the current link the decoder is kept and only restarted.
  if (vf->open_state >= STATE_STREAM_SET &&
      (pos < vf->link_offsets[vf->current_link] || pos >= vf->link_offsets[vf->current_link + 1]))
    _decode_clear(vf);
  vf->pcm_position = -1;
  ogg_stream_reset_serialno(&vf->stream, static_cast<int>(vf->current_serial));
  vorbis_synthesis_restart(&vf->dsp);
  if (_seek_helper(vf, pos)) {
    _decode_clear(vf);
    return ERR_BAD_LINK;
  }

  // Packets are examined in a scratch copy of the stream; each one is left in
  // `stream` for decoding or removed from it, so the two stay in step. The
  // position is the first granule position found less the samples that the
  // packets left before it will produce.
  ogg_stream_state work;
  ogg_stream_init(&work, static_cast<int>(vf->current_serial));
  ogg_stream_reset(&work);
  long last_block = 0;
  int64_t accumulated = 0;
  bool last_page = false, first_page = false, link_page_seen = false;
  ogg_page og;
  for (;;) {
    if (vf->open_state >= STATE_STREAM_SET) {
      ogg_packet op;
      if (ogg_stream_packetout(&work, &op) > 0) {
        vorbis_info *vi = vf->link_infos + vf->current_link;
        if (vi->codec_setup) {
          long block = vorbis_packet_blocksize(vi, &op);
          if (block < 0) {
            ogg_stream_packetout(&vf->stream, nullptr);
            block = 0;
          } else if (last_page && !first_page) {
            // Mid-stream on the final page: its trimmed samples cannot be
            // placed, so decoding resumes after it.
            ogg_stream_packetout(&vf->stream, nullptr);
          } else if (last_block) {
            accumulated += (last_block + block) >> 2;
          }
          if (op.granule_position != -1) {
            int64_t position =
                sub_sat(granule_to_position(vf, vf->current_link, op.granule_position), accumulated);
            vf->pcm_position = position < 0 ? 0 : position;
            break;
          }
          last_block = block;
          continue;
        }
        ogg_stream_packetout(&vf->stream, nullptr);
      }
    }
    if (last_block) {  // packets without any granule position, none left
      vf->pcm_position = -1;
      break;
    }
    int64_t page_at = _get_next_page(vf, &og, -1);
    if (page_at < 0) {
      vf->pcm_position = ov_pcm_total(vf, -1);
      break;
    }
    if (vf->open_state >= STATE_STREAM_SET && vf->current_serial != ogg_page_serialno(&og) &&
        ogg_page_bos(&og)) {
      _decode_clear(vf);  // a new link begins
      ogg_stream_reset(&work);
    }
    if (vf->open_state < STATE_STREAM_SET) {
      if (!enter_page_link(vf, &og)) continue;
      ogg_stream_reset_serialno(&work, static_cast<int>(vf->current_serial));
      link_page_seen = false;
    }
    // Whether decoding starts at the link's first data page is judged on
    // the first page of the link read, also when the link was already
    // selected: a link whose only audio page is its last one must not be
    // skipped when the seek lands at its start.
    if (!link_page_seen && ogg_page_serialno(&og) == vf->current_serial) {
      first_page = page_at <= vf->data_offsets[vf->current_link];
      link_page_seen = true;
    }
    ogg_stream_pagein(&vf->stream, &og);
    ogg_stream_pagein(&work, &og);
    last_page = ogg_page_eos(&og) != 0;
  }
  ogg_stream_clear(&work);
  vf->bit_track = 0;
  vf->sample_track = 0;
  return 0;
}

int ov_pcm_seek_page(ov_file *vf, int64_t pos) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) return ERR_NO_SEEK;
  int64_t total = ov_pcm_total(vf, -1);
  if (pos < 0 || pos > total) return ERR_INVALID;

  int link;
  for (link = vf->link_count - 1; link > 0; --link) {
    total -= vf->pcm_lengths[2 * link + 1];
    if (pos >= total) break;
  }
  if (link == 0) total = 0;  // total is now where the link starts

  ogg_page og;
  int64_t result = 0;
  int64_t begin = vf->data_offsets[link];
  int64_t end = vf->link_offsets[link + 1];
  int64_t begin_time = vf->pcm_lengths[2 * link];
  int64_t end_time = add_sat(begin_time, vf->pcm_lengths[2 * link + 1]);
  int64_t target = add_sat(pos - total, begin_time);
  int64_t best = -1;
  long serial = vf->link_serials[link];

  // Bisection over the link's data pages for the last page whose granule
  // position is before the target. Every step moves `begin` up or `end`
  // down, so it ends on any input.
  while (begin < end) {
    int64_t probe = begin;
    if (end - begin >= kChunk) {
      // Bytes times samples, then divided: the order fixes the rounding.
      double span = static_cast<double>(end - begin) *
                    (static_cast<double>(target) - static_cast<double>(begin_time)) /
                    (static_cast<double>(end_time) - static_cast<double>(begin_time));
      if (!(span >= 0)) span = 0;  // also catches 0/0 from an empty range
      if (span > static_cast<double>(end - begin)) span = static_cast<double>(end - begin);
      probe = begin + static_cast<int64_t>(span) - kChunk;
      if (probe < begin + kChunk) probe = begin;
    }
    result = _seek_helper(vf, probe);
    if (result) goto seek_error;
    for (bool reprobe = false; begin < end && !reprobe;) {
      int64_t at = _get_next_page(vf, &og, end - vf->offset);
      if (at == ERR_READ) {
        result = ERR_READ;
        goto seek_error;
      }
      if (at < 0) {
        if (probe <= begin + 1) {
          end = begin;  // search over
        } else {
          // Nothing usable starts between probe and end; look further back
          // without rescanning that stretch.
          end = probe;
          probe = probe - kChunk <= begin ? begin + 1 : probe - kChunk;
          result = _seek_helper(vf, probe);
          if (result) goto seek_error;
        }
        continue;
      }
      if (ogg_page_serialno(&og) != serial) continue;
      int64_t granule = ogg_page_granulepos(&og);
      if (granule == -1) continue;
      if (granule < target) {
        best = at;
        begin = vf->offset;
        begin_time = granule;
        if (sub_sat(target, granule) > kForwardScan) reprobe = true;
        else probe = begin;
      } else if (probe <= begin + 1) {
        end = begin;
      } else if (end == vf->offset) {
        end = at;
        probe = probe - kChunk <= begin ? begin + 1 : probe - kChunk;
        result = _seek_helper(vf, probe);
        if (result) goto seek_error;
      } else {
        end = probe;
        end_time = granule;
        reprobe = true;
      }
    }
  }

  if (best == -1) {
    // The target lies before the link's first granule position: decoding
    // starts at the link's first data page.
    result = _seek_helper(vf, vf->data_offsets[link]);
    if (result) goto seek_error;
    int64_t limit = link + 1 < vf->link_count ? vf->link_offsets[link + 1] : INT64_MAX;
    bool found = false;
    for (;;) {
      int64_t at = _get_next_page(vf, &og, -1);
      if (at == ERR_READ) {
        result = ERR_READ;
        goto seek_error;
      }
      if (at < 0 || at >= limit) break;
      if (ogg_page_serialno(&og) == serial) {
        found = true;
        break;
      }
    }
    if (found) {
      vf->pcm_position = total;
      select_link(vf, link);
      ogg_stream_pagein(&vf->stream, &og);
    } else {
      // A link without audio pages: its start is also its end, where a
      // byte seek to its data places the handle.
      if (vf->pcm_lengths[2 * link + 1] != 0) {
        result = ERR_BAD_LINK;
        goto seek_error;
      }
      result = ov_raw_seek(vf, vf->data_offsets[link] > vf->end ? vf->end : vf->data_offsets[link]);
      if (result) goto seek_error;
    }
  } else {
    result = _seek_helper(vf, best);
    vf->pcm_position = -1;
    if (result) goto seek_error;
    result = _get_next_page(vf, &og, -1);
    if (result < 0) goto seek_error;
    select_link(vf, link);
    ogg_stream_pagein(&vf->stream, &og);
    for (;;) {
      ogg_packet op;
      int got = ogg_stream_packetpeek(&vf->stream, &op);
      if (got == 0) {
        // The packet that ends on page `best` began on an earlier page.
        int64_t at = best;
        while (at > vf->data_offsets[link]) {
          at = _get_prev_page(vf, at, &og);
          if (at < 0) {
            result = at;
            goto seek_error;
          }
          if (ogg_page_serialno(&og) == vf->current_serial &&
              (ogg_page_granulepos(&og) > -1 || !ogg_page_continued(&og)))
            return ov_raw_seek(vf, at);
        }
        result = ERR_BAD_LINK;
        goto seek_error;
      }
      if (got < 0) {
        result = ERR_BAD_PACKET;
        goto seek_error;
      }
      if (op.granule_position != -1) {
        vf->pcm_position = granule_to_position(vf, vf->current_link, op.granule_position);
        break;
      }
      ogg_stream_packetout(&vf->stream, nullptr);
    }
  }

  if (vf->pcm_position > pos || pos > ov_pcm_total(vf, -1)) {
    result = ERR_FAULT;
    goto seek_error;
  }
  vf->bit_track = 0;
  vf->sample_track = 0;
  return 0;

seek_error:
  vf->pcm_position = -1;
  _decode_clear(vf);
  return static_cast<int>(result);
}

int ov_pcm_seek(ov_file *vf, int64_t pos) {
  int ret = ov_pcm_seek_page(vf, pos);
  if (ret < 0) return ret;
  // A page seek that found only the end of the data leaves no link to
  // decode from; the handle is already where it should be.
  if (vf->open_state < STATE_STREAM_SET && vf->pcm_position == pos) return 0;
  ret = _make_decode_ready(vf);
  if (ret) return ret;

  // Skip whole packets, tracking only, up to the one whose block can reach
  // the target. The reach is judged with the long block of the link being
  // skipped: in a chain the first link's may be shorter.
  long last_block = 0;
  for (;;) {
    ogg_packet op;
    int got = ogg_stream_packetpeek(&vf->stream, &op);
    if (got > 0) {
      long block = vorbis_packet_blocksize(vf->link_infos + vf->current_link, &op);
      if (block < 0) {
        ogg_stream_packetout(&vf->stream, nullptr);
        continue;
      }
      if (last_block) vf->pcm_position = add_sat(vf->pcm_position, (last_block + block) >> 2);
      long long_block = vorbis_info_blocksize(vf->link_infos + vf->current_link, 1);
      if (add_sat(vf->pcm_position, (block + long_block) >> 2) >= pos) break;
      ogg_stream_packetout(&vf->stream, nullptr);
      vorbis_synthesis_trackonly(&vf->block, &op);
      vorbis_synthesis_blockin(&vf->dsp, &vf->block);
      if (op.granule_position > -1)
        vf->pcm_position = granule_to_position(vf, vf->current_link, op.granule_position);
      last_block = block;
      continue;
    }
    if (got < 0) break;  // a hole
    ogg_page og;
    if (_get_next_page(vf, &og, -1) < 0) break;
    if (ogg_page_bos(&og)) _decode_clear(vf);
    if (vf->open_state < STATE_STREAM_SET) {
      if (!enter_page_link(vf, &og)) continue;
      ret = _make_decode_ready(vf);
      if (ret) return ret;
      last_block = 0;
    }
    ogg_stream_pagein(&vf->stream, &og);
  }
  vf->bit_track = 0;
  vf->sample_track = 0;

  // Decode and discard up to the target.
  int h = halfrate_shift(vf);
  int64_t target = (pos >> h) << h;
  while (vf->pcm_position < target) {
    int64_t need = (pos - vf->pcm_position) >> h;
    // At half rate a link starting at an odd position never hits an even
    // target; stop at the last sample before it.
    if (need <= 0) break;
    int64_t ready = vf->open_state == STATE_DECODING ? vorbis_synthesis_pcmout(&vf->dsp, nullptr) : 0;
    int64_t n = ready < need ? ready : need;
    vorbis_synthesis_read(&vf->dsp, static_cast<int>(n));
    vf->pcm_position += n << h;
    if (n < need) {
      int got = _fetch_and_process_packet(vf, 1, 1);
      // A hole has been consumed and decoding goes on after it.
      if (got <= 0 && got != ERR_HOLE) vf->pcm_position = ov_pcm_total(vf, -1);
    }
  }
  return 0;
}

namespace quillet {
namespace {

// Link and sample position of a time; ERR_INVALID past the last link.
int time_to_position(ov_file *vf, double seconds, int64_t *position) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) return ERR_NO_SEEK;
  if (!(seconds >= 0)) return ERR_INVALID;
  double start = 0;
  int64_t samples = 0;
  for (int link = 0; link < vf->link_count; ++link) {
    double duration = link_duration(vf, link);
    if (seconds < start + duration) {
      // The whole sum in double, then truncated: P + x can round up to the
      // next integer where x alone falls just short of it.
      double rate = static_cast<double>(vf->link_infos[link].rate);
      *position = clamp_to<int64_t>(static_cast<double>(samples) + rate * (seconds - start));
      return 0;
    }
    start += duration;
    samples = add_sat(samples, vf->pcm_lengths[2 * link + 1]);
  }
  return ERR_INVALID;
}

}  // namespace
}  // namespace quillet

int ov_time_seek(ov_file *vf, double seconds) {
  int64_t position;
  int ret = time_to_position(vf, seconds, &position);
  return ret ? ret : ov_pcm_seek(vf, position);
}

int ov_time_seek_page(ov_file *vf, double seconds) {
  int64_t position;
  int ret = time_to_position(vf, seconds, &position);
  return ret ? ret : ov_pcm_seek_page(vf, position);
}

// ---- Crossfaded joins -----------------------------------------------------------

int ov_crosslap(ov_file *old_vf, ov_file *new_vf) {
  if (!old_vf || !new_vf) return ERR_INVALID;
  if (old_vf == new_vf) return 0;
  if (old_vf->open_state < STATE_OPEN || new_vf->open_state < STATE_OPEN) return ERR_INVALID;
  int ret = _ov_initset(old_vf);
  if (ret) return ret;
  ret = _ov_initprime(new_vf);
  if (ret) return ret;

  vorbis_info *vi1 = ov_info(old_vf, -1);
  vorbis_info *vi2 = ov_info(new_vf, -1);
  int n1 = lap_length(vi1, halfrate_shift(old_vf));
  int n2 = lap_length(vi2, halfrate_shift(new_vf));
  const float *w1 = vorbis_window(&old_vf->dsp, 0);
  const float *w2 = vorbis_window(&new_vf->dsp, 0);
  float **lap = alloc_lap(vi1->channels, n1);
  if (!lap) return ERR_FAULT;
  _ov_getlap(old_vf, vi1, &old_vf->dsp, lap, n1);
  float **pcm;
  int available = vorbis_synthesis_lapout(&new_vf->dsp, &pcm);
  _ov_splice(pcm, lap, n1, n2, vi1->channels, vi2->channels, w1, w2, available);
  std::free(lap);
  return 0;
}

int ov_raw_seek_lap(ov_file *vf, int64_t offset) { return seek_lap(vf, offset, ov_raw_seek); }

int ov_pcm_seek_lap(ov_file *vf, int64_t position) { return seek_lap(vf, position, ov_pcm_seek); }

int ov_pcm_seek_page_lap(ov_file *vf, int64_t position) {
  return seek_lap(vf, position, ov_pcm_seek_page);
}

int ov_time_seek_lap(ov_file *vf, double seconds) { return seek_lap(vf, seconds, ov_time_seek); }

int ov_time_seek_page_lap(ov_file *vf, double seconds) {
  return seek_lap(vf, seconds, ov_time_seek_page);
}
