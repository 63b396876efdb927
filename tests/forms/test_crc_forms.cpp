// The page checksum by carry-less multiplication against the table form,
// on every short length, lengths around the 16- and 64-byte steps, every
// alignment, any entering register, and bytes all ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "framel/page_crc.h"

namespace {

#if defined(FRAMEL_HAVE_CLMUL)
TEST(CrcForms, CarrylessMatchesTable) {
  if (!framel::crc_clmul_runs()) GTEST_SKIP() << "no carry-less multiply here";
  std::mt19937 rng(3);
  std::vector<unsigned char> random(70000), ones(70000, 0xFF);
  for (unsigned char &b : random) b = static_cast<unsigned char>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 300; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 4095, 4096, 4111, 4127, 65307, 69984}) lengths.push_back(n);
  for (const auto *data : {&random, &ones}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t n : lengths) {
        const unsigned char *p = data->data() + offset;
        for (uint32_t seed : {0u, 0xFFFFFFFFu, static_cast<uint32_t>(rng())}) {
          ASSERT_EQ(framel::crc_update_fast(seed, p, n), framel::crc_update(seed, p, n))
              << "offset " << offset << " length " << n << " register " << seed;
        }
      }
    }
  }
}

TEST(CrcForms, ShortRunsAreLeftToTheTable) {
  unsigned char out[16];
  const std::vector<unsigned char> data(framel::kCrcFoldMin - 1, 0x5A);
  EXPECT_EQ(framel::crc_fold_clmul(0, data.data(), data.size(), out), 0u);
}
#endif

}  // namespace
