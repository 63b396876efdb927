// The encoder setup reads every tuning table the way its kind asks: anchor
// tables interpolated at the fractional setting, row tables picked at its
// integer part, rows addressed through a mapping of row positions blended
// between two rows, and each block type from its own table. Worked out here
// from the templates for every catalogue entry at settings between the
// anchors, and compared with what the library builds, so that retuned rows
// keep being read as meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "codec_setup.h"
#include "sarnic/sarnic_encode.h"
#include "templates/templates.h"

namespace {

struct Stream {
  int channels;
  long rate;
};

// A stream each catalogue entry serves, in catalogue order.
const Stream kStreams[SETUP_TEMPLATES] = {{2, 44100}, {6, 48000}, {1, 44100}, {2, 32000}, {1, 32000}, {2, 22050},
                                          {1, 22050}, {2, 16000}, {1, 16000}, {2, 11025}, {1, 11025}, {2, 8000},
                                          {1, 8000},  {2, 96000}, {1, 96000}, {2, 6000},  {1, 6000}};

// Linear interpolation between neighbouring anchors: s = 2.25 gives 0.75 of a[2] plus 0.25 of
// a[3]. The entry after the integer part is read even when the fraction is 0, so s must stay below
// the last index. The sum is in double and callers narrow it once, which matters because they
// compare exactly.
template <class T>
double anchor(const T *a, double s) {
  const int i = static_cast<int>(s);
  const double f = s - i;
  return static_cast<double>(a[i + 1]) * f + static_cast<double>(a[i]) * (1 - f);
}

// The weight belongs to the second value: blend(10, 20, 0.25) is 12.5.
double blend(double lo, double hi, double f) { return hi * f + lo * (1 - f); }

// Row r and r + 1 at weight g of a mapping read at s; r + 1 always exists.
void two_step(const double *mapping, double s, int *r, double *g) {
  // The mapping yields a fractional row position, not a value; 1.5 means halfway between rows 1
  // and 2.
  const double p = anchor(mapping, s);
  *r = static_cast<int>(std::floor(p));
  *g = p - *r;
  // A whole position steps back one row and puts all the weight on the upper one: 4 becomes row 3
  // at weight 1, so row 5 is not read. Position 0 stays at row 0 with weight 0.
  if (*g == 0 && *r > 0) {
    --*r;
    *g = 1;
  }
}

// Type b is 0 for impulse, 1 for padding, 2 for transition and 3 for long blocks, so b / 2 is 0
// for the short size and 1 for the long one.
void expect_block_type(const setup_template &t, const psy_params &p, int b, double s) {
  SCOPED_TRACE("block type " + std::to_string(b));
  const int i = static_cast<int>(s);
  const double f = s - i;
  EXPECT_EQ(p.block_flag, b / 2);

  const tone_master_row *m = t.psy_tone_masteratt;
  for (int v = 0; v < 3; ++v) EXPECT_EQ(p.tone_offset_db[v], static_cast<float>(blend(m[i].att[v], m[i + 1].att[v], f)));
  EXPECT_EQ(p.tone_centre_boost_db, static_cast<float>(blend(m[i].boost, m[i + 1].boost, f)));
  EXPECT_EQ(p.tone_centre_decay_db, static_cast<float>(blend(m[i].decay, m[i + 1].decay, f)));
  EXPECT_EQ(p.tone_curve_max_db, static_cast<float>(anchor(t.psy_tone_0dB, s)));
  EXPECT_EQ(p.tone_limit_db, static_cast<float>(anchor(t.psy_tone_suppress, s)));
  // Padding and transition blocks share one table. The long table is null in templates with one
  // block size, but those build only types 0 and 1 and do not reach it.
  const band_adjust_row *bands = b == 0 ? t.tonemask_adj_impulse : b == 3 ? t.tonemask_adj_long : t.tonemask_adj_other;
  for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k)
    EXPECT_EQ(p.tone_band_att_db[k], static_cast<float>(blend(bands[i].band[k], bands[i + 1].band[k], f))) << k;

  int r;
  double g;
  // The compander takes its rows from a position in the mapping, not from the setting itself, so r
  // and g replace i and f here.
  two_step(b < 2 ? t.psy_compand_short_mapping : t.psy_compand_long_mapping, s, &r, &g);
  for (int k = 0; k < PSY_NOISE_COMPAND; ++k)
    EXPECT_EQ(p.noise_compand_db[k], static_cast<float>(blend(t.psy_compand[r].level[k], t.psy_compand[r + 1].level[k], g)))
        << k;

  EXPECT_EQ(p.noise_max_db, static_cast<float>(anchor(t.psy_noise_suppress, s)));
  // The noise window limits depend on the block type alone and are the same at every setting.
  EXPECT_EQ(p.noise_window_low_min, t.psy_noiseguards[b].lo_min);
  EXPECT_EQ(p.noise_window_high_min, t.psy_noiseguards[b].hi_min);
  EXPECT_EQ(p.noise_window_fixed, t.psy_noiseguards[b].fixed);
  // The last two pointers may be null. They are read only for types 2 and 3, which exist only with
  // two block sizes.
  const noise_bias_row *rows[4] = {t.psy_noisebias_impulse, t.psy_noisebias_padding, t.psy_noisebias_trans,
                                   t.psy_noisebias_long};
  for (int v = 0; v < 3; ++v) {
    // No band may lie below the curve's first band plus 6 dB. With band 0 at -20 the least is -14:
    // a band at -30 is raised to -14 and one at -10 stays. Band 0 itself therefore always comes
    // out 6 dB higher.
    const float least = static_cast<float>(blend(rows[b][i].curve[v][0], rows[b][i + 1].curve[v][0], f)) + 6;
    for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k) {
      const float x = static_cast<float>(blend(rows[b][i].curve[v][k], rows[b][i + 1].curve[v][k], f));
      EXPECT_EQ(p.noise_offset_db[v][k], std::max(x, least)) << "curve " << v << " band " << k;
    }
  }

  // The interpolated value is held between -200 and -80, so an anchor result of -70 would be read
  // as -80.
  EXPECT_EQ(p.ath_relative_db, static_cast<float>(std::clamp(anchor(t.psy_ath_floater, s), -200., -80.)));
  EXPECT_EQ(p.ath_min_db, static_cast<float>(anchor(t.psy_ath_abs, s)));
  EXPECT_EQ(p.normalize_enabled, 1);
  // The normalization values are picked at the whole setting without blending; start and partition
  // also differ by block size.
  EXPECT_EQ(p.normalize_start, t.noise_start[b / 2][i]);
  EXPECT_EQ(p.normalize_partition, t.noise_part[b / 2][i]);
  EXPECT_EQ(p.normalize_threshold, t.noise_thresh[i]);
}

void expect_global(const setup_template &t, const codec_setup &ci, long rate, double s, bool managed) {
  const psy_global_params &g = ci.psy_global;
  // This row comes from the mapping at the whole setting, while the blend below uses the
  // fractional one. With entries 1 and 2 around s = 2.6, row is row 1, but the blend takes rows 1
  // and 2 at weight 0.6.
  const psy_global_params &row = t.psy_global_rows[static_cast<int>(t.global_mapping[static_cast<int>(s)])];
  int r;
  double w;
  two_step(t.global_mapping, s, &r, &w);
  const psy_global_params *rows = t.psy_global_rows;
  // Only the first four thresholds are blended; the other three come straight from the picked row.
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(g.rise_threshold[k],
              k < 4 ? static_cast<float>(blend(rows[r].rise_threshold[k], rows[r + 1].rise_threshold[k], w))
                    : row.rise_threshold[k]);
    EXPECT_EQ(g.fall_threshold[k],
              k < 4 ? static_cast<float>(blend(rows[r].fall_threshold[k], rows[r + 1].fall_threshold[k], w))
                    : row.fall_threshold[k]);
  }
  EXPECT_EQ(g.retrigger_penalty, row.retrigger_penalty);
  EXPECT_EQ(g.min_energy_db, row.min_energy_db);
  // The decay is a fixed value here, not one read from a template.
  EXPECT_EQ(g.peak_decay_db_per_second, -6.f);
  EXPECT_EQ(g.lines_per_eighth_octave, row.lines_per_eighth_octave);

  // Stereo limits in single precision; under bitrate management each level
  // reads its own column, without it every level the middle one.
  const stereo_mode_row *p = t.psy_stereo_modes;
  for (int l = 0; l < PSY_LEVELS; ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    for (int w2 = 0; w2 < 2; ++w2) {
      const long size = ci.block_sizes[w2];
      // Without a stereo table the lowpass line equals the block size, which lies beyond the size
      // / 2 lines of the spectrum, so it cuts nothing.
      if (!p) {
        EXPECT_EQ(g.lowpass_line[w2][l], size);
        continue;
      }
      // The setting is narrowed before it is split, as this can change the integer part:
      // 2.99999999 becomes 3 in single precision. Splitting the double first could pick another
      // row.
      const float sf = static_cast<float>(s);
      const int j = static_cast<int>(sf);
      const float h = sf - static_cast<float>(j);
      const int col = managed ? l : 7;
      const float khz = p[j].khz[col] * (1 - h) + p[j + 1].khz[col] * h;
      const float lp = p[j].lowpass_khz[col] * (1 - h) + p[j + 1].lowpass_khz[col] * h;
      auto line = [&](float k) {
        return static_cast<int>(std::floor(static_cast<float>(size) * (k * 1000.f / static_cast<float>(rate))));
      };
      EXPECT_EQ(g.coupling_point_limit[w2][l], line(khz));
      EXPECT_EQ(g.lowpass_line[w2][l], line(lp));
      EXPECT_EQ(g.coupling_khz[l], static_cast<int>(std::floor(khz)));
    }
    if (p) {
      // The pre and post points are read per level whether or not the stream is managed, and
      // without blending.
      const int j = static_cast<int>(static_cast<float>(s));
      EXPECT_EQ(g.coupling_pre_point[l], p[j].pre[l]);
      EXPECT_EQ(g.coupling_post_point[l], p[j].post[l]);
    }
  }
}

TEST(SetupReading, EveryTableAtSettingsBetweenItsAnchors) {
  for (int n = 0; n < SETUP_TEMPLATES; ++n) {
    const setup_template &t = *setup_list[n];
    const Stream st = kStreams[n];
    // The values run from the lowest quality anchor to just under the highest, so a following
    // anchor is left to blend with.
    for (float q : {-0.1f, 0.f, 0.05f, 0.37f, 0.5f, 0.73f, 0.99f}) {
      SCOPED_TRACE("template " + std::to_string(n) + " quality " + std::to_string(q));
      vorbis_info vi;
      vorbis_info_init(&vi);
      ASSERT_EQ(vorbis_encode_init_vbr(&vi, st.channels, st.rate, q), 0);
      const codec_setup &ci = *static_cast<const codec_setup *>(vi.codec_setup);
      const setup_template *chosen = ci.highlevel.selected_template;
      // The library's own copy of the same catalogue entry.
      ASSERT_TRUE(chosen->setting_count == t.setting_count && chosen->rate_min == t.rate_min &&
                  chosen->rate_max == t.rate_max && chosen->channel_restriction == t.channel_restriction);
      // The setting is taken from the library, so this test checks how tables are read at it, not
      // how a quality maps to it.
      const double s = ci.highlevel.setting;
      const int i = static_cast<int>(s);
      EXPECT_EQ(ci.block_sizes[0], t.blocksize_short[i]);
      EXPECT_EQ(ci.block_sizes[1], t.blocksize_long[i]);
      // One block size needs only the impulse and padding types; two sizes add transition and
      // long.
      ASSERT_EQ(ci.psy_count, ci.block_sizes[0] == ci.block_sizes[1] ? 2 : 4);
      for (int b = 0; b < ci.psy_count; ++b) expect_block_type(t, *ci.psy_settings[b], b, s);
      expect_global(t, ci, st.rate, s, false);
      vorbis_info_clear(&vi);
      if (HasFatalFailure()) return;
    }
  }
}

// Under bitrate management the same tables, and the stereo limits per level.
TEST(SetupReading, ManagedStreamsReadEachLevelsColumn) {
  for (int n = 0; n < SETUP_TEMPLATES; ++n) {
    const setup_template &t = *setup_list[n];
    const Stream st = kStreams[n];
    if (t.rate_mapping[0] < 0) continue;  // no bitrate request reaches it
    for (double at : {0.3, 1.5, 2.7}) {
      // A point past the last anchor interval is skipped: a template with two settings is tried at
      // 0.3 and 1.5 but not at 2.7.
      if (at >= t.setting_count) continue;
      SCOPED_TRACE("template " + std::to_string(n) + " at " + std::to_string(at));
      // Rate anchors are per channel: 20000 and 30000 at 0.3 give 23000, or 46000 for stereo. The
      // cast drops the fraction of a bit, so the library's setting may differ slightly from the
      // one aimed at.
      const long bps = static_cast<long>(anchor(t.rate_mapping, at) * st.channels);
      vorbis_info vi;
      vorbis_info_init(&vi);
      // Only the nominal rate is given; -1 leaves the maximum and minimum unset.
      ASSERT_EQ(vorbis_encode_init(&vi, st.channels, st.rate, -1, bps, -1), 0);
      const codec_setup &ci = *static_cast<const codec_setup *>(vi.codec_setup);
      const setup_template *chosen = ci.highlevel.selected_template;
      ASSERT_TRUE(chosen->setting_count == t.setting_count && chosen->rate_min == t.rate_min &&
                  chosen->rate_max == t.rate_max && chosen->channel_restriction == t.channel_restriction);
      const double s = ci.highlevel.setting;
      for (int b = 0; b < ci.psy_count; ++b) expect_block_type(t, *ci.psy_settings[b], b, s);
      expect_global(t, ci, st.rate, s, true);
      vorbis_info_clear(&vi);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
