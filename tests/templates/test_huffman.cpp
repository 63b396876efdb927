// The length-limited code builder behind the trained books: complete codes
// within the limit, as cheap as an unlimited code when the limit does not
// bind, and a refusal for weights no code can take.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "tools/huffman.h"

namespace {

using books::kraft_sum;
using books::limited_huffman_lengths;

uint64_t cost(const std::vector<uint64_t> &w, const std::vector<int> &len) {
  uint64_t c = 0;
  for (size_t i = 0; i < w.size(); ++i) c += w[i] * static_cast<uint64_t>(len[i]);
  return c;
}

// Cost of an unlimited Huffman code (the sum of every merge) and its depth,
// the shallower subtree merged first on equal weights so the depth is the
// least any optimal code has.
struct Unlimited {
  uint64_t cost = 0;
  int depth = 0;
};
Unlimited huffman(const std::vector<uint64_t> &w) {
  using Node = std::pair<uint64_t, int>;  // weight, depth
  std::priority_queue<Node, std::vector<Node>, std::greater<>> q;
  for (uint64_t x : w) q.push({x, 0});
  Unlimited u;
  while (q.size() > 1) {
    const Node a = q.top();
    q.pop();
    const Node b = q.top();
    q.pop();
    u.cost += a.first + b.first;
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  u.depth = q.top().second;
  return u;
}

std::vector<uint64_t> fibonacci(size_t n) {
  std::vector<uint64_t> w{1, 1};
  while (w.size() < n) w.push_back(w[w.size() - 1] + w[w.size() - 2]);
  return w;
}

TEST(LimitedHuffman, SmallCodes) {
  const struct {
    std::vector<uint64_t> w;
    int max_bits;
    std::vector<int> want;
  } cases[] = {
      {{5, 9}, 32, {1, 1}},
      {{1, 2, 4}, 32, {2, 2, 1}},
      {{7, 7, 7, 7}, 32, {2, 2, 2, 2}},
      {{1, 1, 2, 4, 8}, 32, {4, 4, 3, 2, 1}},
      {{1, 1, 2, 4, 8}, 3, {3, 3, 3, 3, 1}},  // the limit flattens the tail
      {{1, 1, 1, 1}, 2, {2, 2, 2, 2}},         // exactly 2^limit entries
  };
  for (const auto &c : cases) EXPECT_EQ(limited_huffman_lengths(c.w, c.max_bits), c.want);
}

TEST(LimitedHuffman, CompleteWithinTheLimitAndOptimalWhenItDoesNotBind) {
  uint32_t s = 1;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (int round = 0; round < 200; ++round) {
    const size_t n = 2 + next() % 300;
    std::vector<uint64_t> w(n);
    // Mixed scales: many rare entries and a few very common ones, as the
    // stage books see them.
    for (uint64_t &x : w) x = 1 + (uint64_t(next()) << (next() % 24)) % (uint64_t(1) << (next() % 40));
    for (int max_bits : {32, 12, 9}) {
      if (n > (size_t(1) << max_bits)) continue;
      const std::vector<int> len = limited_huffman_lengths(w, max_bits);
      ASSERT_EQ(len.size(), n);
      EXPECT_EQ(kraft_sum(len), uint64_t(1) << 32);
      for (int l : len) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, max_bits);
      }
      const Unlimited u = huffman(w);
      if (u.depth <= max_bits)
        EXPECT_EQ(cost(w, len), u.cost) << "round " << round;
      else
        EXPECT_GT(cost(w, len), u.cost) << "round " << round;
    }
  }
}

TEST(LimitedHuffman, SkewedWeightsStayWithin32Bits) {
  // Unlimited, these weights would give a 59-bit codeword.
  const std::vector<uint64_t> w = fibonacci(60);
  const std::vector<int> len = limited_huffman_lengths(w, 32);
  ASSERT_EQ(len.size(), w.size());
  EXPECT_EQ(kraft_sum(len), uint64_t(1) << 32);
  for (int l : len) EXPECT_LE(l, 32);
}

TEST(LimitedHuffman, RefusesWeightsNoCodeTakes) {
  EXPECT_TRUE(limited_huffman_lengths({}, 32).empty());
  EXPECT_TRUE(limited_huffman_lengths({3}, 32).empty());
  EXPECT_TRUE(limited_huffman_lengths({3, 0, 2}, 32).empty());           // an entry without weight
  EXPECT_TRUE(limited_huffman_lengths({1, 1, 1, 1, 1}, 2).empty());      // more than 2^2 entries
  EXPECT_TRUE(limited_huffman_lengths({uint64_t(1) << 63, uint64_t(1) << 63}, 32).empty());  // sum overflows
}

}  // namespace
