// Failure modes on synthetic signals, at every integer quality -1..10:
//   tones    distortion plus noise of a decoded pure tone, in dB below the tone
//   clicks   how far before an isolated click the decoded error first rises
//            above 60 dB below the click's peak, in samples, against the
//            short block length
//   silence  digital silence must decode to exact zeros
//   square   a full-scale square's decoded peak, in dB over the input's
// Encodes and decodes through the public calls; prints Markdown.
//
//   bench_synthetic [-j N] [-q Q,...] [--only tones,clicks,silence,square]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pcm_tools.h"

namespace {

// Generates test signals, sends them through the encoder and decoder at a range of qualities, and
// prints one Markdown table per selected test. main() reads the options; each test block then
// names its cases and gives table() a cell function that builds a signal with make(), passes it to
// round_trip() and reduces the decoded output to a short string. table() computes the cells on
// several threads and prints them only once all are done, so a cell must not print or change
// shared data. Decoded output that is missing or too short shows as "fail".
constexpr double kPi = 3.14159265358979323846;

// Samples f(channel, frame) for every channel and narrows to float without clipping. The frame
// count is truncated, so a caller that indexes its own array in f must size it to match.
quality::Audio make(int channels, long rate, double seconds, const std::function<double(int, size_t)> &f) {
  quality::Audio a;
  a.channels = channels;
  a.rate = rate;
  const size_t n = size_t(seconds * double(rate));
  a.pcm.assign(size_t(channels), std::vector<float>(n));
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < n; ++i) a.pcm[size_t(c)][i] = float(f(c, i));
  return a;
}

// The outcome of one encode and decode. length_ok is the one flag callers need to test: it stays
// false when encoder setup fails, when decoding yields nothing and when the output is too short.
struct Run {
  quality::Encoded enc;
  quality::Audio out;  // decoded, cut to the input's length
  bool length_ok = false;
};

// Quality steps are tenths on the encoder's scale, so q = -1 becomes -0.1 and q = 10 becomes 1.0.
Run round_trip(const quality::Audio &in, int q) {
  Run r;
  r.enc = quality::encode(in, float(q) / 10.f, true);
  if (r.enc.status != 0) return r;
  r.out = quality::decode(r.enc);
  // This has to be checked before the resize below, which would pad a short result with zeros and
  // hide the shortfall. Afterwards out and in can be compared index by index.
  r.length_ok = r.out.frames() >= in.frames();
  for (auto &c : r.out.pcm) c.resize(in.frames());
  return r;
}

// Residual power over tone power after a least-squares fit of the tone (sine,
// cosine and a constant) over the middle of the signal, in dB below the tone.
double thd_n_db(const std::vector<float> &y, double cycles_per_sample, size_t from, size_t to) {
  // m and v accumulate the normal equations of the fit. Fitting sine and cosine together leaves
  // the phase free, so a shifted or rescaled tone does not count as distortion.
  double m[3][3] = {}, v[3] = {};
  for (size_t i = from; i < to; ++i) {
    const double b[3] = {std::sin(2 * kPi * cycles_per_sample * double(i)),
                         std::cos(2 * kPi * cycles_per_sample * double(i)), 1};
    for (int j = 0; j < 3; ++j) {
      v[j] += b[j] * y[i];
      for (int k = 0; k < 3; ++k) m[j][k] += b[j] * b[k];
    }
  }
  // Gaussian elimination on the 3 x 3 normal equations.
  for (int p = 0; p < 3; ++p)
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int k = 0; k < 3; ++k) m[r][k] -= f * m[p][k];
      v[r] -= f * v[p];
    }
  double x[3];
  // Back substitution starts with the constant, x[2], and ends with the sine's amplitude, x[0].
  for (int p = 2; p >= 0; --p) {
    double s = v[p];
    for (int k = p + 1; k < 3; ++k) s -= m[p][k] * x[k];
    x[p] = s / m[p][p];
  }
  double tone = 0, rest = 0;
  for (size_t i = from; i < to; ++i) {
    const double t = x[0] * std::sin(2 * kPi * cycles_per_sample * double(i)) +
                     x[1] * std::cos(2 * kPi * cycles_per_sample * double(i));
    tone += t * t;
    // The fitted constant is subtracted too, so a DC offset counts neither as tone nor as
    // residual.
    rest += (y[i] - t - x[2]) * (y[i] - t - x[2]);
  }
  // These two results keep the logarithm away from zero: 0 when no tone was found, 999 when
  // nothing but the tone is left.
  if (tone <= 0) return 0;
  if (rest <= 0) return 999;
  // A residual with a millionth of the tone's power gives 60 dB.
  return -10 * std::log10(rest / tone);
}

using quality::parallel;
using quality::split;

// Prints the title row and the alignment row; the number of columns must match what table() prints
// per case.
void header(const char *first, const std::vector<int> &qualities) {
  std::printf("| %s |", first);
  for (int q : qualities) std::printf(" q%d |", q);
  std::printf("\n|---|");
  for (size_t i = 0; i < qualities.size(); ++i) std::printf("---:|");
  std::printf("\n");
}

// A table with one row per case and one column per quality; cell(case, q) prints.
void table(const char *first, const std::vector<std::string> &cases, const std::vector<int> &qualities, int jobs,
           const std::function<std::string(size_t, int)> &cell) {
  // Cells lie row by row in one flat vector, so threads write to separate elements. With the
  // default twelve qualities, k = 30 is case 2 and quality index 6, which is q5.
  std::vector<std::string> cells(cases.size() * qualities.size());
  parallel(cells.size(), jobs, [&](size_t k) { cells[k] = cell(k / qualities.size(), qualities[k % qualities.size()]); });
  header(first, qualities);
  for (size_t c = 0; c < cases.size(); ++c) {
    std::printf("| %s |", cases[c].c_str());
    for (size_t q = 0; q < qualities.size(); ++q) std::printf(" %s |", cells[c * qualities.size() + q].c_str());
    std::printf("\n");
  }
}

// f must contain exactly one conversion, and it must take a double; text beyond 63 characters is
// cut off.
std::string fmt(const char *f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  int jobs = 4;
  std::vector<int> qualities;
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Only peeks at the next argument. The index advances in the branch that uses the value, so an
    // option without its value falls through to the usage text.
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    // Clamped because parallel() would run nothing with zero threads; text that is not a number
    // also ends up as 1.
    if (a == "-j" && v) jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "-q" && v) for (auto &q : split(argv[++i])) qualities.push_back(std::atoi(q.c_str()));
    else if (a == "--only" && v) for (auto &s : split(argv[++i])) only.insert(s);
    else {
      std::fprintf(stderr, "usage: bench_synthetic [-j N] [-q Q,...] [--only tones,clicks,silence,square]\n");
      return 2;
    }
  }
  if (qualities.empty())
    for (int q = -1; q <= 10; ++q) qualities.push_back(q);
  // An empty selection means every test runs; a name that matches no test selects nothing.
  auto want = [&](const char *s) { return only.empty() || only.count(s); };
  const long rate = 44100;

  std::printf("# Synthetic signals\n\nEncoded and decoded through the public calls at each quality "
              "(44.1 kHz unless the case says otherwise).\n");

  if (want("tones")) {
    struct Tone {
      double hz, dbfs;
      int channels;
      long rate;
    };
    const std::vector<Tone> tones = {
        {100, -6, 2, 44100},  {440, -6, 2, 44100},   {1000, -1, 2, 44100},  {1000, -6, 2, 44100},
        {1000, -20, 2, 44100}, {1000, -40, 2, 44100}, {1000, -6, 1, 44100},  {3000, -6, 2, 44100},
        {6000, -6, 2, 44100}, {10000, -6, 2, 44100}, {12000, -20, 2, 44100}, {1000, -6, 2, 48000},
        {1000, -6, 2, 32000}, {1000, -6, 2, 22050},  {1000, -6, 1, 16000},  {1000, -6, 1, 11025},
        {1000, -6, 1, 8000},  {1000, -6, 2, 96000}};
    std::vector<std::string> names;
    // The channel count and rate are added only where they differ from 44.1 kHz stereo, as in
    // "1000 Hz -6 dBFS, 48 kHz".
    for (const auto &t : tones)
      names.push_back(fmt("%.0f Hz", t.hz) + fmt(" %.0f dBFS", t.dbfs) + (t.channels == 1 ? " mono" : "") +
                      (t.rate != rate ? fmt(", %g kHz", double(t.rate) / 1000) : ""));
    std::printf("\n## Tones: distortion plus noise, dB below the tone\n\n"
                "Two seconds, the same tone in every channel; a least-squares fit of the tone over the middle "
                "second, the rest counted as distortion plus noise (worst channel). Higher is purer; an exact "
                "16-bit quantisation of the input would read about 98 dB at -1 dBFS.\n\n");
    table("tone", names, qualities, jobs, [&](size_t c, int q) {
      const Tone &t = tones[c];
      // Converts decibels to peak amplitude: -6 dBFS is about 0.501.
      const double amp = std::pow(10.0, t.dbfs / 20);
      const quality::Audio in = make(t.channels, t.rate, 2, [&](int, size_t i) {
        return amp * std::sin(2 * kPi * t.hz * double(i) / double(t.rate));
      });
      const Run r = round_trip(in, q);
      if (!r.length_ok) return std::string("fail");
      // Starts at the value thd_n_db() returns for a perfect fit, so any measured channel can only
      // lower it. The range used runs from 0.5 s to 1.5 s, at 44.1 kHz samples 22050 to 66150,
      // which keeps the signal's start and end out of the figure.
      double worst = 999;
      for (const auto &ch : r.out.pcm)
        worst = std::min(worst, thd_n_db(ch, t.hz / double(t.rate), size_t(t.rate / 2), size_t(3 * t.rate / 2)));
      return fmt("%.1f", worst);
    });
  }

  if (want("clicks")) {
    // Clicks 0.25 s apart at offsets that fall at different places in the
    // block grid; the worst of them is reported.
    struct Click {
      const char *name;
      double background_dbfs;  // a 440 Hz tone under the clicks, or none
      bool burst;              // a 2 ms decaying burst rather than one sample
    };
    const std::vector<Click> clicks = {{"impulse in silence", -999, false},
                                       {"burst in silence", -999, true},
                                       {"burst over a -40 dBFS tone", -40, true}};
    // Each position needs 3000 samples before it that are free of the previous click, because the
    // search below looks back that far. The last burst ends before the signal's 77175 frames do.
    const std::vector<size_t> at = {11025 + 0, 22050 + 37, 33075 + 101, 44100 + 190, 55125 + 255, 66150 + 300};
    std::vector<std::string> names;
    for (const auto &c : clicks) names.push_back(c.name);
    std::printf("\n## Clicks: pre-echo, samples before the click\n\n"
                "Six clicks (peak -1 dBFS) a quarter second apart at offsets spread over the block grid; the "
                "earliest sample before a click where the decoded error exceeds 60 dB below the click's peak "
                "(over a tone: also the tone's RMS level, below which the tone masks it), worst click; "
                "`n/256` gives it against the short block length; `!` marks pre-echo longer than a short "
                "block. In silence, then, the error energy from 3000 samples before the click up to one short "
                "block before it, relative to the click's energy (worst click; `none`: not a single sample "
                "off).\n\n");
    table("click", names, qualities, jobs, [&](size_t c, int q) {
      const Click &k = clicks[c];
      const double peak = std::pow(10.0, -1.0 / 20);
      // The -999 entries stand for no tone and give exactly 0, which the energy column tests for
      // later; -40 dBFS gives 0.01.
      const double bg = k.background_dbfs > -900 ? std::pow(10.0, k.background_dbfs / 20) : 0;
      // The seed is local and fixed, so every quality gets the same burst and the threads share no
      // generator.
      uint32_t seed = 7;
      // 88 samples are 2 ms at 44.1 kHz.
      std::vector<double> shape(k.burst ? 88 : 1);
      for (size_t i = 0; i < shape.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the state are scaled to the range from -1 up to, but not including,
        // 1.
        const double noise = double(seed >> 8) / double(1 << 23) - 1;
        // The first sample has the full peak and later ones at most 0.7 of it, so the burst's
        // onset is also its loudest point.
        shape[i] = i == 0 ? peak : peak * 0.7 * noise * std::exp(-double(i) / 20);
      }
      const quality::Audio in = make(2, rate, 1.75, [&](int, size_t i) {
        double v = bg * std::sin(2 * kPi * 440 * double(i) / double(rate));
        // i >= p is tested first because i - p is unsigned and would wrap to a huge value before
        // the click.
        for (size_t p : at)
          if (i >= p && i - p < shape.size()) v += shape[i - p];
        return v;
      });
      const Run r = round_trip(in, q);
      if (!r.length_ok) return std::string("fail");
      // Taken from the encoder's own setup, since the block length can depend on the quality and
      // rate in use.
      const long short_block = r.enc.short_block;
      double click_energy = 0;
      for (double v : shape) click_energy += v * v;
      long worst = 0;
      double beyond = 0;  // largest error energy before the short-block span, relative to the click's
      for (size_t ch = 0; ch < r.out.pcm.size(); ++ch) {
        const auto &y = r.out.pcm[ch];
        const auto &x = in.pcm[ch];
        for (size_t p : at) {
          // Over a tone, error below the tone's own level is masked by it.
          const double threshold = std::max(peak * 1e-3, bg / std::sqrt(2.0));
          long first = 0;
          // Scans towards the click and stops at the first sample over the threshold, so the
          // distance is that of the earliest error: p = 11025 and i = 10900 give 125. It cannot
          // exceed 3000, and stays 0 if no sample passes. Over the -40 dBFS tone the threshold is
          // about 0.0071, in silence about 0.0009.
          for (size_t i = p - 3000; i < p; ++i)
            if (std::fabs(y[i] - x[i]) > threshold) {
              first = long(p - i);
              break;
            }
          worst = std::max(worst, first);
          double e = 0;
          // Sums the error up to one short block before the click; with a block of 256 that covers
          // p - 3000 to p - 257. Error nearer to the click is left to the distance figure.
          for (size_t i = p - 3000; i < p - size_t(short_block); ++i) e += (y[i] - x[i]) * (y[i] - x[i]);
          beyond = std::max(beyond, e / click_energy);
        }
      }
      std::string energy;
      // Left out over a tone, where the coding error of the tone itself would fill the sum. An
      // exact zero prints "none", as it has no logarithm.
      if (bg == 0) energy = beyond > 0 ? fmt(", %.0f dB", 10 * std::log10(beyond)) : std::string(", none");
      // The mark needs strictly more than one short block, so 256/256 goes unmarked and 257/256
      // does not.
      return std::to_string(worst) + "/" + std::to_string(short_block) + energy +
             (worst > short_block ? " !" : "");
    });
  }

  if (want("silence")) {
    struct Layout {
      const char *name;
      int channels;
      long rate;
    };
    const std::vector<Layout> layouts = {{"44.1 kHz stereo", 2, 44100}, {"44.1 kHz mono", 1, 44100},
                                         {"48 kHz 5.1", 6, 48000},      {"32 kHz stereo", 2, 32000},
                                         {"22.05 kHz stereo", 2, 22050}, {"16 kHz mono", 1, 16000},
                                         {"11.025 kHz stereo", 2, 11025}, {"8 kHz mono", 1, 8000},
                                         {"96 kHz stereo", 2, 96000}};
    std::vector<std::string> names;
    for (const auto &l : layouts) names.push_back(l.name);
    std::printf("\n## Digital silence\n\nTwo seconds of zeros in every channel; `0` when every decoded sample is "
                "exactly zero, else the largest decoded magnitude in dBFS.\n\n");
    table("layout", names, qualities, jobs, [&](size_t c, int q) {
      const Layout &l = layouts[c];
      const quality::Audio in = make(l.channels, l.rate, 2, [](int, size_t) { return 0.0; });
      const Run r = round_trip(in, q);
      if (!r.length_ok) return std::string("fail");
      // The comparison with zero further down is exact, so even one tiny nonzero sample is
      // reported as a level: 1/32768 would read -90.3 dB.
      double peak = 0;
      for (const auto &ch : r.out.pcm)
        for (float v : ch) peak = std::max(peak, double(std::fabs(v)));
      return peak == 0 ? std::string("0") : fmt("%.1f dB", 20 * std::log10(peak));
    });
  }

  if (want("square")) {
    struct Square {
      double hz;
      bool band_limited;  // odd harmonics below 20 kHz, scaled to a peak of exactly 1
    };
    // At 44.1 kHz the 100 Hz and 441 Hz periods are whole numbers of samples, 441 and 100. Those
    // of 1000 Hz and 3000 Hz are 44.1 and 14.7, so their edges shift against the sample grid from
    // cycle to cycle.
    const std::vector<Square> squares = {{100, false}, {441, false}, {1000, false}, {3000, false},
                                         {100, true},  {1000, true}};
    std::vector<std::string> names;
    for (const auto &s : squares) names.push_back(fmt("%.0f Hz", s.hz) + (s.band_limited ? " band-limited" : ""));
    std::printf("\n## Full-scale square: decoded peak over the input's, dB\n\n"
                "Two seconds at full scale in both channels. The goal is at most +1 dB; `!` marks more. In "
                "brackets, the peak of the input through an ideal low-pass at the quality's lowpass frequency "
                "(what a lossless coder with that lowpass would give: the Gibbs overshoot of a sampled square's "
                "jump of 2 is about +1.4 dB). The band-limited squares carry their own overshoot, so a low-pass "
                "changes their peak little.\n\n");
    table("square", names, qualities, jobs, [&](size_t c, int q) {
      const Square &s = squares[c];
      // Must hold as many frames as the make() call below asks for, 88200, because its function
      // indexes wave directly.
      std::vector<double> wave(size_t(2 * rate));
      for (size_t i = 0; i < wave.size(); ++i) {
        // Time in cycles of the square. At 441 Hz, samples 0 to 49 of each hundred are +1 and 50
        // to 99 are -1.
        const double t = double(i) * s.hz / double(rate);
        if (!s.band_limited) {
          wave[i] = std::fmod(t, 1.0) < 0.5 ? 1.0 : -1.0;
          continue;
        }
        double v = 0;
        // Sums the square's Fourier series, odd harmonics weighted by 1/k. At 1000 Hz that is ten
        // terms, up to k = 19; at 100 Hz it is a hundred, up to k = 199.
        for (int k = 1; k * s.hz < 20000; k += 2) v += std::sin(2 * kPi * k * t) / k;
        wave[i] = v;
      }
      // The partial sum's peak depends on the number of harmonics, so it is measured and divided
      // out to put these cases at full scale like the plain squares.
      if (s.band_limited) {
        double m = 0;
        for (double v : wave) m = std::max(m, std::fabs(v));
        for (double &v : wave) v /= m;
      }
      const quality::Audio in = make(2, rate, 2, [&](int, size_t i) { return wave[i]; });
      const Run r = round_trip(in, q);
      if (!r.length_ok) return std::string("fail");
      double in_peak = 0, peak = 0;
      for (size_t ch = 0; ch < r.out.pcm.size(); ++ch)
        for (size_t i = 0; i < in.frames(); ++i) {
          peak = std::max(peak, double(std::fabs(r.out.pcm[ch][i])));
          in_peak = std::max(in_peak, double(std::fabs(in.pcm[ch][i])));
        }
      // Positive when the decoded signal peaks higher than the input: a ratio of 1.12 is about
      // +0.98 dB.
      const double db = 20 * std::log10(peak / in_peak);
      // The encoder reports kHz. Capping at half the rate makes the normalised cutoff at most 0.5,
      // where lowpass_peak() returns the plain peak and the bracketed figure becomes 0.
      const double cutoff = std::min(r.enc.lowpass_khz * 1000, double(rate) / 2);
      // One channel is enough here, since make() fills both with the same wave.
      const double ideal = 20 * std::log10(quality::lowpass_peak(in.pcm[0], cutoff / double(rate)) / in_peak);
      // The mark tests the unrounded value, so a cell printed as +1.00 may carry it or not.
      return fmt("%+.2f", db) + fmt(" (%+.1f)", ideal) + (db > 1 ? " !" : "");
    });
  }
  return 0;
}
