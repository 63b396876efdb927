// The MDCT of one block size: twiddle and bit-reversal tables and the
// inverse transform. The butterfly stages are in mdct_stages.h, shared with
// the forward transform in enc/mdct_forward.cpp.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "alloc.h"
#include "mdct_stages.h"
#include "transforms.h"

namespace {

// Pre-rotation of the inverse transform: in[0, n/2) to out_hi = out + n/2,
// n/2 floats. Each loop covers one quarter of out_hi and reads every other
// input of a run of eight.
void backward_prerotate(const float *__restrict in, const float *__restrict trig,
                        float *__restrict out_hi, int n) {
  const int n2 = n >> 1;
  const int n4 = n >> 2;
  const int steps = n >> 4;
  // Downward from the middle of out_hi; twiddles rising from n/4.
  for (int k = 0; k < steps; ++k) {
    const float *iX = in + n2 - 7 - 8 * k;
    // iX[0, 2, 4, 6]; the second load stops at iX[6], the last input.
    const F4 e = pick<0, 2, 5, 7>(load4(iX), load4(iX + 3));
    const F4 t = load4(trig + n4 + 4 * k);
    const F4 a = pick<5, 0, 7, 2>(e, -e) * pick<3, 3, 1, 1>(t, t);
    const F4 b = e * pick<2, 2, 0, 0>(t, t);
    store4(out_hi + n4 - 4 - 4 * k, a - b);
  }
  // Upward from the middle; twiddles falling from n/4.
  for (int k = 0; k < steps; ++k) {
    const float *iX = in + n2 - 8 - 8 * k;
    const F4 e = pick<0, 2, 4, 6>(load4(iX), load4(iX + 4));  // iX[0, 2, 4, 6]
    const F4 t = load4(trig + n4 - 4 - 4 * k);
    const F4 a = pick<2, 2, 0, 0>(e, e) * pick<3, 2, 1, 0>(t, t);
    const F4 b = pick<3, 3, 1, 1>(e, e) * pick<2, 3, 0, 1>(t, t);
    store4(out_hi + n4 + 4 * k, a + flip(b, kNegOdd));
  }
}

// Post-rotation: lo = the bit-reversed data in out[0, n/2), hi = out + n/2,
// four outputs of each kind per round.
void backward_postrotate(const float *__restrict lo, const float *__restrict trig,
                         float *__restrict hi, int n) {
  const int n4 = n >> 2;
  const float *__restrict T = trig + (n >> 1);
  for (int m = 0; m < n4; m += 4) {
    const F4 x0 = load4(lo + 2 * m);
    const F4 x1 = load4(lo + 2 * m + 4);
    const F4 t0 = load4(T + 2 * m);
    const F4 t1 = load4(T + 2 * m + 4);
    const F4 a = pick<0, 2, 4, 6>(x0, x1);
    const F4 b = pick<1, 3, 5, 7>(x0, x1);
    const F4 te = pick<0, 2, 4, 6>(t0, t1);
    const F4 to = pick<1, 3, 5, 7>(t0, t1);
    const F4 down = a * to - b * te;     // hi[n4 - 1 - m - j]
    const F4 up = -(a * te + b * to);    // hi[n4 + m + j]
    store4(hi + n4 - 4 - m, pick<3, 2, 1, 0>(down, down));
    store4(hi + n4 + m, up);
  }
}

// out[0, n/2) from the first quarter of hi: a copy then a negated mirror,
// and the first quarter of hi from the second, reversed; one pass.
void backward_unfold(float *__restrict lo, float *__restrict hi, int n) {
  const int n4 = n >> 2;
  for (int m = 0; m < n4; m += 4) {
    const F4 first = load4(hi + n4 - 4 - m);  // hi[n4 - 1 - m - j], reversed
    const F4 second = load4(hi + n4 + m);
    store4(lo + n4 - 4 - m, first);
    store4(lo + n4 + m, -pick<3, 2, 1, 0>(first, first));
    store4(hi + n4 - 4 - m, pick<3, 2, 1, 0>(second, second));
  }
}

}  // namespace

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
  const int n = init->size;
  const int n2 = n >> 1;
  backward_prerotate(in, init->trig, out + n2, n);
  mdct_butterflies(init, out + n2, n2);
  mdct_bitreverse(init, out);
  backward_postrotate(out, init->trig, out + n2, n);
  backward_unfold(out, out + n2, n);
}

}  // extern "C"
