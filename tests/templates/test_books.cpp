// The built-in codebooks and residue layouts: each book survives the setup
// header's writer and reader and is a complete prefix code; lattice books
// give the decoder the point the encoder means; floor books cover every
// value their class is given; residue layouts fit their settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/sarnic/test_support.h"
#include "templates/templates.h"

namespace {

using sarnic_test::Bits;
using sarnic_test::Reader;

struct BookSet {
  const char *name;
  const static_codebook *const *books;
  int count;
};
const BookSet kBookSets[] = {{"floor", template_floor_books, TEMPLATE_FLOOR_BOOKS},
                             {"class", template_class_books, TEMPLATE_CLASS_BOOKS},
                             {"stage", template_stage_books, TEMPLATE_STAGE_BOOKS}};

// Kraft sum of the lengths in units of 2^-32: exactly 2^32 for a complete code.
uint64_t kraft(const static_codebook &b) {
  uint64_t sum = 0;
  for (long e = 0; e < b.entries; ++e)
    if (b.length_list[e] > 0) sum += uint64_t(1) << (32 - b.length_list[e]);
  return sum;
}

TEST(TemplateBooks, CountsAndEveryBookOnce) {
  static_assert(TEMPLATE_FLOOR_BOOKS + TEMPLATE_CLASS_BOOKS + TEMPLATE_STAGE_BOOKS == 812);
  std::set<const static_codebook *> seen;
  for (const BookSet &s : kBookSets)
    for (int i = 0; i < s.count; ++i) {
      ASSERT_NE(s.books[i], nullptr) << s.name << " " << i;
      EXPECT_TRUE(seen.insert(s.books[i]).second) << s.name << " " << i;
    }
  // The floor lists hold exactly the floor books, in list order.
  int k = 0;
  for (int f = 0; f < FLOOR_CONFIGS; ++f)
    for (int i = 0; i < _floor_book_counts[f]; ++i) {
      if (!_floor_books[f][i]) continue;
      EXPECT_EQ(_floor_books[f][i], template_floor_books[k]);
      ++k;
    }
  EXPECT_EQ(k, TEMPLATE_FLOOR_BOOKS);
  // The layouts use every stage book and no other.
  std::set<const static_codebook *> staged;
  for (const residue_book_block *blk : template_book_blocks)
    for (const auto &row : blk->books)
      for (const static_codebook *b : row)
        if (b) staged.insert(b);
  EXPECT_EQ(staged, std::set<const static_codebook *>(template_stage_books,
                                                       template_stage_books + TEMPLATE_STAGE_BOOKS));
}

TEST(TemplateBooks, EachPacksReadsBackAndDecodes) {
  for (const BookSet &s : kBookSets) {
    for (int i = 0; i < s.count; ++i) {
      SCOPED_TRACE(std::string(s.name) + " book " + std::to_string(i));
      const static_codebook &b = *s.books[i];
      EXPECT_EQ(b.heap_allocated, 0);
      for (long e = 0; e < b.entries; ++e) {
        ASSERT_GT(b.length_list[e], 0) << e;  // no unused entries
        ASSERT_LE(b.length_list[e], 32) << e;
      }
      EXPECT_EQ(kraft(b), uint64_t(1) << 32);
      Bits w;
      ASSERT_EQ(vorbis_staticbook_pack(&b, w.writer()), 0);
      Bits again;
      w.put(0, 32);  // the reader wants its value list to end before the packet does
      Reader r(w.bytes());
      static_codebook *u = vorbis_staticbook_unpack(&r.b);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->dimensions, b.dimensions);
      EXPECT_EQ(u->entries, b.entries);
      EXPECT_TRUE(std::equal(b.length_list, b.length_list + b.entries, u->length_list));
      EXPECT_EQ(u->map_type, b.map_type);
      if (b.map_type == 1) {
        EXPECT_EQ(uint32_t(u->quant_min), uint32_t(b.quant_min));
        EXPECT_EQ(uint32_t(u->quant_delta), uint32_t(b.quant_delta));
        const long n = _book_maptype1_quantvals(&b);
        EXPECT_TRUE(std::equal(b.quant_values, b.quant_values + n, u->quant_values));
      }
      ASSERT_EQ(vorbis_staticbook_pack(u, again.writer()), 0);
      Bits first;
      ASSERT_EQ(vorbis_staticbook_pack(&b, first.writer()), 0);
      EXPECT_EQ(again.bytes(), first.bytes());
      codebook dec{};
      EXPECT_EQ(vorbis_book_init_decode(&dec, u), 0);
      EXPECT_EQ(dec.used_entries, b.entries);
      vorbis_book_clear(&dec);
      vorbis_staticbook_destroy(u);
    }
  }
}

// The encoder's lattice rule: each value to its nearest lattice index v,
// the digit running centre, one below, one above, two below, ...
long encoder_entry(const codebook &c, const float *value) {
  const int q = c.lattice_count, z = q >> 1, step = c.delta_value, min = c.min_value;
  long index = 0;
  for (long o = c.dimensions - 1; o >= 0; --o) {
    const int a = static_cast<int>(value[o]);
    const int v = step == 1 ? a - min : (a - min + (step >> 1)) / step;
    const int m = v < z ? 2 * (z - v) - 1 : 2 * (v - z);
    index = index * q + std::min(m, q - 1);
  }
  return index;
}

TEST(TemplateBooks, LatticeEntriesAreTheEncodersPoints) {
  for (int i = 0; i < TEMPLATE_STAGE_BOOKS; ++i) {
    SCOPED_TRACE("stage book " + std::to_string(i));
    const static_codebook &b = *template_stage_books[i];
    ASSERT_EQ(b.map_type, 1);
    EXPECT_EQ(b.sequence_flag, 0);
    EXPECT_GE(b.dimensions, 1);
    EXPECT_LE(b.dimensions, 8);
    const long q = _book_maptype1_quantvals(&b);
    long power = 1;
    for (long d = 0; d < b.dimensions; ++d) power *= q;
    EXPECT_EQ(power, b.entries);  // a codeword for every lattice point
    EXPECT_EQ(q % 2, 1);
    const float min = _float32_unpack(b.quant_min), delta = _float32_unpack(b.quant_delta);
    EXPECT_EQ(min, std::round(min));
    EXPECT_EQ(delta, std::round(delta));
    EXPECT_GT(delta, 0);
    EXPECT_EQ(min, -delta * static_cast<float>(q / 2));  // centred on 0
    codebook enc{};
    ASSERT_EQ(vorbis_book_init_encode(&enc, &b), 0);
    float *values = _book_unquantize(&b, static_cast<int>(b.entries), nullptr);
    ASSERT_NE(values, nullptr);
    for (long e = 0; e < b.entries; ++e)
      ASSERT_EQ(encoder_entry(enc, values + e * b.dimensions), e) << "entry " << e;
    std::free(values);
    vorbis_book_clear(&enc);
  }
}

int y_range(int multiplier) { return multiplier == 1 ? 256 : multiplier == 2 ? 128 : multiplier == 3 ? 86 : 64; }

TEST(TemplateBooks, FloorBooksCoverTheirClasses) {
  for (int f = 0; f < FLOOR_CONFIGS; ++f) {
    SCOPED_TRACE("floor configuration " + std::to_string(f));
    const floor1_params &p = _floor[f];
    const static_codebook *const *books = _floor_books[f];
    std::set<int> used;
    int classes = 0;
    for (int i = 0; i < p.partitions; ++i) classes = std::max(classes, p.partition_class[i] + 1);
    for (int c = 0; c < classes; ++c) {
      SCOPED_TRACE("class " + std::to_string(c));
      const int s = p.class_subclasses[c], n = 1 << s;
      if (s > 0) {
        const int m = p.class_master_book[c];
        ASSERT_GE(m, 0);
        ASSERT_LT(m, _floor_book_counts[f]);
        used.insert(m);
        EXPECT_EQ(books[m]->entries, 1L << (s * p.class_dimensions[c]));  // every subclass mix
      }
      long limit = 1;  // what an absent book (coded as 0) holds
      for (int k = 0; k < n; ++k) {
        const int b = p.class_sub_books[c][k];
        if (b < 0) {
          EXPECT_EQ(k, 0) << "only the first subclass may have no book";
          continue;
        }
        ASSERT_LT(b, _floor_book_counts[f]);
        used.insert(b);
        EXPECT_EQ(books[b]->map_type, 0);
        EXPECT_EQ(books[b]->dimensions, 1);
        EXPECT_GT(books[b]->entries, limit) << "subclass " << k << " adds no values";
        limit = books[b]->entries;
      }
      EXPECT_GE(limit, y_range(p.multiplier));  // the last subclass takes any value
    }
    for (int b = 0; b < _floor_book_counts[f]; ++b) {
      if (!books[b]) continue;
      EXPECT_TRUE(used.count(b)) << "book " << b << " unused";
      EXPECT_GE(books[b]->entries, 4);
      EXPECT_LE(books[b]->entries, 256);
    }
  }
}

// Every residue record of every template setting.
struct Record {
  std::string where;
  const residue_template *t;
};

std::vector<Record> residue_records() {
  const struct {
    const char *name;
    const mapres_entry *entries;
    int settings;
    int one_size;  // settings below this have one block size, so one record
  } tables[] = {{"44 stereo", _mapres_template_44_stereo, 11, 0},
                {"44 uncoupled", _mapres_template_44_uncoupled, 11, 0},
                {"44 5.1", _mapres_template_44_51, 11, 0},
                {"16 stereo", _mapres_template_16_stereo, 3, 1},
                {"16 uncoupled", _mapres_template_16_uncoupled, 3, 1},
                {"8 stereo", _mapres_template_8_stereo, 2, 2},
                {"8 uncoupled", _mapres_template_8_uncoupled, 2, 2}};
  std::vector<Record> out;
  for (const auto &t : tables)
    for (int s = 0; s < t.settings; ++s) {
      int residues = 0;  // as many as the mappings in use name
      for (int m = 0; m < (s < t.one_size ? 1 : 2); ++m)
        for (int j = 0; j < t.entries[s].maps[m].submap_count; ++j)
          residues = std::max(residues, t.entries[s].maps[m].submap_residue[j] + 1);
      for (int r = 0; r < residues; ++r)
        out.push_back({std::string(t.name) + " setting " + std::to_string(s) + " residue " +
                           std::to_string(r),
                       &t.entries[s].residues[r]});
    }
  return out;
}

// How far classification k's values reach: the magnitude limit, and for
// type 2 the angle values sharing the partition (at most twice as far).
int class_reach(const residue_params &p, int type, int k) {
  const int mx = p.class_max_threshold[k];
  if (type != 2) return mx;
  const int sum = p.class_sum_threshold[k];
  return std::max(mx, sum < 0 ? 2 * mx : std::min(sum, 2 * mx));
}

long book_step(const static_codebook &b) { return std::lround(_float32_unpack(b.quant_delta)); }

// Farthest lattice point of a book: half its lattice times its step.
long book_reach(const static_codebook &b) { return _book_maptype1_quantvals(&b) / 2 * book_step(b); }

TEST(TemplateBooks, ResidueLayoutsFitTheirSettings) {
  std::set<const residue_book_block *> blocks_used;
  std::set<const static_codebook *> class_books_used;
  for (const Record &rec : residue_records()) {
    SCOPED_TRACE(rec.where);
    const residue_template &t = *rec.t;
    ASSERT_TRUE(t.residue_type == 1 || t.residue_type == 2);
    const residue_params &p = *t.params;
    for (int managed = 0; managed < 2; ++managed) {
      const static_codebook &aux = managed ? *t.book_aux_managed : *t.book_aux;
      const residue_book_block &blk = managed ? *t.books_base_managed : *t.books_base;
      blocks_used.insert(&blk);
      class_books_used.insert(&aux);
      long vectors = 1;
      for (long d = 0; d < aux.dimensions; ++d) vectors *= p.classifications;
      EXPECT_GE(aux.entries, vectors);
      EXPECT_EQ(aux.map_type, 0);
      for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE("class " + std::to_string(k));
        const static_codebook *const *stages = blk.books[k];
        int first = 0;
        while (first < 4 && !stages[first]) ++first;
        if (k >= p.classifications) {
          EXPECT_EQ(first, 4) << "books past the last classification";
          continue;
        }
        const bool catch_all = k == p.classifications - 1;
        int need = catch_all ? 1 : class_reach(p, t.residue_type, k);
        if (catch_all)
          for (int j = 0; j < k; ++j) need = std::max(need, class_reach(p, t.residue_type, j));
        if (need == 0) continue;  // all zeros: no books needed
        ASSERT_LT(first, 4) << "a class with values has no books";
        EXPECT_GE(book_reach(*stages[first]), need);
        // An odd step s rounds to the nearest point, leaving at most s / 2;
        // the next pass must take that without clamping its digit, that is
        // within its reach plus its own s / 2.
        long rest = book_step(*stages[first]) / 2;
        for (int st = first; st < 4; ++st) {
          if (!stages[st]) continue;
          EXPECT_EQ(t.grouping % stages[st]->dimensions, 0) << "stage " << st;
          EXPECT_EQ(book_step(*stages[st]) % 2, 1) << "stage " << st;
          if (st == first) continue;
          EXPECT_GE(book_reach(*stages[st]) + book_step(*stages[st]) / 2, rest)
              << "stage " << st << " leaves a gap";
          rest = book_step(*stages[st]) / 2;
        }
        EXPECT_EQ(rest, 0) << "the last pass must have step 1";
      }
    }
  }
  // All but the three spare LFE layouts are reached from the templates.
  EXPECT_EQ(blocks_used.size(), std::size_t(TEMPLATE_BOOK_BLOCKS - 3));
  EXPECT_EQ(class_books_used.size(), std::size_t(TEMPLATE_CLASS_BOOKS - 3));
}

TEST(TemplateBooks, SharedBooksAreTheOnesTheLayoutsName) {
  // The short- and long-block records of one setting share one layout, and
  // the 5.1 layout of setting 0 uses one book for class 4 stage 1 and class
  // 5 stage 2.
  EXPECT_EQ(_mapres_template_44_51[1].residues[0].books_base, &_resbook_44p_0);
  EXPECT_EQ(_resbook_44p_0.books[4][1], _resbook_44p_0.books[5][2]);
  // Layout 44s_0: class 0 nothing, 1-5 stage 2 only, 6-7 stages 0-1, 8 stages 0-2.
  const char *const expect[9] = {"....", "..x.", "..x.", "..x.", "..x.", "..x.", "xx..", "xx..", "xxx."};
  for (int k = 0; k < 9; ++k) {
    std::string got;
    for (int st = 0; st < 4; ++st) got += _resbook_44s_0.books[k][st] ? 'x' : '.';
    EXPECT_EQ(got, expect[k]) << "class " << k;
  }
}

}  // namespace
