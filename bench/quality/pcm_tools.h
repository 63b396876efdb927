// Helpers shared by the quality programs: WAV reading, deterministic
// resampling and downmixing, and encoding/decoding planar float PCM through
// the public calls (no Ogg framing: packets go straight to the decoder).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sarnic/sarnic.h"
#include "sarnic/sarnic_encode.h"

namespace quality {

// Carries planar float PCM from WAV bytes, through optional trimming, downmixing and resampling,
// into the Vorbis encoder and back out of the decoder. The preparation steps take an Audio and
// return a new one; encode() turns that into an Encoded, and decode() needs one whose headers and
// packets were kept. Failure travels as a value: read_wav() and decode() return an Audio with zero
// channels, encode() a nonzero status. The functions keep no state between calls, so callers can
// spread them over threads with parallel().
struct Audio {
  int channels = 0;
  long rate = 0;
  std::vector<std::vector<float>> pcm;  // one vector per channel
  // Channel 0 stands for all of them, so code that fills pcm must keep the channels equally long.
  size_t frames() const { return pcm.empty() ? 0 : pcm[0].size(); }
  double seconds() const { return rate > 0 ? double(frames()) / double(rate) : 0; }
};

// 16- and 24-bit integer PCM WAV, any channel count, channels as stored.
inline Audio read_wav(const std::string &path) {
  Audio a;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return a;
  std::vector<unsigned char> d;
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + got);
  std::fclose(f);
  // WAV fields are little-endian: bytes 44 AC read as 0xAC44, which is 44100. Neither reader
  // checks bounds, so the chunk loop has to do it first.
  auto u16 = [&](size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
    return a;
  int bytes = 0, channels = 0;
  long rate = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const size_t size = u32(at + 4), body = at + 8;
    // A chunk claiming more bytes than the file holds ends the walk, so a truncated data chunk
    // gives zero channels, not partial audio.
    if (body + size > d.size()) break;
    // The data branch needs the channel count and sample width from here; a data chunk that comes
    // before this one is skipped.
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && size >= 16) {
      channels = int(u16(body + 2));
      rate = long(u32(body + 4));
      bytes = int(u16(body + 14)) / 8;
    } else if (std::memcmp(d.data() + at, "data", 4) == 0 && channels > 0 && (bytes == 2 || bytes == 3)) {
      // The division drops an incomplete last frame: 1000 bytes of 24-bit stereo give 166 frames
      // of 6 bytes.
      const size_t ch = size_t(channels), frames = size / (size_t(bytes) * ch);
      a.channels = channels;
      a.rate = rate;
      a.pcm.assign(ch, std::vector<float>(frames));
      const unsigned char *p = d.data() + body;
      for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < ch; ++c, p += bytes) {
          // Both widths are shifted to the top of 32 bits, which puts the sign bit in place and
          // lets them share one divisor: the 16-bit value 0x4000 becomes 0x40000000, or 0.5.
          const int32_t v = bytes == 2 ? int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24)
                                       : int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
          a.pcm[c][i] = float(v) / 2147483648.0f;
        }
      return a;
    }
    // Chunks are padded to an even length, and the pad byte is not part of size.
    at = body + size + (size & 1);
  }
  return a;
}

inline Audio first_seconds(Audio a, double seconds) {
  // A fractional frame is dropped: 0.5 s at 11025 Hz keeps 5512 frames.
  const size_t keep = size_t(seconds * double(a.rate));
  for (auto &c : a.pcm)
    if (c.size() > keep) c.resize(keep);
  return a;
}

// Mean of all channels into one.
inline Audio downmix(const Audio &a) {
  Audio m;
  m.channels = 1;
  m.rate = a.rate;
  m.pcm.assign(1, std::vector<float>(a.frames()));
  for (size_t i = 0; i < a.frames(); ++i) {
    double s = 0;
    for (const auto &c : a.pcm) s += c[i];
    // Dividing by the channel count keeps the result within the range of the inputs, so no
    // clipping step is needed.
    m.pcm[0][i] = float(s / a.channels);
  }
  return m;
}

inline long gcd(long a, long b) { return b == 0 ? a : gcd(b, a % b); }

// Kaiser-windowed sinc resampler in double precision, one table of taps per
// output phase; the same input gives the same output on every run.
inline Audio resample(const Audio &a, long to) {
  if (a.rate == to) return a;
  // Output sample n lies at input position n * down / up. From 44100 to 32000 the divisor is 100,
  // giving up = 320 and down = 441.
  const long g = gcd(a.rate, to), up = to / g, down = a.rate / g;
  const double ratio = double(to) / double(a.rate);
  // Downsampling lowers the cutoff below the new Nyquist frequency to prevent aliasing: 44100 to
  // 22050 gives 0.24, or 10584 Hz against 11025.
  const double cutoff = 0.5 * (ratio < 1 ? ratio : 1.0) * 0.96;  // cycles per input sample
  // The kernel widens as the cutoff falls: 24 input samples a side when upsampling, 48 when
  // halving the rate.
  const int half = int(std::ceil(24.0 / (ratio < 1 ? ratio : 1.0)));
  const double beta = 9.0;
  // Power series for the modified Bessel function I0, each term made from the one before. The
  // arguments here never exceed beta, where 39 terms are ample.
  auto bessel_i0 = [](double x) {
    double s = 1, t = 1;
    for (int k = 1; k < 40; ++k) {
      t *= (x / (2 * k)) * (x / (2 * k));
      s += t;
    }
    return s;
  };
  const double i0b = bessel_i0(beta);
  const size_t taps = size_t(2 * half);
  std::vector<double> table(size_t(up) * taps);
  for (long p = 0; p < up; ++p) {
    const double frac = double(p) / double(up);
    for (int k = 0; k < 2 * half; ++k) {
      const double x = double(k - half + 1) - frac;  // tap offset from the output instant
      const double r = x / half;
      // At phase 0 the last tap lies exactly at r = 1. The test gives it zero weight and keeps the
      // square root's argument positive.
      const double w = r * r < 1 ? bessel_i0(beta * std::sqrt(1 - r * r)) / i0b : 0;
      // The sinc's limit at zero is 1; computing it there would divide zero by zero.
      const double s = x == 0 ? 1 : std::sin(2 * M_PI * cutoff * x) / (2 * M_PI * cutoff * x);
      table[size_t(p) * taps + size_t(k)] = 2 * cutoff * s * w;
    }
  }
  Audio o;
  o.channels = a.channels;
  o.rate = to;
  const size_t n_in = a.frames(), n_out = size_t(double(n_in) * double(up) / double(down));
  o.pcm.assign(size_t(a.channels), std::vector<float>(n_out));
  for (size_t c = 0; c < size_t(a.channels); ++c) {
    const std::vector<float> &x = a.pcm[c];
    for (size_t n = 0; n < n_out; ++n) {
      // Positions are exact integers in units of 1/up input sample, so no rounding drift builds
      // up. With 320/441, n = 1000 gives 441000: base 1378, phase 40, or input instant 1378.125.
      const long long pos = (long long)n * down;
      const long long base = pos / up;
      const long phase = long(pos % up);
      const double *h = &table[size_t(phase) * taps];
      double s = 0;
      for (int k = 0; k < 2 * half; ++k) {
        const long long i = base + k - half + 1;
        // Input beyond either end counts as silence, so the first and last outputs use only part
        // of the kernel.
        if (i >= 0 && i < (long long)n_in) s += h[k] * x[size_t(i)];
      }
      o.pcm[c][n] = float(s);
    }
  }
  return o;
}

// Largest magnitude of x through a long Kaiser-windowed sinc low-pass at
// `cutoff` cycles per sample (0.5 or more: x itself), edges left out.
inline double lowpass_peak(const std::vector<float> &x, double cutoff) {
  double peak = 0;
  if (cutoff >= 0.5) {
    for (float v : x) peak = std::max(peak, double(std::fabs(v)));
    return peak;
  }
  const int half = 1024;
  std::vector<double> h(2 * half + 1);
  for (int k = -half; k <= half; ++k) {
    // The window weight is 1 at the centre and falls to 0 at both ends.
    const double r = double(k) / half, w = 0.42 + 0.5 * std::cos(M_PI * r) + 0.08 * std::cos(2 * M_PI * r);
    h[size_t(k + half)] = k == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * k) / (M_PI * k) * w;
  }
  // Only positions where all 2049 taps fit are measured, so an input of 2048 samples or fewer
  // returns 0.
  for (size_t n = size_t(half); n + size_t(half) < x.size(); ++n) {
    double s = 0;
    for (int k = -half; k <= half; ++k) s += h[size_t(k + half)] * x[n - size_t(k)];
    peak = std::max(peak, std::fabs(s));
  }
  return peak;
}

// One encoder run at a quality (or a managed average bitrate when kbps > 0).
struct Encoded {
  int status = 0;                 // 0, or the setup call's error
  long nominal = 0;               // the stream's nominal bitrate, bits per second
  long short_block = 0, long_block = 0;
  double lowpass_khz = 0;
  int64_t audio_bytes = 0;        // audio packets only
  struct Packet {
    std::vector<unsigned char> data;
    int64_t granule_position;
    long ends_stream;
  };
  std::vector<Packet> headers, packets;  // kept only when asked
};

inline Encoded encode(const Audio &a, float quality, bool keep_packets, long managed_kbps = 0) {
  Encoded e;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // A positive managed_kbps overrides quality; the -1 arguments leave the maximum and minimum
  // bitrates unset.
  e.status = managed_kbps > 0 ? vorbis_encode_init(&vi, a.channels, a.rate, -1, managed_kbps * 1000, -1)
                              : vorbis_encode_init_vbr(&vi, a.channels, a.rate, quality);
  if (e.status != 0) return e;
  e.nominal = vi.bitrate_nominal;
  e.short_block = vorbis_info_blocksize(&vi, 0);
  e.long_block = vorbis_info_blocksize(&vi, 1);
  vorbis_encode_ctl(&vi, ENC_REQ_LOWPASS_GET, &e.lowpass_khz);
  vorbis_dsp_state vd;
  vorbis_block vb;
  if ((e.status = vorbis_analysis_init(&vd, &vi)) != 0) {
    vorbis_info_clear(&vi);
    return e;
  }
  vorbis_block_init(&vd, &vb);
  if (keep_packets) {
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet h[3];
    vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
    // The packets point into memory the library owns, so their bytes are copied before anything is
    // cleared.
    for (auto &p : h) e.headers.push_back({{p.data, p.data + p.size}, p.granule_position, p.ends_stream});
    vorbis_comment_clear(&vc);
  }
  // Takes out every block that is ready. Analysis gets no packet of its own because the bitrate
  // manager hands packets out, possibly later than the block they came from.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        e.audio_bytes += op.size;
        if (keep_packets) e.packets.push_back({{op.data, op.data + op.size}, op.granule_position, op.ends_stream});
      }
    }
  };
  const size_t frames = a.frames();
  for (size_t at = 0; at < frames;) {
    const size_t n = frames - at < 4096 ? frames - at : 4096;
    // The buffer is requested anew for each piece, as the library may move it between calls. 10000
    // frames go in as 4096, 4096 and 1808.
    float **room = vorbis_analysis_buffer(&vd, int(n));
    for (int c = 0; c < a.channels; ++c) std::memcpy(room[c], a.pcm[size_t(c)].data() + at, n * sizeof(float));
    vorbis_analysis_wrote(&vd, int(n));
    at += n;
    drain();
  }
  // Writing zero samples marks the end of the stream; the drain after it collects the remaining
  // blocks, including the final packet.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  // Teardown runs in reverse order of setup, since the block refers to the DSP state and that to
  // the info.
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
  return e;
}

// The result borrows p's bytes, so p must outlive its use.
inline ogg_packet as_packet(const Encoded::Packet &p, int64_t number) {
  ogg_packet op{};
  op.data = const_cast<unsigned char *>(p.data.data());
  op.size = long(p.data.size());
  op.granule_position = p.granule_position;
  op.ends_stream = p.ends_stream;
  op.packet_number = number;
  return op;
}

// Decodes what encode() kept, to the encoder input's length and alignment.
inline Audio decode(const Encoded &e) {
  Audio out;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  // Without keep_packets there are no headers, and the result stays empty.
  bool ok = e.headers.size() == 3;
  for (size_t i = 0; ok && i < 3; ++i) {
    ogg_packet op = as_packet(e.headers[i], int64_t(i));
    op.begins_stream = i == 0;
    ok = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
  }
  vorbis_dsp_state vd;
  vorbis_block vb;
  if (ok && vorbis_synthesis_init(&vd, &vi) == 0) {
    vorbis_block_init(&vd, &vb);
    out.channels = vi.channels;
    out.rate = vi.rate;
    out.pcm.assign(size_t(vi.channels), {});
    for (size_t i = 0; i < e.packets.size(); ++i) {
      // Numbering continues after headers 0 to 2, so the decoder sees no gap in the sequence.
      ogg_packet op = as_packet(e.packets[i], int64_t(i + 3));
      if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
      float **pcm;
      int n;
      while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
        for (int c = 0; c < vi.channels; ++c) out.pcm[size_t(c)].insert(out.pcm[size_t(c)].end(), pcm[c], pcm[c] + n);
        // Marks the samples as consumed; without it pcmout would offer the same ones again and the
        // loop would not end.
        vorbis_synthesis_read(&vd, n);
      }
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Runs work(0) .. work(count - 1) on `jobs` threads.
template <class F>
void parallel(size_t count, int jobs, F &&work) {
  // Each index is claimed once by the atomic increment, so work may write to its own slot without
  // a lock. jobs must be at least 1, since zero threads would run nothing.
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < jobs; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  // The threads hold references to locals of this call, so all must finish before it returns.
  for (auto &t : pool) t.join();
}

// The items of a comma-separated option value.
inline std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string c;
  while (std::getline(ss, c, ',')) out.push_back(c);
  return out;
}

}  // namespace quality
