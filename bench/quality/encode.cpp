// Stand-in for `sarnic encode -q Q IN.wav -o OUT.ogg` while the tool has no
// encode command: the public encoder calls, nothing else. quality.py builds it
// against build/default on demand; CMake and CI never do.
//
//   encode Q IN.wav OUT.ogg     Q from -1 to 10, as the tool's -q
//
// IN.wav: 16- or 24-bit integer PCM, any channel count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framel/framel.h"
#include "sarnic/sarnic.h"
#include "sarnic/sarnic_encode.h"

namespace {

// Loads a whole PCM WAV into memory, then pushes it through the encoder in slices and writes the
// resulting Ogg pages as they fill. Samples go from analysis to blocks, from blocks through the
// bitrate stage to packets, and from packets to pages. The three header packets must enter the
// stream ahead of any audio. A failed write clears one flag that stops every loop in main, and the
// failure is reported after the output is closed.
int fail(const char *what) {
  std::fprintf(stderr, "encode: %s\n", what);
  return 1;
}

uint32_t le32(const unsigned char *p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
unsigned le16(const unsigned char *p) { return p[0] | unsigned(p[1]) << 8; }

struct Pcm {
  int rate = 0, channels = 0, bytes = 0;
  std::vector<unsigned char> raw;
  // Integer division drops a trailing partial frame. Valid only after read_wav has succeeded,
  // since bytes and channels start at 0.
  long frames() const { return long(raw.size() / size_t(bytes * channels)); }
  float at(long i, int c) const {
    const unsigned char *p = &raw[size_t(i * channels + c) * size_t(bytes)];
    // The sample's top byte lands in bits 24 to 31, so the sign comes out right for both widths.
    // 16-bit 0x4000 becomes 0x40000000, which scales to 0.5.
    int32_t v = bytes == 2 ? int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24)
                           : int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    return float(v) / 2147483648.0f;
  }
};

bool read_wav(const char *path, Pcm &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char hdr[12], ck[8], fmt[40];
  bool ok = std::fread(hdr, 1, 12, f) == 12 && !std::memcmp(hdr, "RIFF", 4) && !std::memcmp(hdr + 8, "WAVE", 4);
  bool have_fmt = false;
  while (ok && std::fread(ck, 1, 8, f) == 8) {
    uint32_t size = le32(ck + 4);
    if (!std::memcmp(ck, "fmt ", 4)) {
      if (size < 16 || size > sizeof fmt || std::fread(fmt, 1, size, f) != size) break;
      unsigned tag = le16(fmt);
      // The extensible format keeps its real tag in the first two bytes of the sub-format field,
      // at offset 24.
      if (tag == 0xfffe && size >= 26) tag = le16(fmt + 24);
      out.channels = int(le16(fmt + 2));
      out.rate = int(le32(fmt + 4));
      out.bytes = int(le16(fmt + 14)) / 8;
      if (tag != 1 || (out.bytes != 2 && out.bytes != 3) || out.channels < 1) break;
      have_fmt = true;
      // RIFF chunks are padded to an even length, and the pad byte is not counted in size.
      if (size & 1) std::fseek(f, 1, SEEK_CUR);
    } else if (!std::memcmp(ck, "data", 4) && have_fmt) {
      out.raw.resize(size);
      // Shrinks to the bytes actually read, so a file cut short yields less audio instead of an
      // error.
      out.raw.resize(std::fread(out.raw.data(), 1, size, f));
      std::fclose(f);
      return true;
    } else {
      std::fseek(f, long(size) + (size & 1), SEEK_CUR);
    }
  }
  std::fclose(f);
  return false;
}

bool write_page(FILE *o, const ogg_page &og) {
  return std::fwrite(og.header_data, 1, size_t(og.header_size), o) == size_t(og.header_size) &&
         std::fwrite(og.body_data, 1, size_t(og.body_size), o) == size_t(og.body_size);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: encode Q IN.wav OUT.ogg\n");
    return 2;
  }
  Pcm pcm;
  if (!read_wav(argv[2], pcm)) return fail("cannot read the input (16/24-bit PCM WAV)");
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, pcm.channels, pcm.rate, float(std::atof(argv[1]) / 10.0)) != 0)
    return fail("the encoder refused the settings");
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  if (vorbis_analysis_init(&vd, &vi) != 0 || vorbis_block_init(&vd, &vb) != 0)
    return fail("encoder set-up failed");
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet h0, h1, h2;
  if (vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2) != 0) return fail("no headers");
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  FILE *o = std::fopen(argv[3], "wb");
  if (!o) return fail("cannot create the output");
  ogg_page og;
  bool ok = true;
  // Audio starts on a page of its own.
  while (ok && ogg_stream_flush(&os, &og) > 0) ok = write_page(o, og);

  const long step = 1024, total = pcm.frames();
  // 2500 frames go in as 1024, 1024, 452 and then 0. The empty slice tells the encoder the stream
  // has ended, so the break sits after the loop that drains the last blocks.
  for (long at = 0; ok;) {
    long n = total - at < step ? total - at : step;
    if (n > 0) {
      float **buf = vorbis_analysis_buffer(&vd, int(n));
      if (!buf) return fail("no room for samples");
      for (int c = 0; c < pcm.channels; c++)
        for (long i = 0; i < n; i++) buf[c][i] = pcm.at(at + i, c);
    }
    vorbis_analysis_wrote(&vd, int(n));
    at += n;
    // A slice may complete no block or several, so drain until none is ready.
    while (ok && vorbis_analysis_blockout(&vd, &vb) == 1) {
      if (vorbis_analysis(&vb, nullptr) != 0) return fail("block analysis failed");
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (ok && vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (ok && ogg_stream_pageout(&os, &og) > 0) ok = write_page(o, og);
      }
    }
    if (n == 0) break;
  }
  while (ok && ogg_stream_flush(&os, &og) > 0) ok = write_page(o, og);
  // fclose comes first so the file is closed even after a failed write, and its result catches
  // errors in buffered data.
  if (std::fclose(o) != 0 || !ok) return fail("writing the output failed");
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return 0;
}
