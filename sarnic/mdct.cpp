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
  const int slot = log2n - 6;
  const size_t trig_bytes = sizeof(float) * static_cast<size_t>(n + n4);
  const size_t bitrev_bytes = sizeof(int) * static_cast<size_t>(n4);
  if (g_state[slot].load(std::memory_order_acquire) == kReady) {
    std::memcpy(trig, cached_trig(slot), trig_bytes);
    std::memcpy(bitrev, cached_bitrev(slot), bitrev_bytes);
  } else {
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
