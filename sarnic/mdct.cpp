// The MDCT of one block size: twiddle and bit-reversal tables, and the
// inverse transform in the widest form the processor runs (the forms and
// the choice are in mdct_lanes4.cpp and mdct_avx2.cpp).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "alloc.h"
#include "mdct_forms.h"
#include "transforms.h"

extern "C" {

int mdct_init(mdct_lookup *lookup, int n) {
  if (!lookup) return -1;
  std::memset(lookup, 0, sizeof(*lookup));
  // Only the powers of two the format uses; anything else, or no memory for
  // the tables, leaves an empty lookup that both transforms ignore.
  if (n < kMinSize || n > kMaxSize || (n & (n - 1)) != 0) return -1;
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int n8 = n >> 3;
  float *trig = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * static_cast<size_t>(n + n4)));
  int *bitrev = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * static_cast<size_t>(n4)));
  if (!trig || !bitrev) {
    std::free(trig);
    std::free(bitrev);
    return -1;
  }
  const int log2n = static_cast<int>(
      std::floor(std::log(static_cast<double>(static_cast<float>(n))) / 0.6931471805599453 + 0.5));
  constexpr double kPi = std::numbers::pi;
  const double dn = n;
  for (int i = 0; i < n4; ++i) {
    const double a = 4.0 * kPi * i / dn;
    trig[i * 2] = static_cast<float>(std::cos(a));
    trig[i * 2 + 1] = static_cast<float>(-std::sin(a));
    const double b = kPi * (2 * i + 1) / (2.0 * dn);
    trig[n2 + i * 2] = static_cast<float>(std::cos(b));
    trig[n2 + i * 2 + 1] = static_cast<float>(std::sin(b));
  }
  for (int i = 0; i < n8; ++i) {
    const double c = kPi * (4 * i + 2) / dn;
    trig[n + i * 2] = static_cast<float>(std::cos(c) * 0.5);
    trig[n + i * 2 + 1] = static_cast<float>(-std::sin(c) * 0.5);
  }
  const int mask = (1 << (log2n - 1)) - 1;
  for (int i = 0; i < n8; ++i) {
    int r = 0;
    for (int j = 0; j < log2n - 1; ++j)
      if (i & (1 << (log2n - 2 - j))) r |= 1 << j;
    bitrev[i * 2] = ((~r) & mask) - 1;
    bitrev[i * 2 + 1] = r;
  }
  lookup->size = n;
  lookup->log2_size = log2n;
  lookup->trig = trig;
  lookup->bit_reverse = bitrev;
  lookup->scale = 4.0f / static_cast<float>(n);
  return 0;
}

void mdct_clear(mdct_lookup *lookup) {
  if (!lookup) return;
  std::free(lookup->trig);
  std::free(lookup->bit_reverse);
  std::memset(lookup, 0, sizeof(*lookup));
}

// `in` may be the first half of `out`: the pre-rotation reads only in[0, n/2)
// and writes only out[n/2, n), and everything after works inside `out`.
void mdct_backward(mdct_lookup *init, float *in, float *out) {
  if (!usable(init)) return;
  mdct_form_select()->backward(init, in, out);
}

}  // extern "C"
