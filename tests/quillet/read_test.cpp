// Integer PCM output: rounding, clamping, word sizes, signedness, byte order.
#include <cfenv>
#include <cmath>
#include <limits>

#include "quillet_support.h"

namespace quillet_test {
namespace {

// Checks the bytes that ov_read and ov_read_filter produce against a second, independent
// conversion. The expected side decodes a file to floats and passes them through convert; the
// actual side opens the file again and collects raw bytes, often with read_all_int. Where exact
// inputs matter, a filter callback replaces the decoded floats just before conversion, so the
// result no longer depends on the audio. The remaining tests cover rejected arguments, tiny
// buffers and the instant bitrate counter.
std::string mono_file() { return find_file("aisleriot__click.ogg"); }
std::string stereo_file() { return find_file("hyperrogue-music__click.ogg"); }

// Conversion as the format defines it, written independently of the reader:
// scale in single precision, round half to even, clamp, bias, order bytes.
void convert(float x, int word, bool is_signed, bool big_endian, Bytes *out) {
  // For x = 1.5f / 128 and one unsigned byte, scaled is 1.5, which rounds to the even 2, and the
  // bias makes it 130.
  float scaled = x * (word == 1 ? 128.f : 32768.f);
  double r = std::nearbyint(static_cast<double>(scaled));  // default mode: ties to even
  long lo = word == 1 ? -128 : -32768, hi = word == 1 ? 127 : 32767;
  // The range is tested on the double before the cast, because casting a value such as 1e30 to
  // long is undefined.
  long v = r < lo ? lo : r > hi ? hi : static_cast<long>(r);
  if (!is_signed) v += word == 1 ? 128 : 32768;
  // The mask keeps the low 16 bits of the two's complement value: -2 becomes 0xfffe, stored as fe
  // ff in little-endian order and ff fe in big-endian order.
  unsigned u = static_cast<unsigned>(v) & 0xffffu;
  if (word == 1) {
    out->push_back(static_cast<unsigned char>(u));
  } else if (big_endian) {
    out->push_back(static_cast<unsigned char>(u >> 8));
    out->push_back(static_cast<unsigned char>(u));
  } else {
    out->push_back(static_cast<unsigned char>(u));
    out->push_back(static_cast<unsigned char>(u >> 8));
  }
}

// Reads from the handle's current position until ov_read returns 0. A negative result fails the
// test and ends the loop, so a lasting error cannot spin here. The caller still has to clear the
// handle.
Bytes read_all_int(ov_file *vf, int word, int is_signed, int big_endian) {
  Bytes out;
  char buf[4096];
  for (long n; (n = ov_read(vf, buf, sizeof buf, big_endian, word, is_signed, nullptr)) != 0;) {
    if (n < 0) {
      ADD_FAILURE() << "ov_read: " << n;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

struct Format {
  const char *name;
  int word;
  int is_signed;
  int big_endian;
};

// The third entry sets the big-endian flag on one-byte words, where byte order must make no
// difference.
const Format kFormats[] = {
    {"8 signed", 1, 1, 0},          {"8 unsigned", 1, 0, 0},        {"8 unsigned, be flag", 1, 0, 1},
    {"16 signed le", 2, 1, 0},      {"16 signed be", 2, 1, 1},      {"16 unsigned le", 2, 0, 0},
    {"16 unsigned be", 2, 0, 1},
};

TEST(OvRead, EveryFormatIsTheConvertedFloats) {
  for (const std::string &path : {mono_file(), stereo_file()}) {
    SCOPED_TRACE(path);
    ov_file fv;
    ASSERT_EQ(ov_fopen(path.c_str(), &fv), 0);
    Decoded floats = read_all_float(&fv);
    ov_clear(&fv);
    // The expected bytes come from links[0] alone while the integer pass reads the whole file, so
    // the two agree only for a file with one link.
    ASSERT_EQ(floats.links.size(), 1u);
    const Link &l = floats.links[0];
    for (const Format &f : kFormats) {
      SCOPED_TRACE(f.name);
      Bytes want;
      // Samples outside and channels inside give interleaved frames: left 0, right 0, left 1,
      // right 1 and so on.
      for (size_t i = 0; i < l.samples(); ++i)
        for (int c = 0; c < l.channels; ++c)
          convert(l.pcm[static_cast<size_t>(c)][i], f.word, f.is_signed, f.big_endian, &want);
      ov_file vf;
      // Each format gets a fresh handle, so every pass starts at the first sample.
      ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
      Bytes got = read_all_int(&vf, f.word, f.is_signed, f.big_endian);
      EXPECT_EQ(got, want);
      ov_clear(&vf);
    }
  }
}

// Writes chosen values over the decoded samples, cyclically.
struct Overwrite {
  std::vector<float> values;
  // The object arrives through param because the callback is a plain function pointer. The values
  // must not be empty, since their count is the divisor.
  static void filter(float **pcm, long channels, long samples, void *param) {
    auto *o = static_cast<Overwrite *>(param);
    // The index restarts at 0 on each call and is the same for all channels, so frame j of a block
    // carries values[j % size] in every channel.
    for (long c = 0; c < channels; ++c)
      for (long j = 0; j < samples; ++j) pcm[c][j] = o->values[static_cast<size_t>(j) % o->values.size()];
  }
};

TEST(OvRead, RoundsHalfToEvenAndClamps) {
  // One input has two results because the scales differ. For 2.5f / 128 the 16-bit value is
  // exactly 640, while the 8-bit value is the tie 2.5, which goes to 2 and is biased to 130.
  struct Case {
    float x;
    int s16;  // 16-bit signed result
    int u8;   // 8-bit unsigned result
  } const cases[] = {
      {1.0f, 32767, 255},          {-1.0f, -32768, 0},         {0.5f, 16384, 192},
      {0.0f, 0, 128},              {0.5f / 32768, 0, 128},     {1.5f / 32768, 2, 128},
      {2.5f / 32768, 2, 128},      {-0.5f / 32768, 0, 128},    {-1.5f / 32768, -2, 128},
      {0.5f / 128, 128, 128},      {1.5f / 128, 384, 130},     {2.5f / 128, 640, 130},
      {1e30f, 32767, 255},         {-1e30f, -32768, 0},        {32767.4f / 32768, 32767, 255},
      {-32768.6f / 32768, -32768, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0, 128},
      {std::numeric_limits<float>::infinity(), 32767, 255},
      {-std::numeric_limits<float>::infinity(), -32768, 0},
  };
  Overwrite o;
  // The table order is kept, so the check below can find the expected case from the frame number
  // alone.
  for (const Case &c : cases) o.values.push_back(c.x);
  for (const auto &[path, channels] : {std::pair{mono_file(), 1}, std::pair{stereo_file(), 2}}) {
    for (int word : {1, 2}) {
      SCOPED_TRACE(word);
      SCOPED_TRACE(channels);
      ov_file vf;
      ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
      char buf[4096];
      // The word == 2 argument is the signedness: 16-bit output is signed and 8-bit output
      // unsigned, matching the two result columns.
      long n = ov_read_filter(&vf, buf, sizeof buf, 0, word, word == 2, nullptr, Overwrite::filter, &o);
      ASSERT_GT(n, 0);
      // n counts bytes, so n / word counts samples over all channels, and j / channels is the
      // frame. In stereo, j = 5 is frame 2, the case with x = 0.5.
      for (long j = 0; j < n / word; ++j) {
        const Case &c = cases[static_cast<size_t>(j / channels) % std::size(cases)];
        if (word == 2) {
          // Both bytes pass through unsigned char, otherwise a low byte of 0x80 or more would
          // sign-extend over the high byte. The cast to int16_t restores the sign: 00 80 gives
          // 0x8000, which is -32768.
          int v = static_cast<int16_t>(static_cast<unsigned char>(buf[2 * j]) |
                                       static_cast<unsigned char>(buf[2 * j + 1]) << 8);
          ASSERT_EQ(v, c.s16) << "x = " << c.x;
        } else {
          ASSERT_EQ(static_cast<unsigned char>(buf[j]), c.u8) << "x = " << c.x;
        }
      }
      ov_clear(&vf);
    }
  }
}

TEST(OvRead, RoundsToNearestWhateverTheCallersMode) {
  // Rounding upward would turn 2.5 into 3 and -1.5 into -1, so the second and third values show
  // which mode was used.
  Overwrite o{{1.5f / 32768, 2.5f / 32768, -1.5f / 32768}};
  ov_file vf;
  ASSERT_EQ(ov_fopen(mono_file().c_str(), &vf), 0);
  int saved = std::fegetround();
  std::fesetround(FE_UPWARD);
  char buf[64];
  long n = ov_read_filter(&vf, buf, sizeof buf, 0, 2, 1, nullptr, Overwrite::filter, &o);
  EXPECT_EQ(std::fegetround(), FE_UPWARD) << "the caller's mode comes back";
  // The mode is restored before the next ASSERT, which may leave the function and would otherwise
  // pass upward rounding on to later tests.
  std::fesetround(saved);
  ASSERT_GE(n, 6);
  int16_t v[3];
  std::memcpy(v, buf, sizeof v);  // host order is little-endian on every build
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], -2);
  ov_clear(&vf);
}

TEST(OvRead, FilterSeesTheFloatsBeforeConversion) {
  struct Halve {
    static void filter(float **pcm, long channels, long samples, void *param) {
      *static_cast<long *>(param) += samples;
      for (long c = 0; c < channels; ++c)
        for (long j = 0; j < samples; ++j) pcm[c][j] *= 0.5f;
    }
  };
  ov_file fv;
  ASSERT_EQ(ov_fopen(stereo_file().c_str(), &fv), 0);
  Decoded floats = read_all_float(&fv);
  ov_clear(&fv);
  const Link &l = floats.links.at(0);
  Bytes want;
  for (size_t i = 0; i < l.samples(); ++i)
    for (int c = 0; c < 2; ++c) convert(l.pcm[static_cast<size_t>(c)][i] * 0.5f, 2, 1, 0, &want);

  ov_file vf;
  ASSERT_EQ(ov_fopen(stereo_file().c_str(), &vf), 0);
  long seen = 0;
  Bytes got;
  // 1000 bytes hold 250 stereo frames of 16 bits, so a longer decoded block is spread over several
  // reads. Filtering its remainder again would halve those samples twice and push seen above the
  // sample count.
  char buf[1000];
  for (long n; (n = ov_read_filter(&vf, buf, sizeof buf, 0, 2, 1, nullptr, Halve::filter, &seen)) > 0;)
    got.insert(got.end(), buf, buf + n);
  EXPECT_EQ(got, want);
  EXPECT_EQ(seen, static_cast<long>(l.samples())) << "each sample filtered once";
  ov_clear(&vf);
}

TEST(OvRead, BadArgumentsConsumeNothing) {
  ov_file ref;
  ASSERT_EQ(ov_fopen(stereo_file().c_str(), &ref), 0);
  Bytes want = read_all_int(&ref, 2, 1, 0);
  ov_clear(&ref);

  ov_file vf;
  ASSERT_EQ(ov_fopen(stereo_file().c_str(), &vf), 0);
  char buf[4096];
  // A stereo frame of 16-bit samples takes 4 bytes, so a length of 3 has no room for one.
  struct Case {
    const char *name;
    char *buffer;
    int length;
    int word;
  } const cases[] = {{"shorter than a frame", buf, 3, 2},
                     {"zero length", buf, 0, 2},
                     {"negative length", buf, -4, 2},
                     {"word size 3", buf, 4096, 3},
                     {"word size 0", buf, 4096, 0},
                     {"no buffer", nullptr, 4096, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ov_read(&vf, c.buffer, c.length, 0, c.word, 1, nullptr), ERR_INVALID);
  }
  EXPECT_EQ(ov_read_float(&vf, nullptr, 0, nullptr), ERR_INVALID);
  EXPECT_EQ(ov_read_float(&vf, nullptr, -1, nullptr), ERR_INVALID);
  // The position alone could hide lost data, so the full output is also compared with that of an
  // untouched handle.
  EXPECT_EQ(ov_pcm_tell(&vf), 0);
  EXPECT_EQ(read_all_int(&vf, 2, 1, 0), want);
  EXPECT_EQ(ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr), 0);
  EXPECT_EQ(ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr), 0) << "stays at the end";
  ov_clear(&vf);

  // A zeroed handle that was never opened must give an error code, as must a null handle.
  ov_file closed{};
  EXPECT_EQ(ov_read(&closed, buf, sizeof buf, 0, 2, 1, nullptr), ERR_INVALID);
  EXPECT_EQ(ov_read_float(&closed, nullptr, 10, nullptr), ERR_INVALID);
  EXPECT_EQ(ov_read(nullptr, buf, sizeof buf, 0, 2, 1, nullptr), ERR_INVALID);
}

TEST(OvRead, SmallBuffersSplitFramesExactly) {
  ov_file ref;
  ASSERT_EQ(ov_fopen(stereo_file().c_str(), &ref), 0);
  Bytes want = read_all_int(&ref, 2, 1, 0);
  ov_clear(&ref);
  ov_file vf;
  ASSERT_EQ(ov_fopen(stereo_file().c_str(), &vf), 0);
  Bytes got;
  char buf[7];  // one frame and three spare bytes
  for (long n; (n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr)) > 0;) {
    // Only whole frames are returned: 7 / 4 is 1, so each read gives 4 bytes and leaves three
    // unused.
    ASSERT_EQ(n, 4);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, want);
  ov_clear(&vf);
}

TEST(OvBitrate, InstantCountsWhatWasDecodedSinceTheLastCall) {
  ov_file vf;
  // Falls back to the stereo file when the first one is not found. The temporary strings live
  // until the full expression ends, so their c_str() pointers stay valid during ov_fopen.
  ASSERT_EQ(ov_fopen(find_file("khangman__new_game.ogg").empty() ? stereo_file().c_str()
                                                                  : find_file("khangman__new_game.ogg").c_str(),
                     &vf),
            0);
  EXPECT_EQ(ov_bitrate_instant(&vf), ERR_FALSE) << "nothing decoded yet";
  char buf[4096];
  ASSERT_GT(ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr), 0);
  long rate = ov_bitrate_instant(&vf);
  EXPECT_GT(rate, 0);
  // Nothing is read between the two calls, so the second has no newly decoded data to measure.
  EXPECT_EQ(ov_bitrate_instant(&vf), ERR_FALSE) << "the counters were reset";
  ov_clear(&vf);
}

}  // namespace
}  // namespace quillet_test
