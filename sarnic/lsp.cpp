// Line spectral pair curve evaluation for floor type 0.
#include <cmath>

#include "floors.h"

namespace {
constexpr float kPi = 3.14159265358979323846f;
// ln(10) / 20: dB to natural-log amplitude.
constexpr float kDbToLn = 0.11512925f;
}  // namespace

// Multiplies curve[0..n) by the amplitude response of the LSP filter, sampled
// at the Bark bins of `map`; lsp[] is overwritten with 2 cos(lsp[]).
extern "C" void vorbis_lsp_to_curve(float *curve, int *map, int n, int ln, float *lsp, int m,
                                    float amp, float ampoffset) {
  const float wdel = kPi / static_cast<float>(ln);
  for (int i = 0; i < m; i++) lsp[i] = 2.f * static_cast<float>(std::cos(static_cast<double>(lsp[i])));

  int i = 0;
  while (i < n) {
    const int k = map[i];
    float p = .5f;
    float q = .5f;
    const float w = 2.f * static_cast<float>(std::cos(static_cast<double>(wdel * k)));
    int j = 1;
    for (; j < m; j += 2) {
      q *= w - lsp[j - 1];
      p *= w - lsp[j];
    }
    if (j == m) {
      // Odd order: the last root pairs with q, and p gains the (1 - cos^2) term.
      q *= w - lsp[m - 1];
      p = p * p * (4.f - w * w);
      q = q * q;
    } else {
      p = p * p * (2.f - w);
      q = q * q * (2.f + w);
    }

    const float root = std::sqrt(p + q);
    const float log_gain = (amp / root - ampoffset) * kDbToLn;
    const float gain = static_cast<float>(std::exp(static_cast<double>(log_gain)));

    // Runs of lines that share a Bark bin share its value; map[n] is -1.
    curve[i] *= gain;
    while (map[++i] == k) curve[i] *= gain;
  }
}
