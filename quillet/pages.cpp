// quillet: serial lists, page reads from the source, and the backward page
// searches.

#include "handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillet {
namespace {

// The capture buffer could not grow, and the framing layer emptied it. A
// seekable source is moved back to the first byte it held, so that nothing
// is lost; from a stream the held bytes are gone, and reading resumes after
// them.
int lost_capture(ov_file *vf, long held) {
  if (held > 0) {
    if (!vf->callbacks.seek ||
        vf->callbacks.seek(vf->data_source, vf->offset, SEEK_SET) < 0)
      vf->offset += held;
  }
  return ERR_FAULT;
}

// Bytes read into the capture buffer, 0 at the end of the source, ERR_FAULT
// when the buffer cannot grow, or -1 for a read failure.
int _get_data(ov_file *vf) {
  errno = 0;
  if (!vf->callbacks.read) return -1;
  if (!vf->data_source) return 0;
  const long held = vf->sync.filled - vf->sync.consumed;
  char *buffer = ogg_sync_buffer(&vf->sync, kReadUnit);
  if (!buffer) return lost_capture(vf, held);
  size_t got = vf->callbacks.read(buffer, 1, kReadUnit, vf->data_source);
  if (got > static_cast<size_t>(kReadUnit)) return -1;  // callback broke its contract
  if (got > 0) {
    if (ogg_sync_wrote(&vf->sync, static_cast<long>(got)) != 0) return -1;
    return static_cast<int>(got);
  }
  if (errno) return -1;
  return 0;
}

}  // namespace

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

void release_list(long **list, int *count) {
  if (list) {
    std::free(*list);
    *list = nullptr;
  }
  if (count) *count = 0;
}

// ---- Page-level I/O ------------------------------------------------------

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
  bool ended = false;  // the source said so: it is not read again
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
    int got = ended ? 0 : _get_data(vf);
    if (got == ERR_FAULT) return ERR_FAULT;
    if (got < 0) return ERR_READ;
    if (got == 0) {
      ended = true;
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

int _page_in(ov_file *vf, ogg_page *og) {
  const int serial = vf->stream.serial;
  if (ogg_stream_pagein(&vf->stream, og) == 0) return 0;
  if (ogg_stream_check(&vf->stream) == 0) return -1;
  // The framing layer emptied the stream state when it could not grow; it
  // is made usable again (empty) where memory allows, else on a later call.
  if (ogg_stream_init(&vf->stream, serial) == 0) ogg_stream_reset_serialno(&vf->stream, serial);
  return ERR_FAULT;
}

namespace {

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

}  // namespace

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
// of that window, whose serial and granule are then reported. *last_end is
// where the last page of that window ends.
int64_t _get_prev_page_serial(ov_file *vf, int64_t position, const long *list, int count,
                              int *serial, int64_t *granule, int64_t *last_end) {
  ogg_page og;
  int64_t candidate = -1, last = -1;
  int last_serial = -1;
  int64_t last_granule = -1;
  int ret = scan_back(vf, position, &og, [&](int64_t at, const ogg_page &page) {
    last = at;
    *last_end = vf->offset;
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

}  // namespace quillet
