// Linear prediction: coefficients, prediction arithmetic, and the
// conversion to line spectral pairs, including polynomials whose root
// search used to loop for ever.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "enc/lpc.h"

namespace {

TEST(LpcFromData, SilenceGivesZeroCoefficientsAndNoError) {
  std::vector<float> data(256, 0.f);
  std::vector<float> lpc(16, 1.f);
  EXPECT_EQ(vorbis_lpc_from_data(data.data(), lpc.data(), 256, 16), 0.f);
  for (float c : lpc) EXPECT_EQ(c, 0.f);
}

TEST(LpcFromData, ContinuesASinusoid) {
  // Order 2 captures a pure tone: x[n] = 2cos(w) x[n-1] - x[n-2], damped by
  // 0.99 and 0.99^2 in the stored coefficients.
  const double w = 1.0;
  std::vector<float> data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(std::sin(w * static_cast<double>(i)));
  float lpc[2];
  const float err = vorbis_lpc_from_data(data.data(), lpc, 4096, 2);
  EXPECT_NEAR(lpc[0], -2 * std::cos(w) * 0.99, 1e-3);
  EXPECT_NEAR(lpc[1], 0.99 * 0.99, 1e-3);
  EXPECT_LT(err, 0.01f * 2048);  // against a signal power of about 2048
}

struct PredictCase {
  std::vector<float> coeff;
  std::vector<float> prime;  // empty: no prime
  std::vector<float> expected;
};

class LpcPredict : public testing::TestWithParam<PredictCase> {};

TEST_P(LpcPredict, FollowsTheRecursion) {
  PredictCase c = GetParam();
  std::vector<float> out(c.expected.size(), 99.f);
  vorbis_lpc_predict(c.coeff.data(), c.prime.empty() ? nullptr : c.prime.data(),
                     static_cast<int>(c.coeff.size()), out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpcPredict,
    testing::Values(
        // y = -c0 * previous: halving.
        PredictCase{{-0.5f}, {2.f}, {1.f, 0.5f, 0.25f}},
        // c[k] weighs the sample k + 1 back: y[i] = -(-1 * y[i-2]) repeats period 2.
        PredictCase{{0.f, -1.f}, {3.f, 5.f}, {3.f, 5.f, 3.f, 5.f}},
        // Without a prime the prediction starts from zeros.
        PredictCase{{-0.9f, 0.2f}, {}, {0.f, 0.f, 0.f}}));

TEST(LpcToLsp, StablePredictorGivesOrderedPairs) {
  std::vector<float> data(2048);
  uint32_t seed = 7;
  float prev = 0.f;
  for (float &x : data) {
    seed = seed * 1664525u + 1013904223u;
    prev = 0.9f * prev + static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 8388608.f;
    x = prev;
  }
  for (int m : {2, 5, 8, 16}) {
    std::vector<float> lpc(static_cast<size_t>(m));
    std::vector<float> lsp(static_cast<size_t>(m));
    vorbis_lpc_from_data(data.data(), lpc.data(), 2048, m);
    ASSERT_EQ(vorbis_lpc_to_lsp(lpc.data(), lsp.data(), m), 0) << "order " << m;
    for (int i = 0; i < m; ++i) {
      EXPECT_GT(lsp[static_cast<size_t>(i)], 0.f);
      EXPECT_LT(lsp[static_cast<size_t>(i)], std::numbers::pi_v<float>);
      if (i) {
        EXPECT_LT(lsp[static_cast<size_t>(i - 1)], lsp[static_cast<size_t>(i)]) << "order " << m;
      }
    }
  }
}

TEST(LpcToLsp, RootAtZeroAndNonFiniteInputEndTheSearch) {
  // {0.5, 0.5} puts a root of the sum polynomial exactly at 0, where the
  // relative step is 0/0; NaN never settles. Both must return.
  float lpc[2] = {0.5f, 0.5f};
  float lsp[2] = {};
  EXPECT_EQ(vorbis_lpc_to_lsp(lpc, lsp, 2), 0);
  EXPECT_FLOAT_EQ(lsp[0], std::numbers::pi_v<float> / 2);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  float bad[4] = {nan, 0.1f, nan, 0.2f};
  float out[4];
  EXPECT_EQ(vorbis_lpc_to_lsp(bad, out, 4), -1);
}

}  // namespace
