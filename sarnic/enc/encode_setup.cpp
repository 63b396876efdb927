// Turning a quality or bitrate request into a complete encoder setup: the
// template search, the defaults a choice records, and the build of every
// table of the codec setup from the template at the recorded settings.
#include "enc/encode_setup.h"

#include <cmath>
#include <cstring>

#include "alloc.h"
#include "backends.h"
#include "codec_setup.h"
#include "floors.h"
#include "residues.h"
#include "sarnic/sarnic_encode.h"
#include "templates/templates.h"

namespace {

// Builds an encoder setup in two stages. The choosing calls search the template list for one that
// covers the channels, rate and request, and record it in the highlevel setup with a fractional
// setting, which is a position between the template's anchor points. The init call then freezes
// that record and fills the codec setup from it, interpolating most tuning tables at the recorded
// settings and indexing the others by the whole part. Control requests may change the record
// between the stages, but not after the second. The one-call variants run both stages and clear
// the info on failure.
constexpr int kMaxChannels = 255;  // the identification header's 8 bits

highlevel_setup *highlevel_of(vorbis_info *vi) {
  codec_setup *ci = setup_of(vi);
  return ci ? &ci->highlevel : nullptr;
}

// Anchor arrays are interpolated at a setting, in double precision.
template <class T>
double anchor(const T *a, double s) {
  // The whole part picks the anchor and the fraction weights the next one: s = 2.25 gives 0.75 *
  // a[2] + 0.25 * a[3]. Since a[i + 1] is read even when the fraction is 0, s must stay below the
  // index of the last anchor.
  const int i = static_cast<int>(s);
  const double f = s - i;
  return static_cast<double>(a[i + 1]) * f + static_cast<double>(a[i]) * (1 - f);
}

double blend(double lo, double hi, double f) { return hi * f + lo * (1 - f); }

// Rows addressed through a mapping of row positions: row r and r + 1 at
// weight g, where r + 1 always exists.
struct RowPair {
  int r;
  double g;
};

// Interpolates a row position from the mapping, then splits it into a row and a weight: position
// 2.25 gives row 2 at weight 0.25.
RowPair two_step(const double *mapping, double s) {
  const double p = anchor(mapping, s);
  RowPair rp{static_cast<int>(std::floor(p)), 0};
  rp.g = p - rp.r;
  // A whole position is expressed as the previous row at full weight, so 3.0 becomes row 2 with
  // weight 1. The result is the same row 3, but r + 1 stays inside the table when the position
  // names its last row.
  if (rp.g == 0 && rp.r > 0) {
    --rp.r;
    rp.g = 1;
  }
  return rp;
}

template <class T>
T *fresh() {
  return static_cast<T *>(sarnic::codec_calloc(1, sizeof(T)));
}

// Numbers a codebook in the setup's list, each distinct book once; -1 when
// the list is full (book numbers are 8 bits in the setup header).
int book_dup_or_new(codec_setup *ci, const static_codebook *book) {
  // Books are compared by address, not by content, so two equal tables at different addresses get
  // separate numbers.
  for (int i = 0; i < ci->book_count; ++i)
    if (ci->books[i] == book) return i;
  if (ci->book_count >= MAX_BOOKS) return -1;
  ci->books[ci->book_count] = const_cast<static_codebook *>(book);
  return ci->book_count++;
}

// What a build step ran into; the build stops at the first.
enum Built { kBuilt = 0, kRefused = ERR_INVALID, kNoMemory = ERR_FAULT };

// Copies floor row k of the template into a new floor and appends its codebooks to the setup. The
// template numbers a floor's books from 0, so the copy's numbers are shifted by the books already
// present: with 10 in the list, book 3 becomes 13.
Built floor_setup(codec_setup *ci, const setup_template &t, int k) {
  if (ci->floor_count >= MAX_FLOORS || k < 0 || k >= FLOOR_CONFIGS) return kRefused;
  floor1_params *f = fresh<floor1_params>();
  if (!f) return kNoMemory;
  *f = t.floor_params[k];
  // Only classes that some partition uses are looked at. With no partitions this stays -1, and the
  // loop over classes does nothing.
  int classes = -1;
  for (int p = 0; p < f->partitions; ++p)
    if (f->partition_class[p] > classes) classes = f->partition_class[p];
  int last = -1;
  for (int c = 0; c <= classes; ++c) {
    // The highest number is taken before the shift, because it later serves as an index into the
    // floor's own book list.
    if (f->class_master_book[c] > last) last = f->class_master_book[c];
    f->class_master_book[c] += ci->book_count;
    for (int s = 0; s < (1 << f->class_subclasses[c]); ++s) {
      if (f->class_sub_books[c][s] > last) last = f->class_sub_books[c][s];
      // A negative number means the subclass has no book and must stay negative, so it is not
      // shifted.
      if (f->class_sub_books[c][s] >= 0) f->class_sub_books[c][s] += ci->book_count;
    }
  }
  // Floor books are never shared: each floor brings its own.
  if (ci->book_count + last + 1 > MAX_BOOKS) {
    std::free(f);
    return kRefused;
  }
  // The books are appended only now, since the shifts above rely on book_count still being the
  // position of this floor's first book. With 10 present and last = 4, they take places 10 to 14.
  for (int b = 0; b <= last; ++b)
    ci->books[ci->book_count++] = const_cast<static_codebook *>(t.floor_books[k][b]);
  ci->floor_types[ci->floor_count] = 1;
  // From here on the setup owns the floor; the refusal above still had to free it.
  ci->floors[ci->floor_count++] = f;
  return kBuilt;
}

void global_psych_setup(codec_setup *ci, const setup_template &t) {
  const highlevel_setup &hi = ci->highlevel;
  const double g = hi.global_setting;
  const psy_global_params *rows = t.psy_global_rows;
  // The whole row is copied first, chosen by the whole part of the setting. Fields not
  // interpolated below keep that row's values. As this overwrites all of psy_global, it has to run
  // before global_stereo fills in its own fields.
  ci->psy_global = rows[static_cast<int>(t.global_mapping[static_cast<int>(g)])];
  const RowPair rp = two_step(t.global_mapping, g);
  for (int k = 0; k < 4; ++k) {
    ci->psy_global.rise_threshold[k] = static_cast<float>(
        blend(rows[rp.r].rise_threshold[k], rows[rp.r + 1].rise_threshold[k], rp.g));
    ci->psy_global.fall_threshold[k] = static_cast<float>(
        blend(rows[rp.r].fall_threshold[k], rows[rp.r + 1].fall_threshold[k], rp.g));
  }
  ci->psy_global.peak_decay_db_per_second = static_cast<float>(hi.amp_track_db_per_sec);
}

// Lines below `khz` in a block of `size`, in single precision.
int line_of(long size, float khz, long rate) {
  return static_cast<int>(std::floor(static_cast<float>(size) * (khz * 1000.f / static_cast<float>(rate))));
}

void global_stereo(codec_setup *ci, const setup_template &t, long rate) {
  psy_global_params &g = ci->psy_global;
  const highlevel_setup &hi = ci->highlevel;
  const stereo_mode_row *p = t.psy_stereo_modes;
  if (!p) {
    // Without a stereo table nothing is cut off: the limit is the full block size, which lies
    // beyond the block's size / 2 lines. The coupling fields keep what global_psych_setup copied.
    for (int l = 0; l < PSY_LEVELS; ++l) {
      g.lowpass_line[0][l] = static_cast<int>(ci->block_sizes[0]);
      g.lowpass_line[1][l] = static_cast<int>(ci->block_sizes[1]);
    }
    return;
  }
  // The pre and post points come from row j alone, while the frequencies are interpolated between
  // rows j and j + 1.
  const float s = static_cast<float>(hi.stereo_setting);
  const int j = static_cast<int>(s);
  const float h = s - static_cast<float>(j);
  std::memcpy(g.coupling_pre_point, p[j].pre, sizeof(g.coupling_pre_point));
  std::memcpy(g.coupling_post_point, p[j].post, sizeof(g.coupling_post_point));
  for (int l = 0; l < PSY_LEVELS; ++l) {
    // Unmanaged streams have one packet level, the middle one.
    const int col = hi.managed ? l : 7;
    const float k = p[j].khz[col] * (1 - h) + p[j + 1].khz[col] * h;
    g.coupling_point_limit[0][l] = line_of(ci->block_sizes[0], k, rate);
    g.coupling_point_limit[1][l] = line_of(ci->block_sizes[1], k, rate);
    // The whole kHz are kept for residue_setup, which derives the end of some residues from them,
    // so this must run before the residues are built.
    g.coupling_khz[l] = static_cast<int>(std::floor(k));
    const float lp = p[j].lowpass_khz[col] * (1 - h) + p[j + 1].lowpass_khz[col] * h;
    g.lowpass_line[0][l] = line_of(ci->block_sizes[0], lp, rate);
    g.lowpass_line[1][l] = line_of(ci->block_sizes[1], lp, rate);
  }
}

// Prepares psychoacoustic set b, reusing its memory if it exists. The template copy resets every
// field, so the functions that tune single fields must run after this one.
Built psyset_setup(codec_setup *ci, const setup_template &t, int b) {
  psy_params *p = ci->psy_settings[b];
  if (!p) {
    p = fresh<psy_params>();
    if (!p) return kNoMemory;
    ci->psy_settings[b] = p;
  }
  if (ci->psy_count < b + 1) ci->psy_count = b + 1;
  *p = _psy_info_template;
  // Sets 0 and 1 belong to short blocks, sets 2 and 3 to long ones.
  p->block_flag = b / 2;
  if (ci->highlevel.noise_normalize_on) {
    // These tables are indexed by the whole part of the setting, not interpolated: 4.7 uses entry
    // 4.
    const int i = static_cast<int>(ci->highlevel.setting);
    p->normalize_enabled = 1;
    p->normalize_start = t.noise_start[b / 2][i];
    p->normalize_partition = t.noise_part[b / 2][i];
    p->normalize_threshold = t.noise_thresh[i];
  }
  return kBuilt;
}

// Interpolates the tone masking fields between the two rows around s. The caller passes the band
// table that fits the kind of block, while the other tables are common to all sets.
void tonemask_setup(psy_params *p, const setup_template &t, const band_adjust_row *bands,
                    double s) {
  const int i = static_cast<int>(s);
  const double f = s - i;
  const tone_master_row *m = t.psy_tone_masteratt;
  for (int v = 0; v < 3; ++v)
    p->tone_offset_db[v] = static_cast<float>(blend(m[i].att[v], m[i + 1].att[v], f));
  p->tone_centre_boost_db = static_cast<float>(blend(m[i].boost, m[i + 1].boost, f));
  p->tone_centre_decay_db = static_cast<float>(blend(m[i].decay, m[i + 1].decay, f));
  p->tone_curve_max_db = static_cast<float>(anchor(t.psy_tone_0dB, s));
  for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k)
    p->tone_band_att_db[k] = static_cast<float>(blend(bands[i].band[k], bands[i + 1].band[k], f));
}

// The setting does not index the rows directly: the mapping turns it into a row position first, so
// several settings can share or sit between the same rows.
void compand_setup(psy_params *p, const compand_row *rows, const double *mapping, double s) {
  const RowPair rp = two_step(mapping, s);
  for (int k = 0; k < PSY_NOISE_COMPAND; ++k)
    p->noise_compand_db[k] =
        static_cast<float>(blend(rows[rp.r].level[k], rows[rp.r + 1].level[k], rp.g));
}

// Interpolates the noise masking curves, then shifts them by the user's bias and applies a lower
// bound to each curve.
void noisebias_setup(psy_params *p, const setup_template &t, int b, const noise_bias_row *rows,
                     double s, double user_bias) {
  const int i = static_cast<int>(s);
  const double f = s - i;
  p->noise_max_db = static_cast<float>(anchor(t.psy_noise_suppress, s));
  p->noise_window_low_min = t.psy_noiseguards[b].lo_min;
  p->noise_window_high_min = t.psy_noiseguards[b].hi_min;
  p->noise_window_fixed = t.psy_noiseguards[b].fixed;
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k)
      p->noise_offset_db[v][k] =
          static_cast<float>(blend(rows[i].curve[v][k], rows[i + 1].curve[v][k], f));
  for (int v = 0; v < 3; ++v) {
    // No band ends more than 6 dB below band 0 as interpolated.
    const float least = p->noise_offset_db[v][0] + 6;
    // The bound must be taken before this loop, which rewrites band 0 as well.
    for (int k = 0; k < PSY_TEMPLATE_BANDS; ++k) {
      // The bias is added first and the bound applied to the sum. With band 0 interpolated at -30
      // the bound is -24, so a bias of -10 leaves band 0 at -24 instead of -40.
      float x = static_cast<float>(p->noise_offset_db[v][k] + user_bias);
      if (x < least) x = least;
      p->noise_offset_db[v][k] = x;
    }
  }
}

Built psych_setup(codec_setup *ci, const setup_template &t, int types) {
  const highlevel_setup &hi = ci->highlevel;
  // The three arrays are indexed by set number, so their order must match the short and long
  // halves that psyset_setup assigns.
  const band_adjust_row *tone_rows[4] = {t.tonemask_adj_impulse, t.tonemask_adj_other,
                                         t.tonemask_adj_other, t.tonemask_adj_long};
  const double *compand_maps[4] = {t.psy_compand_short_mapping, t.psy_compand_short_mapping,
                                   t.psy_compand_long_mapping, t.psy_compand_long_mapping};
  const noise_bias_row *bias_rows[4] = {t.psy_noisebias_impulse, t.psy_noisebias_padding,
                                        t.psy_noisebias_trans, t.psy_noisebias_long};
  // A template lacks the long-block tables only when it never has long
  // blocks; one that claims them anyway is not built.
  for (int b = 0; b < types; ++b)
    if (!tone_rows[b] || !compand_maps[b] || !bias_rows[b]) return kRefused;
  // All sets are created and reset here before the loops below write their fields; running this
  // later would wipe them.
  for (int b = 0; b < types; ++b)
    if (Built r = psyset_setup(ci, t, b)) return r;
  for (int b = 0; b < types; ++b)
    tonemask_setup(ci->psy_settings[b], t, tone_rows[b], hi.block_settings[b].tone_mask);
  for (int b = 0; b < types; ++b)
    compand_setup(ci->psy_settings[b], t.psy_compand, compand_maps[b],
                  hi.block_settings[b].noise_compand);
  for (int b = 0; b < types; ++b)
    ci->psy_settings[b]->tone_limit_db =
        static_cast<float>(anchor(t.psy_tone_suppress, hi.block_settings[b].tone_peak));
  for (int b = 0; b < types; ++b) {
    // The user's impulse tuning applies to set 0 alone, and only while impulse blocks are on.
    const double user = b == 0 && hi.impulse_blocks ? hi.impulse_noise_tune : 0;
    noisebias_setup(ci->psy_settings[b], t, b, bias_rows[b], hi.block_settings[b].noise_bias, user);
  }
  for (int b = 0; b < types; ++b) {
    ci->psy_settings[b]->ath_relative_db = static_cast<float>(hi.ath_float_db);
    ci->psy_settings[b]->ath_min_db = static_cast<float>(hi.ath_abs_db);
  }
  return kBuilt;
}

// Channels of the stream that the mappings set up so far route to residue
// q: those of the first submap naming it.
int channels_routed(const codec_setup *ci, int channels, int q, int mappings) {
  int w = 0;
  // Stops as soon as a submap has contributed channels. When both block sizes share a residue, the
  // count therefore comes from the first mapping, not from the sum of both.
  for (int m = 0; m < mappings && !w; ++m) {
    const mapping0_params *map = static_cast<const mapping0_params *>(ci->mappings[m]);
    for (int s = 0; s < map->submap_count && !w; ++s) {
      if (map->submap_residue[s] != q) continue;
      for (int c = 0; c < channels; ++c) w += map->channel_submap[c] == s;
    }
  }
  return w;
}

// Builds residue q for block size m: copies the template's parameters, numbers the books in the
// setup, and works out how far into the spectrum the residue reaches. It reads the floors, the
// coupling frequencies and mapping m, all of which must be in place before the call.
Built residue_setup(vorbis_info *vi, codec_setup *ci, int q, int m, const residue_template &t) {
  const highlevel_setup &hi = ci->highlevel;
  if (q < 0 || q >= MAX_RESIDUES || !t.params || t.params->classifications > 12) return kRefused;
  const static_codebook *aux = hi.managed ? t.book_aux_managed : t.book_aux;
  const residue_book_block *block = hi.managed ? t.books_base_managed : t.books_base;
  if (!aux || !block) return kRefused;
  // A residue both block sizes use is set up again for the second.
  residue_params *r = static_cast<residue_params *>(ci->residues[q]);
  if (!r) {
    r = fresh<residue_params>();
    if (!r) return kNoMemory;
    ci->residues[q] = r;
  }
  if (ci->residue_count < q + 1) ci->residue_count = q + 1;
  *r = *t.params;
  r->partition_size = t.grouping;
  ci->residue_types[q] = t.residue_type;
  // Bit k of cascade[j] says that class j has a book at stage k: books at stages 0 and 2 add 1 and
  // 4, together 5.
  for (int j = 0; j < r->classifications; ++j)
    for (int k = 0; k < 4; ++k)
      if (block->books[j][k]) r->cascade[j] |= 1 << k;
  r->class_book = book_dup_or_new(ci, aux);
  if (r->class_book < 0) return kRefused;
  int listed = 0;
  // The book numbers are packed without gaps, class by class and stage by stage, in the same order
  // as the cascade bits. A stage without a book takes no entry, so both loops must visit the
  // tables alike.
  for (int j = 0; j < r->classifications; ++j)
    for (int k = 0; k < 4; ++k) {
      if (!block->books[j][k]) continue;
      const int n = book_dup_or_new(ci, block->books[j][k]);
      if (n < 0) return kRefused;
      r->stage_books[listed++] = n;
    }

  // The reach starts from the lowpass, capped at half the sample rate so that the line counts
  // below cannot exceed the block's h lines.
  const double nyq = vi->rate / 2.0;
  const long h = ci->block_sizes[m] / 2;
  double freq = hi.lowpass_khz * 1000.;
  if (freq > nyq) freq = nyq;
  // The floor for this block size is fitted only up to the lowpass: 15 kHz of 24 kHz over 1024
  // lines gives 640. This happens before the limit type can lower freq, as that limit concerns the
  // residue alone.
  if (m < ci->floor_count && ci->floor_types[m] == 1)
    static_cast<floor1_params *>(ci->floors[m])->fit_lines =
        static_cast<int>(std::floor(static_cast<double>(h) * freq / nyq));
  // Type 1 ends the residue at the coupling frequency recorded by global_stereo, at level 14 for
  // managed streams and level 7 otherwise. Type 2 ends it at 250 Hz, and other types keep the
  // lowpass.
  if (t.limit_type == 1) {
    freq = ci->psy_global.coupling_khz[hi.managed ? 14 : 7] * 1000.;
    if (freq > nyq) freq = nyq;
  } else if (t.limit_type == 2) {
    freq = 250;
  }
  const long p = r->partition_size;
  // The partition size is a divisor below, so zero must be refused first.
  if (p <= 0) return kRefused;
  // Type 2 interleaves the channels it codes into one vector.
  const long w = t.residue_type == 2 ? channels_routed(ci, vi->channels, q, m + 1) : 1;
  // Adding 0.9 rounds up unless the last partition would be less than about a tenth used. 1290
  // values in partitions of 32 make 40.31, so 41 partitions are kept and the end is 1312.
  r->end = p * static_cast<long>(std::floor(freq / nyq * h * w / p + 0.9));
  // Rounding up may pass the end of the vector; this falls back to the whole partitions that fit
  // into h * w values.
  if (r->end > h * w / p * p) r->end = h * w / p * p;
  // At least one partition is kept, however low the frequency limit.
  if (r->end == 0) r->end = p;
  return kBuilt;
}

// Creates one mode and one mapping per distinct block size, and the residues each mapping names.
// Equal block sizes need only one of each.
Built map_n_res_setup(vorbis_info *vi, codec_setup *ci, const setup_template &t) {
  const int i = static_cast<int>(ci->highlevel.setting);
  const mapres_entry &e = t.mapres_template[i];
  const int sizes = ci->block_sizes[0] == ci->block_sizes[1] ? 1 : 2;
  for (int m = 0; m < sizes; ++m) {
    mode_params *mode = fresh<mode_params>();
    mapping0_params *map = fresh<mapping0_params>();
    // Either allocation may have failed alone, so both pointers are freed; free accepts null.
    if (!mode || !map) {
      std::free(mode);
      std::free(map);
      return kNoMemory;
    }
    *mode = _mode_template[m];
    ci->modes[m] = mode;
    if (ci->mode_count < m + 1) ci->mode_count = m + 1;
    *map = e.maps[m];
    ci->mapping_types[m] = 0;
    // The mapping must be in the setup before its residues are built, because channels_routed
    // looks it up there. From this point the setup owns it, and a later failure leaves it in
    // place.
    ci->mappings[m] = map;
    if (ci->mapping_count < m + 1) ci->mapping_count = m + 1;
    for (int j = 0; j < map->submap_count; ++j) {
      const int q = map->submap_residue[j];
      if (Built r = residue_setup(vi, ci, q, m, e.residues[q])) return r;
    }
  }
  return kBuilt;
}

// The rate anchors are per channel, so the interpolated value is multiplied by the channel count.
// A template without them gives -1, which build passes on as the nominal bitrate.
double approx_bitrate(const vorbis_info *vi, const highlevel_setup &hi) {
  const setup_template *t = hi.selected_template;
  if (!t->rate_mapping) return -1;
  return vi->channels * anchor(t->rate_mapping, hi.setting);
}

// Fills the codec setup in order of dependence: block sizes first, as nearly everything reads
// them, then floors, global tuning, psychoacoustic sets and finally the mappings with their
// residues. The first step that fails ends the build and leaves what was already made in the
// setup.
int build(vorbis_info *vi, codec_setup *ci) {
  highlevel_setup &hi = ci->highlevel;
  const setup_template &t = *hi.selected_template;
  const int i = static_cast<int>(hi.setting);
  ci->block_sizes[0] = t.blocksize_short[i];
  ci->block_sizes[1] = t.blocksize_long[i];
  for (int f = 0; f < t.floor_mapping_count; ++f)
    if (Built r = floor_setup(ci, t, t.floor_mapping[f][i])) return r;
  global_psych_setup(ci, t);
  global_stereo(ci, t, vi->rate);
  // Equal block sizes mean there are no long blocks, so only the two short sets are built.
  const int types = ci->block_sizes[0] == ci->block_sizes[1] ? 2 : 4;
  if (Built r = psych_setup(ci, t, types)) return r;
  if (Built r = map_n_res_setup(vi, ci, t)) return r;

  // A requested average is reported as it is; otherwise the figure is estimated from the template.
  vi->bitrate_nominal =
      hi.avg_bitrate > 0 ? hi.avg_bitrate : static_cast<long>(approx_bitrate(vi, hi));
  vi->bitrate_minimum = hi.min_bitrate;
  vi->bitrate_maximum = hi.max_bitrate;
  // Without a positive average there is no window to average over.
  vi->averaging_window = hi.avg_bitrate > 0 ? hi.reservoir_size / hi.avg_bitrate : 0;
  if (hi.managed) {
    bitrate_manager_params &bp = ci->bitrate_params;
    bp.avg_bps = hi.avg_bitrate;
    bp.min_bps = hi.min_bitrate;
    bp.max_bps = hi.max_bitrate;
    bp.reservoir_size = hi.reservoir_size;
    bp.reservoir_bias = hi.reservoir_bias;
    bp.slew_damping = hi.avg_damping;
  }
  return 0;
}

// What both choosing calls refuse before changing anything.
int first_stage_refusal(vorbis_info *vi, int channels, long rate) {
  const highlevel_setup *hi = highlevel_of(vi);
  if (!hi || hi->finalized) return ERR_INVALID;
  if (rate <= 0 || channels < 1 || channels > kMaxChannels) return ERR_INVALID;
  return 0;
}

// A built setup may be in use by an encoder: a refused repeat must not
// clear it.
bool already_built(vorbis_info *vi) {
  const highlevel_setup *hi = highlevel_of(vi);
  return hi && hi->finalized;
}

}  // namespace

namespace sarnic {

// Returns the first template in list order that fits, and writes the setting only on success.
// Bitrates are compared per channel: 128000 for two channels is looked up as 64000.
const setup_template *find_setup_template(int channels, bool any_count_only, long rate,
                                          double request, bool bitrate, double *setting) {
  if (channels < 1) return nullptr;
  const double q = bitrate ? request / channels : request;
  for (int n = 0; setup_list[n]; ++n) {
    const setup_template &t = *setup_list[n];
    // A restriction of -1 means any channel count. Templates tied to a count are skipped when
    // any_count_only is set, even if the count matches.
    if (t.channel_restriction != -1 && (any_count_only || t.channel_restriction != channels))
      continue;
    if (rate < t.rate_min || rate > t.rate_max) continue;
    const double *a = bitrate ? t.rate_mapping : t.quality_mapping;
    const int s = t.setting_count;
    if (!a || q < a[0] || q > a[s]) continue;
    // The setting is the interval number plus the position inside it: between anchors 48000 at j =
    // 3 and 64000 at j = 4, a request of 56000 gives 3.5.
    for (int j = 0; j < s; ++j) {
      if (!(a[j] <= q && q < a[j + 1])) continue;
      const float lo = static_cast<float>(a[j]);
      const float hi = static_cast<float>(a[j + 1]);
      const float span = hi - lo;
      const float part = static_cast<float>((q - lo) / span);
      *setting = static_cast<float>(j) + part;
      return &t;
    }
    *setting = s - .001;
    return &t;
  }
  return nullptr;
}

// Derives the tuning values from the chosen template and setting, both of which must be recorded
// first. A repeated call, as after a coupling change, overwrites earlier values, except for a
// lowpass that was fixed by request.
void apply_setup_defaults(vorbis_info *vi, int channels, long rate) {
  highlevel_setup &hi = setup_of(vi)->highlevel;
  const setup_template &t = *hi.selected_template;
  const double s = hi.setting;
  vi->version = 0;
  vi->channels = channels;
  vi->rate = rate;
  hi.impulse_blocks = 1;
  hi.noise_normalize_on = 1;
  hi.stereo_setting = s;
  if (!hi.lowpass_fixed) hi.lowpass_khz = anchor(t.psy_lowpass, s);
  hi.ath_float_db = anchor(t.psy_ath_floater, s);
  hi.ath_abs_db = anchor(t.psy_ath_abs, s);
  hi.amp_track_db_per_sec = -6;
  hi.global_setting = s;
  for (block_setting &b : hi.block_settings) b.tone_mask = b.tone_peak = b.noise_bias = b.noise_compand = s;
}

}  // namespace sarnic

extern "C" {

int vorbis_encode_setup_vbr(vorbis_info *vi, int channels, long rate, float quality) {
  if (int refused = first_stage_refusal(vi, channels, rate)) return refused;
  // NaN would pass every range test below and pick the top setting.
  if (std::isnan(quality)) return ERR_INVALID;
  highlevel_setup &hi = setup_of(vi)->highlevel;
  // The small addition makes up for decimal values stored slightly low: 0.7 as a float lies just
  // below 0.7, and would otherwise fall into the interval under an anchor at 0.7.
  float q = static_cast<float>(quality + 0.0000001);
  // Requests of 1.0 and above are pulled to just below 1.
  if (q >= 1.0f) q = 0.9999f;
  hi.request = q;
  double setting = 0;
  hi.selected_template = sarnic::find_setup_template(channels, false, rate, q, false, &setting);
  // The failed search has left selected_template null, so a later vorbis_encode_setup_init is
  // refused as well.
  if (!hi.selected_template) return ERR_NOT_IMPLEMENTED;
  hi.setting = setting;
  sarnic::apply_setup_defaults(vi, channels, rate);
  hi.managed = 0;
  hi.coupling = 1;
  return 0;
}

int vorbis_encode_setup_managed(vorbis_info *vi, int channels, long rate, long max_bitrate,
                                long nominal_bitrate, long min_bitrate) {
  if (int refused = first_stage_refusal(vi, channels, rate)) return refused;
  // Limits that contradict each other, as the rate control request refuses.
  const bool has_min = min_bitrate > 0, has_max = max_bitrate > 0, has_avg = nominal_bitrate > 0;
  if ((has_min && has_max && max_bitrate < min_bitrate) ||
      (has_min && has_avg && nominal_bitrate < min_bitrate) ||
      (has_max && has_avg && max_bitrate < nominal_bitrate))
    return ERR_INVALID;
  double target;
  // The average decides the target if there is one. Otherwise limits of 96000 and 160000 give
  // their mean, 128000; a maximum of 128000 alone gives 7/8 of it, 112000; and a minimum alone is
  // taken as it is.
  if (has_avg) {
    target = static_cast<double>(nominal_bitrate);
  } else if (has_max) {
    target = has_min ? std::floor((static_cast<double>(max_bitrate) + min_bitrate) * .5)
                     : std::floor(static_cast<double>(max_bitrate) * .875);
  } else if (has_min) {
    target = static_cast<double>(min_bitrate);
  } else {
    return ERR_INVALID;
  }
  highlevel_setup &hi = setup_of(vi)->highlevel;
  // The request is stored for the whole stream, not per channel, because a repeated template
  // search divides it by the channel count again.
  hi.request = static_cast<float>(target);
  double setting = 0;
  hi.selected_template = sarnic::find_setup_template(channels, false, rate, target, true, &setting);
  if (!hi.selected_template) return ERR_NOT_IMPLEMENTED;
  hi.setting = setting;
  sarnic::apply_setup_defaults(vi, channels, rate);
  hi.coupling = 1;
  hi.managed = 1;
  // The limits are stored as given, so a value of 0 or less still means none.
  hi.min_bitrate = min_bitrate;
  hi.max_bitrate = max_bitrate;
  hi.avg_bitrate = nominal_bitrate;
  hi.avg_damping = 1.5;
  // A template was found, so the target is at most 255 channels' top anchor.
  hi.reservoir_size = 2 * static_cast<long>(target);
  hi.reservoir_bias = .1;
  return 0;
}

int vorbis_encode_setup_init(vorbis_info *vi) {
  codec_setup *ci = setup_of(vi);
  if (!ci) return ERR_INVALID;
  highlevel_setup &hi = ci->highlevel;
  // A second build would append floors and books past the first.
  if (hi.finalized) return ERR_INVALID;
  // The ranges are enforced here, just before the build reads the values.
  if (hi.ath_float_db < -200) hi.ath_float_db = -200;
  if (hi.ath_float_db > -80) hi.ath_float_db = -80;
  if (hi.amp_track_db_per_sec < -99999) hi.amp_track_db_per_sec = -99999;
  if (hi.amp_track_db_per_sec > 0) hi.amp_track_db_per_sec = 0;
  if (!hi.selected_template) return ERR_INVALID;
  if (vi->channels < 1 || vi->channels > kMaxChannels || vi->rate <= 0) return ERR_INVALID;
  // Set before the build, so a setup whose build failed cannot be built again on top of its
  // partial tables.
  hi.finalized = 1;
  return build(vi, ci);
}

int vorbis_encode_init_vbr(vorbis_info *vi, int channels, long rate, float quality) {
  // Checked before the choosing call, whose own refusal would lead to the clearing below and
  // destroy a setup that is already built.
  if (already_built(vi)) return ERR_INVALID;
  int ret = vorbis_encode_setup_vbr(vi, channels, rate, quality);
  if (ret == 0) ret = vorbis_encode_setup_init(vi);
  // Unlike the separate stages, this call leaves no half-made setup behind: any failure clears the
  // info.
  if (ret != 0) vorbis_info_clear(vi);
  return ret;
}

int vorbis_encode_init(vorbis_info *vi, int channels, long rate, long max_bitrate,
                       long nominal_bitrate, long min_bitrate) {
  if (already_built(vi)) return ERR_INVALID;
  // Both stages run in turn as in vorbis_encode_init_vbr, with the same clearing on failure; only
  // the choosing call differs.
  int ret = vorbis_encode_setup_managed(vi, channels, rate, max_bitrate, nominal_bitrate, min_bitrate);
  if (ret == 0) ret = vorbis_encode_setup_init(vi);
  if (ret != 0) vorbis_info_clear(vi);
  return ret;
}

}  // extern "C"
