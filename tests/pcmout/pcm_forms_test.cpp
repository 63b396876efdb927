// Every vector form of the PCM word conversion gives the scalar form's
// bytes: edge values at every lane position, every word size, byte order and
// signedness, one to eight channels, lengths that leave a tail, every
// rounding mode; and decoded blocks of a real file.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pcm.h"
#include "quillet/quillet.h"

namespace {

using quillet::PcmConvertFn;
using quillet::PcmForms;

// Pairs one table of conversion functions with the label printed on failure. The table is only
// pointed to; a Form does not own it.
struct Form {
  const PcmForms *forms;
  const char *name;
};

// Asks for each table in turn and leaves out one whose getter returns null, so the list can be
// empty. The callers then skip the test or loop over nothing.
std::vector<Form> vector_forms() {
  std::vector<Form> out;
  if (const PcmForms *f = quillet::pcm_forms_sse2()) out.push_back({f, "sse2"});
  if (const PcmForms *f = quillet::pcm_forms_avx2()) out.push_back({f, "avx2"});
  return out;
}

// Values whose scaled form sits on a clamp, a rounding tie or a special.
std::vector<float> edge_values() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v = {0.f, -0.f, 1.f, -1.f, 0.5f, -0.5f, 1.0000001f, -1.0000001f,
                          2.f, -2.f, 1e30f, -1e30f, inf, -inf, nan, -nan,
                          std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), 3e-5f};
  // Ties and near-ties for both word sizes: k + 0.5 over the scale.
  for (float scale : {32768.f, 128.f})
    for (float k : {0.f, 1.f, 2.f, -1.f, -2.f, 126.f, 127.f, -128.f, -129.f, 32766.f, 32767.f,
                    -32767.f, -32768.f, -32769.f}) {
      // Both scales are powers of two, so the division is exact and scaling restores the tie: k =
      // 1 with scale 32768 stores 1.5 / 32768, which scales back to exactly 1.5.
      v.push_back((k + 0.5f) / scale);
      // For a quotient between -2 and 2, this call and the next give the floats directly above and
      // below the tie, which rounding to nearest sends to different integers unless a clamp steps
      // in.
      v.push_back(std::nextafter((k + 0.5f) / scale, 2.f));
      v.push_back(std::nextafter((k + 0.5f) / scale, -2.f));
    }
  return v;
}

// Converts frames 0 up to samples and returns the whole buffer, spare frame included, so that
// comparing two results also compares what lies past the end. Each channel must hold at least
// samples values, and word is the size of one output sample in bytes.
std::vector<char> run(PcmConvertFn fn, const std::vector<std::vector<float>> &chans, long samples,
                      int word) {
  const long channels = static_cast<long>(chans.size());
  // Filled with a pattern, one spare frame: a form must write exactly its bytes.
  std::vector<char> out(static_cast<size_t>((samples + 1) * channels * word), '\x5a');
  std::vector<float *> ptrs;
  // The pointer array handed to fn holds plain float pointers, so the const of the caller's
  // channels is cast away here.
  for (const auto &c : chans) ptrs.push_back(const_cast<float *>(c.data()));
  fn(out.data(), ptrs.data(), channels, 0, samples);
  return out;
}

// Both the scalar and the given table, for every word kind.
void expect_same(const Form &form, const std::vector<std::vector<float>> &chans, long samples,
                 const std::string &what) {
  const PcmForms *scalar = quillet::pcm_forms_scalar();
  // Byte order matters only for two-byte words, so one-byte words run with swap 0 alone. That
  // makes two combinations for bytes and four for 16-bit words.
  for (int word = 1; word <= 2; ++word)
    for (int swap = 0; swap < (word == 2 ? 2 : 1); ++swap)
      for (int flip = 0; flip < 2; ++flip) {
        // Both tables are indexed by signedness last, where 1 selects unsigned output; the 16-bit
        // table takes the byte order first.
        PcmConvertFn want = word == 1 ? scalar->bytes8[flip] : scalar->words16[swap][flip];
        PcmConvertFn got = word == 1 ? form.forms->bytes8[flip] : form.forms->words16[swap][flip];
        // A fatal failure returns from this helper only. The calling test carries on with its next
        // layout.
        ASSERT_EQ(run(want, chans, samples, word), run(got, chans, samples, word))
            << form.name << " " << what << " word " << word << " swapped " << swap << " unsigned "
            << flip << " channels " << chans.size() << " samples " << samples;
      }
}

TEST(PcmForms, ScalarWordsOfKnownValues) {
  struct Case {
    float x;
    int word;
    bool is_unsigned;
    int want;
  } cases[] = {
      {1.f, 2, false, 32767},          {-1.f, 2, false, -32768},     {0.5f, 2, false, 16384},
      {0.5f / 32768, 2, false, 0},     {1.5f / 32768, 2, false, 2},  {-0.f, 2, false, 0},
      {std::numeric_limits<float>::quiet_NaN(), 2, false, 0},       {0.f, 2, true, 32768},
      {-1.f, 2, true, 0},              {0.f, 1, true, 128},          {1.f, 1, false, 127},
      {-1.f, 1, false, -128},          {2.5f / 128, 1, false, 2},    {-1e30f, 1, true, 0},
  };
  const PcmForms *scalar = quillet::pcm_forms_scalar();
  for (const Case &c : cases) {
    std::vector<std::vector<float>> chans = {{c.x}};
    std::vector<char> out = run(c.word == 1 ? scalar->bytes8[c.is_unsigned] : scalar->words16[0][c.is_unsigned],
                                chans, 1, c.word);
    int got;
    if (c.word == 1) {
      // Plain char may be signed or not depending on the platform, so the byte is cast explicitly
      // before it widens to int.
      got = c.is_unsigned ? static_cast<unsigned char>(out[0]) : static_cast<signed char>(out[0]);
    } else {
      uint16_t w;
      // Copies the two bytes in the machine's own order, which is the order that table index 0 for
      // the swap produces.
      std::memcpy(&w, out.data(), 2);
      got = c.is_unsigned ? w : static_cast<int16_t>(w);
    }
    EXPECT_EQ(got, c.want) << "x " << c.x << " word " << c.word << " unsigned " << c.is_unsigned;
  }
}

TEST(PcmForms, SwappedWordsAreTheBytesReversed) {
  const PcmForms *scalar = quillet::pcm_forms_scalar();
  std::vector<std::vector<float>> chans = {{0.25f, -0.75f, 1.f}};
  std::vector<char> native = run(scalar->words16[0][0], chans, 3, 2);
  std::vector<char> swapped = run(scalar->words16[1][0], chans, 3, 2);
  // Walks the three words two bytes at a time: bytes 0 and 1 of the native output must be bytes 1
  // and 0 of the swapped one. The spare frame behind them is not looked at.
  for (int i = 0; i < 6; i += 2) {
    EXPECT_EQ(native[static_cast<size_t>(i)], swapped[static_cast<size_t>(i + 1)]);
    EXPECT_EQ(native[static_cast<size_t>(i + 1)], swapped[static_cast<size_t>(i)]);
  }
}

TEST(PcmForms, EdgeValuesEveryLayoutAndRoundingMode) {
  const std::vector<Form> forms = vector_forms();
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  const std::vector<float> edges = edge_values();
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  // Length 0 must write nothing, and the lengths around 8 and 16 give whole blocks as well as
  // leftovers on either side of them.
  const long lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 101};
  const int saved = std::fegetround();
  for (const Form &form : forms)
    for (int mode : modes) {
      std::fesetround(mode);
      for (long channels = 1; channels <= 8; ++channels)
        for (long n : lengths) {
          // Each channel walks the edge list from its own offset so every
          // value lands in every lane and every channel over the lengths.
          std::vector<std::vector<float>> chans(static_cast<size_t>(channels));
          // The list has 104 entries, and the step of 3 shares no factor with that, so even 101
          // samples of one channel are all different entries. Channel 1 at length 7 starts at
          // index 12 and goes on with 15 and 18.
          for (long c = 0; c < channels; ++c)
            for (long j = 0; j < n; ++j)
              chans[static_cast<size_t>(c)].push_back(
                  edges[static_cast<size_t>(j * 3 + c * 5 + n) % edges.size()]);
          expect_same(form, chans, n, "edges, rounding mode " + std::to_string(mode));
        }
    }
  // The rounding mode outlives the test, so it is put back for whatever runs next. Failures inside
  // expect_same do not leave this function, so the line is still reached.
  std::fesetround(saved);
}

TEST(PcmForms, StartingPastTheFirstFrame) {
  // The scalar tail is entered at an offset; a form given one starts there.
  const PcmForms *scalar = quillet::pcm_forms_scalar();
  // The fixed seed repeats the same samples in each run, and the range goes a little beyond full
  // scale so that clamping can occur too.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.2f, 1.2f);
  for (const Form &form : vector_forms())
    for (long channels : {1L, 2L, 3L}) {
      std::vector<std::vector<float>> chans(static_cast<size_t>(channels));
      std::vector<float *> ptrs;
      for (auto &c : chans) {
        for (int j = 0; j < 50; ++j) c.push_back(d(rng));
        ptrs.push_back(c.data());
      }
      // Both buffers start out as zeros, so bytes that neither form writes compare equal, while a
      // write by just one of them can show.
      std::vector<char> want(static_cast<size_t>(50 * 2 * channels), 0), got = want;
      scalar->words16[0][0](want.data(), ptrs.data(), channels, 5, 50);
      form.forms->words16[0][0](got.data(), ptrs.data(), channels, 5, 50);
      EXPECT_EQ(want, got) << form.name << " channels " << channels;
    }
}

TEST(PcmForms, DecodedBlocks) {
  const std::vector<Form> forms = vector_forms();
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  for (const char *name : {"fillets-ng-data__steel-x-redalert.ogg", "ufoai-sound__civmaledeath01a.ogg"}) {
    ov_file vf;
    const std::string path = std::string(TEST_DATA_DIR) + "/" + name;
    ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0) << path;
    float **pcm = nullptr;
    long got;
    int blocks = 0;
    // Zero at the end of the file and a negative error code both end the loop, which is why the
    // block count is checked afterwards.
    while ((got = ov_read_float(&vf, &pcm, 4096, nullptr)) > 0) {
      const long channels = ov_info(&vf, -1)->channels;
      std::vector<std::vector<float>> chans;
      // Louder too, so that the clamps are met on real signal.
      for (float gain : {1.f, 8.f}) {
        chans.clear();
        for (long c = 0; c < channels; ++c) {
          // The gain is applied to a copy, so the second pass scales the decoder's samples afresh
          // and not the result of the first.
          chans.emplace_back(pcm[c], pcm[c] + got);
          for (float &x : chans.back()) x *= gain;
        }
        for (const Form &form : forms) expect_same(form, chans, got, std::string(name));
      }
      ++blocks;
    }
    ov_clear(&vf);
    // Guards against a pass in which decoding stopped early and hardly anything was compared.
    EXPECT_GT(blocks, 10) << name;
  }
}

}  // namespace
