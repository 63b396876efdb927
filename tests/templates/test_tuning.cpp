// The tuning rows the templates share: the rows the tuning fixes hold
// exactly, and the provisional rows between them follow the trends the
// encoder relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templates/templates.h"

namespace {

// Each value moves one way (or not at all) from the first row to the last;
// that way is `dir` when it is not 0.
template <typename Get>
void expect_monotone(int rows, int width, Get value, const std::string &what, int dir0 = 0) {
  for (int k = 0; k < width; ++k) {
    // The reference way starts afresh for each column, so neighbouring columns may move in
    // opposite directions.
    int dir = dir0;
    for (int r = 1; r < rows; ++r) {
      const double d = value(r, k) - value(r - 1, k);
      const int step = d > 0 ? 1 : d < 0 ? -1 : 0;
      // A flat step leaves dir alone, so a plateau neither sets nor resets the way. For 3, 3, 5, 4
      // the first step is skipped, the second sets dir to 1, and the third fails at row 3.
      if (step == 0) continue;
      EXPECT_TRUE(dir == 0 || dir == step) << what << ": column " << k << " turns at row " << r;
      // Taken even after a failure, and even when dir0 was given. With dir0 = -1 the values 5, 6,
      // 7 are reported once, at row 1, because the rise then becomes the reference.
      dir = step;
    }
  }
}

// Compares the fixed rows with literals using exact equality. Rows that are not listed here are
// held only by the monotone test that follows.
TEST(TuningRows, BandAdjustmentsHoldTheFixedRows) {
  const band_adjust_row long0 = {{-3, -8, -13, -15, -10, -10, -10, -10, -10, -10, -10, 0, 0, 0, 0, 0, 0}};
  const band_adjust_row other0 = {{-3, -8, -13, -15, -10, -10, -9, -9, -9, -9, -9, 1, 1, 1, 1, 1, 1}};
  // Not const, because band 12 is rewritten for each row in the loop below; the other sixteen
  // bands are shared by rows 7 to 11.
  band_adjust_row high = {{-16, -16, -16, -16, -16, -16, -16, -15, -14, -14, -14, -12, -9, -4, -2, -2, 0}};
  const band_adjust_row m0 = {{-20, -20, -20, -20, -20, -16, -10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0}};
  const band_adjust_row m3 = {{-30, -30, -30, -30, -30, -26, -20, -10, -5, 0, 0, 0, 0, 0, 0, 0, 0}};
  auto same = [](const band_adjust_row &a, const band_adjust_row &b) {
    return std::equal(a.band, a.band + PSY_TEMPLATE_BANDS, b.band);
  };
  EXPECT_TRUE(same(_vp_tonemask_adj_longblock[0], long0));
  EXPECT_TRUE(same(_vp_tonemask_adj_otherblock[0], other0));
  for (int r = 7; r < 12; ++r) {
    // Row 7 differs from rows 8 to 11 in this one band, -8 against -9.
    high.band[12] = r == 7 ? -8 : -9;
    EXPECT_TRUE(same(_vp_tonemask_adj_longblock[r], high)) << "row " << r;
  }
  // From row 5 on the two block tables must agree. Rows 7 to 11 are thereby tied to the literal
  // too, while rows 5 and 6 are only tied to each other.
  for (int r = 5; r < 12; ++r)
    EXPECT_TRUE(same(_vp_tonemask_adj_otherblock[r], _vp_tonemask_adj_longblock[r])) << "row " << r;
  EXPECT_TRUE(same(_vp_tonemask_adj_16[0], m0));
  EXPECT_TRUE(same(_vp_tonemask_adj_16[3], m3));
}

TEST(TuningRows, BandAdjustmentsMoveOneWayAndNarrowBandsEndOff) {
  // Each count is the number of rows walked below, so it must not exceed the length of the table
  // it stands beside.
  const struct {
    const char *name;
    const band_adjust_row *rows;
    int count;
    bool narrow;
  } tables[] = {{"longblock", _vp_tonemask_adj_longblock, 12, false},
                {"otherblock", _vp_tonemask_adj_otherblock, 12, false},
                {"16", _vp_tonemask_adj_16, 4, false},
                {"11", _vp_tonemask_adj_11, 3, true},
                {"8", _vp_tonemask_adj_8, 3, true}};
  for (const auto &t : tables) {
    // No direction is given, so a band may rise or fall but not turn. With fixed rows at both ends
    // this also bounds the rows between: band 0 of longblock runs from -3 to -16, and band 16 is 0
    // at both ends, so it must stay 0 throughout.
    expect_monotone(t.count, PSY_TEMPLATE_BANDS, [&](int r, int k) { return t.rows[r].band[k]; }, t.name);
    // The equality is checked both ways: in a narrow table bands 14 and up must be exactly 99, and
    // in the others none of them may be 99.
    for (int r = 0; r < t.count; ++r)
      for (int k = 14; k < PSY_TEMPLATE_BANDS; ++k)
        EXPECT_EQ(t.rows[r].band[k] == 99, t.narrow) << t.name << " row " << r;
  }
}

TEST(TuningRows, NoiseBiasHoldsTheFixedRowsAndItsOrder) {
  const noise_bias_row row0 = {{{-10, -10, -10, -10, -10, -4, 0, 0, 4, 8, 8, 8, 8, 10, 12, 14, 20},
                                {-30, -30, -30, -30, -26, -20, -16, -8, -6, -6, -2, 2, 2, 3, 6, 6, 15},
                                {-30, -30, -30, -30, -30, -24, -20, -14, -10, -6, -8, -8, -6, -6, -6, -4, -2}}};
  const noise_bias_row row11 = {{{-30, -30, -30, -30, -30, -26, -24, -24, -24, -20, -16, -16, -16, -16, -16, -14, -12},
                                 {-40, -40, -40, -40, -40, -40, -40, -40, -35, -30, -30, -30, -30, -30, -30, -30, -26},
                                 {-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40}}};
  for (int v = 0; v < 3; ++v) {
    EXPECT_TRUE(std::equal(row0.curve[v], row0.curve[v] + PSY_TEMPLATE_BANDS, _psy_noisebias_impulse[0].curve[v]));
    EXPECT_TRUE(std::equal(row11.curve[v], row11.curve[v] + PSY_TEMPLATE_BANDS, _psy_noisebias_impulse[11].curve[v]));
  }
  const struct {
    const char *name;
    const noise_bias_row *rows;
    int count;
    bool narrow;
  } tables[] = {{"impulse", _psy_noisebias_impulse, 12, false},
                {"padding", _psy_noisebias_padding, 12, false},
                {"trans", _psy_noisebias_trans, 12, false},
                {"long", _psy_noisebias_long, 12, false},
                {"16 impulse", _psy_noisebias_16_impulse, 4, false},
                {"16 short", _psy_noisebias_16_short, 4, false},
                {"16", _psy_noisebias_16, 4, false},
                {"11", _psy_noisebias_11, 3, true},
                {"8", _psy_noisebias_8, 3, true}};
  for (const auto &t : tables) {
    // The messages below name only the curve, row or band, so the trace is what tells which table
    // failed.
    SCOPED_TRACE(t.name);
    // The noise allowed falls as the setting rises.
    for (int v = 0; v < 3; ++v)
      expect_monotone(t.count, PSY_TEMPLATE_BANDS, [&](int r, int k) { return t.rows[r].curve[v][k]; },
                      std::string("curve ") + std::to_string(v), -1);
    for (int r = 0; r < t.count; ++r) {
      const noise_bias_row &row = t.rows[r];
      for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k) {
        // The three curves are ordered at each band, equal values allowed. In row 0 of impulse,
        // band 10 holds 8, -2 and -8.
        EXPECT_GE(row.curve[0][k], row.curve[1][k]) << "row " << r << " band " << k;
        EXPECT_GE(row.curve[1][k], row.curve[2][k]) << "row " << r << " band " << k;
        for (int v = 0; v < 3; ++v) {
          // Band 0 is the lowest point of its curve, but the curve need not climb steadily: curve
          // 2 of impulse row 0 dips from -6 to -8 between bands 9 and 10, still above its -30
          // start.
          EXPECT_LE(row.curve[v][0], row.curve[v][k]) << "row " << r << " curve " << v;
          if (k >= 14) {
            // A 99 in all three curves and in every row still passes the order and trend checks
            // above, since equal values satisfy both.
            EXPECT_EQ(row.curve[v][k] == 99, t.narrow) << "row " << r << " band " << k;
          }
        }
      }
    }
  }
}

TEST(TuningRows, CompandersStayAtOrBelowTheIdentity) {
  const int row1[PSY_NOISE_COMPAND] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  7,  7,  7,  6,  6,
                                       6,  7,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 17,
                                       17, 18, 18, 19, 19, 19, 20, 21, 22, 23, 24, 25};
  EXPECT_TRUE(std::equal(row1, row1 + PSY_NOISE_COMPAND, _psy_compand_44[1].level));
  // These three rows are the identity, and each one opens a group checked below.
  for (int i = 0; i < PSY_NOISE_COMPAND; ++i) {
    EXPECT_EQ(_psy_compand_44[0].level[i], i);
    EXPECT_EQ(_psy_compand_44[3].level[i], i);
    EXPECT_EQ(_psy_compand_8[0].level[i], i);
  }
  // The 44 table is walked as two groups of three because row 3 returns to the identity; comparing
  // it with row 2 would break the falling order.
  const struct {
    const char *name;
    const compand_row *rows;
    int count;
  } groups[] = {{"44 short", _psy_compand_44, 3}, {"44 long", _psy_compand_44 + 3, 3}, {"8", _psy_compand_8, 2}};
  for (const auto &g : groups) {
    SCOPED_TRACE(g.name);
    for (int r = 0; r < g.count; ++r)
      for (int i = 0; i < PSY_NOISE_COMPAND; ++i) {
        EXPECT_GE(g.rows[r].level[i], 0);
        EXPECT_LE(g.rows[r].level[i], i) << "row " << r;
        if (r > 0) {
          // Rows are compared level by level, not along the row, since a row may dip: row 1 goes
          // from 7 at index 11 to 6 at index 12. Row 2 must then hold 0 to 6 at index 12.
          EXPECT_LE(g.rows[r].level[i], g.rows[r - 1].level[i]) << "row " << r;
        }
      }
  }
}

TEST(TuningRows, StereoModesHoldTheFixedRowsAndStayInRange) {
  const int pre0[PSY_LEVELS] = {4, 4, 4, 4, 4, 4, 4, 3, 2, 2, 1, 0, 0, 0, 0};
  const int post0[PSY_LEVELS] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5, 4, 3};
  const float khz0[PSY_LEVELS] = {1, 2, 3, 4, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 8};
  const float lowpass0[PSY_LEVELS] = {12, 12.5f, 13, 13.5f, 14, 14.5f, 15, 99, 99, 99, 99, 99, 99, 99, 99};
  const stereo_mode_row &r0 = _psy_stereo_modes_44[0];
  EXPECT_TRUE(std::equal(pre0, pre0 + PSY_LEVELS, r0.pre));
  EXPECT_TRUE(std::equal(post0, post0 + PSY_LEVELS, r0.post));
  EXPECT_TRUE(std::equal(khz0, khz0 + PSY_LEVELS, r0.khz));
  EXPECT_TRUE(std::equal(lowpass0, lowpass0 + PSY_LEVELS, r0.lowpass_khz));
  // The last two rows are uniform across all levels, which gives the trend checks below a fixed
  // far end.
  for (int r = 10; r < 12; ++r)
    for (int l = 0; l < PSY_LEVELS; ++l) {
      const stereo_mode_row &m = _psy_stereo_modes_44[r];
      EXPECT_EQ(m.pre[l], 0);
      EXPECT_EQ(m.post[l], 0);
      EXPECT_EQ(m.khz[l], 4);
      EXPECT_EQ(m.lowpass_khz[l], 99);
    }
  // The khz limits differ by table; for "8" both are 1, which pins each value.
  const struct {
    const char *name;
    const stereo_mode_row *rows;
    int count;
    float khz_lo, khz_hi;
    bool lowpass_off;
  } tables[] = {{"44", _psy_stereo_modes_44, 12, 1, 8, false},
                {"16", _psy_stereo_modes_16, 4, 2, 8, true},
                {"8", _psy_stereo_modes_8, 3, 1, 1, true}};
  for (const auto &t : tables) {
    SCOPED_TRACE(t.name);
    expect_monotone(t.count, PSY_LEVELS, [&](int r, int l) { return t.rows[r].pre[l]; }, "pre");
    expect_monotone(t.count, PSY_LEVELS, [&](int r, int l) { return t.rows[r].post[l]; }, "post");
    // The direction must stay free here: in the 44 table level 0 climbs from 1 to 4 while level 14
    // drops from 8 to 4. Level 3 is 4 at both ends, so it cannot move at all.
    expect_monotone(t.count, PSY_LEVELS, [&](int r, int l) { return t.rows[r].khz[l]; }, "khz");
    expect_monotone(t.count, PSY_LEVELS, [&](int r, int l) { return t.rows[r].lowpass_khz[l]; }, "lowpass");
    for (int r = 0; r < t.count; ++r)
      for (int l = 0; l < PSY_LEVELS; ++l) {
        const stereo_mode_row &m = t.rows[r];
        // Indices into the nine coupling thresholds.
        EXPECT_GE(m.pre[l], 0);
        EXPECT_LE(m.pre[l], 8);
        EXPECT_GE(m.post[l], 0);
        EXPECT_LE(m.post[l], 8);
        EXPECT_GE(m.khz[l], t.khz_lo);
        EXPECT_LE(m.khz[l], t.khz_hi);
        if (t.lowpass_off) {
          EXPECT_EQ(m.lowpass_khz[l], 99);
        }
      }
  }
}

TEST(TuningRows, GlobalRowsAndTheDefaultRecord) {
  for (int r = 0; r < 5; ++r) {
    const psy_global_params &g = _psy_global_44[r];
    EXPECT_EQ(g.lines_per_eighth_octave, 8);
    EXPECT_EQ(g.peak_decay_db_per_second, -6);
    for (int l = 0; l < PSY_LEVELS; ++l) {
      // Level 0 alone carries 99 in the coupling fields; the remaining levels carry 0.
      EXPECT_EQ(g.coupling_khz[l], l == 0 ? 99 : 0);
      EXPECT_EQ(g.coupling_point_limit[0][l], l == 0 ? 99 : 0);
      EXPECT_EQ(g.coupling_point_limit[1][l], l == 0 ? 99 : 0);
      EXPECT_EQ(g.coupling_pre_point[l], 0);
      EXPECT_EQ(g.lowpass_line[1][l], 0);
    }
    // Row 0 has no row before it to compare with.
    if (r > 0)  // thresholds fall as the setting rises
      for (int k = 0; k < 7; ++k) {
        EXPECT_LE(g.rise_threshold[k], _psy_global_44[r - 1].rise_threshold[k]);
        // Compared the other way round from the rise thresholds: these may only stay or grow from
        // row to row, so the two sets draw towards each other.
        EXPECT_GE(g.fall_threshold[k], _psy_global_44[r - 1].fall_threshold[k]);
      }
  }
  const psy_params &p = _psy_info_template;
  EXPECT_EQ(p.block_flag, -1);
  EXPECT_EQ(p.noise_window_low_bark, 0.5f);
  EXPECT_EQ(p.noise_compand_db[0], -1);
  EXPECT_EQ(p.noise_compand_db[1], 0);
  // Each offset curve opens with the same -1, 0 pair as noise_compand_db.
  for (const auto &c : p.noise_offset_db) {
    EXPECT_EQ(c[0], -1);
    EXPECT_EQ(c[1], 0);
  }
  EXPECT_EQ(p.tone_curve_max_db, 105);
  EXPECT_EQ(p.normalize_start, -1);
}

}  // namespace
