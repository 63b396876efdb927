// Arithmetic on positions and counts read from a stream: a hostile value
// near the int64 limits must not overflow.
#ifndef COMMON_SATURATING_H
#define COMMON_SATURATING_H

#include <cstdint>

namespace saturating {

// a + b, held at the int64 limits.
constexpr int64_t add(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// a - b, held at the int64 limits.
constexpr int64_t sub(int64_t a, int64_t b) {
  if (b < 0 && a > INT64_MAX + b) return INT64_MAX;
  if (b > 0 && a < INT64_MIN + b) return INT64_MIN;
  return a - b;
}

// larger - smaller for larger >= smaller, held at INT64_MAX.
constexpr int64_t positive_difference(int64_t larger, int64_t smaller) {
  const uint64_t d = static_cast<uint64_t>(larger) - static_cast<uint64_t>(smaller);
  return d > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(d);
}

}  // namespace saturating

#endif
