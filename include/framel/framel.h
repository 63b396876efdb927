/* framel: bit packing and Ogg page framing (packets to pages and back). */
#ifndef FRAMEL_H
#define FRAMEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(FRAMEL_BUILDING)
#  define FRAMEL_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#  define FRAMEL_API __attribute__((visibility("default")))
#else
#  define FRAMEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Bit packer ------------------------------------------------------- */

/* Caller-owned. A writer owns `data` until oggpack_writeclear; a reader
 * borrows the caller's bytes and needs no clear. */
typedef struct oggpack_buffer {
  long byte_pos;          /* whole bytes written or consumed */
  int bit_pos;            /* bits used in the current byte, 0..7 */
  unsigned char *data;
  unsigned char *cursor;  /* data + byte_pos; null once in error or exhausted */
  long capacity;          /* writer: bytes allocated; reader: bytes available */
} oggpack_buffer;

/* LSb-first family: the bit order of every Vorbis packet. */
FRAMEL_API void oggpack_writeinit(oggpack_buffer *b);
/* 0 while the writer is healthy, -1 in the error state. */
FRAMEL_API int oggpack_writecheck(oggpack_buffer *b);
FRAMEL_API void oggpack_reset(oggpack_buffer *b);
/* Frees the buffer; the zeroed record is the error state. Any state. */
FRAMEL_API void oggpack_writeclear(oggpack_buffer *b);
/* Appends the low `bits` (0..32) bits of value; other counts clear the writer. */
FRAMEL_API void oggpack_write(oggpack_buffer *b, unsigned long value, int bits);
FRAMEL_API void oggpack_writealign(oggpack_buffer *b);
/* Cuts the stream back to `bits` bits; counts outside 0..written are ignored. */
FRAMEL_API void oggpack_writetrunc(oggpack_buffer *b, long bits);
FRAMEL_API void oggpack_writecopy(oggpack_buffer *b, const void *source, long bits);
FRAMEL_API unsigned char *oggpack_get_buffer(oggpack_buffer *b);
/* Bytes written or consumed, a partly used byte counted whole. */
FRAMEL_API long oggpack_bytes(oggpack_buffer *b);
FRAMEL_API long oggpack_bits(oggpack_buffer *b);
FRAMEL_API void oggpack_readinit(oggpack_buffer *b, unsigned char *buf, int bytes);
/* The next `bits` bits without consuming them; -1 if fewer remain. */
FRAMEL_API long oggpack_look(oggpack_buffer *b, int bits);
FRAMEL_API long oggpack_look1(oggpack_buffer *b);
/* Skips bits; running past the end exhausts the reader for good. */
FRAMEL_API void oggpack_adv(oggpack_buffer *b, int bits);
/* Only valid after a successful oggpack_look1. */
FRAMEL_API void oggpack_adv1(oggpack_buffer *b);
/* The next `bits` bits, consumed; -1 once past the end, and ever after. */
FRAMEL_API long oggpack_read(oggpack_buffer *b, int bits);
FRAMEL_API long oggpack_read1(oggpack_buffer *b);

/* MSb-first family, same record and results. */
FRAMEL_API void oggpackB_writeinit(oggpack_buffer *b);
FRAMEL_API int oggpackB_writecheck(oggpack_buffer *b);
FRAMEL_API void oggpackB_reset(oggpack_buffer *b);
FRAMEL_API void oggpackB_writeclear(oggpack_buffer *b);
FRAMEL_API void oggpackB_write(oggpack_buffer *b, unsigned long value, int bits);
FRAMEL_API void oggpackB_writealign(oggpack_buffer *b);
FRAMEL_API void oggpackB_writetrunc(oggpack_buffer *b, long bits);
FRAMEL_API void oggpackB_writecopy(oggpack_buffer *b, const void *source, long bits);
FRAMEL_API unsigned char *oggpackB_get_buffer(oggpack_buffer *b);
FRAMEL_API long oggpackB_bytes(oggpack_buffer *b);
FRAMEL_API long oggpackB_bits(oggpack_buffer *b);
FRAMEL_API void oggpackB_readinit(oggpack_buffer *b, unsigned char *buf, int bytes);
FRAMEL_API long oggpackB_look(oggpack_buffer *b, int bits);
FRAMEL_API long oggpackB_look1(oggpack_buffer *b);
FRAMEL_API void oggpackB_adv(oggpack_buffer *b, int bits);
FRAMEL_API void oggpackB_adv1(oggpack_buffer *b);
FRAMEL_API long oggpackB_read(oggpack_buffer *b, int bits);
FRAMEL_API long oggpackB_read1(oggpack_buffer *b);

/* ---- Pages, packets, logical streams ---------------------------------- */

/* A view into the state that produced it; valid until the next call on it. */
typedef struct ogg_page {
  unsigned char *header_data;
  long header_size;       /* 27 + segment count */
  unsigned char *body_data;
  long body_size;         /* sum of the lacing values */
} ogg_page;

/* Packets handed out by the decoder point into the stream state. */
typedef struct ogg_packet {
  unsigned char *data;
  long size;
  long begins_stream;     /* non-zero on the first packet of a logical stream */
  long ends_stream;       /* non-zero on the last packet */
  int64_t granule_position;  /* -1 where none applies */
  int64_t packet_number;
} ogg_packet;

/* One piece of a packet submitted with ogg_stream_iovecin. */
typedef struct ogg_iovec {
  void *base;
  size_t length;
} ogg_iovec;

/* Caller-allocated framing state of one logical stream, used either to
 * encode (packets to pages) or to decode (pages to packets). A null
 * `body_data` marks it unusable. */
typedef struct ogg_stream_state {
  unsigned char *body_data;
  long body_capacity;
  long body_used;
  long body_consumed;     /* leading bytes handed out, removed lazily */
  int *segments;          /* lacing value in bits 0..7, flags 0x100/0x200/0x400 */
  int64_t *segment_granules;
  long segment_capacity;
  long segment_count;
  long segment_complete;  /* decode: entries up to the last complete packet */
  long segment_consumed;  /* decode: entries handed out */
  unsigned char page_header[282];
  int page_header_size;
  int end_of_stream;
  int first_page_done;
  long serial;
  long page_sequence;     /* next page number; -1 = none yet */
  int64_t packet_count;
  int64_t last_granule;
} ogg_stream_state;

/* Capture buffer for raw bytes; pages handed out point into it and stay
 * valid until the next ogg_sync_buffer, ogg_sync_reset or ogg_sync_clear. */
typedef struct ogg_sync_state {
  unsigned char *data;
  int capacity;           /* negative: unusable */
  int filled;
  int consumed;
  int lost_sync;
  int pending_header_size;
  int pending_body_size;
} ogg_sync_state;

/* Page header accessors. */
FRAMEL_API int ogg_page_version(const ogg_page *og);
FRAMEL_API int ogg_page_continued(const ogg_page *og);
FRAMEL_API int ogg_page_bos(const ogg_page *og);
FRAMEL_API int ogg_page_eos(const ogg_page *og);
FRAMEL_API int64_t ogg_page_granulepos(const ogg_page *og);
FRAMEL_API int ogg_page_serialno(const ogg_page *og);
FRAMEL_API long ogg_page_pageno(const ogg_page *og);
/* Packets that end on the page. */
FRAMEL_API int ogg_page_packets(const ogg_page *og);
/* Computes and stores the page checksum; null is accepted. */
FRAMEL_API void ogg_page_checksum_set(ogg_page *og);

/* Stream state. Calls return 0 or 1 on success, -1 (or 0 from page and
 * packet calls) on an unusable state. */
FRAMEL_API int ogg_stream_init(ogg_stream_state *os, int serial);
FRAMEL_API int ogg_stream_check(ogg_stream_state *os);
FRAMEL_API int ogg_stream_clear(ogg_stream_state *os);
/* Clears, then frees the record itself, which must come from malloc. */
FRAMEL_API int ogg_stream_destroy(ogg_stream_state *os);
FRAMEL_API int ogg_stream_reset(ogg_stream_state *os);
FRAMEL_API int ogg_stream_reset_serialno(ogg_stream_state *os, int serial);
FRAMEL_API int ogg_stream_eos(ogg_stream_state *os);

/* Encoding: submit packets, take pages (1 = page produced, 0 = none). */
FRAMEL_API int ogg_stream_iovecin(ogg_stream_state *os, ogg_iovec *iov, int count,
                                  long end_of_stream, int64_t granule_position);
FRAMEL_API int ogg_stream_packetin(ogg_stream_state *os, ogg_packet *op);
FRAMEL_API int ogg_stream_pageout(ogg_stream_state *os, ogg_page *og);
FRAMEL_API int ogg_stream_pageout_fill(ogg_stream_state *os, ogg_page *og, int fill);
FRAMEL_API int ogg_stream_flush(ogg_stream_state *os, ogg_page *og);
FRAMEL_API int ogg_stream_flush_fill(ogg_stream_state *os, ogg_page *og, int fill);

/* Decoding: 0 = page accepted, -1 = refused. */
FRAMEL_API int ogg_stream_pagein(ogg_stream_state *os, ogg_page *og);
/* 1 = packet out, 0 = none complete, -1 = pages were lost here (reported once). */
FRAMEL_API int ogg_stream_packetout(ogg_stream_state *os, ogg_packet *op);
/* As packetout, but the packet stays; a hole is consumed all the same. */
FRAMEL_API int ogg_stream_packetpeek(ogg_stream_state *os, ogg_packet *op);

/* Frees a library-allocated packet's data and zeroes the record. */
FRAMEL_API void ogg_packet_clear(ogg_packet *op);

/* Sync state: raw bytes to pages. */
FRAMEL_API int ogg_sync_init(ogg_sync_state *oy);
FRAMEL_API int ogg_sync_clear(ogg_sync_state *oy);
FRAMEL_API int ogg_sync_destroy(ogg_sync_state *oy);
FRAMEL_API int ogg_sync_check(ogg_sync_state *oy);
/* Room for `size` more bytes; null if unusable, size is negative or too
 * large, or memory ran out (the state is then cleared). */
FRAMEL_API char *ogg_sync_buffer(ogg_sync_state *oy, long size);
FRAMEL_API int ogg_sync_wrote(ogg_sync_state *oy, long bytes);
/* n > 0: a page of n bytes taken; 0: more data needed; -n: n bytes skipped. */
FRAMEL_API long ogg_sync_pageseek(ogg_sync_state *oy, ogg_page *og);
/* 1 = page, 0 = more data needed, -1 = synchronisation lost (once per loss). */
FRAMEL_API int ogg_sync_pageout(ogg_sync_state *oy, ogg_page *og);
FRAMEL_API int ogg_sync_reset(ogg_sync_state *oy);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEL_H */
