// Small WAV, RF64 and AIFF files built in memory for the tests of `sarnic encode` and its readers.
#ifndef SARNIC_TESTS_CLI_AUDIO_FILES_H
#define SARNIC_TESTS_CLI_AUDIO_FILES_H

#include <stdint.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace cli_test {

// Assembles audio files as byte strings, from the innermost field outwards. The number writers
// append the low bytes of a value, at most 8, and samples, sizes and format fields go through
// them. A WAV file takes the path fmt_body, chunk, riff; aiff wraps its own chunks. Sizes are
// taken from finished bodies, so a body must be complete before it is wrapped.
inline void put_le(std::string *s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
inline void put_be(std::string *s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// Tests fill this by position, so the field order matters: {3, false, true} is a 24-bit big-endian
// integer and {4, true} a little-endian 32-bit float.
struct SampleCoding {
  int bytes = 2;
  bool is_float = false;
  bool big_endian = false;
  bool unsigned8 = false;
};

// Interleaved samples in [-1, 1) as stored bytes; the test values are exact in every coding.
inline std::string pcm_bytes(const std::vector<double> &samples, SampleCoding c) {
  std::string out;
  for (double v : samples) {
    uint64_t word;
    if (c.is_float && c.bytes == 4) {
      const float f = static_cast<float>(v);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      word = u;
    } else if (c.is_float) {
      std::memcpy(&word, &v, 8);
    } else {
      // Scales by 2 to the power of bits minus one: 0.5 in 2 bytes becomes 16384 and -1 becomes
      // -32768. For unsigned 8-bit the offset turns -1 into 0 and 0.5 into 192. Negative values
      // keep their two's complement form, of which the low bytes are written.
      const int64_t i = static_cast<int64_t>(std::ldexp(v, 8 * c.bytes - 1));
      word = static_cast<uint64_t>(c.unsigned8 ? i + 128 : i);
    }
    if (c.big_endian)
      put_be(&out, word, c.bytes);
    else
      put_le(&out, word, c.bytes);
  }
  return out;
}

inline std::string chunk(const char *id, const std::string &body, bool big_endian = false) {
  std::string s(id, 4);
  if (big_endian)
    put_be(&s, body.size(), 4);
  else
    put_le(&s, body.size(), 4);
  s += body;
  // The size field leaves the pad byte out: a body of "abc" gives a size of 3 and 12 bytes in
  // total.
  if (body.size() & 1) s.push_back('\0');
  return s;
}

struct WavFormat {
  unsigned tag = 1;  // 1 integer, 3 float
  unsigned channels = 2;
  uint32_t rate = 44100;
  unsigned bits = 16;
  bool extensible = false;
  uint32_t mask = 0;
  int block_align = -1;  // -1: the right one
};

inline std::string fmt_body(const WavFormat &f) {
  std::string b;
  const unsigned align = f.block_align >= 0 ? static_cast<unsigned>(f.block_align) : f.channels * (f.bits / 8);
  put_le(&b, f.extensible ? 0xFFFE : f.tag, 2);
  put_le(&b, f.channels, 2);
  put_le(&b, f.rate, 4);
  put_le(&b, f.rate * align, 4);
  put_le(&b, align, 2);
  put_le(&b, f.bits, 2);
  if (f.extensible) {
    // 22 bytes follow this field: 2 for the valid bits, 4 for the mask and 16 for the sub-format,
    // which begins with the tag. The body grows from 16 to 40 bytes.
    put_le(&b, 22, 2);
    put_le(&b, f.bits, 2);
    put_le(&b, f.mask, 4);
    put_le(&b, f.tag, 2);
    static const unsigned char kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.append(reinterpret_cast<const char *>(kTail), sizeof kTail);
  }
  return b;
}

// A RIFF/WAVE file of the chunks given, with the RIFF size they add up to.
inline std::string riff(const std::string &chunks, const char *magic = "RIFF") {
  std::string s(magic, 4);
  put_le(&s, 4 + chunks.size(), 4);
  return s + "WAVE" + chunks;
}

inline std::string wav(const WavFormat &f, const std::string &data, const std::string &extra = "") {
  return riff(chunk("fmt ", fmt_body(f)) + extra + chunk("data", data));
}

// A LIST/INFO chunk of (id, text) entries.
inline std::string info_list(const std::vector<std::pair<std::string, std::string>> &entries) {
  std::string body = "INFO";
  for (const auto &e : entries) body += chunk(e.first.c_str(), e.second + std::string(1, '\0'));
  return chunk("LIST", body);
}

// An 80-bit extended float of a whole number, as AIFF stores its rate.
inline std::string extended(uint32_t v) {
  std::string s;
  // Zero has no top bit to find, so the shift loop below would never end.
  if (v == 0) return std::string(10, '\0');
  int exponent = 31;
  while (!(v & 0x80000000u)) v <<= 1, --exponent;
  // For 8000 the loop shifts 19 times, leaving the exponent at 12 and the mantissa at 0xFA000000;
  // the stored exponent is 16383 + 12 = 16395.
  put_be(&s, 16383 + exponent, 2);
  put_be(&s, static_cast<uint64_t>(v) << 32, 8);
  return s;
}

struct AiffFormat {
  bool aifc = false;
  std::string compression = "NONE";
  unsigned channels = 2;
  uint32_t rate = 44100;
  unsigned bits = 16;
  int64_t frames = -1;  // -1: as many as the data holds
};

inline std::string aiff(const AiffFormat &f, const std::string &data, const std::string &extra = "") {
  std::string comm;
  const unsigned frame_bytes = f.channels * ((f.bits + 7) / 8);
  put_be(&comm, f.channels, 2);
  // 20 data bytes at 4 per frame give 5 frames. With zero channels the frame size is 0, and the
  // guard avoids the division.
  put_be(&comm, f.frames >= 0 ? static_cast<uint64_t>(f.frames) : (frame_bytes ? data.size() / frame_bytes : 0), 4);
  put_be(&comm, f.bits, 2);
  comm += extended(f.rate);
  if (f.aifc) comm += f.compression + std::string("\0", 1) + std::string(1, '\0');
  // The SSND body starts with two 4-byte fields, offset and block size, both zero here, so the
  // samples follow at once.
  std::string ssnd(8, '\0');
  ssnd += data;
  std::string chunks = (f.aifc ? chunk("FVER", std::string("\xA2\x80\x51\x40", 4), true) : "") +
                       chunk("COMM", comm, true) + extra + chunk("SSND", ssnd, true);
  std::string s = "FORM";
  put_be(&s, 4 + chunks.size(), 4);
  return s + (f.aifc ? "AIFC" : "AIFF") + chunks;
}

}  // namespace cli_test

#endif  // SARNIC_TESTS_CLI_AUDIO_FILES_H
