// Every vector form of a DSP step gives the scalar form's bits, on decoded
// samples and on random values, at every window size and at odd lengths
// that leave a scalar tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "overlap.h"
#include "quillet/quillet.h"
#include "transforms.h"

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
  std::vector<float> out;
  ov_file vf;
  const std::string path = std::string(TEST_DATA_DIR) + "/fillets-ng-data__steel-x-redalert.ogg";
  if (ov_fopen(path.c_str(), &vf) != 0) return out;
  float **pcm = nullptr;
  int section = 0;
  long got;
  while ((got = ov_read_float(&vf, &pcm, 4096, &section)) > 0)
    out.insert(out.end(), pcm[0], pcm[0] + got);
  ov_clear(&vf);
  return out;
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

}  // namespace
