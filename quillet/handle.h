// quillet: what the reader's parts share about the handle, positions and
// page-level I/O. Private to the library.
#pragma once

#include "quillet/quillet.h"

#include <cstdint>
#include <limits>

#include "saturating.h"

namespace quillet {

constexpr int kReadUnit = 2048;
constexpr int64_t kChunk = 65536;           // search window
constexpr int64_t kForwardScan = 44100;     // samples: read forward below this distance
// More beginning-of-stream pages than this at the start of one link is not a
// real multiplex; refusing it keeps serial lookups cheap on hostile input.
constexpr int kMaxLinkStreams = 1024;

// Granule positions come straight from the input, so position arithmetic
// saturates instead of overflowing.
constexpr int64_t add_sat(int64_t a, int64_t b) { return saturating::add(a, b); }
constexpr int64_t sub_sat(int64_t a, int64_t b) { return saturating::sub(a, b); }

// Double to an integer type for values that may be out of range or not a
// number.
template <class T>
inline T clamp_to(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}

// ---- Serial lists and page-level I/O (pages.cpp) -----------------------

[[nodiscard]] bool _add_serialno(long serial, long **list, int *count);
bool _lookup_serialno(long serial, const long *list, int count);
bool _lookup_page_serialno(const ogg_page *og, const long *list, int count);
void release_list(long **list, int *count);
int find_link(const ov_file *vf, long serial);
bool enter_page_link(ov_file *vf, const ogg_page *og);

[[nodiscard]] int _seek_helper(ov_file *vf, int64_t offset);
int64_t _get_next_page(ov_file *vf, ogg_page *og, int64_t boundary);
void _unread_page(ov_file *vf, const ogg_page *og);
// ogg_stream_pagein that tells out of memory from a refused page: 0 taken,
// -1 refused (another stream), ERR_FAULT when the stream state ran out of
// memory, which loses the packets it held.
int _page_in(ov_file *vf, ogg_page *og);
int64_t _get_prev_page(ov_file *vf, int64_t position, ogg_page *og);
int64_t _get_prev_page_serial(ov_file *vf, int64_t position, const long *list, int count,
                              int *serial, int64_t *granule, int64_t *last_end);
int64_t _get_prev_page_of_serial(ov_file *vf, int64_t position, int serial, int64_t *granule);

// ---- Headers (open.cpp) and the link map (link_map.cpp) ------------------

// With `setup_cost`, also prices the setup header (setup_cost.cpp).
int _fetch_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, long **list, int *count,
                   ogg_page *first_page, uint64_t *setup_cost = nullptr);
// Heap a link's setup may hold once decoded, as the reader prices it.
uint64_t setup_cost(const ogg_packet *setup);
int64_t _initial_pcmoffset(ov_file *vf, vorbis_info *vi, int64_t *bos_at);
int _open_seekable2(ov_file *vf);

// ---- Decode loop (decode.cpp) and PCM conversion (pcm.cpp) ---------------

inline int halfrate_shift(const ov_file *vf) {
  if (!vf->link_infos || !vf->link_infos[0].codec_setup) return 0;
  return vorbis_synthesis_halfrate_p(vf->link_infos);
}

// The record of `link` in one of the per-link tables; -1 means the current
// one, and a stream source has a single record for every link.
template <class T>
inline T *link_record(const ov_file *vf, T *records, int link) {
  if (!records || link < -1) return nullptr;
  if (!vf->seekable) return records;
  if (link < 0) return vf->open_state >= STATE_STREAM_SET ? records + vf->current_link : records;
  if (link >= vf->link_count) return nullptr;
  return records + link;
}

inline vorbis_info *current_info(ov_file *vf) {
  return vf->seekable ? vf->link_infos + vf->current_link : vf->link_infos;
}

// Sum of the lengths of the links before `link` (0 .. link_count), kept
// behind the per-link entries.
inline int64_t links_before(const ov_file *vf, int link) {
  return vf->pcm_lengths[2 * vf->link_count + link];
}

// Whole-stream position of a granule position in link `link`.
inline int64_t granule_to_position(const ov_file *vf, int link, int64_t granule) {
  int64_t g = sub_sat(granule, vf->pcm_lengths[2 * link]);
  if (g < 0) g = 0;
  return add_sat(g, links_before(vf, link));
}

int _make_decode_ready(ov_file *vf);
void _decode_clear(ov_file *vf);
// Header packets inside a stream start it over, and the decoder takes the
// gap they leave in the packet numbers as the break it is.
bool _is_header_packet(const ogg_packet *op);
// Any other packet the decoder refuses is passed over as if it were not
// there: the next one follows on without the gap a missing packet leaves,
// which would reset the decoder's granule position and sample count and so
// put the trims at the ends of the stream in the wrong place.
void _pass_over_refused(ov_file *vf, const ogg_packet *op);
// 1: a packet was decoded; 0: nothing to do without reading; else a code.
int _fetch_and_process_packet(ov_file *vf, int read_pages, int span);

void convert_pcm(char *out, float **pcm, long channels, long samples, int word,
                 bool big_endian, bool is_signed);

// ---- Link lengths ----------------------------------------------------------

inline double link_duration(const ov_file *vf, int link) {
  long rate = vf->link_infos[link].rate;
  if (rate <= 0) return 0;
  return static_cast<double>(vf->pcm_lengths[2 * link + 1]) / static_cast<double>(rate);
}

}  // namespace quillet
