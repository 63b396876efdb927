// quillet: byte, sample and time seeks.

#include "handle.h"

namespace quillet {
namespace {

// A failed seek leaves no position and no decoder.
int seek_failed(ov_file *vf, int code) {
  vf->pcm_position = -1;
  _decode_clear(vf);
  return code;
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

}  // namespace
}  // namespace quillet

using namespace quillet;

// ---- Seeking ------------------------------------------------------------------

int ov_raw_seek(ov_file *vf, int64_t pos) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) return ERR_NO_SEEK;
  if (pos < 0 || pos > vf->end) return ERR_INVALID;

  // Packets are examined in a scratch copy of the stream; each one is left in
  // `stream` for decoding or removed from it, so the two stay in step. The
  // position is the first granule position found less the samples that the
  // packets left before it will produce.
  ogg_stream_state work;
  if (ogg_stream_init(&work, static_cast<int>(vf->current_serial)) != 0) return ERR_FAULT;
  ogg_stream_reset(&work);

  // Within the current link the decoder is kept and only restarted.
  if (vf->open_state >= STATE_STREAM_SET &&
      (pos < vf->link_offsets[vf->current_link] || pos >= vf->link_offsets[vf->current_link + 1]))
    _decode_clear(vf);
  vf->pcm_position = -1;
  ogg_stream_reset_serialno(&vf->stream, static_cast<int>(vf->current_serial));
  vorbis_synthesis_restart(&vf->dsp);
  if (_seek_helper(vf, pos)) {
    ogg_stream_clear(&work);
    _decode_clear(vf);
    return ERR_BAD_LINK;
  }

  int ret = 0;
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
          // A header starts the count over; any other packet that is not
          // audio stays for the decoder, which passes over it as if it were
          // not there, so it neither counts nor ends the count.
          long block = vorbis_packet_blocksize(vi, &op);
          if (block < 0) {
            if (_is_header_packet(&op)) {
              ogg_stream_packetout(&vf->stream, nullptr);
              block = 0;
            }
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
          if (block >= 0) last_block = block;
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
    if (page_at == ERR_FAULT || page_at == ERR_READ) {
      ret = static_cast<int>(page_at);
      break;
    }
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
    // Out of memory either copy loses packets and the two fall out of step.
    if (_page_in(vf, &og) == ERR_FAULT ||
        (ogg_stream_pagein(&work, &og) != 0 && ogg_stream_check(&work) != 0)) {
      ret = ERR_FAULT;
      break;
    }
    last_page = ogg_page_eos(&og) != 0;
  }
  ogg_stream_clear(&work);
  vf->bit_track = 0;
  vf->sample_track = 0;
  if (ret) vf->pcm_position = -1;  // a seek to try again; the position is not known
  return ret;
}

namespace quillet {
namespace {

// The link holding whole-stream position `pos` (at most the total), and in
// *start the position where that link begins.
int link_of_position(const ov_file *vf, int64_t pos, int64_t *start) {
  int64_t total = ov_pcm_total(const_cast<ov_file *>(vf), -1);
  int link;
  for (link = vf->link_count - 1; link > 0; --link) {
    total -= vf->pcm_lengths[2 * link + 1];
    if (pos >= total) break;
  }
  *start = link == 0 ? 0 : total;
  return link;
}

// The bisection over one link's data pages for the last page whose granule
// position is before the target.
struct PageSearch {
  int64_t begin, end;            // bytes still to search
  int64_t begin_time, end_time;  // granule positions at those ends
  int64_t target;                // granule position sought
  long serial;
  int64_t best = -1;             // offset of the last page found before the target
};

// Where the next bisection step starts reading: interpolated between the
// range ends by granule position, a window before the estimate; the range
// start once it is small.
int64_t interpolated_probe(const PageSearch &s) {
  if (s.end - s.begin < kChunk) return s.begin;
  // Bytes times samples, then divided: the order fixes the rounding.
  double span = static_cast<double>(s.end - s.begin) *
                (static_cast<double>(s.target) - static_cast<double>(s.begin_time)) /
                (static_cast<double>(s.end_time) - static_cast<double>(s.begin_time));
  if (!(span >= 0)) span = 0;  // also catches 0/0 from an empty range
  if (span > static_cast<double>(s.end - s.begin)) span = static_cast<double>(s.end - s.begin);
  int64_t probe = s.begin + static_cast<int64_t>(span) - kChunk;
  return probe < s.begin + kChunk ? s.begin : probe;
}

// Nothing usable starts between `probe` and the range end: the range ends
// at `end` and reading resumes a window further back, without rescanning
// that stretch.
int step_back(ov_file *vf, PageSearch *s, int64_t *probe, int64_t end) {
  s->end = end;
  *probe = *probe - kChunk <= s->begin ? s->begin + 1 : *probe - kChunk;
  return _seek_helper(vf, *probe);
}

// Every step moves `begin` up or `end` down, so it ends on any input.
// 0, or the code of a failed read or positioning.
int bisect_link(ov_file *vf, PageSearch *s) {
  ogg_page og;
  while (s->begin < s->end) {
    int64_t probe = interpolated_probe(*s);
    int ret = _seek_helper(vf, probe);
    if (ret) return ret;
    for (bool reprobe = false; s->begin < s->end && !reprobe;) {
      int64_t at = _get_next_page(vf, &og, s->end - vf->offset);
      if (at == ERR_READ || at == ERR_FAULT) return static_cast<int>(at);
      if (at < 0) {
        if (probe <= s->begin + 1) s->end = s->begin;  // search over
        else if ((ret = step_back(vf, s, &probe, probe)) != 0) return ret;
        continue;
      }
      if (ogg_page_serialno(&og) != s->serial) continue;
      int64_t granule = ogg_page_granulepos(&og);
      if (granule == -1) continue;
      if (granule < s->target) {
        s->best = at;
        s->begin = vf->offset;
        s->begin_time = granule;
        if (sub_sat(s->target, granule) > kForwardScan) reprobe = true;
        else probe = s->begin;
      } else if (probe <= s->begin + 1) {
        s->end = s->begin;
      } else if (s->end == vf->offset) {
        if ((ret = step_back(vf, s, &probe, at)) != 0) return ret;
      } else {
        s->end = probe;
        s->end_time = granule;
        reprobe = true;
      }
    }
  }
  return 0;
}

// The target lies before the link's first granule position: decoding
// starts at the link's first data page.
int enter_link_start(ov_file *vf, int link, int64_t start) {
  int ret = _seek_helper(vf, vf->data_offsets[link]);
  if (ret) return seek_failed(vf, ret);
  const long serial = vf->link_serials[link];
  const int64_t limit = link + 1 < vf->link_count ? vf->link_offsets[link + 1] : INT64_MAX;
  ogg_page og;
  for (;;) {
    int64_t at = _get_next_page(vf, &og, -1);
    if (at == ERR_READ || at == ERR_FAULT) return seek_failed(vf, static_cast<int>(at));
    if (at < 0 || at >= limit) break;
    if (ogg_page_serialno(&og) == serial) {
      vf->pcm_position = start;
      select_link(vf, link);
      return _page_in(vf, &og) == ERR_FAULT ? seek_failed(vf, ERR_FAULT) : 0;
    }
  }
  // A link without audio pages: its start is also its end, where a byte
  // seek to its data places the handle.
  if (vf->pcm_lengths[2 * link + 1] != 0) return seek_failed(vf, ERR_BAD_LINK);
  ret = ov_raw_seek(vf, vf->data_offsets[link] > vf->end ? vf->end : vf->data_offsets[link]);
  return ret ? seek_failed(vf, ret) : 0;
}

// Decoding resumes at the page `best`, from the first packet that ends on
// it. When that packet began on an earlier page, a byte seek to the page
// where it starts places the handle instead, and *placed says so: its
// result is then final.
int enter_page(ov_file *vf, int link, int64_t best, bool *placed) {
  int ret = _seek_helper(vf, best);
  vf->pcm_position = -1;
  if (ret) return seek_failed(vf, ret);
  ogg_page og;
  int64_t at = _get_next_page(vf, &og, -1);
  if (at < 0) return seek_failed(vf, static_cast<int>(at));
  select_link(vf, link);
  if (_page_in(vf, &og) == ERR_FAULT) return seek_failed(vf, ERR_FAULT);
  for (;;) {
    ogg_packet op;
    int got = ogg_stream_packetpeek(&vf->stream, &op);
    if (got == 0) break;
    if (got < 0) return seek_failed(vf, ERR_BAD_PACKET);
    if (op.granule_position != -1) {
      vf->pcm_position = granule_to_position(vf, vf->current_link, op.granule_position);
      return 0;
    }
    ogg_stream_packetout(&vf->stream, nullptr);
  }
  // The packet that ends on page `best` began on an earlier page.
  for (at = best; at > vf->data_offsets[link];) {
    at = _get_prev_page(vf, at, &og);
    if (at < 0) return seek_failed(vf, static_cast<int>(at));
    if (ogg_page_serialno(&og) == vf->current_serial &&
        (ogg_page_granulepos(&og) > -1 || !ogg_page_continued(&og))) {
      *placed = true;
      return ov_raw_seek(vf, at);
    }
  }
  return seek_failed(vf, ERR_BAD_LINK);
}

}  // namespace
}  // namespace quillet

int ov_pcm_seek_page(ov_file *vf, int64_t pos) {
  if (!vf || vf->open_state < STATE_OPEN) return ERR_INVALID;
  if (!vf->seekable) return ERR_NO_SEEK;
  if (pos < 0 || pos > ov_pcm_total(vf, -1)) return ERR_INVALID;

  int64_t start;
  const int link = link_of_position(vf, pos, &start);
  PageSearch s;
  s.begin = vf->data_offsets[link];
  s.end = vf->link_offsets[link + 1];
  s.begin_time = vf->pcm_lengths[2 * link];
  s.end_time = add_sat(s.begin_time, vf->pcm_lengths[2 * link + 1]);
  s.target = add_sat(pos - start, s.begin_time);
  s.serial = vf->link_serials[link];
  int ret = bisect_link(vf, &s);
  if (ret) return seek_failed(vf, ret);

  bool placed = false;
  ret = s.best == -1 ? enter_link_start(vf, link, start) : enter_page(vf, link, s.best, &placed);
  if (ret || placed) return ret;
  if (vf->pcm_position > pos || pos > ov_pcm_total(vf, -1)) return seek_failed(vf, ERR_FAULT);
  vf->bit_track = 0;
  vf->sample_track = 0;
  return 0;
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
        _pass_over_refused(vf, &op);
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
    const int64_t at = _get_next_page(vf, &og, -1);
    if (at == ERR_FAULT || at == ERR_READ) return seek_failed(vf, static_cast<int>(at));
    if (at < 0) break;
    if (ogg_page_bos(&og)) _decode_clear(vf);
    if (vf->open_state < STATE_STREAM_SET) {
      if (!enter_page_link(vf, &og)) continue;
      ret = _make_decode_ready(vf);
      if (ret) return ret;
      last_block = 0;
    }
    if (_page_in(vf, &og) == ERR_FAULT) return seek_failed(vf, ERR_FAULT);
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
      if (got == ERR_FAULT || got == ERR_READ) return seek_failed(vf, got);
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
