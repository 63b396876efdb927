// The three header packets, then decoder set-up and a few audio packets.
// Input layout: three 16-bit little-endian lengths, the identification,
// comment and setup packets of those lengths, then audio packets, each
// behind a varlen (see ByteReader). Hostile setups thus meet real decoding.
#ifndef FUZZ_HEADERS_HARNESS_H
#define FUZZ_HEADERS_HARNESS_H

#include <sarnic/sarnic.h>

#include "harness_util.h"

namespace fuzzing {

constexpr int kHeaderAudioPackets = 8;

inline Bytes make_headers_input(const std::vector<Packet> &packets, size_t audio) {
  Bytes out;
  for (size_t i = 0; i < 3; ++i) {
    size_t n = i < packets.size() ? packets[i].data.size() : 0;
    if (n > 0xFFFF) n = 0xFFFF;
    out.push_back(static_cast<unsigned char>(n & 0xFF));
    out.push_back(static_cast<unsigned char>(n >> 8));
  }
  for (size_t i = 0; i < 3 && i < packets.size(); ++i)
    out.insert(out.end(), packets[i].data.begin(), packets[i].data.begin() +
                                                        std::min<size_t>(packets[i].data.size(), 0xFFFF));
  for (size_t i = 3; i < packets.size() && i < 3 + audio; ++i) {
    size_t n = std::min<size_t>(packets[i].data.size(), 0x7FFF);
    put_varlen(out, n);
    out.insert(out.end(), packets[i].data.begin(), packets[i].data.begin() + n);
  }
  return out;
}

// Decodes whatever audio packets follow and checks what comes out: block
// sizes agree with the packet, sample counts stay within a block, samples
// are finite where the headers are sane (a hostile setup may legitimately
// scale values past the float range). Shared with the decode harness.
// False when the decoder could not be set up.
inline bool decode_packets(Verdict &v, vorbis_info *vi, ByteReader &in, int max_packets,
                           unsigned flags, bool want_finite) {
  vorbis_dsp_state vd;
  if (vorbis_synthesis_init(&vd, vi) != 0) return false;
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  const long long_block = vorbis_info_blocksize(vi, 1);
  const int shift = vorbis_synthesis_halfrate_p(vi);
  const long max_samples = (long_block / 2) >> shift;
  int since_restart = 0;
  for (int i = 0; i < max_packets && in.left() > 0 && v.ok(); ++i) {
    size_t len = in.varlen();
    Bytes data = in.take(len);
    const bool last = in.left() == 0;
    int64_t granule = -1;
    if (flags & 4) granule = static_cast<int64_t>(i) * 700;
    ogg_packet op = packet_view(data, false, last && (flags & 8), granule, 3 + i);
    if ((flags & 16) && i == 3) {
      vorbis_synthesis_restart(&vd);
      since_restart = 0;
    }
    long size = vorbis_packet_blocksize(vi, &op);
    // Tracking-only blocks as the reader uses them: to skip ahead after a
    // restart, before any block with samples.
    const bool track = (flags & 32) && since_restart++ < 2;
    int r = track ? vorbis_synthesis_trackonly(&vb, &op) : vorbis_synthesis(&vb, &op);
    if (r != 0) {
      v.check(r == ERR_NOT_AUDIO || r == ERR_BAD_PACKET, "unexpected synthesis result");
      continue;
    }
    v.check(size == vorbis_info_blocksize(vi, static_cast<int>(vb.block_flag)),
            "packet block size disagrees with the decoded block");
    if (!v.check(vorbis_synthesis_blockin(&vd, &vb) == 0, "block refused")) break;
    float **pcm = nullptr;
    int n = vorbis_synthesis_pcmout(&vd, &pcm);
    if (!v.check(n >= 0 && n <= max_samples, "more samples than one block holds")) break;
    if (n > 0) {
      if (!v.check(pcm != nullptr, "samples without channel array")) break;
      for (int c = 0; c < vi->channels && v.ok(); ++c) {
        if (!v.check(pcm[c] != nullptr, "missing channel")) break;
        touch(pcm[c], sizeof(float) * static_cast<size_t>(n));
        if (want_finite)
          for (int k = 0; k < n; ++k)
            if (!v.check(std::isfinite(pcm[c][k]), "sample not finite")) break;
      }
    }
    v.check(vorbis_synthesis_read(&vd, n) == 0, "read of ready samples refused");
    v.check(vorbis_synthesis_pcmout(&vd, nullptr) == 0, "samples left after reading them all");
  }
  if (v.ok() && (flags & 64)) {
    float **pcm = nullptr;
    int n = vorbis_synthesis_lapout(&vd, &pcm);
    v.check(n >= 0 && n <= long_block, "lapping span longer than a block");
    if (n > 0 && v.check(pcm != nullptr, "lapping span without channel array"))
      for (int c = 0; c < vi->channels; ++c) touch(pcm[c], sizeof(float) * static_cast<size_t>(n));
  }
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  return true;
}

inline void check_comments(Verdict &v, vorbis_comment *vc) {
  if (!v.check(vc->vendor != nullptr, "comment header accepted without vendor")) return;
  touch(vc->vendor, std::strlen(vc->vendor));
  if (!v.check(vc->comment_count >= 0, "negative comment count")) return;
  for (int i = 0; i < vc->comment_count; ++i) {
    if (!v.check(vc->user_comments[i] != nullptr && vc->comment_lengths[i] >= 0, "bad comment entry"))
      return;
    touch(vc->user_comments[i], static_cast<size_t>(vc->comment_lengths[i]));
  }
  v.check(vc->user_comments[vc->comment_count] == nullptr, "comment list not terminated");
  int count = vorbis_comment_query_count(vc, "title");
  for (int i = 0; i < count; ++i) {
    char *s = vorbis_comment_query(vc, "TITLE", i);
    if (v.check(s != nullptr, "counted comment not found")) touch(s, std::strlen(s));
  }
}

inline const char *run_headers(const uint8_t *data, size_t size) {
  Verdict v;
  ByteReader in(data, size);
  size_t len[3] = {in.u16(), in.u16(), in.u16()};
  Bytes pkt[3] = {in.take(len[0]), in.take(len[1]), in.take(len[2])};
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  // Each accepted header is checked at once: a later refusal may clear the
  // records again.
  int accepted = 0;
  for (int i = 0; i < 3 && v.ok(); ++i) {
    ogg_packet op = packet_view(pkt[i], i == 0, false, 0, i);
    if (i == 0) (void)vorbis_synthesis_idheader(&op);
    int r = vorbis_synthesis_headerin(&vi, &vc, &op);
    if (r != 0) {
      v.check(r < 0, "header refused with a non-negative code");
      break;
    }
    ++accepted;
    if (i == 0) {
      v.check(vi.channels >= 1 && vi.channels <= 255, "channel count out of range");
      v.check(vi.rate >= 1, "rate out of range");
      long b0 = vorbis_info_blocksize(&vi, 0), b1 = vorbis_info_blocksize(&vi, 1);
      v.check(b0 >= 64 && b1 >= b0 && b1 <= 8192 && (b0 & (b0 - 1)) == 0 && (b1 & (b1 - 1)) == 0,
              "block sizes out of range");
    } else if (i == 1) {
      check_comments(v, &vc);
    }
  }
  if (accepted == 3 && v.ok()) {
    unsigned flags = size > 0 ? data[size - 1] : 0;
    if ((flags & 1) && vorbis_synthesis_halfrate(&vi, 1) == 0)
      v.check(vorbis_synthesis_halfrate_p(&vi) == 1, "half rate not reported");
    (void)decode_packets(v, &vi, in, kHeaderAudioPackets, flags, false);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return v.failure;
}

}  // namespace fuzzing

#endif  // FUZZ_HEADERS_HARNESS_H
