/* quillet: reads chained Ogg Vorbis streams from files or caller callbacks,
 * decodes them to integer or float PCM, seeks and answers stream queries. */
#ifndef QUILLET_H
#define QUILLET_H

#include <limits.h>
#include <stdint.h>
#include <stdio.h>

#include <sarnic/sarnic.h>

#if defined(_WIN32) && defined(QUILLET_BUILDING)
#  define QUILLET_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#  define QUILLET_API __attribute__((visibility("default")))
#else
#  define QUILLET_API
#endif

#if defined(__GNUC__)
#  define QUILLET_UNUSED __attribute__((unused))
#else
#  define QUILLET_UNUSED
#endif

/* fseeko/ftello are declared only when the including unit asked for POSIX
 * interfaces; a strict C99 unit falls back to the long-offset calls. */
#if !defined(_WIN32) &&                                                        \
    (defined(_GNU_SOURCE) || defined(_DEFAULT_SOURCE) || defined(_BSD_SOURCE) || \
     defined(_LARGEFILE_SOURCE) || defined(__USE_XOPEN2K) ||                   \
     defined(__APPLE__) ||                                                     \
     (defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE >= 200112L) ||              \
     (defined(_XOPEN_SOURCE) && _XOPEN_SOURCE >= 500))
#  define QUILLET_HAVE_FSEEKO 1
#else
#  define QUILLET_HAVE_FSEEKO 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The reader's access to its source. Callbacks must not throw or longjmp.
 * read: bytes placed (called with size 1, count 2048); 0 at the end, or 0
 *       with errno set for an error. Required.
 * seek: origin 0 start, 1 current, 2 end; 0 or -1. Null: not seekable.
 * close: called once by ov_clear. May be null.
 * tell: current position. Required when seek is given. */
typedef struct ov_callbacks {
  size_t (*read)(void *ptr, size_t size, size_t count, void *data_source);
  int (*seek)(void *data_source, int64_t offset, int origin);
  int (*close)(void *data_source);
  long (*tell)(void *data_source);
} ov_callbacks;

/* Open states. */
#define STATE_CLOSED 0
#define STATE_HEADERS_READ 1
#define STATE_OPEN 2
#define STATE_STREAM_SET 3
#define STATE_DECODING 4

/* Caller-allocated reader handle. ov_open* fill it, ov_clear empties it.
 * A failed open leaves it zeroed and does not close the data source. */
typedef struct ov_file {
  void *data_source;
  int seekable;
  int64_t offset;           /* source position of the next byte taken */
  int64_t end;              /* source length (seekable only) */
  ogg_sync_state sync;
  int link_count;
  int64_t *link_offsets;    /* link_count + 1: start of each link, end of the last */
  int64_t *data_offsets;    /* just past each link's header pages */
  long *link_serials;       /* Vorbis serial of each link */
  int64_t *pcm_lengths;     /* per link: first granule, length in samples */
  vorbis_info *link_infos;
  vorbis_comment *link_comments;
  int64_t pcm_position;     /* next sample handed out; -1 unknown */
  int open_state;
  long current_serial;
  int current_link;         /* non-seekable: link changes so far */
  double bit_track;
  double sample_track;
  ogg_stream_state stream;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ov_callbacks callbacks;
} ov_file;

/* Standard I/O adapters for the ready-made callback sets; each including
 * unit has its own copy, so the FILE belongs to the caller's C library. */
static QUILLET_UNUSED size_t _ov_header_fread_wrap(void *ptr, size_t size, size_t count,
                                                   void *data_source) {
  if (data_source == NULL) return 0;
  return fread(ptr, size, count, (FILE *)data_source);
}

static QUILLET_UNUSED int _ov_header_fseek_wrap(void *data_source, int64_t offset,
                                                int origin) {
  if (data_source == NULL) return -1;
#if defined(_WIN32)
  return _fseeki64((FILE *)data_source, offset, origin);
#elif QUILLET_HAVE_FSEEKO
  if ((int64_t)(off_t)offset != offset) return -1;
  return fseeko((FILE *)data_source, (off_t)offset, origin);
#else
  if ((int64_t)(long)offset != offset) return -1;
  return fseek((FILE *)data_source, (long)offset, origin);
#endif
}

static QUILLET_UNUSED int _ov_header_fclose_wrap(void *data_source) {
  return fclose((FILE *)data_source);
}

static QUILLET_UNUSED long _ov_header_ftell_wrap(void *data_source) {
  if (data_source == NULL) return -1;
#if defined(_WIN32)
  {
    int64_t at = _ftelli64((FILE *)data_source);
    return (at < 0 || at > LONG_MAX) ? -1 : (long)at;
  }
#elif QUILLET_HAVE_FSEEKO
  {
    off_t at = ftello((FILE *)data_source);
    return (at < 0 || (off_t)(long)at != at) ? -1 : (long)at;
  }
#else
  return ftell((FILE *)data_source);
#endif
}

static QUILLET_UNUSED const ov_callbacks OV_CALLBACKS_DEFAULT = {
    _ov_header_fread_wrap, _ov_header_fseek_wrap, _ov_header_fclose_wrap,
    _ov_header_ftell_wrap};
static QUILLET_UNUSED const ov_callbacks OV_CALLBACKS_NOCLOSE = {
    _ov_header_fread_wrap, _ov_header_fseek_wrap, NULL, _ov_header_ftell_wrap};
static QUILLET_UNUSED const ov_callbacks OV_CALLBACKS_STREAMONLY = {
    _ov_header_fread_wrap, NULL, _ov_header_fclose_wrap, NULL};
static QUILLET_UNUSED const ov_callbacks OV_CALLBACKS_STREAMONLY_NOCLOSE = {
    _ov_header_fread_wrap, NULL, NULL, NULL};

/* ---- Opening and closing ------------------------------------------------ */

/* Results: 0 or a negative ERR_* code. Initial bytes are bytes already read
 * from the start of the source; they are used before anything is read. */
QUILLET_API int ov_open_callbacks(void *data_source, ov_file *vf, const char *initial,
                                  long initial_size, ov_callbacks callbacks);
/* The library's own standard I/O callbacks; the FILE is closed by ov_clear. */
QUILLET_API int ov_open(FILE *f, ov_file *vf, const char *initial, long initial_size);
/* ERR_FALSE if the file cannot be opened; the file is closed again on failure. */
QUILLET_API int ov_fopen(const char *path, ov_file *vf);
/* Reads only the first link's headers; ov_test_open completes the open. */
QUILLET_API int ov_test(FILE *f, ov_file *vf, const char *initial, long initial_size);
QUILLET_API int ov_test_callbacks(void *data_source, ov_file *vf, const char *initial,
                                  long initial_size, ov_callbacks callbacks);
QUILLET_API int ov_test_open(ov_file *vf);
/* Releases everything, closes the source through its callback; null accepted. */
QUILLET_API int ov_clear(ov_file *vf);

/* ---- Decoding ----------------------------------------------------------- */

/* Called on the decoded floats before conversion; may change them in place. */
typedef void (*ov_filter_func)(float **pcm, long channels, long samples, void *param);

/* Interleaved PCM: word 1 (8-bit) or 2 (16-bit), big_endian and is_signed
 * flags; values are rounded to nearest and clamped. Returns bytes placed
 * (whole sample frames), 0 at the end, or a negative code: ERR_HOLE once per
 * gap, after which the next call continues; ERR_INVALID for other word
 * sizes or a buffer shorter than one frame (nothing consumed). *link (may be
 * null) receives the link index, for a stream source the links seen so far. */
QUILLET_API long ov_read(ov_file *vf, char *buffer, int length, int big_endian, int word,
                         int is_signed, int *link);
QUILLET_API long ov_read_filter(ov_file *vf, char *buffer, int length, int big_endian,
                                int word, int is_signed, int *link, ov_filter_func filter,
                                void *filter_param);
/* Hands out the decoder's channel arrays (valid until the next call on vf)
 * and returns the samples per channel taken, 1 to max_samples; 0 at the end
 * or a negative code as for ov_read. */
QUILLET_API long ov_read_float(ov_file *vf, float ***pcm_channels, int max_samples,
                               int *link);
/* Half-rate decoding for every link; positions keep counting full-rate
 * samples. ERR_INVALID (all links at full rate) if a link cannot. */
QUILLET_API int ov_halfrate(ov_file *vf, int flag);
QUILLET_API int ov_halfrate_p(ov_file *vf);

/* ---- Queries (link < 0: whole stream, or the current link) -------------- */

QUILLET_API long ov_streams(ov_file *vf);
QUILLET_API long ov_seekable(ov_file *vf);
QUILLET_API vorbis_info *ov_info(ov_file *vf, int link);
QUILLET_API vorbis_comment *ov_comment(ov_file *vf, int link);
QUILLET_API long ov_serialnumber(ov_file *vf, int link);
QUILLET_API int64_t ov_raw_total(ov_file *vf, int link);
QUILLET_API int64_t ov_pcm_total(ov_file *vf, int link);
QUILLET_API double ov_time_total(ov_file *vf, int link);
QUILLET_API long ov_bitrate(ov_file *vf, int link);
QUILLET_API long ov_bitrate_instant(ov_file *vf);
QUILLET_API int64_t ov_raw_tell(ov_file *vf);
QUILLET_API int64_t ov_pcm_tell(ov_file *vf);
QUILLET_API double ov_time_tell(ov_file *vf);

/* ---- Seeking (seekable sources; 0 or a negative code) -------------------
 * ov_pcm_seek and ov_time_seek land exactly; the page and byte seeks land at
 * a page boundary before the target, with ov_pcm_tell naming the sample the
 * next read returns. A failed seek leaves the position unknown (-1) until
 * the next successful one. */

QUILLET_API int ov_raw_seek(ov_file *vf, int64_t offset);
QUILLET_API int ov_pcm_seek(ov_file *vf, int64_t position);
QUILLET_API int ov_pcm_seek_page(ov_file *vf, int64_t position);
QUILLET_API int ov_time_seek(ov_file *vf, double seconds);
QUILLET_API int ov_time_seek_page(ov_file *vf, double seconds);

/* ---- Crossfading joins --------------------------------------------------- */

/* Fades what old_vf would play next into what new_vf plays next. */
QUILLET_API int ov_crosslap(ov_file *old_vf, ov_file *new_vf);
/* Seeks that fade the position before the seek into the one after it. */
QUILLET_API int ov_raw_seek_lap(ov_file *vf, int64_t offset);
QUILLET_API int ov_pcm_seek_lap(ov_file *vf, int64_t position);
QUILLET_API int ov_pcm_seek_page_lap(ov_file *vf, int64_t position);
QUILLET_API int ov_time_seek_lap(ov_file *vf, double seconds);
QUILLET_API int ov_time_seek_page_lap(ov_file *vf, double seconds);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_H */
