// Length-limited Huffman code lengths from integer weights, by package
// merge. Integer arithmetic and a fixed order only, so every machine
// produces the same lengths: equal weights are ordered by entry number, and
// an entry goes before a package of the same weight.
#ifndef TOOLS_HUFFMAN_H
#define TOOLS_HUFFMAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace books {

// Optimal codeword lengths for the weights (each > 0, at least two of
// them), none longer than max_bits; empty when the weights cannot be coded
// so (a zero weight, fewer than two entries, more than 2^max_bits entries,
// or a sum past 2^63).
inline std::vector<int> limited_huffman_lengths(const std::vector<uint64_t> &w, int max_bits) {
  const size_t n = w.size();
  if (n < 2 || max_bits < 1 || max_bits > 32 || (max_bits < 32 && n > (size_t(1) << max_bits)))
    return {};
  uint64_t sum = 0;
  for (uint64_t x : w) {
    if (x == 0 || x > (uint64_t(1) << 63) - sum) return {};
    sum += x;
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return w[a] < w[b]; });

  struct Item {
    uint64_t weight;
    long leaf;  // entry number, or -1 for a package of two items of the level below
  };
  // levels[0] holds the entries alone; each level above merges them with
  // the pairs of the level below. The cheapest 2n - 2 items of the top level
  // give each entry its length: the number of levels it is picked in.
  std::vector<std::vector<Item>> levels(static_cast<size_t>(max_bits));
  for (size_t i : order) levels[0].push_back({w[i], static_cast<long>(i)});
  for (size_t l = 1; l < levels.size(); ++l) {
    const std::vector<Item> &below = levels[l - 1];
    std::vector<Item> &out = levels[l];
    size_t e = 0, p = 0;
    const size_t pairs = below.size() / 2;
    while (e < n || p < pairs) {
      const bool take_entry =
          p >= pairs || (e < n && w[order[e]] <= below[2 * p].weight + below[2 * p + 1].weight);
      if (take_entry) {
        out.push_back({w[order[e]], static_cast<long>(order[e])});
        ++e;
      } else {
        out.push_back({below[2 * p].weight + below[2 * p + 1].weight, -1});
        ++p;
      }
    }
  }
  std::vector<int> len(n, 0);
  size_t take = 2 * n - 2;
  for (size_t l = levels.size(); l-- > 0;) {
    size_t packages = 0;
    for (size_t i = 0; i < take && i < levels[l].size(); ++i) {
      if (levels[l][i].leaf >= 0)
        ++len[static_cast<size_t>(levels[l][i].leaf)];
      else
        ++packages;
    }
    take = 2 * packages;
  }
  return len;
}

// Kraft sum of lengths in units of 2^-32; exactly 2^32 for a complete code.
inline uint64_t kraft_sum(const std::vector<int> &len) {
  uint64_t k = 0;
  for (int l : len)
    if (l >= 1 && l <= 32) k += uint64_t(1) << (32 - l);
  return k;
}

}  // namespace books

#endif
