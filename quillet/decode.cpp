// quillet: the decode loop, packet by packet across pages and links, and
// the read calls built on it.

#include "handle.h"

#include <cstring>

namespace quillet {

int _make_decode_ready(ov_file *vf) {
  if (vf->open_state == STATE_DECODING) return 0;
  if (vf->open_state < STATE_STREAM_SET) return ERR_FAULT;
  const int ret = vorbis_synthesis_init(&vf->dsp, current_info(vf));
  if (ret != 0) return ret == ERR_FAULT ? ERR_FAULT : ERR_BAD_LINK;
  if (vorbis_block_init(&vf->dsp, &vf->block) != 0) {
    vorbis_dsp_clear(&vf->dsp);
    return ERR_FAULT;
  }
  vf->open_state = STATE_DECODING;
  vf->bit_track = 0;
  vf->sample_track = 0;
  return 0;
}

bool _is_header_packet(const ogg_packet *op) {
  return op->size >= 7 && (op->data[0] == 1 || op->data[0] == 3 || op->data[0] == 5) &&
         std::memcmp(op->data + 1, "vorbis", 6) == 0;
}

void _pass_over_refused(ov_file *vf, const ogg_packet *op) {
  if (_is_header_packet(op)) return;
  if (vf->open_state == STATE_DECODING && vf->dsp.sequence >= 0) ++vf->dsp.sequence;
}

void _decode_clear(ov_file *vf) {
  vorbis_dsp_clear(&vf->dsp);
  vorbis_block_clear(&vf->block);
  vf->open_state = STATE_OPEN;
}


// 1: a packet was decoded; 0: nothing to do without reading; else a code.
int _fetch_and_process_packet(ov_file *vf, int read_pages, int span) {
  ogg_page og;
  if (vf->open_state < STATE_OPEN) return ERR_INVALID;
  for (;;) {
    if (vf->open_state == STATE_STREAM_SET) {
      int ret = _make_decode_ready(vf);
      // Short of memory the link is tried again on the next call.
      if (ret == ERR_FAULT) return ret;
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
        int result = ogg_stream_packetpeek(&vf->stream, &op);
        if (result < 0) return ERR_HOLE;
        if (result == 0) break;
        int64_t granule = op.granule_position;
        const int refused = vorbis_synthesis(&vf->block, &op);
        // A packet refused for want of memory stays for the next call.
        if (refused == ERR_FAULT) return ERR_FAULT;
        if (refused != 0) {  // header or damaged
          _pass_over_refused(vf, &op);
          ogg_stream_packetout(&vf->stream, nullptr);
          continue;
        }
        ogg_stream_packetout(&vf->stream, nullptr);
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
    // The end, once reached, stays: a source that has more after it is not
    // read on, and a seekable one holds nothing for the reader past `end`.
    if (vf->seekable ? vf->offset >= vf->end : vf->end >= 0) return ERR_EOF;
    const int64_t at = _get_next_page(vf, &og, -1);
    // A read failure reaches the caller: the data is incomplete, not ended.
    if (at == ERR_FAULT || at == ERR_READ) return static_cast<int>(at);
    if (at < 0) {
      // A seekable source that ends early ends there from now on too.
      vf->end = vf->seekable && vf->end < vf->offset ? vf->end : vf->offset;
      return ERR_EOF;
    }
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
    if (_page_in(vf, &og) == ERR_FAULT) return ERR_FAULT;
  }
}

namespace {

// Short of memory, the stream state may have lost the packets it held. A
// seekable source returns to the next sample to deliver, so that the next
// read carries on exactly as if nothing had failed; the bitrate tracking
// the seek resets is kept.
int recover_position(ov_file *vf) {
  if (vf->seekable && vf->pcm_position >= 0) {
    const double bits = vf->bit_track;
    const double samples = vf->sample_track;
    if (ov_pcm_seek(vf, vf->pcm_position) == 0) {
      vf->bit_track = bits;
      vf->sample_track = samples;
    }
  }
  return ERR_FAULT;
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
    if (ret == ERR_FAULT) return recover_position(vf);
    if (ret <= 0) return ret;
  }
}

void advance_position(ov_file *vf, long samples) {
  // An unknown position stays unknown until the next granule position.
  if (vf->pcm_position >= 0)
    vf->pcm_position = add_sat(vf->pcm_position, static_cast<int64_t>(samples)
                                                     << halfrate_shift(vf));
}

}  // namespace
}  // namespace quillet

using namespace quillet;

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
  // Samples handed to nobody would be lost: nothing is consumed.
  if (max_samples <= 0 || !pcm_channels) return ERR_INVALID;
  float **pcm = nullptr;
  long samples = 0;
  int ret = fill_decoder(vf, &pcm, &samples);
  if (ret <= 0) return ret;
  *pcm_channels = pcm;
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
