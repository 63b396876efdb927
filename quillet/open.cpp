// quillet: opening a source: the standard I/O callbacks, each link's
// headers, and the handle's set-up and release.

// 64-bit file offsets for the library's own standard I/O callbacks on
// 32-bit hosts; must precede every system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "handle.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillet {
namespace {

// ---- Standard I/O callbacks used by ov_open, ov_test and ov_fopen --------

size_t stdio_read(void *ptr, size_t size, size_t count, void *source) {
  if (!source) return 0;
  return std::fread(ptr, size, count, static_cast<FILE *>(source));
}

// A null source fails with -1, the same value a failed seek gives, so callers need one test only.
int _fseek64_wrap(void *source, int64_t offset, int origin) {
  if (!source) return -1;
#if defined(_WIN32)
  return _fseeki64(static_cast<FILE *>(source), offset, origin);
#else
  // The round trip rejects an offset that off_t cannot hold. With a 32-bit off_t, 4294967296 would
  // narrow to 0 and the seek would land at the start while reporting success.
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
  // The callback returns long, which has 32 bits on some hosts. There a position of 3221225472 is
  // above LONG_MAX (2147483647), so it is reported as -1 rather than as a wrapped number.
  if (at < 0 || at > LONG_MAX) return -1;
  return static_cast<long>(at);
}

const ov_callbacks kStdioCallbacks = {stdio_read, _fseek64_wrap, stdio_close, stdio_tell};

}  // namespace

// ---- Headers -------------------------------------------------------------

// Reads one link's three headers into vi/vc, starting at first_page or at
// the next page. With `list`, collects the serials of its opening
// beginning-of-stream pages.
int _fetch_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, long **list, int *count,
                   ogg_page *first_page, uint64_t *setup_price) {
  ogg_page og;
  ogg_packet op;
  int ret = 0;
  if (!first_page) {
    // The search for a first page gives up after kChunk bytes. Read and memory failures keep their
    // own codes; running out of bytes or of range means the data is not Vorbis.
    int64_t at = _get_next_page(vf, &og, kChunk);
    if (at == ERR_READ || at == ERR_FAULT) return static_cast<int>(at);
    if (at < 0) return ERR_NOT_VORBIS;
    first_page = &og;
  }
  // Initialised only once a page is in hand, so the early returns above leave both records as the
  // caller passed them.
  vorbis_info_init(vi);
  vorbis_comment_init(vc);
  vf->open_state = STATE_OPEN;
  ogg_page *page = first_page;
  bool foreign_bos_seen = false;

  // Walks the group of opening pages that starts a link. Each one is listed when a list is wanted,
  // and each is tried as Vorbis until one is accepted; the loop ends at the first page that opens
  // no stream, or at the next page of the chosen one.
  while (ogg_page_bos(page)) {
    if (list) {
      // Serials must be unique within a link, since pages are matched to streams by serial alone.
      // A repeat or too many streams rejects the link and drops the list.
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
    // The first Vorbis stream wins. Later opening pages are still listed but no longer touch the
    // stream state, which by then holds the chosen serial and its pending packets.
    if (vf->open_state < STATE_STREAM_SET) {
      ogg_stream_reset_serialno(&vf->stream, ogg_page_serialno(page));
      if (_page_in(vf, page) == ERR_FAULT) {
        ret = ERR_FAULT;
        goto bail;
      }
      if (ogg_stream_packetout(&vf->stream, &op) > 0 && vorbis_synthesis_idheader(&op)) {
        vf->open_state = STATE_STREAM_SET;
        ret = vorbis_synthesis_headerin(vi, vc, &op);
        if (ret != 0) {
          if (ret != ERR_FAULT) ret = ERR_BAD_HEADER;
          goto bail;
        }
      }
    }
    int64_t at = _get_next_page(vf, &og, kChunk);
    if (at == ERR_READ || at == ERR_FAULT) {
      ret = static_cast<int>(at);
      goto bail;
    }
    if (at < 0) {
      ret = ERR_NOT_VORBIS;
      goto bail;
    }
    page = &og;
    // The state test comes first because stream.serial names the Vorbis stream only once one was
    // accepted. This page may already hold the comment header, so it is queued before leaving the
    // loop.
    if (vf->open_state == STATE_STREAM_SET && vf->stream.serial == ogg_page_serialno(page)) {
      if (_page_in(vf, page) == ERR_FAULT) {
        ret = ERR_FAULT;
        goto bail;
      }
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
      if (have == 1 && setup_price) *setup_price = setup_cost(&op);
      ++have;
      continue;
    }
    for (;;) {
      const int64_t at = _get_next_page(vf, &og, kChunk);
      if (at < 0) {
        ret = at == ERR_FAULT ? ERR_FAULT : ERR_BAD_HEADER;
        goto bail;
      }
      if (vf->stream.serial == ogg_page_serialno(&og)) {
        if (_page_in(vf, &og) == ERR_FAULT) {
          ret = ERR_FAULT;
          goto bail;
        }
        break;
      }
      // One opening page of another stream is tolerated among the header pages; the second makes
      // the link invalid.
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
  // Every failure after initialisation comes through here, so the caller gets back empty records
  // and must not clear them again. The serial list is left to the caller.
  vorbis_info_clear(vi);
  vorbis_comment_clear(vc);
  vf->open_state = STATE_OPEN;
  return ret;
}

// Granule position of the current stream's first sample: the first granule
// seen minus the samples its packets produce, or ERR_FAULT when memory ran
// out. *bos_at receives the offset of a beginning-of-stream page that ended
// the scan (-1 if none did).
int64_t _initial_pcmoffset(ov_file *vf, vorbis_info *vi, int64_t *bos_at) {
  ogg_page og;
  int64_t accumulated = 0;
  long last_block = -1;
  long serial = vf->stream.serial;
  *bos_at = -1;
  for (;;) {
    int64_t at = _get_next_page(vf, &og, -1);
    if (at == ERR_FAULT) return ERR_FAULT;
    if (at < 0) break;
    // Tested before the serial, so an opening page of any stream ends the scan, not just one of
    // this stream.
    if (ogg_page_bos(&og)) {
      *bos_at = at;
      break;
    }
    if (ogg_page_serialno(&og) != serial) continue;
    if (_page_in(vf, &og) == ERR_FAULT) return ERR_FAULT;
    ogg_packet op;
    int result;
    while ((result = ogg_stream_packetout(&vf->stream, &op)) != 0) {
      if (result < 0) continue;
      long block = vorbis_packet_blocksize(vi, &op);
      if (block < 0) continue;
      // Each block overlaps the one before, so a packet yields a quarter of the sum of both sizes
      // and the first yields nothing. Blocks of 256, 2048 and 2048 give 0 + 576 + 1024 = 1600
      // samples.
      if (last_block != -1) accumulated += (last_block + block) >> 2;
      last_block = block;
    }
    int64_t granule = ogg_page_granulepos(&og);
    if (granule != -1) {
      // A page's granule counts samples up to its last finished packet, so the packets so far are
      // taken off: granule 2600 with 1600 samples starts at 1000. Granule 1000 would give -600,
      // which the return raises to 0.
      accumulated = sub_sat(granule, accumulated);
      break;
    }
  }
  return accumulated < 0 ? 0 : accumulated;
}

namespace {

// ---- Opening -------------------------------------------------------------

int _ov_open1(void *source, ov_file *vf, const char *initial, long initial_size,
              const ov_callbacks &callbacks) {
  int probe = -1;
  // A seek by 0 moves nothing and only asks whether the source can seek. Any answer but -1 makes
  // the handle seekable.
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
    // The caller's bytes go into the capture buffer ahead of anything read. The offset stays 0, so
    // they count as the start of the source.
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
  // The serial -1 is a placeholder; _fetch_headers resets the stream to the serial of each opening
  // page it tries.
  if (ret == 0 && ogg_stream_init(&vf->stream, -1) != 0) ret = ERR_FAULT;
  if (ret == 0) ret = _fetch_headers(vf, vf->link_infos, vf->link_comments, &list, &count, nullptr);
  if (ret == 0) {
    // The layout is the Vorbis serial, the number of streams, then every listed serial. With
    // Vorbis stream 7 beside stream 9 the table is 7, 2, 7, 9, which needs 2 + 2 entries.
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
      // The offset now lies just past the page on which the setup header ended, where the audio
      // pages begin.
      vf->data_offsets[0] = vf->offset;
      vf->open_state = STATE_HEADERS_READ;
    }
  } else if (vf->link_infos) {
    vf->link_count = 0;  // _fetch_headers left the records empty
  }
  release_list(&list, &count);
  if (ret) {
    // Dropping the source first keeps ov_clear from calling the close callback: after a failed
    // open the source still belongs to the caller.
    vf->data_source = nullptr;
    ov_clear(vf);
  }
  return ret;
}

// Second half of opening, accepted only straight after _ov_open1 succeeded. Another call finds a
// different state and returns ERR_INVALID with the handle untouched.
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
  vf->end = -1;  // not reached yet
  return 0;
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
  // A count of 0 skips the records but still frees the arrays, which is what a failed header read
  // relies on.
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
  // Zeroing leaves null pointers, no links and no source, so clearing the same handle again frees
  // and closes nothing twice.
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

// A null file is accepted: the handle is then not seekable and decodes from the initial bytes
// alone.
int ov_open(FILE *f, ov_file *vf, const char *initial, long initial_size) {
  return ov_open_callbacks(f, vf, initial, initial_size, kStdioCallbacks);
}

int ov_fopen(const char *path, ov_file *vf) {
  if (!vf) return ERR_INVALID;
  if (!path) return ERR_FALSE;
  FILE *f = std::fopen(path, "rb");
  if (!f) return ERR_FALSE;
  int ret = ov_open(f, vf, nullptr, 0);
  // The failed open left the file open, and no one else holds it. On success the handle owns it
  // and ov_clear closes it.
  if (ret) std::fclose(f);
  return ret;
}

// Stops after the first link's headers. On success the handle owns the source, and the caller goes
// on with ov_test_open or gives up with ov_clear.
int ov_test_callbacks(void *data_source, ov_file *vf, const char *initial, long initial_size,
                      ov_callbacks callbacks) {
  if (!vf) return ERR_INVALID;
  return _ov_open1(data_source, vf, initial, initial_size, callbacks);
}

int ov_test(FILE *f, ov_file *vf, const char *initial, long initial_size) {
  return ov_test_callbacks(f, vf, initial, initial_size, kStdioCallbacks);
}

// A failure while opening a seekable source clears the handle but leaves the source open for the
// caller to close.
int ov_test_open(ov_file *vf) {
  if (!vf) return ERR_INVALID;
  return _ov_open2(vf);
}
