// A codec setup for the encoder tests, filled by hand: the 44.1 kHz stereo
// (coupled, residue type 2) and mono (residue type 1) structures with
// generated codebooks that can code every value their floor class or
// residue class is given. Stand-in for the real configuration.
#ifndef TESTS_ENC_ENCODER_SETUP_H
#define TESTS_ENC_ENCODER_SETUP_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

#include "backends.h"
#include "codec_setup.h"
#include "dsp.h"
#include "enc/fft.h"
#include "enc/highlevel.h"
#include "enc/psy.h"
#include "floors.h"
#include "residues.h"
#include "enc/codebook_encode.h"

namespace enc_test {

// The two floor layouts a setup may use per block size.
enum class Floors { Setting4, Setting0 };

struct SetupChoice {
  int channels = 2;
  long rate = 44100;
  Floors floors = Floors::Setting4;
  long short_block = 256;
  long long_block = 2048;
  bool transients = true;   // false: the detector never fires, blocks stay long
  long managed_bps = 0;     // > 0: managed bitrate around this average
};

// Tests print their parameters; the padding bytes must not be read.
inline void PrintTo(const SetupChoice &c, std::ostream *os) {
  *os << c.channels << " ch, " << c.rate << " Hz, blocks " << c.short_block << "/" << c.long_block
      << (c.floors == Floors::Setting0 ? ", floors 0" : ", floors 4")
      << (c.transients ? "" : ", no transients") << ", managed " << c.managed_bps;
}

namespace detail {

struct FloorConfig {
  int partitions;
  int partition_class[8];
  int classes;
  int dimensions[5];
  int subclasses[5];
  int master[5];
  int subs[5][4];
  int multiplier;
  int posts;  // x_list entries, ends included
  int x_list[32];
};

// Floor configurations 0, 4 and 7 of the 44.1 kHz family.
constexpr FloorConfig kFloor128x4 = {1, {0}, 1, {4}, {2}, {0}, {{1, 2, 3, 4}}, 4, 6,
                                     {0, 128, 33, 8, 16, 70}};
constexpr FloorConfig kFloor128x11 = {
    4, {0, 1, 2, 3}, 4, {2, 3, 3, 3}, {0, 1, 2, 2}, {-1, 0, 1, 2},
    {{3}, {4, 5}, {-1, 6, 7, 8}, {-1, 9, 10, 11}}, 2, 13,
    {0, 128, 8, 33, 4, 16, 70, 2, 6, 12, 23, 46, 90}};
constexpr FloorConfig kFloor1024x27 = {
    8, {0, 1, 2, 2, 3, 3, 4, 4}, 5, {3, 4, 3, 4, 3}, {0, 1, 1, 2, 2}, {-1, 0, 1, 2, 3},
    {{4}, {5, 6}, {7, 8}, {-1, 9, 10, 11}, {-1, 12, 13, 14}}, 2, 29,
    {0, 1024, 93, 23, 372, 6, 46, 186, 750, 14, 33, 65, 130, 260, 556,
     3, 10, 18, 28, 39, 55, 79, 111, 158, 220, 312, 464, 650, 850}};

struct ResidueConfig {
  int classifications;
  int max_threshold[10];
  int sum_threshold[10];
};

constexpr ResidueConfig kResidue44Mid = {
    10, {0, 1, 1, 2, 2, 4, 8, 16, 32, 0}, {0, 0, 999, 0, 999, 4, 8, 16, 32, 0}};
constexpr ResidueConfig kResidue44LowUn = {
    8, {0, 1, 1, 2, 2, 4, 28, 0}, {-1, 25, -1, 45, -1, -1, -1, 0}};

// A complete prefix code over n entries, shortest codewords first: the
// lengths of a balanced tree.
inline signed char *uniform_lengths(long n) {
  signed char *l = static_cast<signed char *>(std::malloc(static_cast<size_t>(n)));
  int k = 0;
  while ((1L << (k + 1)) <= n) ++k;
  const long longer = n == (1L << k) ? 0 : 2 * (n - (1L << k));
  for (long i = 0; i < n; ++i) l[i] = static_cast<signed char>(i < n - longer ? k : k + 1);
  if (n == 1) l[0] = 1;
  return l;
}

inline static_codebook *plain_book(long dimensions, long entries) {
  static_codebook *b = static_cast<static_codebook *>(std::calloc(1, sizeof(static_codebook)));
  b->dimensions = dimensions;
  b->entries = entries;
  b->length_list = uniform_lengths(entries);
  b->heap_allocated = 1;
  return b;
}

// A lattice book of `dims` values per vector, `q` (odd) points spaced `step`
// apart around 0. The digit order puts the centre first, then one step
// below, one above, two below, ..., so that the decoder's value for an entry
// is the lattice point the encoder picks for it.
inline static_codebook *lattice_book(int dims, int q, int step) {
  long entries = 1;
  for (int i = 0; i < dims; ++i) entries *= q;
  static_codebook *b = plain_book(dims, entries);
  const int z = q >> 1;
  b->map_type = 1;
  b->quant_min = _float32_pack(static_cast<float>(-z * step));
  b->quant_delta = _float32_pack(static_cast<float>(step));
  b->value_bits = ov_ilog(static_cast<uint32_t>(q - 1));
  b->sequence_flag = 0;
  b->quant_values = static_cast<long *>(std::malloc(sizeof(long) * static_cast<size_t>(q)));
  for (int m = 0; m < q; ++m) b->quant_values[m] = (m & 1) ? z - (m + 1) / 2 : z + m / 2;
  return b;
}

// The widest vector (8, 4, 2 or 1 values, dividing the partition) that
// keeps the book at most 1089 entries.
inline int lattice_dims(int q, int partition) {
  for (int d : {8, 4, 2}) {
    int64_t entries = 1;  // 17^8 does not fit a 32-bit long
    for (int i = 0; i < d; ++i) entries *= q;
    if (partition % d == 0 && entries <= 1089) return d;
  }
  return 1;
}

struct Builder {
  codec_setup *ci;

  int add_book(static_codebook *b) {
    ci->books[ci->book_count] = b;
    return ci->book_count++;
  }

  void add_floor(const FloorConfig &f) {
    floor1_params *p = static_cast<floor1_params *>(std::calloc(1, sizeof(floor1_params)));
    p->partitions = f.partitions;
    for (int i = 0; i < f.partitions; ++i) p->partition_class[i] = f.partition_class[i];
    const int y_range = f.multiplier == 1 ? 256 : f.multiplier == 2 ? 128 : f.multiplier == 3 ? 86 : 64;
    for (int c = 0; c < f.classes; ++c) {
      const int d = f.dimensions[c];
      const int s = f.subclasses[c];
      p->class_dimensions[c] = d;
      p->class_subclasses[c] = s;
      p->class_master_book[c] = s ? add_book(plain_book(1, 1L << (s * d))) : 0;
      // Sub-books grow by a factor of four up to the whole value range.
      int real = 0;
      for (int k = 0; k < (1 << s); ++k) real += f.subs[c][k] >= 0;
      int seen = 0;
      for (int k = 0; k < (1 << s); ++k) {
        if (f.subs[c][k] < 0) {
          p->class_sub_books[c][k] = -1;
          continue;
        }
        const long entries = std::max(2L, static_cast<long>(y_range) >> (2 * (real - 1 - seen)));
        ++seen;
        p->class_sub_books[c][k] = add_book(plain_book(1, entries));
      }
    }
    p->multiplier = f.multiplier;
    for (int i = 0; i < f.posts; ++i) p->x_list[i] = f.x_list[i];
    p->max_over = 60;
    p->max_under = 30;
    p->max_error = 500;
    p->two_fit_weight = 1;
    p->two_fit_attenuation = 18;
    p->fit_lines = f.x_list[1];
    const int n = ci->floor_count++;
    ci->floor_types[n] = 1;
    ci->floors[n] = p;
  }

  // One residue per block size: classes up to the catch-all get one step-1
  // stage reaching their largest value; the catch-all gets three stages
  // (steps 64, 4, 1) that reach +-1058.
  void add_residue(const ResidueConfig &r, int type, int channels, long lines, int partition) {
    residue_params *p = static_cast<residue_params *>(std::calloc(1, sizeof(residue_params)));
    const long span = type == 2 ? lines * channels : lines;
    p->begin = 0;
    p->end = span / partition * partition;
    p->partition_size = partition;
    p->classifications = r.classifications;
    p->class_book = add_book(plain_book(2, static_cast<long>(r.classifications) * r.classifications));
    int listed = 0;
    for (int k = 0; k < r.classifications; ++k) {
      p->class_max_threshold[k] = r.max_threshold[k];
      p->class_sum_threshold[k] = r.sum_threshold[k];
      if (k == r.classifications - 1) {
        p->cascade[k] = 7;
        p->stage_books[listed++] = add_book(lattice_book(lattice_dims(33, partition), 33, 64));
        p->stage_books[listed++] = add_book(lattice_book(lattice_dims(17, partition), 17, 4));
        p->stage_books[listed++] = add_book(lattice_book(lattice_dims(5, partition), 5, 1));
        continue;
      }
      int reach = r.max_threshold[k];
      // Coupled pairs: the angle of a losslessly coupled line is at most
      // twice its magnitude, and the sum limit bounds it too.
      if (type == 2) reach = std::max(reach, std::min(r.sum_threshold[k], 2 * r.max_threshold[k]));
      if (reach <= 0) continue;
      const int q = 2 * reach + 1;
      p->cascade[k] = 1;
      p->stage_books[listed++] = add_book(lattice_book(lattice_dims(q, partition), q, 1));
    }
    const int n = ci->residue_count++;
    ci->residue_types[n] = type;
    ci->residues[n] = p;
  }

  void add_mapping(int channels, int index) {
    mapping0_params *m = static_cast<mapping0_params *>(std::calloc(1, sizeof(mapping0_params)));
    m->submap_count = 1;
    m->submap_floor[0] = index;
    m->submap_residue[0] = index;
    if (channels == 2) {
      m->coupling_steps = 1;
      m->coupling_magnitude[0] = 0;
      m->coupling_angle[0] = 1;
    }
    const int n = ci->mapping_count++;
    ci->mapping_types[n] = 0;
    ci->mappings[n] = m;
    mode_params *mode = static_cast<mode_params *>(std::calloc(1, sizeof(mode_params)));
    mode->block_flag = index;
    mode->mapping = n;
    ci->modes[ci->mode_count++] = mode;
  }
};

// Masking settings of a middle quality, per block type (0 impulse, 1
// padding, 2 transition, 3 long), from the 44.1 kHz tuning rows.
inline psy_params *psy_setting(int type) {
  psy_params *p = static_cast<psy_params *>(std::calloc(1, sizeof(psy_params)));
  const bool long_block = type >= 2;
  p->block_flag = long_block ? 1 : 0;
  p->ath_relative_db = -100;
  p->ath_min_db = -140;
  const float att[3] = {20, 9, -4};
  for (int v = 0; v < 3; ++v) p->tone_offset_db[v] = att[v];
  p->tone_limit_db = -20;
  const float band_att[17] = {-3, -8, -13, -15, -10, -10, -10, -10, -10, -10, -10, 0, 0, 0, 0, 0, 0};
  for (int b = 0; b < 17; ++b) p->tone_band_att_db[b] = band_att[b];
  p->noise_mask_enabled = 1;
  p->noise_max_db = -24;
  p->noise_window_low_bark = .5f;
  p->noise_window_high_bark = .5f;
  p->noise_window_low_min = long_block ? 10 : 3;
  p->noise_window_high_min = long_block ? 10 : 3;
  p->noise_window_fixed = long_block ? 100 : 15;
  const float bias[3][17] = {
      {-10, -10, -10, -10, -10, -4, 0, 0, 4, 8, 8, 8, 8, 10, 12, 14, 20},
      {-30, -30, -30, -30, -26, -20, -16, -8, -6, -6, -2, 2, 2, 3, 6, 6, 15},
      {-30, -30, -30, -30, -30, -24, -20, -14, -10, -6, -8, -8, -6, -6, -6, -4, -2}};
  for (int v = 0; v < 3; ++v)
    for (int b = 0; b < 17; ++b) p->noise_offset_db[v][b] = std::max(bias[v][b], bias[v][0] + 6);
  for (int i = 0; i < 40; ++i) p->noise_compand_db[i] = static_cast<float>(i);
  p->tone_curve_max_db = 95;
  p->normalize_enabled = 1;
  p->normalize_start = long_block ? 256 : 16;
  p->normalize_partition = long_block ? 32 : 8;
  p->normalize_threshold = .4;
  return p;
}

inline void global_setting(codec_setup *ci, bool coupled, long rate) {
  psy_global_params &g = ci->psy_global;
  g.lines_per_eighth_octave = 8;
  const float rise[7] = {12, 10, 10, 10, 10, 10, 10};
  const float fall[7] = {-20, -20, -15, -15, -15, -15, -15};
  for (int b = 0; b < 7; ++b) {
    g.rise_threshold[b] = rise[b];
    g.fall_threshold[b] = fall[b];
  }
  g.retrigger_penalty = 0;
  g.min_energy_db = -80;
  g.peak_decay_db_per_second = -6;
  for (int l = 0; l < 15; ++l) {
    // Lossless coupling below 4 kHz where a line stands out, point stereo
    // above; no lowpass.
    g.coupling_khz[l] = 4;
    for (int f = 0; f < 2; ++f) {
      g.coupling_point_limit[f][l] =
          coupled ? static_cast<int>(static_cast<double>(ci->block_sizes[f]) * 4000.0 / static_cast<double>(rate)) : 0;
      g.lowpass_line[f][l] = static_cast<int>(ci->block_sizes[f]);
    }
    g.coupling_pre_point[l] = coupled ? 2 : 0;
    g.coupling_post_point[l] = coupled ? 8 : 0;
  }
}

}  // namespace detail

// Fills a freshly initialised vorbis_info; vorbis_info_clear releases it all.
inline void build_setup(vorbis_info *vi, const SetupChoice &choice = {}) {
  vi->channels = choice.channels;
  vi->rate = choice.rate;
  vi->bitrate_nominal = 128000;
  codec_setup *ci = static_cast<codec_setup *>(vi->codec_setup);
  ci->block_sizes[0] = choice.short_block;
  ci->block_sizes[1] = choice.long_block;
  detail::Builder b{ci};
  const bool coupled = choice.channels == 2;
  b.add_floor(choice.floors == Floors::Setting4 ? detail::kFloor128x11 : detail::kFloor128x4);
  b.add_floor(detail::kFloor1024x27);
  for (int f = 0; f < 2; ++f)
    b.add_residue(coupled ? detail::kResidue44Mid : detail::kResidue44LowUn, coupled ? 2 : 1,
                  choice.channels, ci->block_sizes[f] / 2, f ? 32 : 16);
  for (int f = 0; f < 2; ++f) b.add_mapping(choice.channels, f);
  for (int i = 0; i < 4; ++i) ci->psy_settings[i] = detail::psy_setting(i);
  ci->psy_count = 4;
  detail::global_setting(ci, choice.channels == 2, choice.rate);
  if (!choice.transients)
    for (int b = 0; b < 7; ++b) {
      ci->psy_global.rise_threshold[b] = 999;
      ci->psy_global.fall_threshold[b] = -999;
    }
  if (choice.managed_bps > 0) {
    bitrate_manager_params &m = ci->bitrate_params;
    m.avg_bps = choice.managed_bps;
    m.min_bps = choice.managed_bps / 2;
    m.max_bps = choice.managed_bps * 3 / 2;
    m.reservoir_size = choice.managed_bps * 2;
    m.reservoir_bias = .1;
    m.slew_damping = 1.5;
  }
}

// An owned stream info holding the hand-built setup.
struct Setup {
  vorbis_info vi{};
  explicit Setup(const SetupChoice &choice = {}) {
    vorbis_info_init(&vi);
    build_setup(&vi, choice);
  }
  // None at all (vorbis_info_clear accepts the empty record).
  explicit Setup(std::nullptr_t) {}
  ~Setup() { vorbis_info_clear(&vi); }
  Setup(const Setup &) = delete;
  Setup &operator=(const Setup &) = delete;
  codec_setup *ci() { return static_cast<codec_setup *>(vi.codec_setup); }
};

// An encoder on the hand-built setup, with one block.
struct Encoder {
  Setup setup;
  vorbis_dsp_state v{};
  vorbis_block vb{};
  int init_result;
  explicit Encoder(const SetupChoice &choice = {}) : setup(choice) { start(&setup.vi); }
  // On a stream info of the caller's; `setup` stays unused.
  explicit Encoder(vorbis_info *vi) : setup(nullptr) { start(vi); }
  void start(vorbis_info *vi) {
    init_result = vorbis_analysis_init(&v, vi);
    if (init_result == 0 && vorbis_block_init(&v, &vb) != 0) init_result = ERR_FAULT;
  }
  ~Encoder() {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&v);
  }
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;
  long block_size(int flag) { return setup.ci()->block_sizes[flag]; }

  // Commits n frames, sample i of channel c being f(c, first + i).
  template <class F>
  int write(long first, int n, F f) {
    float **room = vorbis_analysis_buffer(&v, n);
    if (!room) return ERR_FAULT;
    for (int c = 0; c < v.info->channels; ++c)
      for (int i = 0; i < n; ++i) room[c][i] = f(c, first + i);
    return vorbis_analysis_wrote(&v, n);
  }
};

}  // namespace enc_test

#endif
