// The saturating position arithmetic that the codec, the reader and the
// tool share: exact inside the int64 range, held at its limits outside.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/saturating.h"

namespace {

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

TEST(Saturating, AddAndSubHoldAtTheLimits) {
  const struct {
    int64_t a, b, sum, difference;
  } cases[] = {
      {1, 2, 3, -1},
      {kMax, 0, kMax, kMax},
      {kMax, 1, kMax, kMax - 1},
      {kMax - 1, 1, kMax, kMax - 2},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},
      {kMax, kMax, kMax, 0},
      {kMin, kMin, kMin, 0},
      {kMax, kMin, -1, kMax},
      {kMin, kMax, -1, kMin},
      {-1, kMin, kMin, kMax},
      {0, kMin, kMin, kMax},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(saturating::add(c.a, c.b), c.sum);
    EXPECT_EQ(saturating::sub(c.a, c.b), c.difference);
  }
}

TEST(Saturating, PositiveDifferenceOfFarApartValues) {
  EXPECT_EQ(saturating::positive_difference(10, 3), 7);
  EXPECT_EQ(saturating::positive_difference(kMax, -1), kMax);
  EXPECT_EQ(saturating::positive_difference(kMax, kMin), kMax);
  EXPECT_EQ(saturating::positive_difference(-1, kMin), kMax);
}

}  // namespace
