// Every vector form of a DSP step gives the scalar form's bits, on decoded
// samples and on random values, at every window size and at odd lengths
// that leave a scalar tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "coupling.h"
#include "mdct_forms.h"
#include "overlap.h"
#include "quillet/quillet.h"
#include "tests/support/first_channel.h"
#include "transforms.h"
#if SARNIC_ENCODER
#include "enc/mdct_forward.h"
#endif

namespace {

struct OverlapForm {
  const char *name;
  overlap_add_fn fn;
  bool runs;
};

std::vector<OverlapForm> overlap_forms() {
  std::vector<OverlapForm> forms;
#if defined(__SSE2__)
  forms.push_back({"sse2", overlap_add_sse2, true});
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  forms.push_back({"avx2", overlap_add_avx2, __builtin_cpu_supports("avx2") != 0});
#endif
  return forms;
}

// The first channel of a committed file, decoded: real block output.
std::vector<float> decoded_samples() {
  return test_support::first_channel(std::string(TEST_DATA_DIR) +
                                     "/fillets-ng-data__steel-x-redalert.ogg");
}

void expect_same_bits(const OverlapForm &form, const float *old_half, const float *next,
                      const float *w, long m) {
  std::vector<float> want(old_half, old_half + m);
  std::vector<float> got(old_half, old_half + m);
  overlap_add_scalar(want.data(), next, w, m);
  form.fn(got.data(), next, w, m);
  ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * static_cast<size_t>(m)), 0)
      << form.name << " m=" << m;
}

TEST(VectorPaths, OverlapAddMatchesScalar) {
  const std::vector<float> real = decoded_samples();
  ASSERT_GT(real.size(), 2u * 8192u);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> any(-2.f, 2.f);
  std::vector<float> noise(2 * 8192);
  for (float &v : noise) v = any(rng);
  // Values near the smallest normal and below it too.
  for (size_t i = 0; i < noise.size(); i += 7) noise[i] *= 1e-38f;

  for (const OverlapForm &form : overlap_forms()) {
    if (!form.runs) continue;
    for (int index = 0; index < 8; ++index) {
      const long m = 32L << index;  // half of each window size
      const float *w = _vorbis_window_get(index);
      ASSERT_NE(w, nullptr);
      expect_same_bits(form, real.data(), real.data() + m, w, m);
      expect_same_bits(form, noise.data(), noise.data() + 8192, w, m);
    }
    // Lengths that stop inside a group of lanes, on a window of random values.
    std::vector<float> w(64);
    for (float &v : w) v = any(rng);
    for (long m : {1L, 3L, 5L, 7L, 9L, 13L, 63L})
      expect_same_bits(form, noise.data() + 1, noise.data() + 100, w.data(), m);
  }
}

TEST(VectorPaths, TheChosenOverlapFormIsOneOfThem) {
  const overlap_add_fn chosen = overlap_add_select();
  bool known = chosen == overlap_add_scalar;
  for (const OverlapForm &form : overlap_forms()) known = known || (form.runs && chosen == form.fn);
  EXPECT_TRUE(known);
}

struct MdctForm {
  const char *name;
  const mdct_form *form;
  bool runs;
};

std::vector<MdctForm> mdct_forms() {
  std::vector<MdctForm> forms;
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  forms.push_back({"avx2", &mdct_form_avx2, __builtin_cpu_supports("avx2") != 0});
#endif
  return forms;
}

// Spectra of size n / 2 to transform: real ones (the forward transform of
// decoded blocks where the encoder is built, else decoded samples as they
// are), the same cut off above a bandwidth as real packets are, noise with
// zeros of both signs and tiny values, and noise with infinities.
std::vector<std::vector<float>> mdct_inputs(const std::vector<float> &real, int n) {
  std::vector<std::vector<float>> inputs;
  const size_t half = static_cast<size_t>(n / 2);
  for (size_t at = 0; at + static_cast<size_t>(n) <= real.size() && inputs.size() < 3;
       at += real.size() / 3) {
    std::vector<float> spectrum(half);
#if SARNIC_ENCODER
    mdct_lookup m{};
    mdct_init(&m, n);
    std::vector<float> block(real.begin() + static_cast<long>(at),
                             real.begin() + static_cast<long>(at) + n);
    mdct_forward(&m, block.data(), spectrum.data());
    mdct_clear(&m);
#else
    std::memcpy(spectrum.data(), real.data() + at, sizeof(float) * half);
#endif
    inputs.push_back(spectrum);
  }
  std::vector<float> cut = inputs.front();
  for (size_t k = half * 3 / 4; k < half; ++k) cut[k] = 0.0f;
  inputs.push_back(cut);
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> any(-1.f, 1.f);
  std::vector<float> odd(half), inf(half);
  for (size_t k = 0; k < half; ++k) {
    const uint32_t pick = rng() >> 24;
    odd[k] = pick < 60 ? (pick & 1 ? -0.0f : 0.0f) : any(rng) * (pick > 240 ? 1e-40f : 1.f);
    inf[k] = pick > 250 ? (pick & 1 ? -INFINITY : INFINITY) : any(rng);
  }
  inputs.push_back(odd);
  inputs.push_back(inf);
  return inputs;
}

// Bit for bit, but any two NaNs count as equal: which NaN an operation on
// two of them passes on depends on the operand order the compiler picked.
bool same_floats(const std::vector<float> &want, const std::vector<float> &got, size_t *where) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]) && std::isnan(got[i])) continue;
    if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0) {
      *where = i;
      return false;
    }
  }
  return true;
}

TEST(VectorPaths, MdctBackwardMatchesFourLanes) {
  const std::vector<float> real = decoded_samples();
  ASSERT_GT(real.size(), 3u * 8192u);
  for (const MdctForm &form : mdct_forms()) {
    if (!form.runs) continue;
    for (int n = 64; n <= 8192; n *= 2) {
      mdct_lookup m{};
      ASSERT_EQ(mdct_init(&m, n), 0);
      const std::vector<std::vector<float>> inputs = mdct_inputs(real, n);
      for (size_t c = 0; c < inputs.size(); ++c) {
        // In place, as the decoder runs it.
        std::vector<float> want(static_cast<size_t>(n)), got(static_cast<size_t>(n));
        std::memcpy(want.data(), inputs[c].data(), sizeof(float) * inputs[c].size());
        std::memcpy(got.data(), inputs[c].data(), sizeof(float) * inputs[c].size());
        mdct_form_lanes4.backward(&m, want.data(), want.data());
        form.form->backward(&m, got.data(), got.data());
        size_t at = 0;
        EXPECT_TRUE(same_floats(want, got, &at))
            << form.name << " n=" << n << " input " << c << " differs at " << at;
      }
      mdct_clear(&m);
    }
  }
}

// The silent output is worked out once per lookup; every form must give
// those very bits for an all +0.0 spectrum, in place as the decoder runs it.
TEST(VectorPaths, SilentOutputIsEveryFormsTransformOfZeros) {
  std::vector<MdctForm> forms = mdct_forms();
  forms.push_back({"four lanes", &mdct_form_lanes4, true});
  for (int n = 64; n <= 8192; n *= 2) {
    mdct_lookup m{};
    ASSERT_EQ(mdct_init(&m, n), 0);
    ASSERT_NE(m.silence, nullptr);
    const std::vector<float> silent(m.silence, m.silence + n);
    for (const MdctForm &form : forms) {
      if (!form.runs) continue;
      std::vector<float> got(static_cast<size_t>(n), 0.f);
      form.form->backward(&m, got.data(), got.data());
      EXPECT_EQ(std::memcmp(got.data(), silent.data(), sizeof(float) * got.size()), 0)
          << form.name << " n=" << n;
    }
    mdct_clear(&m);
  }
}

// The eight-lane form keeps its spread twiddles once per size for the
// process, filled by whichever call comes first; calls that meet a table
// still being filled spread their own. Threads that all take their first
// lookups of every size at once (a fresh process per test) must each get
// the four-lane bits, whichever way each of them went.
TEST(VectorPaths, MdctFirstUseFromManyThreadsGivesTheSameBits) {
  const std::vector<float> real = decoded_samples();
  ASSERT_GE(real.size(), 8192u);
  constexpr int kThreads = 8;
  for (const MdctForm &form : mdct_forms()) {
    if (!form.runs) continue;
    std::vector<std::vector<float>> got(kThreads * 8);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        // Largest first: its table takes longest to fill.
        for (int slot = 7; slot >= 0; --slot) {
          const int n = 64 << slot;
          mdct_lookup m{};
          if (mdct_init(&m, n) != 0) {
            ADD_FAILURE() << "no lookup for n=" << n;
            continue;
          }
          std::vector<float> &out = got[static_cast<size_t>(t * 8 + slot)];
          out.assign(real.begin(), real.begin() + n);
          std::fill(out.begin() + n / 2, out.end(), 0.0f);
          form.form->backward(&m, out.data(), out.data());
          mdct_clear(&m);
        }
      });
    }
    for (std::thread &th : threads) th.join();
    for (int slot = 0; slot < 8; ++slot) {
      const int n = 64 << slot;
      mdct_lookup m{};
      ASSERT_EQ(mdct_init(&m, n), 0);
      std::vector<float> want(real.begin(), real.begin() + n);
      std::fill(want.begin() + n / 2, want.end(), 0.0f);
      mdct_form_lanes4.backward(&m, want.data(), want.data());
      mdct_clear(&m);
      for (int t = 0; t < kThreads; ++t) {
        const std::vector<float> &out = got[static_cast<size_t>(t * 8 + slot)];
        ASSERT_EQ(out.size(), want.size());
        size_t at = 0;
        EXPECT_TRUE(same_floats(want, out, &at))
            << form.name << " thread " << t << " n=" << n << " differs at " << at;
      }
    }
  }
}

// The stages the forward transform takes from the form, on the data it
// gives them: n rotated values, butterflies on the upper half, then the
// bit-reverse pass over the whole.
TEST(VectorPaths, MdctStagesMatchFourLanes) {
  const std::vector<float> real = decoded_samples();
  for (const MdctForm &form : mdct_forms()) {
    if (!form.runs) continue;
    for (int n = 64; n <= 8192; n *= 2) {
      mdct_lookup m{};
      ASSERT_EQ(mdct_init(&m, n), 0);
      const size_t half = static_cast<size_t>(n / 2);
      std::vector<std::vector<float>> inputs = mdct_inputs(real, n);
      for (size_t c = 0; c + 1 < inputs.size(); c += 2) {
        std::vector<float> want = inputs[c];
        want.insert(want.end(), inputs[c + 1].begin(), inputs[c + 1].end());
        std::vector<float> got = want;
        mdct_form_lanes4.butterflies(&m, want.data() + half, static_cast<int>(half));
        mdct_form_lanes4.bitreverse(&m, want.data());
        form.form->butterflies(&m, got.data() + half, static_cast<int>(half));
        form.form->bitreverse(&m, got.data());
        size_t at = 0;
        EXPECT_TRUE(same_floats(want, got, &at))
            << form.name << " n=" << n << " inputs " << c << " differ at " << at;
      }
      mdct_clear(&m);
    }
  }
}

TEST(VectorPaths, TheChosenMdctFormIsOneOfThem) {
  const mdct_form *chosen = mdct_form_select();
  bool known = chosen == &mdct_form_lanes4;
  for (const MdctForm &form : mdct_forms()) known = known || (form.runs && chosen == form.form);
  EXPECT_TRUE(known);
}

struct CoupleForm {
  const char *name;
  inverse_couple_fn fn;
  bool runs;
};

std::vector<CoupleForm> couple_forms() {
  std::vector<CoupleForm> forms;
  forms.push_back({"scalar", inverse_couple_scalar, true});
#if defined(__SSE2__)
  forms.push_back({"sse2", inverse_couple_sse2, true});
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  forms.push_back({"avx2", inverse_couple_avx2, __builtin_cpu_supports("avx2") != 0});
#endif
  return forms;
}

// Every (magnitude, angle) pair of awkward values, zeros of both signs and
// NaNs among them, then real samples against a shifted copy of themselves.
void couple_inputs(std::vector<float> &m, std::vector<float> &a) {
  const float odd[] = {0.0f,     -0.0f,     1.0f,    -1.0f,    3.0f,     -3.0f,
                       1e-40f,   -1e-40f,   FLT_MIN, -FLT_MIN, FLT_MAX,  -FLT_MAX,
                       INFINITY, -INFINITY, NAN,     -NAN};
  for (float x : odd)
    for (float y : odd) {
      m.push_back(x);
      a.push_back(y);
    }
  const std::vector<float> real = decoded_samples();
  for (size_t i = 0; i + 7 < real.size() && i < 4000; ++i) {
    m.push_back(real[i]);
    a.push_back(real[i + 7]);
  }
}

// The table with a branch per case, the sums as the table writes them.
TEST(VectorPaths, InverseCouplingFollowsTheTable) {
  std::vector<float> m, a;
  couple_inputs(m, a);
  std::vector<float> want_m = m, want_a = a;
  for (size_t j = 0; j < m.size(); ++j) {
    const float mj = m[j], aj = a[j];
    if (mj > 0) {
      if (aj > 0) want_a[j] = mj - aj;
      else { want_m[j] = mj + aj; want_a[j] = mj; }
    } else {
      if (aj > 0) want_a[j] = mj + aj;
      else { want_m[j] = mj - aj; want_a[j] = mj; }
    }
  }
  for (const CoupleForm &form : couple_forms()) {
    if (!form.runs) continue;
    std::vector<float> got_m = m, got_a = a;
    form.fn(got_m.data(), got_a.data(), static_cast<long>(m.size()));
    size_t at = 0;
    EXPECT_TRUE(same_floats(want_m, got_m, &at)) << form.name << " magnitude at " << at;
    EXPECT_TRUE(same_floats(want_a, got_a, &at)) << form.name << " angle at " << at;
  }
}

// Lengths that leave every tail, from a start that is not vector aligned;
// nothing past the end is touched.
TEST(VectorPaths, InverseCouplingMatchesScalarAtEveryLength) {
  std::vector<float> m, a;
  couple_inputs(m, a);
  for (const CoupleForm &form : couple_forms()) {
    if (!form.runs) continue;
    for (long n : {0L, 1L, 3L, 4L, 7L, 8L, 9L, 15L, 17L, 33L, 1001L}) {
      std::vector<float> want_m = m, want_a = a, got_m = m, got_a = a;
      inverse_couple_scalar(want_m.data() + 1, want_a.data() + 1, n);
      form.fn(got_m.data() + 1, got_a.data() + 1, n);
      size_t at = 0;
      EXPECT_TRUE(same_floats(want_m, got_m, &at)) << form.name << " n=" << n << " at " << at;
      EXPECT_TRUE(same_floats(want_a, got_a, &at)) << form.name << " n=" << n << " at " << at;
    }
  }
}

TEST(VectorPaths, TheChosenCouplingFormIsOneOfThem) {
  const inverse_couple_fn chosen = inverse_couple_select();
  bool known = false;
  for (const CoupleForm &form : couple_forms()) known = known || (form.runs && chosen == form.fn);
  EXPECT_TRUE(known);
}

}  // namespace
