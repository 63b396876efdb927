// The catalogue: what each template serves and points to, and that the
// structures of every setting make a setup header our decoder reads back
// and writes again bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/sarnic/test_support.h"
#include "templates/templates.h"

namespace {

using sarnic_test::Bits;
using sarnic_test::Bytes;
using sarnic_test::HeaderReader;

// One floor mapping marks a template that uses a single block size; the shape test then expects
// equal short and long sizes and null long-block tables.
bool narrow_family(const setup_template &t) { return t.floor_mapping_count == 1; }

TEST(SetupList, SeventeenInSearchOrderThenAbsent) {
  // The list has one slot more than SETUP_TEMPLATES, and its null ends the loops below that walk
  // until they meet one.
  EXPECT_EQ(setup_list[SETUP_TEMPLATES], nullptr);
  const setup_template *const order[SETUP_TEMPLATES] = {
      &ve_setup_44_stereo,    &ve_setup_44_51,        &ve_setup_44_uncoupled, &ve_setup_32_stereo,
      &ve_setup_32_uncoupled, &ve_setup_22_stereo,    &ve_setup_22_uncoupled, &ve_setup_16_stereo,
      &ve_setup_16_uncoupled, &ve_setup_11_stereo,    &ve_setup_11_uncoupled, &ve_setup_8_stereo,
      &ve_setup_8_uncoupled,  &ve_setup_X_stereo,     &ve_setup_X_uncoupled,  &ve_setup_XX_stereo,
      &ve_setup_XX_uncoupled};
  for (int i = 0; i < SETUP_TEMPLATES; ++i) EXPECT_EQ(setup_list[i], order[i]) << i;
}

// The first template that serves a rate and channel count, as the search walks.
const setup_template *first_serving(long rate, int channels) {
  // The first match wins, so where the rate ranges of two entries touch or overlap, their order in
  // the list decides the result.
  for (int i = 0; setup_list[i]; ++i) {
    const setup_template &t = *setup_list[i];
    if (t.channel_restriction != -1 && t.channel_restriction != channels) continue;
    // Both ends belong to the range: 50000 Hz stereo still gets the 44 entry, and 50001 Hz falls
    // through to the X entry.
    if (rate < t.rate_min || rate > t.rate_max) continue;
    return &t;
  }
  return nullptr;
}

TEST(SetupList, BoundaryRatesGoToTheEarlierEntry) {
  // Most rows sit on the edge of a range or one step beyond it. The last expects null, since
  // 200001 Hz is above every range.
  const struct {
    long rate;
    int channels;
    const setup_template *expect;
  } cases[] = {{50000, 2, &ve_setup_44_stereo},    {50001, 2, &ve_setup_X_stereo},
               {40000, 2, &ve_setup_44_stereo},    {39999, 2, &ve_setup_32_stereo},
               {26000, 1, &ve_setup_32_uncoupled}, {19000, 2, &ve_setup_22_stereo},
               {15000, 2, &ve_setup_16_stereo},    {9000, 1, &ve_setup_11_uncoupled},
               {8000, 2, &ve_setup_8_stereo},      {7999, 2, &ve_setup_XX_stereo},
               {64000, 6, &ve_setup_44_51},        {48000, 6, &ve_setup_44_51},
               {32000, 6, &ve_setup_32_uncoupled}, {96000, 2, &ve_setup_X_stereo},
               {200000, 3, &ve_setup_X_uncoupled}, {200001, 2, nullptr}};
  for (const auto &c : cases)
    EXPECT_EQ(first_serving(c.rate, c.channels), c.expect) << c.rate << " Hz, " << c.channels;
}

TEST(SetupList, AnchorsRiseAndFamiliesKeepTheirShape) {
  for (int i = 0; setup_list[i]; ++i) {
    SCOPED_TRACE("template " + std::to_string(i));
    const setup_template &t = *setup_list[i];
    const int s = t.setting_count;
    EXPECT_NEAR(t.quality_mapping[0], -0.1, 1e-12);
    // A template with s settings has s + 1 anchors, so index s is valid. The settings are the
    // intervals between neighbouring anchors.
    EXPECT_NEAR(t.quality_mapping[s], 1.0, 1e-12);
    for (int k = 0; k < s; ++k) {
      // The rise must be strict, or a setting would cover an interval of no width. The lowpass and
      // threshold tables further down may repeat a value but not turn back.
      EXPECT_LT(t.quality_mapping[k], t.quality_mapping[k + 1]);
      if (t.rate_mapping[0] > 0) {
        EXPECT_LT(t.rate_mapping[k], t.rate_mapping[k + 1]);
      }
      EXPECT_LE(t.psy_lowpass[k], t.psy_lowpass[k + 1]);
      EXPECT_GE(t.psy_ath_floater[k], t.psy_ath_floater[k + 1]);
      EXPECT_GE(t.psy_ath_abs[k], t.psy_ath_abs[k + 1]);
    }
    if (t.rate_mapping[0] < 0) {  // no bitrate request reaches it
      for (int k = 0; k <= s; ++k) EXPECT_EQ(t.rate_mapping[k], -1);
    }
    // Row positions stay where the two-step lookup finds a next row: five
    // global rows; compander rows 0-2 (short) and 3-5 (long) in the wide
    // family, 0-1 elsewhere.
    const bool wide = t.psy_compand == _psy_compand_44;
    // The loop includes k = s because interpolating inside the last setting reads the anchor after
    // it. A position on the last row is allowed: 4 is read as row 3 with all the weight on row 4,
    // so no row 5 is needed.
    for (int k = 0; k <= s; ++k) {
      EXPECT_GE(t.global_mapping[k], 0);
      EXPECT_LE(t.global_mapping[k], 4);
      EXPECT_GE(t.psy_compand_short_mapping[k], 0);
      EXPECT_LE(t.psy_compand_short_mapping[k], wide ? 2 : 1);
      if (t.psy_compand_long_mapping) {
        EXPECT_GE(t.psy_compand_long_mapping[k], wide ? 3 : 0);
        EXPECT_LE(t.psy_compand_long_mapping[k], wide ? 5 : 1);
      }
    }
    const bool narrow = narrow_family(t);
    // Block sizes and floor numbers are picked by whole setting and not interpolated, so they are
    // checked for s entries, without a closing anchor.
    for (int k = 0; k < s; ++k) {
      if (narrow) {
        EXPECT_EQ(t.blocksize_short[k], t.blocksize_long[k]);
      }
      EXPECT_LE(t.blocksize_short[k], t.blocksize_long[k]);
      for (int f = 0; f < t.floor_mapping_count; ++f) {
        EXPECT_GE(t.floor_mapping[f][k], 0);
        // The number indexes both the floor settings and their book lists, so it has to stay below
        // FLOOR_CONFIGS.
        EXPECT_LT(t.floor_mapping[f][k], FLOOR_CONFIGS);
      }
    }
    // The long-block and transition tables exist exactly where those block
    // types can occur.
    EXPECT_EQ(t.tonemask_adj_long == nullptr, narrow);
    EXPECT_EQ(t.psy_noisebias_trans == nullptr, narrow);
    EXPECT_EQ(t.psy_noisebias_long == nullptr, narrow);
    EXPECT_EQ(t.psy_compand_long_mapping == nullptr, narrow);
    // The row limits checked above hold only while every template points to these same shared
    // tables.
    EXPECT_EQ(t.floor_books, _floor_books);
    EXPECT_EQ(t.floor_params, _floor);
    EXPECT_EQ(t.psy_global_rows, _psy_global_44);
  }
}

// ---- Setup headers from the templates ---------------------------------------

template <typename T>
T *copy_of(const T &v) {
  // A byte copy lets the caller change numbers without touching the shared template. It comes from
  // malloc so that free can release it, as build_setup does with a replaced residue; T must be
  // trivially copyable.
  T *p = static_cast<T *>(std::malloc(sizeof(T)));
  std::memcpy(p, &v, sizeof(T));
  return p;
}

// Books are matched by address, not content, and the search includes floor books already listed. A
// new book takes the next number, and the pointer is stored without copying the book.
int book_number(codec_setup *ci, const static_codebook *b) {
  for (int i = 0; i < ci->book_count; ++i)
    if (ci->books[i] == b) return i;
  ci->books[ci->book_count] = const_cast<static_codebook *>(b);
  return ci->book_count++;
}

// The template's structures at one setting in a codec setup, the way the
// encoder setup lays them out: floors and their own books first, then each
// residue's books in order of first use.
void build_setup(vorbis_info *vi, const setup_template &t, int setting, int channels) {
  codec_setup *ci = setup_of(vi);
  vi->channels = channels;
  vi->rate = t.rate_max > 48000 ? 48000 : t.rate_max;
  ci->block_sizes[0] = t.blocksize_short[setting];
  ci->block_sizes[1] = t.blocksize_long[setting];
  for (int f = 0; f < t.floor_mapping_count; ++f) {
    const int k = t.floor_mapping[f][setting];
    floor1_params *fp = copy_of(t.floor_params[k]);
    // The highest class any partition names, plus one, gives the classes in use: partitions of
    // class 0, 1, 1, 2 give 3. With last still at -1, no books would be added.
    int classes = 0, last = -1;
    for (int p = 0; p < fp->partitions; ++p) classes = std::max(classes, fp->partition_class[p] + 1);
    for (int c = 0; c < classes; ++c) {
      // The template's own number must be noted before the shift below. With 10 books already
      // listed, master book 2 becomes 12 while last stays 2.
      last = std::max(last, fp->class_master_book[c]);
      fp->class_master_book[c] += ci->book_count;
      for (int s = 0; s < (1 << fp->class_subclasses[c]); ++s) {
        last = std::max(last, fp->class_sub_books[c][s]);
        // A negative entry means no book for that subclass, so it stays unshifted.
        if (fp->class_sub_books[c][s] >= 0) fp->class_sub_books[c][s] += ci->book_count;
      }
    }
    // Books 0 to last are appended without looking for duplicates, so own number n lands at the
    // old count plus n, matching the shifted numbers. The count must therefore not change before
    // this loop.
    for (int b = 0; b <= last; ++b)
      ci->books[ci->book_count++] = const_cast<static_codebook *>(t.floor_books[k][b]);
    ci->floor_types[ci->floor_count] = 1;
    ci->floors[ci->floor_count++] = fp;
  }
  const mapres_entry &e = t.mapres_template[setting];
  // With equal block sizes there is nothing to switch between, so one mode and one mapping are
  // enough.
  const int modes = ci->block_sizes[0] == ci->block_sizes[1] ? 1 : 2;
  for (int m = 0; m < modes; ++m) {
    ci->modes[m] = copy_of(_mode_template[m]);
    ci->mode_count = m + 1;
    ci->mapping_types[m] = 0;
    ci->mappings[m] = copy_of(e.maps[m]);
    ci->mapping_count = m + 1;
    for (int j = 0; j < e.maps[m].submap_count; ++j) {
      const int q = e.maps[m].submap_residue[j];
      const residue_template &rt = e.residues[q];
      std::free(ci->residues[q]);  // a residue both mappings name is set up again
      residue_params *r = copy_of(*rt.params);
      r->partition_size = rt.grouping;
      r->begin = 0;
      // Four partitions suffice because this setup is only packed as a header and codes no audio;
      // a grouping of 32 gives an end of 128.
      r->end = rt.grouping * 4;
      r->class_book = book_number(ci, rt.book_aux);
      // This runs on across classes and stages, so stage_books is packed without gaps and the
      // cascade bits tell which stages have a book.
      int n = 0;
      for (int c = 0; c < r->classifications; ++c)
        for (int st = 0; st < 4; ++st)
          if (const static_codebook *b = rt.books_base->books[c][st]) {
            // Bit st marks stage st as present: books at stages 0 and 2 give 1 + 4 = 5.
            r->cascade[c] |= 1 << st;
            r->stage_books[n++] = book_number(ci, b);
          }
      ci->residue_types[q] = rt.residue_type;
      ci->residues[q] = r;
      // Residues are placed by number, not in order of visit, and may be visited twice, so the
      // count follows the highest number.
      ci->residue_count = std::max(ci->residue_count, q + 1);
    }
  }
}

TEST(SetupList, EverySettingMakesASetupHeaderTheDecoderReadsBack) {
  for (int i = 0; setup_list[i]; ++i) {
    const setup_template &t = *setup_list[i];
    // An unrestricted template holds -1 here and is tried with one channel.
    const int channels = t.channel_restriction > 0 ? t.channel_restriction : 1;
    for (int s = 0; s < t.setting_count; ++s) {
      SCOPED_TRACE("template " + std::to_string(i) + " setting " + std::to_string(s));
      // Each setting gets a fresh reader, so its book list starts empty and numbering begins at 0.
      HeaderReader src;
      build_setup(&src.vi, t, s, channels);
      EXPECT_LE(setup_of(&src.vi)->book_count, MAX_BOOKS);
      Bits id, comment, setup;
      ASSERT_EQ(_vorbis_pack_info(id.writer(), &src.vi), 0);
      ASSERT_EQ(_vorbis_pack_comment(comment.writer(), &src.vc), 0);
      ASSERT_EQ(_vorbis_pack_books(setup.writer(), &src.vi), 0);
      const Bytes written = setup.bytes();
      HeaderReader back;
      // The headers go in stream order, as the setup header can only be read after the
      // identification and comment headers.
      ASSERT_EQ(back.in(id.bytes(), true), 0);
      ASSERT_EQ(back.in(comment.bytes()), 0);
      ASSERT_EQ(back.in(written), 0);
      Bits again;
      // Packing what was decoded, not the source, shows a field read back wrongly without
      // comparing the structures one by one.
      ASSERT_EQ(_vorbis_pack_books(again.writer(), &back.vi), 0);
      EXPECT_EQ(again.bytes(), written);
    }
  }
}

}  // namespace
