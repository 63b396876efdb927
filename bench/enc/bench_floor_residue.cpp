// Per-block speed of the encoder's stages after masking, at the 44.1 kHz
// long block (1024 lines), stereo: floor fit, floor coding, coupling with
// quantisation, and residue classification with coding.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec_setup.h"
#include "dsp.h"
#include "enc/codebook_encode.h"
#include "enc/coupling.h"
#include "enc/floor1_encode.h"
#include "enc/residue_encode.h"
#include "floors.h"
#include "residues.h"

namespace {

// Times four encoder stages on a stream setup built by hand in memory, with no recording or header
// parsing involved. The Encoder constructor makes the codebooks, floor, residue, psychoacoustic
// and mapping parameters, then a synthetic mask and spectrum. Data runs from fit() to curves(),
// which leaves floor curve indexes in work, then to couple(), which replaces them there with
// quantised values, and last to the residue calls. Each benchmark owns an Encoder and must put
// work or the block's storage back between iterations, since the stages overwrite or fill them.
constexpr int kLines = 1024;

// Advances the caller's seed and returns it. Unsigned arithmetic wraps modulo 2^32, so a given
// seed yields the same sequence on each run.
uint32_t next(uint32_t &s) { return s = s * 1664525u + 1013904223u; }

// A complete code over `entries` entries.
std::vector<signed char> complete(long entries) {
  // Finds the smallest code length that can number the entries, then makes the spare codewords one
  // bit shorter so that no code space is left over. For 100 entries: bits = 7, 128 - 100 = 28
  // entries get 6 bits and 72 get 7, and 28 * 2 + 72 = 128.
  int bits = 0;
  while ((1L << bits) < entries) ++bits;
  // A single entry would otherwise get length 0. The bits > 1 test below keeps it at 1 as well.
  if (!bits) bits = 1;
  long shorter = (1L << bits) - entries;
  std::vector<signed char> l(static_cast<size_t>(entries));
  for (auto &x : l) x = static_cast<signed char>(shorter-- > 0 && bits > 1 ? bits - 1 : bits);
  return l;
}

// The members point at one another (vi to ci, vd to vi and priv, vb to vd), so an Encoder has to
// stay where it was constructed; a copy would still point into the first one.
struct Encoder {
  vorbis_info vi{};
  codec_setup ci{};
  dsp_private priv{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  struct Book {
    std::vector<signed char> lengths;
    std::vector<long> values;
    static_codebook s{};
  };
  // Held by pointer so that a Book keeps its address while the list grows; ci.books and the static
  // codebooks refer into these objects.
  std::vector<std::unique_ptr<Book>> books;
  std::vector<codebook> full;
  floor1_params floor{};
  residue_params residue{};
  floor1_lookup *floor_look = nullptr;
  residue_lookup *residue_look = nullptr;
  psy_params psy{};
  psy_lookup psy_look{};
  psy_global_params global{};
  mapping0_params map{};
  std::vector<float> logmask, logmdct;
  std::vector<std::vector<float>> mdct;
  std::vector<std::vector<int>> work;

  // Appends a book and returns its index, which is the number the floor and residue parameters use
  // to name it. With lattice_values set, the book also carries values for quantising, not just
  // codewords.
  int add(long entries, long dims, int lattice_values = 0, int step = 1) {
    auto b = std::make_unique<Book>();
    b->lengths = complete(entries);
    b->s.dimensions = dims;
    b->s.entries = entries;
    b->s.length_list = b->lengths.data();
    if (lattice_values) {
      const int z = lattice_values / 2;
      // Orders the lattice from the centre outwards, so low entry numbers, which complete() gives
      // the shorter codes, stand for small values. With 5 values and step 1, z = 2 and the indexes
      // 2, 1, 3, 0, 4 mean 0, -1, 1, -2, 2.
      for (int m = 0; m < lattice_values; ++m)
        b->values.push_back(m == 0 ? z : (m & 1) ? z - (m + 1) / 2 : z + m / 2);
      b->s.map_type = 1;
      b->s.quant_min = _float32_pack(static_cast<float>(-z * step));
      b->s.quant_delta = _float32_pack(static_cast<float>(step));
      b->s.value_bits = 8;
      b->s.quant_values = b->values.data();
    }
    books.push_back(std::move(b));
    return static_cast<int>(books.size() - 1);
  }

  Encoder() {
    vi.channels = 2;
    vi.rate = 44100;
    vi.codec_setup = &ci;
    ci.block_sizes[0] = 256;
    ci.block_sizes[1] = 2048;
    vd.info = &vi;
    vd.backend = &priv;
    vb.dsp = &vd;
    vb.block_flag = 1;
    vb.pcm_end = 2048;

    // The built-in long-block floor layout of 1024 lines, multiplier 2.
    const int parts[] = {0, 1, 2, 2, 3, 3, 4, 4};
    const int dims[] = {3, 4, 3, 4, 3}, subs[] = {0, 1, 1, 2, 2};
    floor.partitions = 8;
    // The eight partitions bring 3+4+3+3+4+4+3+3 = 27 posts. With the two end posts that makes the
    // 29 entries of x_list, so these tables must change together.
    for (int i = 0; i < 8; ++i) floor.partition_class[i] = parts[i];
    for (int c = 0; c < 5; ++c) {
      floor.class_dimensions[c] = dims[c];
      floor.class_subclasses[c] = subs[c];
      // The master book has one entry for each combination of sub book choices in a partition:
      // class 3 has 4 posts with 2 bits each, hence 256 entries. Class 0 has a single sub book and
      // needs no master.
      if (subs[c]) floor.class_master_book[c] = add(1L << (subs[c] * dims[c]), 1);
      for (int k = 0; k < (1 << subs[c]); ++k) floor.class_sub_books[c][k] = add(128, 1);
    }
    const int xs[] = {0,   1024, 93,  23,  372, 6,   46,  186, 750, 14,  33,  65,  130, 260, 556,
                      3,   10,   18,  28,  39,  55,  79,  111, 158, 220, 312, 464, 650, 850};
    for (int i = 0; i < 29; ++i) floor.x_list[i] = xs[i];
    floor.multiplier = 2;
    floor.max_over = 60;
    floor.max_under = 30;
    floor.max_error = 500;
    floor.two_fit_weight = 3;
    floor.two_fit_attenuation = 18;

    // Residue type 2 over both channels with a mid-rate classification.
    residue.begin = 0;
    // Type 2 interleaves the channels, so the range covers both: 2048 values in 64 partitions,
    // each spanning 16 lines per channel.
    residue.end = 2 * kLines;
    residue.partition_size = 32;
    residue.classifications = 10;
    // One codeword names the classes of two partitions, 10 * 10 = 100 combinations.
    residue.class_book = add(100, 2);
    const int maxes[] = {0, 1, 1, 2, 2, 4, 8, 16, 32, 0};
    const int sums[] = {0, 0, 999, 0, 999, 4, 8, 16, 32, 0};
    // Entry counts are values to the power of dimensions: 5^2, 3^4, 9^2 and 17^2. The steps 1, 1,
    // 3 and 9 let the books refine one another.
    const int fine = add(25, 2, 5, 1), mid = add(81, 4, 3, 1), coarse = add(81, 2, 9, 3),
              wide = add(289, 2, 17, 9);
    int stage_books[64 * 8];
    int used = 0;
    for (int c = 0; c < 10; ++c) {
      residue.class_max_threshold[c] = maxes[c];
      residue.class_sum_threshold[c] = sums[c];
      // Class 0 admits just zeros, so it keeps an empty cascade and no books.
      if (c == 0) continue;
      if (c <= 2) {
        residue.cascade[c] = 1;
        stage_books[used++] = mid;
      } else if (c <= 5) {
        residue.cascade[c] = 1;
        stage_books[used++] = fine;
      } else {
        // Three cascade bits, so exactly three books must follow, coarsest first. A value of 32
        // can split into 36 from wide, -3 from coarse and -1 from fine.
        residue.cascade[c] = 7;
        stage_books[used++] = wide;
        stage_books[used++] = coarse;
        stage_books[used++] = fine;
      }
    }
    for (int i = 0; i < used; ++i) residue.stage_books[i] = stage_books[i];

    // Sized once before any address is taken: ci.full_books points into this vector and would
    // dangle if it grew later.
    full.assign(books.size(), codebook{});
    for (size_t i = 0; i < books.size(); ++i) {
      ci.books[i] = &books[i]->s;
      vorbis_book_init_encode(&full[i], &books[i]->s);
    }
    ci.book_count = static_cast<int>(books.size());
    ci.full_books = full.data();
    // The looks are handed just vd and their parameters, so the books must already be reachable
    // through vd, vi and ci.
    floor_look = static_cast<floor1_lookup *>(floor1_exportbundle.look(&vd, &floor));
    residue_look = static_cast<residue_lookup *>(residue2_exportbundle.look(&vd, &residue));

    psy.block_flag = 1;
    psy.normalize_enabled = 1;
    psy.normalize_start = 9;
    psy.normalize_partition = 32;
    psy.normalize_threshold = 1.0;
    // Filled by hand because coupling is the one stage here that takes this lookup; no masking
    // tables are built.
    psy_look.size = kLines;
    psy_look.settings = &psy;
    for (int k = 0; k < 15; ++k) {
      global.coupling_point_limit[1][k] = 300;
      global.coupling_pre_point[k] = 2;
      global.coupling_post_point[k] = 5;
      global.lowpass_line[1][k] = 900;
    }
    map.coupling_steps = 1;
    map.coupling_angle[0] = 1;

    // A falling, rippled mask with a spectrum wandering around it.
    uint32_t s = 99;
    for (int x = 0; x < kLines; ++x) {
      const float m = -40.f - 60.f * static_cast<float>(x) / kLines +
                      10.f * std::sin(static_cast<float>(x) * 0.03f);
      logmask.push_back(m);
      // The top five bits give 0..31, so the spectrum lies between 20 dB below the mask and 11 dB
      // above it.
      logmdct.push_back(m + static_cast<float>(static_cast<int>(next(s) >> 27)) - 20.f);
    }
    mdct.assign(2, std::vector<float>(kLines));
    // Both channels get the same magnitudes but separately drawn signs, so coupling meets lines in
    // phase as well as in opposite phase.
    for (auto &ch : mdct)
      for (int x = 0; x < kLines; ++x)
        ch[static_cast<size_t>(x)] =
            std::pow(10.f, logmdct[static_cast<size_t>(x)] / 20.f) *
            (static_cast<int32_t>(next(s)) < 0 ? -1.f : 1.f) * 40000.f;
    work.assign(2, std::vector<int>(kLines));
  }
  ~Encoder() {
    floor1_exportbundle.free_look(floor_look);
    residue2_exportbundle.free_look(residue_look);
    for (codebook &b : full) vorbis_book_clear(&b);
    vorbis_block_clear(&vb);
  }

  // The posts live in the block's storage, which is why the loops below call _vorbis_block_ripcord
  // before fitting again. Posts from before that call must not be used after it.
  int *fit() { return floor1_fit(&vb, floor_look, logmdct.data(), logmask.data()); }
  // Floor curves for both channels, as the mapping leaves them.
  void curves(oggpack_buffer *w) {
    for (auto &ch : work) {
      int *posts = fit();
      floor1_encode(w, &vb, floor_look, posts, ch.data());
    }
  }
  void couple() {
    float *m[2] = {mdct[0].data(), mdct[1].data()};
    int *wk[2] = {work[0].data(), work[1].data()};
    // Local, so a change the call makes to the flags does not reach the next iteration.
    int nonzero[2] = {1, 1};
    _vp_couple_quantize_normalize(7, &global, &psy_look, &map, m, wk, nonzero, 900, 2);
  }
};

void floor_fit(benchmark::State &state) {
  Encoder e;
  for (auto _ : state) {
    _vorbis_block_ripcord(&e.vb);
    benchmark::DoNotOptimize(e.fit());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(floor_fit);

void floor_encode(benchmark::State &state) {
  Encoder e;
  oggpack_buffer w{};
  oggpack_writeinit(&w);
  for (auto _ : state) {
    // Fitting and resetting the packet are left out of the time; the reset also keeps the buffer
    // from growing with the iteration count.
    state.PauseTiming();
    _vorbis_block_ripcord(&e.vb);
    int *posts = e.fit();
    oggpack_reset(&w);
    state.ResumeTiming();
    floor1_encode(&w, &e.vb, e.floor_look, posts, e.work[0].data());
  }
  oggpack_writeclear(&w);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(floor_encode);

void couple_quantize(benchmark::State &state) {
  Encoder e;
  oggpack_buffer w{};
  oggpack_writeinit(&w);
  e.curves(&w);
  const auto curves = e.work;
  for (auto _ : state) {
    // couple() replaces the curve indexes in work, so they are restored for each pass. This copy
    // of 2 * 1024 ints is part of the measured time.
    e.work = curves;
    e.couple();
    benchmark::DoNotOptimize(e.work[0].data());
  }
  oggpack_writeclear(&w);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(couple_quantize);

void residue_code(benchmark::State &state) {
  Encoder e;
  oggpack_buffer w{};
  oggpack_writeinit(&w);
  e.curves(&w);
  e.couple();
  const auto quantized = e.work;
  long bits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    _vorbis_block_ripcord(&e.vb);
    // Restored outside the timed part, so each pass classifies and codes the same quantised values
    // whatever the last one did to work.
    e.work = quantized;
    oggpack_reset(&w);
    state.ResumeTiming();
    int *in[2] = {e.work[0].data(), e.work[1].data()};
    int nonzero[2] = {1, 1};
    long **classes = residue2_exportbundle.class_(&e.vb, e.residue_look, in, nonzero, 2);
    residue2_exportbundle.forward(&w, &e.vb, e.residue_look, in, nonzero, 2, classes, 0);
    // The input is the same in each pass, so this count changes only when the coded output does,
    // not with speed.
    bits = oggpack_bits(&w);
  }
  oggpack_writeclear(&w);
  state.counters["bits"] = static_cast<double>(bits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(residue_code);

}  // namespace
