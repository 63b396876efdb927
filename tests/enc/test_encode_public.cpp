// Whole streams through the public calls alone: set up by quality or
// bitrate, encode a synthetic signal into Ogg pages, and read the file back
// with our reader to exactly the input's length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quillet/quillet.h"
#include "sarnic/sarnic_encode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tones, a little noise and a click per channel, different in each.
std::vector<std::vector<float>> signal(int channels, long rate, long frames) {
  std::vector<std::vector<float>> pcm(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
  // One generator runs on through all the channels, so each gets different noise, while the fixed
  // seed makes every call with the same arguments give the same samples.
  unsigned noise = 12345;
  for (int c = 0; c < channels; ++c)
    for (long i = 0; i < frames; ++i) {
      // Unsigned arithmetic wraps modulo 2^32 by definition, so the overflow here is intended.
      noise = noise * 1103515245u + 12345u;
      const double t = static_cast<double>(i) / static_cast<double>(rate);
      // The top 16 bits, 0 to 65535, map to -1 up to just under 1 before the 0.02 scaling. With
      // the click the peaks add up to at most 0.25 + 0.1 + 0.02 + 0.6 = 0.97, inside full scale.
      double v = 0.25 * std::sin(2 * M_PI * (220.0 + 37 * c) * t) + 0.1 * std::sin(2 * M_PI * 3100.0 * t) +
                 0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1);
      if (i >= frames / 2 && i < frames / 2 + 40) v += 0.6;
      pcm[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<float>(v);
    }
  return pcm;
}

// managed picks which field counts: nominal, in bits per second, when true, and quality when
// false. The other is ignored.
struct Request {
  bool managed;
  float quality;
  long nominal;
};

// The Ogg stream, or empty with a failure recorded.
Bytes encode(const std::vector<std::vector<float>> &pcm, long rate, const Request &req) {
  Bytes out;
  const int channels = static_cast<int>(pcm.size());
  vorbis_info vi;
  vorbis_info_init(&vi);
  // The two -1 arguments leave the maximum and minimum bitrate unset, so only the nominal rate
  // steers a managed stream.
  const int set = req.managed ? vorbis_encode_init(&vi, channels, rate, -1, req.nominal, -1)
                              : vorbis_encode_init_vbr(&vi, channels, rate, req.quality);
  EXPECT_EQ(set, 0);
  if (set != 0) return out;
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 0);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 7);
  ogg_page og;
  // A page points into the stream state's own buffers, which later calls reuse, so its bytes are
  // copied out at once.
  auto put = [&](const ogg_page &p) {
    out.insert(out.end(), p.header_data, p.header_data + p.header_size);
    out.insert(out.end(), p.body_data, p.body_data + p.body_size);
  };
  ogg_packet h[3];
  EXPECT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
  // The flush after the three headers closes their last page even if it is not full, because
  // Vorbis in Ogg requires audio to start on a fresh page.
  for (ogg_packet &p : h) ogg_stream_packetin(&os, &p);
  while (ogg_stream_flush(&os, &og)) put(og);

  const long frames = static_cast<long>(pcm[0].size());
  bool failed = false;
  // Takes each block that is ready through analysis and the bitrate manager into pages. Analysis
  // gets no packet to fill, since packets come from the manager for both kinds of request, which
  // lets one path serve both.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      if (vorbis_analysis(&vb, nullptr) != 0 || vorbis_bitrate_addblock(&vb) != 0) {
        failed = true;
        return;
      }
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) put(og);
      }
    }
  };
  // Feeds at most 1000 frames at a time and drains after each piece. For 8943 frames that is eight
  // full pieces and one of 943.
  for (long at = 0; at < frames && !failed;) {
    const int n = static_cast<int>(std::min(1000L, frames - at));
    float **room = vorbis_analysis_buffer(&vd, n);
    if (!room) {
      failed = true;
      break;
    }
    for (int c = 0; c < channels; ++c) std::memcpy(room[c], pcm[static_cast<size_t>(c)].data() + at, sizeof(float) * static_cast<size_t>(n));
    vorbis_analysis_wrote(&vd, n);
    at += n;
    drain();
  }
  // Writing zero samples marks the end of the input. The blocks still held back come out only
  // after this, so another drain has to follow.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) put(og);
  EXPECT_FALSE(failed);
  // Teardown runs from user to used: the block refers to the dsp state, and that refers to vi, so
  // vi goes last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// The defaults match no real stream, so a file that fails to open also fails the comparisons in
// the tests.
struct ReadBack {
  int channels = 0;
  long rate = 0;
  int64_t total = -1;  // ov_pcm_total
  int64_t read = 0;    // samples the decode loop gave
};

// Gets the length twice, once from the reader's total and once by decoding to the end, so a wrong
// final granule position and lost samples show up separately.
ReadBack read_back(const Bytes &file) {
  ReadBack r;
  FILE *f = std::tmpfile();
  if (!f) return r;
  std::fwrite(file.data(), 1, file.size(), f);
  std::rewind(f);
  ov_file vf;
  // The reader takes over the FILE only when opening succeeds. Then ov_clear closes it; on failure
  // it must be closed here.
  if (ov_open(f, &vf, nullptr, 0) != 0) {
    std::fclose(f);
    return r;
  }
  const vorbis_info *vi = ov_info(&vf, -1);
  r.channels = vi->channels;
  r.rate = vi->rate;
  r.total = ov_pcm_total(&vf, -1);
  float **pcm;
  long n;
  while ((n = ov_read_float(&vf, &pcm, 4096, nullptr)) > 0) r.read += n;
  // A negative count is a decoding error and replaces the sum, so a partial read cannot pass for a
  // full one.
  if (n < 0) r.read = -1;
  ov_clear(&vf);
  return r;
}

struct Stream {
  long rate;
  int channels;
};

TEST(PublicEncode, EveryTemplateEncodesAndReadsBackToTheInputLength) {
  // One rate and channel count per catalogue entry, in catalogue order.
  const Stream streams[] = {{44100, 2}, {48000, 6}, {44100, 1}, {32000, 2}, {32000, 3}, {22050, 2},
                            {22050, 1}, {16000, 2}, {16000, 1}, {11025, 2}, {11025, 1}, {8000, 2},
                            {8000, 1},  {96000, 2}, {96000, 1}, {6000, 2},  {6000, 1}};
  for (const Stream &s : streams)
    for (float q : {-0.1f, 0.4f, 1.0f}) {
      SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.channels) + " ch, q " + std::to_string(q));
      // A fifth of a second plus an odd remainder: 8943 frames at 44100 Hz, 1323 at 6000 Hz.
      const long frames = s.rate / 5 + 123;
      const Bytes file = encode(signal(s.channels, s.rate, frames), s.rate, {false, q, 0});
      ASSERT_FALSE(file.empty());
      const ReadBack r = read_back(file);
      EXPECT_EQ(r.channels, s.channels);
      EXPECT_EQ(r.rate, s.rate);
      EXPECT_EQ(r.total, frames);
      EXPECT_EQ(r.read, frames);
    }
}

TEST(PublicEncode, ManagedAndManyChannelStreamsReadBackToTheInputLength) {
  struct Case {
    Stream stream;
    Request request;
  };
  // 255 channels is the most that the eight-bit channel field of a Vorbis header can hold.
  const Case cases[] = {{{44100, 2}, {true, 0, 128000}},
                        {{44100, 2}, {true, 0, 48000}},  // the lowest settings' own books
                        {{48000, 6}, {true, 0, 384000}},
                        {{44100, 255}, {false, 0.2f, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.stream.channels) + " ch, managed " + std::to_string(c.request.managed));
    const long frames = 4321;
    const Bytes file = encode(signal(c.stream.channels, c.stream.rate, frames), c.stream.rate, c.request);
    ASSERT_FALSE(file.empty());
    const ReadBack r = read_back(file);
    EXPECT_EQ(r.channels, c.stream.channels);
    EXPECT_EQ(r.total, frames);
    EXPECT_EQ(r.read, frames);
  }
}

}  // namespace
