// Failure modes a listener would hear on plain signals, through the public
// setup calls: digital silence that does not decode to exact zeros, a loud
// square whose decoded peak overshoots, a pure tone that loses its purity.
// bench_synthetic measures the same at every quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "encode_loop.h"
#include "sarnic/sarnic_encode.h"

namespace {

using enc_test::Pcm;

constexpr double kTwoPi = 2 * std::numbers::pi;

// Decoded output of `pcm` at a quality (-1..10 scale), cut to its length.
Pcm round_trip(const Pcm &pcm, int channels, long rate, int quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, static_cast<float>(quality) / 10.f) != 0) return {};
  const enc_test::Encoded enc = enc_test::encode_with(&vi, pcm, [] { return 4096; });
  vorbis_info_clear(&vi);
  if (enc.result != 0) return {};
  enc_test::Decoded dec = enc_test::decode(enc);
  if (dec.result != 0) return {};
  for (auto &c : dec.pcm) {
    if (c.size() < pcm[0].size()) return {};
    c.resize(pcm[0].size());
  }
  return dec.pcm;
}

struct Layout {
  int channels;
  long rate;
};

// Every template family: an encoder that lets noise normalisation or a
// floor's unit pulses loose on a silent channel is heard as hiss.
TEST(SyntheticSignals, SilenceDecodesToExactZerosAtEveryQuality) {
  const Layout layouts[] = {{2, 44100}, {1, 44100}, {6, 48000}, {2, 32000}, {1, 22050},
                            {2, 16000}, {1, 11025}, {2, 8000},  {2, 96000}};
  for (const Layout &l : layouts) {
    const Pcm silence(static_cast<size_t>(l.channels), std::vector<float>(static_cast<size_t>(l.rate / 4)));
    for (int q = -1; q <= 10; ++q) {
      SCOPED_TRACE(std::to_string(l.channels) + " channels at " + std::to_string(l.rate) + " Hz, quality " +
                   std::to_string(q));
      const Pcm out = round_trip(silence, l.channels, l.rate, q);
      ASSERT_EQ(out.size(), silence.size());
      for (const auto &c : out) EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float v) { return v == 0.f; }));
    }
  }
}

// A band-limited square carries its own overshoot, so a decoded peak above
// its input's comes from the coding alone. From quality 6 on there is no
// lowpass and the coding noise is low; below, bench_synthetic reports it.
TEST(SyntheticSignals, FullScaleSquarePeakStaysWithinOneDecibel) {
  const long rate = 44100, length = rate;
  Pcm pcm(2, std::vector<float>(static_cast<size_t>(length)));
  std::vector<double> wave(static_cast<size_t>(length));
  double top = 0;
  for (size_t i = 0; i < wave.size(); ++i) {
    for (int k = 1; k * 1000 < 20000; k += 2) wave[i] += std::sin(kTwoPi * k * 1000 * static_cast<double>(i) / rate) / k;
    top = std::max(top, std::fabs(wave[i]));
  }
  for (auto &c : pcm)
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(wave[i] / top);
  for (int q : {6, 10}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    const Pcm out = round_trip(pcm, 2, rate, q);
    ASSERT_EQ(out.size(), 2u);
    float peak = 0;
    for (const auto &c : out)
      for (float v : c) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(20 * std::log10(peak), 1.0);
  }
}

// Distortion plus noise of a decoded tone: what is left after a
// least-squares fit of the tone over the middle of the signal, in dB below it.
double purity_db(const std::vector<float> &y, double cycles_per_sample, size_t from, size_t to) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < to; ++i) {
    const double s = std::sin(kTwoPi * cycles_per_sample * static_cast<double>(i));
    const double c = std::cos(kTwoPi * cycles_per_sample * static_cast<double>(i));
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double tone = 0, rest = 0;
  for (size_t i = from; i < to; ++i) {
    const double t = a * std::sin(kTwoPi * cycles_per_sample * static_cast<double>(i)) +
                     b * std::cos(kTwoPi * cycles_per_sample * static_cast<double>(i));
    tone += t * t;
    rest += (y[i] - t) * (y[i] - t);
  }
  return 10 * std::log10(tone / std::max(rest, 1e-30));
}

TEST(SyntheticSignals, PureTonesKeepTheirPurity) {
  struct Case {
    double hz, dbfs;
    int quality;
    double min_db;
  };
  // Floors well below what the rows of 5e57864 give (quality 5: about 43, 33,
  // 26 and 40 dB; quality 10: 56), so tuning keeps its room. A clipped or
  // starved tone reads far less: the catch-all's reach of 2048 gave 30 dB at
  // quality 10.
  const Case cases[] = {{440, -6, 5, 30}, {1000, -6, 5, 22}, {1000, -40, 5, 16}, {6000, -6, 5, 28},
                        {440, -6, 10, 45}};
  const long rate = 44100, length = rate;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.dbfs) + " dBFS, quality " +
                 std::to_string(c.quality));
    Pcm pcm(2, std::vector<float>(static_cast<size_t>(length)));
    const double amp = std::pow(10.0, c.dbfs / 20);
    for (auto &ch : pcm)
      for (size_t i = 0; i < ch.size(); ++i)
        ch[i] = static_cast<float>(amp * std::sin(kTwoPi * c.hz * static_cast<double>(i) / rate));
    const Pcm out = round_trip(pcm, 2, rate, c.quality);
    ASSERT_EQ(out.size(), 2u);
    for (const auto &ch : out) EXPECT_GT(purity_db(ch, c.hz / rate, 8192, length - 8192), c.min_db);
  }
}

}  // namespace
