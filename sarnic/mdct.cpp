// The MDCT of one block size: twiddle and bit-reversal tables, and the
// inverse transform in the widest form the processor runs (the forms and
// the choice are in mdct_lanes4.cpp and mdct_avx2.cpp).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "alloc.h"
#include "codebook.h"
#include "mdct_forms.h"
#include "transforms.h"

namespace {

// The tables of each size, kept for the life of the process once one
// lookup has built them: on a short file the ~1,400 sines and cosines of
// the two block sizes are a large part of the whole set-up. Static
// storage, so nothing is allocated for them or left to release; a lookup
// still owns a copy of its own. 1.25 n floats and n / 4 ints a size, for
// the eight sizes 64 << slot.
constexpr int kSlots = 8;
constexpr int kTrigWords = 80 * ((1 << kSlots) - 1);
constexpr int kBitrevWords = 16 * ((1 << kSlots) - 1);
alignas(32) float g_trig[kTrigWords];
int g_bitrev[kBitrevWords];
enum SlotState : int { kEmpty, kFilling, kReady };
// Only the one lookup that moves a slot from empty to filling writes its
// tables, and readers copy them only once they are ready; a lookup that
// finds a slot being filled computes its own.
std::atomic<int> g_state[kSlots];

float *cached_trig(int slot) { return g_trig + 80 * ((1 << slot) - 1); }
int *cached_bitrev(int slot) { return g_bitrev + 16 * ((1 << slot) - 1); }

// Every twiddle angle is a multiple k pi / 2n with k < 2n. Its cosine and
// sine come from the angle-sum formulas over two short tables, coarse steps
// and fine steps, computed directly: about 2 sqrt(2n) sines and cosines
// instead of 1.25 n. In double precision the sums are within a few units
// of the last place, far finer than the float they are rounded to; the
// tables are checked entry by entry against the direct formulas.
void fill_trig(float *trig, int n, int log2n) {
  constexpr double kPi = std::numbers::pi;
  constexpr int kMostSteps = 128;  // 2n = 16384 split as 128 x 128
  const int fine_bits = (log2n + 2) / 2;
  const int fine = 1 << fine_bits;
  const int coarse = (2 * n) >> fine_bits;
  const double dn2 = 2.0 * n;
  double fine_cos[kMostSteps], fine_sin[kMostSteps], coarse_cos[kMostSteps], coarse_sin[kMostSteps];
  for (int j = 0; j < fine; ++j) {
    const double a = kPi * j / dn2;
    fine_cos[j] = std::cos(a);
    fine_sin[j] = std::sin(a);
  }
  for (int j = 0; j < coarse; ++j) {
    const double a = kPi * (j << fine_bits) / dn2;
    coarse_cos[j] = std::cos(a);
    coarse_sin[j] = std::sin(a);
  }
  const auto cos_k = [&](int k) {
    const int h = k >> fine_bits, l = k & (fine - 1);
    return coarse_cos[h] * fine_cos[l] - coarse_sin[h] * fine_sin[l];
  };
  const auto sin_k = [&](int k) {
    const int h = k >> fine_bits, l = k & (fine - 1);
    return coarse_sin[h] * fine_cos[l] + coarse_cos[h] * fine_sin[l];
  };
  const int n2 = n >> 1, n4 = n >> 2, n8 = n >> 3;
  for (int i = 0; i < n4; ++i) {
    trig[i * 2] = static_cast<float>(cos_k(8 * i));  // 4 pi i / n
    trig[i * 2 + 1] = static_cast<float>(-sin_k(8 * i));
    trig[n2 + i * 2] = static_cast<float>(cos_k(2 * i + 1));  // pi (2i + 1) / 2n
    trig[n2 + i * 2 + 1] = static_cast<float>(sin_k(2 * i + 1));
  }
  for (int i = 0; i < n8; ++i) {
    trig[n + i * 2] = static_cast<float>(cos_k(8 * i + 4) * 0.5);  // pi (4i + 2) / n
    trig[n + i * 2 + 1] = static_cast<float>(-sin_k(8 * i + 4) * 0.5);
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
  const int n4 = n >> 2;
  const int n8 = n >> 3;
  // The silent output follows the twiddles in the same allocation.
  float *trig =
      static_cast<float *>(sarnic::codec_malloc(sizeof(float) * static_cast<size_t>(n + n4 + n)));
  int *bitrev = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * static_cast<size_t>(n4)));
  if (!trig || !bitrev) {
    std::free(trig);
    std::free(bitrev);
    return -1;
  }
  const int log2n = static_cast<int>(
      std::floor(std::log(static_cast<double>(static_cast<float>(n))) / 0.6931471805599453 + 0.5));
  const int slot = log2n - 6;
  const size_t trig_bytes = sizeof(float) * static_cast<size_t>(n + n4);
  const size_t bitrev_bytes = sizeof(int) * static_cast<size_t>(n4);
  if (g_state[slot].load(std::memory_order_acquire) == kReady) {
    std::memcpy(trig, cached_trig(slot), trig_bytes);
    std::memcpy(bitrev, cached_bitrev(slot), bitrev_bytes);
  } else {
    fill_trig(trig, n, log2n);
    const int mask = (1 << (log2n - 1)) - 1;
    for (int i = 0; i < n8; ++i) {
      const int r = static_cast<int>(bitreverse(static_cast<uint32_t>(i)) >> (33 - log2n));
      bitrev[i * 2] = ((~r) & mask) - 1;
      bitrev[i * 2 + 1] = r;
    }
    int expected = kEmpty;
    if (g_state[slot].compare_exchange_strong(expected, kFilling, std::memory_order_relaxed)) {
      std::memcpy(cached_trig(slot), trig, trig_bytes);
      std::memcpy(cached_bitrev(slot), bitrev, bitrev_bytes);
      g_state[slot].store(kReady, std::memory_order_release);
    }
  }
  lookup->size = n;
  lookup->log2_size = log2n;
  lookup->trig = trig;
  lookup->bit_reverse = bitrev;
  lookup->scale = 4.0f / static_cast<float>(n);
  // Worked out by the transform itself rather than assumed: its zeros come
  // out with signs set by the twiddles' signs along the way.
  lookup->silence = trig + n + n4;
  std::memset(lookup->silence, 0, sizeof(float) * static_cast<size_t>(n >> 1));
  mdct_backward(lookup, lookup->silence, lookup->silence);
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

void mdct_backward_silent(const mdct_lookup *init, float *out) {
  if (!usable(init) || !init->silence) return;
  std::memcpy(out, init->silence, sizeof(float) * static_cast<size_t>(init->size));
}

}  // extern "C"
