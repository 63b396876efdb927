// Every vector form of the real FFT gives the scalar form's bits: whole
// transforms of windowed real blocks and of awkward values at every block
// size, lengths whose passes have odd rows and leftover columns, and each
// pass alone at every short row length, compared over the whole buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enc/fft.h"
#include "enc/fft_forms.h"
#include "quillet/quillet.h"
#include "tests/support/first_channel.h"

namespace {

struct Form {
  const char *name;
  const drft_form *form;
  bool runs;
};

std::vector<Form> vector_forms() {
  std::vector<Form> forms;
#if defined(__SSE2__)
  forms.push_back({"sse2", &drft_form_sse2, true});
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  forms.push_back({"avx2", &drft_form_avx2, __builtin_cpu_supports("avx2") != 0});
#endif
  return forms;
}

// The first channel of a committed file, decoded.
std::vector<float> decoded_samples() {
  return test_support::first_channel(std::string(TEST_DATA_DIR) +
                                     "/fillets-ng-data__steel-x-redalert.ogg");
}

// Bit for bit, but any two NaNs count as equal: which NaN an operation on
// two of them passes on depends on the operand order the compiler picked.
bool same_floats(const float *want, const float *got, size_t n, size_t *where) {
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(want[i]) && std::isnan(got[i])) continue;
    if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0) {
      *where = i;
      return false;
    }
  }
  return true;
}

// Blocks of n: real samples under a sine window at three places, the same
// block scaled near the float limits (sums overflow to infinity, products
// fall below the smallest normal), and noise with zeros of both signs,
// subnormals, infinities and NaNs.
std::vector<std::vector<float>> inputs(const std::vector<float> &real, int n) {
  std::vector<std::vector<float>> out;
  const size_t size = static_cast<size_t>(n);
  for (size_t at = 0; at + size <= real.size() && out.size() < 3; at += real.size() / 3) {
    std::vector<float> block(real.begin() + static_cast<long>(at),
                             real.begin() + static_cast<long>(at + size));
    for (size_t i = 0; i < size; ++i)
      block[i] *= static_cast<float>(std::sin(M_PI * (static_cast<double>(i) + .5) / n));
    out.push_back(block);
  }
  std::vector<float> big = out.front(), tiny = out.front();
  for (float &v : big) v *= 3e37f;
  for (float &v : tiny) v *= 1e-36f;
  out.push_back(big);
  out.push_back(tiny);
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> any(-1.f, 1.f);
  std::vector<float> odd(size);
  for (float &v : odd) {
    const uint32_t pick = rng() >> 24;
    v = pick < 40 ? (pick & 1 ? -0.0f : 0.0f) : any(rng) * (pick > 230 ? 1e-40f : 1.f);
    if (pick == 255) v = (rng() & 1) ? INFINITY : -INFINITY;
    if (pick == 254) v = NAN;
  }
  out.push_back(odd);
  return out;
}

void expect_same_transform(const Form &form, int n, const std::vector<float> &x, size_t which) {
  drft_lookup l{};
  drft_init(&l, n);
  std::vector<float> want = x, got = x;
  drft_forward_with(&drft_form_scalar, &l, want.data());
  drft_forward_with(form.form, &l, got.data());
  drft_clear(&l);
  size_t at = 0;
  EXPECT_TRUE(same_floats(want.data(), got.data(), want.size(), &at))
      << form.name << " n=" << n << " input " << which << " differs at " << at;
}

TEST(FftForms, BlockSizesMatchScalar) {
  const std::vector<float> real = decoded_samples();
  ASSERT_GT(real.size(), 3u * 8192u);
  for (const Form &form : vector_forms()) {
    if (!form.runs) continue;
    for (int n = 4; n <= 8192; n *= 2) {
      const auto blocks = inputs(real, n);
      for (size_t c = 0; c < blocks.size(); ++c) expect_same_transform(form, n, blocks[c], c);
    }
  }
}

// Radix-2 and -4 passes with odd rows (after a 3, 5 or 17), rows a few
// columns past a whole group of lanes, and the general passes between.
TEST(FftForms, MixedLengthsMatchScalar) {
  const std::vector<float> real = decoded_samples();
  ASSERT_FALSE(real.empty());
  for (const Form &form : vector_forms()) {
    if (!form.runs) continue;
    for (int n : {12, 20, 24, 40, 72, 96, 136, 144, 200, 272, 360, 544, 1000, 1088, 4 * 4 * 4 * 37}) {
      const auto blocks = inputs(real, n);
      for (size_t c = 0; c < blocks.size(); ++c) expect_same_transform(form, n, blocks[c], c);
    }
  }
}

// Each pass alone on random rows and twiddles, against a sentinel-filled
// output, so a write outside the scalar pass's places shows too.
TEST(FftForms, PassesMatchScalarOnEveryShortRow) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-1.f, 1.f);
  for (const Form &form : vector_forms()) {
    if (!form.runs) continue;
    for (int ido = 1; ido <= 40; ++ido) {
      for (int l1 : {1, 2, 3, 4, 5, 8, 12}) {
        const size_t size = static_cast<size_t>(4 * ido * l1);
        std::vector<float> cc(size), wa(3 * static_cast<size_t>(ido));
        for (float &v : cc) v = any(rng);
        for (float &v : wa) v = any(rng);
        const float *w = wa.data();
        std::vector<float> want(size + 8, 7.5f), got(size + 8, 7.5f);
        size_t at = 0;
        drft_form_scalar.radf4(ido, l1, cc.data(), want.data(), w, w + ido, w + 2 * ido);
        form.form->radf4(ido, l1, cc.data(), got.data(), w, w + ido, w + 2 * ido);
        EXPECT_TRUE(same_floats(want.data(), got.data(), want.size(), &at))
            << form.name << " radix 4, ido=" << ido << " l1=" << l1 << " differs at " << at;
        std::fill(want.begin(), want.end(), 7.5f);
        std::fill(got.begin(), got.end(), 7.5f);
        drft_form_scalar.radf2(ido, l1, cc.data(), want.data(), w);
        form.form->radf2(ido, l1, cc.data(), got.data(), w);
        EXPECT_TRUE(same_floats(want.data(), got.data(), size / 2 + 8, &at))
            << form.name << " radix 2, ido=" << ido << " l1=" << l1 << " differs at " << at;
      }
    }
  }
}

TEST(FftForms, TheChosenFormIsOneOfThem) {
  const drft_form *chosen = drft_form_select();
  bool known = chosen == &drft_form_scalar;
  for (const Form &form : vector_forms()) known = known || (form.runs && chosen == form.form);
  EXPECT_TRUE(known);
}

}  // namespace
