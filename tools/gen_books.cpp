// Writes the encoder's built-in codebooks: sarnic/templates/books_floor.cpp,
// books_residue.cpp and book_names.h. Usage: gen_books [--check] [--counts
// FILE] DIR; with --check it compares with the files in DIR instead of
// writing them.
//
// The books are shaped by the floor configurations and residue settings
// they serve. A simple model of the values (geometric in the coded floor
// value, two-sided geometric in each residue lattice value) gives each
// entry a weight; the codeword counts that tools/train_books measured
// (FILE) replace it where they exist, with the model kept as a small prior
// so every entry stays codable. Lengths are length-limited Huffman codes
// from integer weights only, so the output does not depend on the machine.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "floors.h"
#include "residues.h"
#include "tools/huffman.h"

extern const floor1_params _floor[11];
extern const residue_params _residue_44_low, _residue_44_mid, _residue_44_high,
    _residue_44_low_un, _residue_44_mid_un, _residue_44_hi_un, _residue_44p_lo, _residue_44p,
    _residue_44p_hi, _residue_44p_lfe;

namespace {

struct Book {
  std::string name;
  long dimensions = 1;
  long entries = 0;
  std::vector<int> lengths;
  std::vector<uint64_t> model;  // the model's weights, the prior of a trained book
  int map_type = 0;
  uint32_t quant_min = 0;  // packed float
  uint32_t quant_delta = 0;
  int value_bits = 0;
  std::vector<long> quant_values;
};

int ilog(uint32_t v) {
  int r = 0;
  for (; v; v >>= 1) ++r;
  return r;
}

// The packed float of a non-zero integer below 2^21, exactly.
uint32_t pack_int(long x) {
  uint32_t sign = x < 0 ? 0x80000000u : 0;
  uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x);
  int exp = ilog(m) - 1;
  if (m == 0 || exp > 20) std::abort();
  return sign | (static_cast<uint32_t>(exp + 768) << 21) | (m << (20 - exp));
}

// Huffman code lengths for integer weights. Every weight is first raised by
// a small share of the total so that no codeword grows past 32 bits. Ties
// are broken by entry number, so the lengths are the same everywhere.
std::vector<int> huffman_lengths(std::vector<uint64_t> w) {
  const size_t n = w.size();
  if (n < 2) std::abort();
  uint64_t total = 0;
  for (uint64_t x : w) total += x;
  for (uint64_t &x : w) x += (total >> 18) + 1;
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return w[a] < w[b]; });
  std::vector<uint64_t> weight(2 * n - 1);
  std::vector<size_t> parent(2 * n - 1, 0);
  for (size_t i = 0; i < n; ++i) weight[i] = w[i];
  size_t leaf = 0, inner = n, next = n;
  auto take = [&]() {
    if (leaf < n && (inner >= next || weight[order[leaf]] <= weight[inner])) return order[leaf++];
    return inner++;
  };
  for (; next < 2 * n - 1; ++next) {
    size_t a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = next;
  }
  std::vector<int> depth(2 * n - 1, 0);
  for (size_t i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  std::vector<int> len(depth.begin(), depth.begin() + static_cast<long>(n));
  // The code must be complete and fit the 32-bit codeword limit.
  uint64_t kraft = 0;
  for (int l : len) {
    if (l < 1 || l > 32) std::abort();
    kraft += uint64_t(1) << (32 - l);
  }
  if (kraft != uint64_t(1) << 32) std::abort();
  return len;
}

// Weights base, base*r, base*r^2, ... (r = num/den), never below 1.
std::vector<uint64_t> geometric(size_t count, uint64_t base, uint64_t num, uint64_t den) {
  std::vector<uint64_t> w(count);
  uint64_t x = base;
  for (size_t i = 0; i < count; ++i) {
    w[i] = x;
    x = std::max<uint64_t>(1, x * num / den);
  }
  return w;
}

// ---- Floor books ------------------------------------------------------------

struct FloorList {
  const char *name;
  int config;
};
const FloorList kFloorLists[11] = {{"128x4", 0},   {"256x4", 1},    {"128x7", 2},   {"256x7", 3},
                                   {"128x11", 4},  {"128x17", 5},   {"256x4low", 6}, {"1024x27", 7},
                                   {"2048x27", 8}, {"512x17", 9},   {"Xx0", 10}};

int y_range(int multiplier) {
  static const int r[4] = {256, 128, 86, 64};
  return r[multiplier - 1];
}

// Entry counts of a class's subclass books, smallest first; the last covers
// every value the floor can code. An absent book (-1) takes only 0.
std::vector<int> subclass_sizes(int subclass_bits, bool first_absent, int yr) {
  if (subclass_bits == 0) return {yr};
  if (subclass_bits == 1) return {yr / 8, yr};
  return {first_absent ? 1 : 4, first_absent ? 4 : 8, yr / 4, yr};
}

// The coded post value is roughly geometric: 0 (as predicted) most often.
const uint64_t kFloorNum = 7, kFloorDen = 8;

struct FloorBooks {
  std::vector<Book> books;              // all floor books, list by list
  std::vector<std::vector<int>> lists;  // per list: index into books, or -1
};

FloorBooks make_floor_books() {
  FloorBooks out;
  for (const FloorList &fl : kFloorLists) {
    const floor1_params &f = _floor[fl.config];
    const int yr = y_range(f.multiplier);
    const std::vector<uint64_t> value_w = geometric(yr, uint64_t(1) << 40, kFloorNum, kFloorDen);
    int classes = 0;
    for (int p = 0; p < f.partitions; ++p) classes = std::max(classes, f.partition_class[p] + 1);
    int count = 0;
    for (int c = 0; c < classes; ++c) {
      count = std::max(count, f.class_master_book[c] + 1);
      for (int k = 0; k < (1 << f.class_subclasses[c]); ++k)
        count = std::max(count, f.class_sub_books[c][k] + 1);
    }
    std::vector<Book> list(static_cast<size_t>(count));
    std::vector<bool> made(static_cast<size_t>(count), false);
    for (int c = 0; c < classes; ++c) {
      const int s = f.class_subclasses[c], n = 1 << s, d = f.class_dimensions[c];
      const std::vector<int> sizes = subclass_sizes(s, f.class_sub_books[c][0] < 0, yr);
      std::vector<uint64_t> mass(static_cast<size_t>(n), 0);  // share of the values per subclass
      for (int k = 0; k < n; ++k) {
        const int lo = k == 0 ? 0 : sizes[k - 1], hi = sizes[k];
        for (int v = lo; v < hi; ++v) mass[k] += value_w[v];
        const int b = f.class_sub_books[c][k];
        if (b < 0) continue;
        Book &bk = list[b];
        bk.name = "_huff_book_line_" + std::string(fl.name) + "_" + std::to_string(c) + "sub" +
                  std::to_string(k);
        bk.entries = sizes[k];
        std::vector<uint64_t> w(static_cast<size_t>(sizes[k]), 1);  // values below lo never come
        for (int v = lo; v < hi; ++v) w[v] = value_w[v];
        bk.model = w;
        made[b] = true;
      }
      if (s == 0) continue;
      uint64_t total = 0;
      for (uint64_t m : mass) total += m;
      std::vector<uint64_t> share(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) share[k] = std::max<uint64_t>(1, mass[k] * 4096 / total);
      Book &bk = list[f.class_master_book[c]];
      bk.name = "_huff_book_line_" + std::string(fl.name) + "_class" + std::to_string(c);
      bk.entries = 1L << (s * d);
      std::vector<uint64_t> w(static_cast<size_t>(bk.entries));
      for (long e = 0; e < bk.entries; ++e) {
        uint64_t x = 1;
        for (int j = 0; j < d; ++j) x *= share[(e >> (j * s)) & (n - 1)];
        w[e] = x;
      }
      bk.model = w;
      made[f.class_master_book[c]] = true;
    }
    std::vector<int> idx;
    for (int b = 0; b < count; ++b) {
      if (!made[b]) std::abort();
      idx.push_back(static_cast<int>(out.books.size()));
      out.books.push_back(list[b]);
    }
    if (count == 0) idx.push_back(-1);  // a list without books holds one absent entry
    out.lists.push_back(idx);
  }
  return out;
}

// ---- Residue books ----------------------------------------------------------

enum class Family { k44, k44p };  // 44p: partitions of 15 and 30, finer staging

struct BlockSpec {
  std::string name;    // _resbook_...
  std::string prefix;  // stage book names start with it
  const residue_params *params;
  int type;
  std::vector<int> groupings;
  Family family;
  std::string borrows = {};  // a layout whose refinement books of the same kind this one reuses
};

struct ClassBookSpec {
  std::string name;
  const residue_params *params;
  int dimensions;
};

const char *const kLabels11[11] = {"n1", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

const residue_params *params_44s(int i) {
  return i <= 2 ? &_residue_44_low : i <= 6 ? &_residue_44_mid : &_residue_44_high;
}
const residue_params *params_44u(int i) {
  return i <= 5 ? &_residue_44_low_un : i <= 8 ? &_residue_44_mid_un : &_residue_44_hi_un;
}
const residue_params *params_44p(int i) {
  return i <= 2 ? &_residue_44p_lo : i <= 5 ? &_residue_44p : &_residue_44p_hi;
}

void make_specs(std::vector<BlockSpec> &blocks, std::vector<ClassBookSpec> &classes) {
  for (int i = 0; i < 11; ++i) {
    const std::string l = kLabels11[i];
    const int g0 = i == 0 ? 32 : 16;
    blocks.push_back({"_resbook_44s_" + l, "_44c" + l + "_s", params_44s(i), 2, {g0, 32}, Family::k44});
    classes.push_back({"_huff_book__44c" + l + "_s_short", params_44s(i), 2});
    classes.push_back({"_huff_book__44c" + l + "_s_long", params_44s(i), 2});
    if (i <= 2) {
      // The managed layouts have class passes of their own; what those leave
      // is the same rounding rest as in the quality layout, so its
      // refinement books serve both.
      blocks.push_back({"_resbook_44sm_" + l, "_44c" + l + "_sm", params_44s(i), 2, {g0, 32},
                        Family::k44, "_resbook_44s_" + l});
      classes.push_back({"_huff_book__44c" + l + "_sm_short", params_44s(i), 2});
      classes.push_back({"_huff_book__44c" + l + "_sm_long", params_44s(i), 2});
    }
  }
  for (int i = 0; i < 11; ++i) {
    const std::string l = kLabels11[i];
    blocks.push_back({"_resbook_44u_" + l, "_44u" + l, params_44u(i), 1, {i == 0 ? 32 : 16, 32}, Family::k44});
    classes.push_back({"_huff_book__44u" + l + "__short", params_44u(i), 2});
    classes.push_back({"_huff_book__44u" + l + "__long", params_44u(i), 2});
  }
  for (int i = 0; i < 11; ++i) {
    const std::string l = kLabels11[i];
    blocks.push_back({"_resbook_44p_" + l, "_44p" + l, params_44p(i), 2, {i == 0 ? 30 : 15, 30}, Family::k44p});
    classes.push_back({"_huff_book__44p" + l + "_short", params_44p(i), 2});
    classes.push_back({"_huff_book__44p" + l + "_long", params_44p(i), 2});
  }
  // The LFE layouts; settings 7 to 9 of the 5.1 template use that of 6, and
  // their own three stay for tuning.
  for (int i = 0; i < 11; ++i) {
    const std::string l = kLabels11[i];
    blocks.push_back({"_resbook_44p_l" + l, "_44p" + l + "_l", &_residue_44p_lfe, 1, {6}, Family::k44p});
    classes.push_back({"_huff_book__44p" + l + "_lfe", &_residue_44p_lfe, 1});
  }
  const residue_params *p16s[3] = {&_residue_44_mid, &_residue_44_mid, &_residue_44_high};
  const residue_params *p16u[3] = {&_residue_44_low_un, &_residue_44_mid_un, &_residue_44_hi_un};
  for (int i = 0; i < 3; ++i) {
    const std::string l = std::to_string(i);
    blocks.push_back({"_resbook_16s_" + l, "_16c" + l + "_s", p16s[i], 2, {32}, Family::k44});
    if (i == 0) {
      classes.push_back({"_huff_book__16c0_s_single", p16s[i], 2});
    } else {
      classes.push_back({"_huff_book__16c" + l + "_s_short", p16s[i], 2});
      classes.push_back({"_huff_book__16c" + l + "_s_long", p16s[i], 2});
    }
  }
  for (int i = 0; i < 3; ++i) {
    const std::string l = std::to_string(i);
    blocks.push_back({"_resbook_16u_" + l, "_16u" + l, p16u[i], 1, {32}, Family::k44});
    if (i == 0) {
      classes.push_back({"_huff_book__16u0__single", p16u[i], 2});
    } else {
      classes.push_back({"_huff_book__16u" + l + "__short", p16u[i], 2});
      classes.push_back({"_huff_book__16u" + l + "__long", p16u[i], 2});
    }
  }
  const residue_params *p8u[2] = {&_residue_44_low_un, &_residue_44_mid_un};
  for (int i = 0; i < 2; ++i) {
    const std::string l = std::to_string(i);
    blocks.push_back({"_resbook_8s_" + l, "_8c" + l + "_s", &_residue_44_mid, 2, {32}, Family::k44});
    classes.push_back({"_huff_book__8c" + l + "_s_single", &_residue_44_mid, 2});
  }
  for (int i = 0; i < 2; ++i) {
    const std::string l = std::to_string(i);
    blocks.push_back({"_resbook_8u_" + l, "_8u" + l, p8u[i], 1, {32}, Family::k44});
    classes.push_back({"_huff_book__8u" + l + "__single", p8u[i], 2});
  }
}

// Classification k is taken more rarely the higher it is.
Book make_class_book(const ClassBookSpec &s) {
  Book b;
  b.name = s.name;
  b.dimensions = s.dimensions;
  const int c = s.params->classifications;
  const std::vector<uint64_t> w1 = geometric(static_cast<size_t>(c), uint64_t(1) << 24, 2, 3);
  b.entries = 1;
  for (int d = 0; d < s.dimensions; ++d) b.entries *= c;
  std::vector<uint64_t> w(static_cast<size_t>(b.entries));
  for (long e = 0; e < b.entries; ++e) {
    uint64_t x = 1;
    for (long v = e, d = 0; d < s.dimensions; ++d, v /= c) x *= w1[static_cast<size_t>(v % c)];
    w[e] = x;
  }
  b.model = w;
  return b;
}

// How far the values of classification k can reach. For type 2 the angle
// values share the partition; an angle is at most twice its magnitude.
int class_reach(const residue_params &p, int type, int k) {
  const int mx = p.class_max_threshold[k];
  if (type != 2) return mx;
  const int sum = p.class_sum_threshold[k];
  const int ang = sum < 0 ? 2 * mx : std::min(sum, 2 * mx);
  return std::max(mx, ang);
}

// Residue values a catch-all class codes without clipping. Tones stand up
// to about 3000 over their floor at the top settings (2048 clipped a 440 Hz
// tone at q10 to 30 dB purity); 4096 keeps every catch-all's pass count, so
// the layouts and the book count stay as they are.
constexpr int kCatchAllReach = 4096;

struct Stage {
  int stage;  // 0..3
  int step;
  int half;  // lattice points either side of 0
};

// Small classes are coded in one step-1 pass, placed last; larger ones by a
// coarse pass that reaches the class's maximum and finer passes of steps 3
// and 1 for what it leaves (|rest| <= step / 2 after each pass).
// `span` picks the passes (a catch-all over wide classes gets a coarser
// first one), `reach` how far the first pass goes.
std::vector<Stage> plan_stages(int reach, bool catch_all, Family fam, int span) {
  const int single_max = fam == Family::k44p ? 4 : 8;
  const int two_max = fam == Family::k44p ? 24 : 40;
  if (!catch_all && reach == 0) return {};
  if (!catch_all && reach <= single_max) return {{2, 1, reach}};
  if (!catch_all && reach <= two_max) return {{0, 3, (reach + 2) / 3}, {1, 1, 1}};
  // A catch-all reaching far gets a coarser first pass, keeping its lattice
  // small.
  if (catch_all && span > 100) return {{0, 27, (reach + 26) / 27}, {1, 9, 1}, {2, 3, 1}, {3, 1, 1}};
  return {{0, 9, (reach + 8) / 9}, {1, 3, 1}, {2, 1, 1}};
}

int choose_dimensions(int lattice, const std::vector<int> &groupings) {
  int best = 1;
  for (int d = 1; d <= 8; ++d) {
    bool divides = true;
    for (int g : groupings) divides = divides && g % d == 0;
    int64_t entries = 1;
    for (int i = 0; i < d && entries <= 1024; ++i) entries *= lattice;
    if (divides && entries <= 1024) best = d;
  }
  return best;
}

// A lattice book: entry digits (lowest first) run centre, one step below,
// one above, two below, ..., and the value list is ordered the same way, so
// the decoder's vector for an entry is the lattice point the encoder means.
Book make_stage_book(const std::string &name, int step, int half, int dims, uint64_t num,
                     uint64_t den) {
  Book b;
  b.name = name;
  b.dimensions = dims;
  b.map_type = 1;
  const int q = 2 * half + 1;
  b.entries = 1;
  for (int d = 0; d < dims; ++d) b.entries *= q;
  b.quant_min = pack_int(-static_cast<long>(half) * step);
  b.quant_delta = pack_int(step);
  b.value_bits = ilog(static_cast<uint32_t>(q - 1));
  for (int m = 0; m < q; ++m) b.quant_values.push_back(m & 1 ? half - (m + 1) / 2 : half + m / 2);
  const std::vector<uint64_t> wd =
      geometric(static_cast<size_t>(half + 1), uint64_t(1) << (50 / dims), num, den);
  std::vector<uint64_t> w(static_cast<size_t>(b.entries));
  for (long e = 0; e < b.entries; ++e) {
    uint64_t x = 1;
    for (long v = e, d = 0; d < dims; ++d, v /= q) x *= wd[static_cast<size_t>((v % q + 1) / 2)];
    w[e] = x;
  }
  b.model = w;
  return b;
}

struct ResidueBooks {
  std::vector<Book> class_books;
  std::vector<Book> stage_books;
  std::vector<std::string> block_names;
  std::vector<std::vector<std::vector<int>>> blocks;  // [block][class][stage] -> stage book or -1
};

ResidueBooks make_residue_books() {
  std::vector<BlockSpec> specs;
  std::vector<ClassBookSpec> class_specs;
  make_specs(specs, class_specs);
  ResidueBooks out;
  for (const ClassBookSpec &c : class_specs) out.class_books.push_back(make_class_book(c));
  std::map<std::string, std::map<std::string, int>> refinements;
  for (const BlockSpec &s : specs) {
    const residue_params &p = *s.params;
    const int last = p.classifications - 1;
    int widest = 0;
    for (int k = 0; k < last; ++k) widest = std::max(widest, class_reach(p, s.type, k));
    // Refinement passes: one book per lattice (and, in the 44 families, per
    // stage) in a layout, unless borrowed.
    std::map<std::string, int> &shared = refinements[s.name];
    if (!s.borrows.empty()) shared = refinements[s.borrows];
    std::vector<std::vector<int>> layout(12, std::vector<int>(4, -1));
    for (int k = 0; k <= last; ++k) {
      const bool catch_all = k == last;
      // The catch-all takes every value the other classes refuse, and a
      // tone stands 40-60 dB over its floor at the higher settings: a pass
      // that stops short clips the tone and loses the rest.
      const int reach = catch_all ? std::max(kCatchAllReach, 2 * widest) : class_reach(p, s.type, k);
      const std::vector<Stage> stages =
          plan_stages(reach, catch_all, s.family, catch_all ? std::max(64, 2 * widest) : reach);
      for (size_t i = 0; i < stages.size(); ++i) {
        const Stage &st = stages[i];
        const int q = 2 * st.half + 1;
        const int dims = choose_dimensions(q, s.groupings);
        const std::string name = s.prefix + "_p" + std::to_string(k) + "_" + std::to_string(st.stage);
        int index;
        if (i == 0) {  // the class's own pass: spread over its whole range
          index = static_cast<int>(out.stage_books.size());
          out.stage_books.push_back(make_stage_book(name, st.step, st.half, dims,
                                                    static_cast<uint64_t>(st.half),
                                                    static_cast<uint64_t>(st.half + 1)));
        } else {  // what a coarser pass leaves is nearly even over its lattice
          // The catch-all's remainders also hold whatever its coarse pass
          // could not reach, so it keeps refinement books of its own.
          std::string key = std::to_string(st.step) + "x" + std::to_string(q);
          if (catch_all) key += "c" + s.name;
          if (s.family == Family::k44) key += "s" + std::to_string(st.stage);
          auto it = shared.find(key);
          if (it == shared.end()) {
            index = static_cast<int>(out.stage_books.size());
            out.stage_books.push_back(make_stage_book(name, st.step, st.half, dims, 3, 4));
            shared[key] = index;
          } else {
            index = it->second;
          }
        }
        layout[k][st.stage] = index;
      }
    }
    out.block_names.push_back(s.name);
    out.blocks.push_back(layout);
  }
  return out;
}

// ---- Training -----------------------------------------------------------------

// Codeword counts per book, as tools/train_books writes them: comment lines,
// then "KIND INDEX ENTRIES : COUNT..." where zN stands for N zeros.
struct Counts {
  std::vector<std::string> comments;
  std::map<std::pair<std::string, long>, std::vector<uint64_t>> books;
};

[[noreturn]] void bad_counts(const std::string &path, size_t line, const char *why) {
  std::fprintf(stderr, "%s:%zu: %s\n", path.c_str(), line, why);
  std::exit(1);
}

Counts read_counts(const std::string &path) {
  Counts c;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::string text;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  size_t at = 0, line_no = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    if (line.empty()) continue;
    if (line[0] == '#') {
      c.comments.push_back(line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1));
      continue;
    }
    char kind[16];
    long index = 0, entries = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%15s %ld %ld :%n", kind, &index, &entries, &used) != 3 || used == 0 ||
        entries <= 0)
      bad_counts(path, line_no, "not a book line");
    std::vector<uint64_t> v;
    const char *p = line.c_str() + used;
    while (*p) {
      while (*p == ' ') ++p;
      if (!*p) break;
      char *next = nullptr;
      if (*p == 'z') {
        const unsigned long long run = std::strtoull(p + 1, &next, 10);
        if (next == p + 1 || run > static_cast<unsigned long long>(entries)) bad_counts(path, line_no, "bad run");
        v.insert(v.end(), run, 0);
      } else {
        v.push_back(std::strtoull(p, &next, 10));
        if (next == p) bad_counts(path, line_no, "bad count");
      }
      p = next;
    }
    if (static_cast<long>(v.size()) != entries) bad_counts(path, line_no, "count list of the wrong length");
    if (!c.books.emplace(std::make_pair(std::string(kind), index), v).second)
      bad_counts(path, line_no, "book listed twice");
  }
  return c;
}

// Pseudo-counts a trained book's model adds, spread in the model's shape:
// enough that every entry keeps a codeword and sparse data does not decide
// a large book alone.
uint64_t prior_counts(size_t entries) { return 1 + entries / 16; }

// Lengths from the counts plus the prior. Counts are scaled so the prior's
// fractions survive in integers.
std::vector<int> trained_lengths(const std::vector<uint64_t> &counts, const std::vector<uint64_t> &model) {
  constexpr uint64_t kScale = uint64_t(1) << 16;
  // The model's weights brought below 2^38 in all, so that a weight times
  // the prior's mass stays within 64 bits.
  uint64_t largest = 0;
  for (uint64_t m : model) largest = std::max(largest, m);
  const int high = largest >> 32 ? 32 + ilog(static_cast<uint32_t>(largest >> 32))
                                 : ilog(static_cast<uint32_t>(largest));
  const int shift = std::max(0, high + ilog(static_cast<uint32_t>(model.size())) - 38);
  uint64_t model_sum = 0;
  for (uint64_t m : model) model_sum += m >> shift;
  const uint64_t mass = prior_counts(model.size()) * kScale;
  std::vector<uint64_t> w(counts.size());
  for (size_t e = 0; e < counts.size(); ++e)
    w[e] = counts[e] * kScale + (model[e] >> shift) * mass / model_sum + 1;
  std::vector<int> len = books::limited_huffman_lengths(w, 32);
  if (len.empty() || books::kraft_sum(len) != uint64_t(1) << 32) std::abort();
  return len;
}

// Every book gets its lengths: trained from its counts when it has any,
// else the model's own code. Returns how many were trained.
size_t set_lengths(std::vector<Book> &list, const char *kind, const Counts *counts) {
  size_t trained = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    Book &b = list[i];
    const std::vector<uint64_t> *c = nullptr;
    if (counts) {
      auto it = counts->books.find({kind, static_cast<long>(i)});
      if (it != counts->books.end()) c = &it->second;
    }
    if (c && static_cast<long>(c->size()) != b.entries) {
      std::fprintf(stderr, "%s book %zu (%s) has %ld entries, its counts %zu: retrain\n", kind, i,
                   b.name.c_str(), b.entries, c->size());
      std::exit(1);
    }
    b.lengths = c ? trained_lengths(*c, b.model) : huffman_lengths(b.model);
    trained += c != nullptr;
  }
  return trained;
}

// ---- Output -----------------------------------------------------------------

std::string g_banner = "// Generated by tools/gen_books.cpp; edit the generator.\n";

void append(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &s, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  s += buf;
}

template <typename T>
void write_list(std::string &s, const char *type, const std::string &name, const std::vector<T> &v) {
  append(s, "const %s %s[%zu] = {", type, name.c_str(), v.size());
  std::string line;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 24 == 0) {
      s += line + "\n   ";
      line.clear();
    }
    line += " " + std::to_string(v[i]) + ",";
  }
  s += line + "\n};\n";
}

void write_book(std::string &s, const Book &b) {
  const std::string l = b.name + "_lengths", v = b.name + "_values";
  write_list(s, "signed char", l, b.lengths);
  if (b.map_type) write_list(s, "long", v, b.quant_values);
  append(s, "const static_codebook %s = {\n    %ld, %ld, const_cast<signed char *>(%s), %d,\n",
         b.name.c_str(), b.dimensions, b.entries, l.c_str(), b.map_type);
  if (b.map_type)
    append(s, "    static_cast<long>(0x%08" PRIX32 "u), static_cast<long>(0x%08" PRIX32
              "u), %d, 0, const_cast<long *>(%s), 0};\n\n",
           b.quant_min, b.quant_delta, b.value_bits, v.c_str());
  else
    s += "    0, 0, 0, 0, nullptr, 0};\n\n";
}

std::string floor_source(const FloorBooks &f) {
  std::string s = g_banner;
  s += "// Floor books: per floor configuration, the subclass selectors and the\n"
       "// post value books of its classes.\n"
       "#include \"templates/templates.h\"\n\nnamespace {\n\n";
  for (const Book &b : f.books) write_book(s, b);
  s += "}  // namespace\n\n";
  for (size_t i = 0; i < f.lists.size(); ++i) {
    append(s, "const static_codebook *const _floor_%s_books[%zu] = {\n", kFloorLists[i].name,
           f.lists[i].size());
    for (int b : f.lists[i])
      s += b < 0 ? std::string("    nullptr,\n") : "    &" + f.books[static_cast<size_t>(b)].name + ",\n";
    s += "};\n";
  }
  s += "\nconst static_codebook *const *const _floor_books[FLOOR_CONFIGS] = {\n";
  for (const FloorList &fl : kFloorLists) append(s, "    _floor_%s_books,\n", fl.name);
  s += "};\nconst int _floor_book_counts[FLOOR_CONFIGS] = {";
  for (size_t i = 0; i < f.lists.size(); ++i) append(s, "%s%zu", i ? ", " : "", f.lists[i].size());
  s += "};\n\n";
  append(s, "static_assert(%zu == TEMPLATE_FLOOR_BOOKS);\n", f.books.size());
  s += "const static_codebook *const template_floor_books[TEMPLATE_FLOOR_BOOKS] = {\n";
  for (const Book &b : f.books) append(s, "    &%s,\n", b.name.c_str());
  s += "};\n";
  return s;
}

std::string residue_source(const ResidueBooks &r) {
  std::string s = g_banner;
  s += "// Residue books: classification books, and the lattice books of every\n"
       "// residue layout by [partition class][stage].\n"
       "#include \"templates/templates.h\"\n\n";
  for (const Book &b : r.class_books) write_book(s, b);
  s += "namespace {\n\n";
  for (const Book &b : r.stage_books) write_book(s, b);
  s += "}  // namespace\n\n";
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    append(s, "const residue_book_block %s = {{\n", r.block_names[i].c_str());
    int rows = 0;  // classes past the last one with books stay empty
    for (int k = 0; k < 12; ++k)
      for (int b : r.blocks[i][static_cast<size_t>(k)]) rows = b >= 0 ? k + 1 : rows;
    for (size_t k = 0; k < static_cast<size_t>(rows); ++k) {
      s += "    {";
      for (size_t st = 0; st < 4; ++st) {
        const int b = r.blocks[i][k][st];
        s += (st ? ", " : "") +
             (b < 0 ? std::string("nullptr") : "&" + r.stage_books[static_cast<size_t>(b)].name);
      }
      s += "},\n";
    }
    s += "}};\n";
  }
  append(s, "\nstatic_assert(%zu == TEMPLATE_CLASS_BOOKS);\n", r.class_books.size());
  s += "const static_codebook *const template_class_books[TEMPLATE_CLASS_BOOKS] = {\n";
  for (const Book &b : r.class_books) append(s, "    &%s,\n", b.name.c_str());
  append(s, "};\n\nstatic_assert(%zu == TEMPLATE_STAGE_BOOKS);\n", r.stage_books.size());
  s += "const static_codebook *const template_stage_books[TEMPLATE_STAGE_BOOKS] = {\n";
  for (const Book &b : r.stage_books) append(s, "    &%s,\n", b.name.c_str());
  append(s, "};\n\nstatic_assert(%zu == TEMPLATE_BOOK_BLOCKS);\n", r.blocks.size());
  s += "const residue_book_block *const template_book_blocks[TEMPLATE_BOOK_BLOCKS] = {\n";
  for (const std::string &n : r.block_names) append(s, "    &%s,\n", n.c_str());
  s += "};\n";
  return s;
}

std::string names_header(const FloorBooks &f, const ResidueBooks &r) {
  std::string s = "/* Generated by tools/gen_books.cpp; edit the generator. */\n"
                  "/* The built-in codebooks and residue layouts the templates name. */\n"
                  "#ifndef SARNIC_TEMPLATES_BOOK_NAMES_H\n#define SARNIC_TEMPLATES_BOOK_NAMES_H\n\n";
  for (size_t i = 0; i < f.lists.size(); ++i)
    append(s, "extern const static_codebook *const _floor_%s_books[%zu];\n", kFloorLists[i].name,
           f.lists[i].size());
  s += "\n";
  for (const Book &b : r.class_books) append(s, "extern const static_codebook %s;\n", b.name.c_str());
  s += "\n";
  for (const std::string &n : r.block_names) append(s, "extern const residue_book_block %s;\n", n.c_str());
  s += "\n#endif\n";
  return s;
}

bool emit(const std::string &dir, const char *file, const std::string &text, bool check) {
  const std::string path = dir + "/" + file;
  if (check) {
    FILE *in = std::fopen(path.c_str(), "rb");
    std::string old;
    if (in) {
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) old.append(buf, n);
      std::fclose(in);
    }
    if (old == text) return true;
    std::fprintf(stderr, "%s is stale: run the regen-tables target\n", path.c_str());
    return false;
  }
  FILE *outf = std::fopen(path.c_str(), "wb");
  if (!outf || std::fwrite(text.data(), 1, text.size(), outf) != text.size() || std::fclose(outf)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  bool check = false;
  std::string counts_path, dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--counts") == 0 && i + 1 < argc) {
      counts_path = argv[++i];
    } else if (dir.empty() && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: gen_books [--check] [--counts FILE] DIR\n");
    return 2;
  }
  Counts counts;
  if (!counts_path.empty()) counts = read_counts(counts_path);
  const Counts *trained = counts_path.empty() ? nullptr : &counts;
  FloorBooks floors = make_floor_books();
  ResidueBooks residues = make_residue_books();
  size_t n = set_lengths(floors.books, "floor", trained);
  n += set_lengths(residues.class_books, "class", trained);
  n += set_lengths(residues.stage_books, "stage", trained);
  if (trained && n != counts.books.size()) {
    std::fprintf(stderr, "%s names books that do not exist: retrain\n", counts_path.c_str());
    return 1;
  }
  if (trained) {
    const size_t slash = counts_path.rfind('/');
    g_banner = "// Generated by tools/gen_books.cpp; edit the generator, or retrain (tools/README.md).\n"
              "// Lengths of " + std::to_string(n) + " books trained from the counts in " +
              counts_path.substr(slash == std::string::npos ? 0 : slash + 1) + ":\n";
    for (const std::string &c : counts.comments) g_banner += "//   " + c + "\n";
  }
  bool ok = emit(dir, "books_floor.cpp", floor_source(floors), check);
  ok = emit(dir, "books_residue.cpp", residue_source(residues), check) && ok;
  ok = emit(dir, "book_names.h", names_header(floors, residues), check) && ok;
  return ok ? 0 : 1;
}
