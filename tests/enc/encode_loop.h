// Whole-stream encoding on the hand-built setup and decoding back through
// our own decoder, for the round-trip tests, the fuzz target and the
// benchmark.
#ifndef TESTS_ENC_ENCODE_LOOP_H
#define TESTS_ENC_ENCODE_LOOP_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder_setup.h"
#include "enc/bitrate.h"

namespace enc_test {

using Bytes = std::vector<unsigned char>;
using Pcm = std::vector<std::vector<float>>;  // [channel][sample]

// Carries float PCM through the encoder into a list of packets, and such a list back through the
// decoder into PCM. encode builds a setup and hands it to encode_with, which takes the headers,
// feeds chunks, drains finished blocks after each write and then ends the stream. Encoded owns
// copies of all packet bytes, so decode can run after the encoder is gone. Both directions report
// failure through result, and read_wav can supply the input.
struct Packet {
  Bytes data;
  int64_t granule = 0;
  int64_t number = 0;
  int eos = 0;
  long block_flag = 0;
};

// After a failure, headers and packets keep whatever was finished before it, so check result
// first.
struct Encoded {
  int result = 0;  // 0, or the first failure
  Bytes headers[3];
  std::vector<Packet> packets;
};

// Copies the bytes, because the packet only points at memory the encoder may reuse for the next
// block.
inline Bytes bytes_of(const ogg_packet &op) { return Bytes(op.data, op.data + op.size); }

// Encodes `pcm` fed in chunks of `chunk()` frames (at least 1), with the
// packets taken through the bitrate manager when `managed` is set.
inline Encoded encode_with(vorbis_info *vi, const Pcm &pcm, const std::function<int()> &chunk);

inline Encoded encode(const Pcm &pcm, const SetupChoice &choice,
                      const std::function<int()> &chunk = [] { return 1024; }) {
  // The encoder works on setup.vi through a pointer, so setup has to live until encode_with
  // returns.
  Setup setup(choice);
  return encode_with(&setup.vi, pcm, chunk);
}

// The same on a stream info set up by the caller.
inline Encoded encode_with(vorbis_info *vi, const Pcm &pcm, const std::function<int()> &chunk) {
  Encoded out;
  Encoder e(vi);
  if (e.init_result != 0) {
    out.result = e.init_result;
    return out;
  }
  ogg_packet h[3];
  out.result = vorbis_analysis_headerout(&e.v, nullptr, &h[0], &h[1], &h[2]);
  if (out.result != 0) return out;
  for (int i = 0; i < 3; ++i) out.headers[i] = bytes_of(h[i]);

  // Takes out every block that is ready. blockout gives 1 for a block, 0 when it needs more input
  // and a negative value on error, which ends up in result.
  auto drain = [&]() {
    int got;
    while ((got = vorbis_analysis_blockout(&e.v, &e.vb)) == 1) {
      int r = vorbis_analysis(&e.vb, nullptr);
      // Each block goes through the bitrate calls whatever the setup, and packets are collected
      // only from the flush below.
      if (r == 0) r = vorbis_bitrate_addblock(&e.vb);
      if (r != 0) {
        out.result = r;
        return;
      }
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&e.v, &op) == 1)
        out.packets.push_back({bytes_of(op), op.granule_position, op.packet_number,
                               static_cast<int>(op.ends_stream), e.vb.block_flag});
    }
    if (got < 0) out.result = got;
  };
  // Channel 0 sets the length, so every other channel must hold at least as many samples. Empty
  // input goes straight to the end of stream.
  const long length = pcm.empty() ? 0 : static_cast<long>(pcm[0].size());
  long fed = 0;
  while (fed < length && out.result == 0) {
    int n = chunk();
    if (n < 1) n = 1;
    // Trims the last chunk: 2500 frames in chunks of 1024 go in as 1024, 1024 and 452.
    if (n > length - fed) n = static_cast<int>(length - fed);
    float **room = vorbis_analysis_buffer(&e.v, n);
    if (!room) {
      out.result = ERR_FAULT;
      break;
    }
    for (size_t c = 0; c < pcm.size(); ++c)
      std::memcpy(room[c], pcm[c].data() + fed, sizeof(float) * static_cast<size_t>(n));
    out.result = vorbis_analysis_wrote(&e.v, n);
    fed += n;
    drain();
  }
  // Writing zero frames marks the end of the stream; the drain after it collects the blocks still
  // held back.
  if (out.result == 0) out.result = vorbis_analysis_wrote(&e.v, 0);
  if (out.result == 0) drain();
  return out;
}

struct Decoded {
  int result = 0;
  Pcm pcm;
  // One entry per packet, including those that fail. The first is 0, since the first block only
  // primes the overlap.
  std::vector<int64_t> total_after;  // samples decoded once each packet is in
};

// Borrows the bytes of b, which must outlive the packet.
inline ogg_packet packet_of(const Bytes &b, int64_t number, int bos, int eos, int64_t granule) {
  ogg_packet op{};
  op.data = const_cast<unsigned char *>(b.data());
  op.size = static_cast<long>(b.size());
  op.begins_stream = bos;
  op.ends_stream = eos;
  op.granule_position = granule;
  op.packet_number = number;
  return op;
}

inline Decoded decode(const Encoded &in) {
  Decoded out;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  for (int i = 0; i < 3 && out.result == 0; ++i) {
    ogg_packet op = packet_of(in.headers[i], i, i == 0, 0, 0);
    out.result = vorbis_synthesis_headerin(&vi, &vc, &op);
  }
  // Zeroed so that the clear at the end is valid even when a bad header means init never runs.
  vorbis_dsp_state v{};
  vorbis_block vb{};
  if (out.result == 0) out.result = vorbis_synthesis_init(&v, &vi);
  if (out.result == 0) {
    vorbis_block_init(&v, &vb);
    out.pcm.resize(static_cast<size_t>(vi.channels));
    int64_t total = 0;
    for (const Packet &p : in.packets) {
      ogg_packet op = packet_of(p.data, p.number, 0, p.eos, p.granule);
      const int r = vorbis_synthesis(&vb, &op);
      if (r == 0) vorbis_synthesis_blockin(&v, &vb);
      // A packet that fails adds no block, but decoding goes on with the next one and the first
      // error is kept.
      if (r != 0 && out.result == 0) out.result = r;
      float **pcm;
      int n;
      while ((n = vorbis_synthesis_pcmout(&v, &pcm)) > 0) {
        for (int c = 0; c < vi.channels; ++c)
          out.pcm[static_cast<size_t>(c)].insert(out.pcm[static_cast<size_t>(c)].end(), pcm[c], pcm[c] + n);
        total += n;
        // Marks the samples as consumed; without it pcmout would return the same ones again and
        // the loop would not end.
        vorbis_synthesis_read(&v, n);
      }
      out.total_after.push_back(total);
    }
    vorbis_block_clear(&vb);
  }
  vorbis_dsp_clear(&v);
  vorbis_comment_clear(&vc);
  // Cleared last, because the decoder state points at it.
  vorbis_info_clear(&vi);
  return out;
}

// A 16-bit PCM WAV file as floats, or empty when it cannot be read.
inline Pcm read_wav(const std::string &path, long *rate = nullptr, long max_frames = -1) {
  Pcm out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::vector<unsigned char> d;
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) d.insert(d.end(), buf, buf + got);
  std::fclose(f);
  auto u16 = [&](size_t at) { return static_cast<unsigned>(d[at] | d[at + 1] << 8); };
  // WAV fields are little-endian: bytes 44 AC 00 00 read as 44100.
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
    return out;
  int channels = 0;
  int bits = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const size_t size = u32(at + 4);
    const size_t body = at + 8;
    // A chunk that claims more bytes than the file has ends the scan, and the result is empty.
    if (body + size > d.size()) break;
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && size >= 16) {
      channels = static_cast<int>(u16(body + 2));
      if (rate) *rate = static_cast<long>(u32(body + 4));
      bits = static_cast<int>(u16(body + 14));
    } else if (std::memcmp(d.data() + at, "data", 4) == 0 && channels > 0 && bits == 16) {
      // A trailing partial frame is dropped: 10 bytes of stereo make 2 frames. A negative
      // max_frames means no limit.
      long frames = static_cast<long>(size / (2 * static_cast<size_t>(channels)));
      if (max_frames >= 0 && frames > max_frames) frames = max_frames;
      out.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
      for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
          // Samples are interleaved: in stereo, frame 3 of channel 1 lies at body + 14.
          const size_t p = body + 2 * (static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c));
          out[static_cast<size_t>(c)][static_cast<size_t>(i)] =
              static_cast<float>(static_cast<int16_t>(u16(p))) / 32768.f;
        }
      return out;
    }
    // Chunks are padded to even length, so one of 5 bytes is followed by a pad byte that size
    // leaves out.
    at = body + size + (size & 1);
  }
  return out;
}

}  // namespace enc_test

#endif
