// Floor type 1: its setup-header body, the derived lookup, and the decode of
// a packet's posts into a piecewise-linear curve in the dB domain.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codec_setup.h"
#include "codeword_reader.h"
#include "dsp.h"
#include "floors.h"

// Amplitude of each floor-1 Y index: 10^((i - 255) * 35 / 1280), 0.546875 dB
// per step, in the format's published single-precision values.
extern "C" const float FLOOR1_fromdB_LOOKUP[256] = {
  1.0649863e-07F, 1.1341951e-07F, 1.2079015e-07F, 1.2863978e-07F,
  1.3699951e-07F, 1.4590251e-07F, 1.5538408e-07F, 1.6548181e-07F,
  1.7623575e-07F, 1.8768855e-07F, 1.9988561e-07F, 2.128753e-07F,
  2.2670913e-07F, 2.4144197e-07F, 2.5713223e-07F, 2.7384213e-07F,
  2.9163793e-07F, 3.1059021e-07F, 3.3077411e-07F, 3.5226968e-07F,
  3.7516214e-07F, 3.9954229e-07F, 4.2550680e-07F, 4.5315863e-07F,
  4.8260743e-07F, 5.1396998e-07F, 5.4737065e-07F, 5.8294187e-07F,
  6.2082472e-07F, 6.6116941e-07F, 7.0413592e-07F, 7.4989464e-07F,
  7.9862701e-07F, 8.5052630e-07F, 9.0579828e-07F, 9.6466216e-07F,
  1.0273513e-06F, 1.0941144e-06F, 1.1652161e-06F, 1.2409384e-06F,
  1.3215816e-06F, 1.4074654e-06F, 1.4989305e-06F, 1.5963394e-06F,
  1.7000785e-06F, 1.8105592e-06F, 1.9282195e-06F, 2.0535261e-06F,
  2.1869758e-06F, 2.3290978e-06F, 2.4804557e-06F, 2.6416497e-06F,
  2.8133190e-06F, 2.9961443e-06F, 3.1908506e-06F, 3.3982101e-06F,
  3.6190449e-06F, 3.8542308e-06F, 4.1047004e-06F, 4.3714470e-06F,
  4.6555282e-06F, 4.9580707e-06F, 5.2802740e-06F, 5.6234160e-06F,
  5.9888572e-06F, 6.3780469e-06F, 6.7925283e-06F, 7.2339451e-06F,
  7.7040476e-06F, 8.2047000e-06F, 8.7378876e-06F, 9.3057248e-06F,
  9.9104632e-06F, 1.0554501e-05F, 1.1240392e-05F, 1.1970856e-05F,
  1.2748789e-05F, 1.3577278e-05F, 1.4459606e-05F, 1.5399272e-05F,
  1.6400004e-05F, 1.7465768e-05F, 1.8600792e-05F, 1.9809576e-05F,
  2.1096914e-05F, 2.2467911e-05F, 2.3928002e-05F, 2.5482978e-05F,
  2.7139006e-05F, 2.8902651e-05F, 3.0780908e-05F, 3.2781225e-05F,
  3.4911534e-05F, 3.7180282e-05F, 3.9596466e-05F, 4.2169667e-05F,
  4.4910090e-05F, 4.7828601e-05F, 5.0936773e-05F, 5.4246931e-05F,
  5.7772202e-05F, 6.1526565e-05F, 6.5524908e-05F, 6.9783085e-05F,
  7.4317983e-05F, 7.9147585e-05F, 8.4291040e-05F, 8.9768747e-05F,
  9.5602426e-05F, 0.00010181521F, 0.00010843174F, 0.00011547824F,
  0.00012298267F, 0.00013097477F, 0.00013948625F, 0.00014855085F,
  0.00015820453F, 0.00016848555F, 0.00017943469F, 0.00019109536F,
  0.00020351382F, 0.00021673929F, 0.00023082423F, 0.00024582449F,
  0.00026179955F, 0.00027881276F, 0.00029693158F, 0.00031622787F,
  0.00033677814F, 0.00035866388F, 0.00038197188F, 0.00040679456F,
  0.00043323036F, 0.00046138411F, 0.00049136745F, 0.00052329927F,
  0.00055730621F, 0.00059352311F, 0.00063209358F, 0.00067317058F,
  0.00071691700F, 0.00076350630F, 0.00081312324F, 0.00086596457F,
  0.00092223983F, 0.00098217216F, 0.0010459992F, 0.0011139742F,
  0.0011863665F, 0.0012634633F, 0.0013455702F, 0.0014330129F,
  0.0015261382F, 0.0016253153F, 0.0017309374F, 0.0018434235F,
  0.0019632195F, 0.0020908006F, 0.0022266726F, 0.0023713743F,
  0.0025254795F, 0.0026895994F, 0.0028643847F, 0.0030505286F,
  0.0032487691F, 0.0034598925F, 0.0036847358F, 0.0039241906F,
  0.0041792066F, 0.0044507950F, 0.0047400328F, 0.0050480668F,
  0.0053761186F, 0.0057254891F, 0.0060975636F, 0.0064938176F,
  0.0069158225F, 0.0073652516F, 0.0078438871F, 0.0083536271F,
  0.0088964928F, 0.009474637F, 0.010090352F, 0.010746080F,
  0.011444421F, 0.012188144F, 0.012980198F, 0.013823725F,
  0.014722068F, 0.015678791F, 0.016697687F, 0.017782797F,
  0.018938423F, 0.020169149F, 0.021479854F, 0.022875735F,
  0.024362330F, 0.025945531F, 0.027631618F, 0.029427276F,
  0.031339626F, 0.033376252F, 0.035545228F, 0.037855157F,
  0.040315199F, 0.042935108F, 0.045725273F, 0.048696758F,
  0.051861348F, 0.055231591F, 0.058820850F, 0.062643361F,
  0.066714279F, 0.071049749F, 0.075666962F, 0.080584227F,
  0.085821044F, 0.091398179F, 0.097337747F, 0.10366330F,
  0.11039993F, 0.11757434F, 0.12521498F, 0.13335215F,
  0.14201813F, 0.15124727F, 0.16107617F, 0.17154380F,
  0.18269168F, 0.19456402F, 0.20720788F, 0.22067342F,
  0.23501402F, 0.25028656F, 0.26655159F, 0.28387361F,
  0.30232132F, 0.32196786F, 0.34289114F, 0.36517414F,
  0.38890521F, 0.41417847F, 0.44109412F, 0.46975890F,
  0.50028648F, 0.53279791F, 0.56742212F, 0.60429640F,
  0.64356699F, 0.68538959F, 0.72993007F, 0.77736504F,
  0.82788260F, 0.88168307F, 0.9389798F, 1.F,
};

void floor1_free_info(vorbis_info_floor *i) {
  if (!i) return;
  std::memset(i, 0, sizeof(floor1_params));
  std::free(i);
}

void floor1_free_look(vorbis_look_floor *i) {
  if (!i) return;
  std::memset(i, 0, sizeof(floor1_lookup));
  std::free(i);
}

namespace {

int icomp(const void *a, const void *b) {
  return **static_cast<const int *const *>(a) - **static_cast<const int *const *>(b);
}

[[nodiscard]] bool read_floor(const codec_setup *ci, floor1_params *info, oggpack_buffer *opb) {
  const int books = ci->book_count;

  info->partitions = static_cast<int>(oggpack_read(opb, 5));
  if (info->partitions < 0) return false;
  int maxclass = -1;
  for (int j = 0; j < info->partitions; j++) {
    const long c = oggpack_read(opb, 4);
    if (c < 0) return false;
    info->partition_class[j] = static_cast<int>(c);
    if (c > maxclass) maxclass = static_cast<int>(c);
  }

  for (int j = 0; j <= maxclass; j++) {
    info->class_dimensions[j] = static_cast<int>(oggpack_read(opb, 3) + 1);
    const long subs = oggpack_read(opb, 2);
    if (subs < 0) return false;
    info->class_subclasses[j] = static_cast<int>(subs);
    if (subs) info->class_master_book[j] = static_cast<int>(oggpack_read(opb, 8));
    if (info->class_master_book[j] < 0 || info->class_master_book[j] >= books) return false;
    for (int k = 0; k < (1 << subs); k++) {
      const long book = oggpack_read(opb, 8) - 1;
      if (book < -1 || book >= books) return false;
      info->class_sub_books[j][k] = static_cast<int>(book);
    }
  }

  info->multiplier = static_cast<int>(oggpack_read(opb, 2) + 1);
  const long rangebits = oggpack_read(opb, 4);
  if (rangebits < 0 || info->multiplier < 1) return false;
  const int range = 1 << rangebits;

  int count = 0;
  for (int j = 0, k = 0; j < info->partitions; j++) {
    count += info->class_dimensions[info->partition_class[j]];
    if (count > FLOOR1_MAX_POSTS - 2) return false;
    for (; k < count; k++) {
      const long x = oggpack_read(opb, static_cast<int>(rangebits));
      if (x < 0 || x >= range) return false;
      info->x_list[k + 2] = static_cast<int>(x);
    }
  }
  info->x_list[0] = 0;
  info->x_list[1] = range;

  // Every post, the two implicit end posts included, needs its own X.
  const int *sorted[FLOOR1_MAX_POSTS];
  for (int j = 0; j < count + 2; j++) sorted[j] = info->x_list + j;
  std::qsort(sorted, static_cast<size_t>(count + 2), sizeof(*sorted), icomp);
  for (int j = 1; j < count + 2; j++)
    if (*sorted[j - 1] == *sorted[j]) return false;
  return true;
}

}  // namespace

vorbis_info_floor *floor1_unpack(vorbis_info *vi, oggpack_buffer *opb) {
  const auto *ci = static_cast<const codec_setup *>(vi->codec_setup);
  if (!ci) return nullptr;
  auto *info = static_cast<floor1_params *>(sarnic::codec_calloc(1, sizeof(floor1_params)));
  if (!info) return nullptr;
  if (read_floor(ci, info, opb)) return info;
  floor1_free_info(info);
  return nullptr;
}

vorbis_look_floor *floor1_look(vorbis_dsp_state *, vorbis_info_floor *in) {
  auto *info = static_cast<floor1_params *>(in);
  auto *look = static_cast<floor1_lookup *>(sarnic::codec_calloc(1, sizeof(floor1_lookup)));
  if (!look) return nullptr;

  look->params = info;
  look->range = info->x_list[1];
  int n = 0;
  for (int i = 0; i < info->partitions; i++) n += info->class_dimensions[info->partition_class[i]];
  n += 2;
  look->post_count = n;

  const int *sorted[FLOOR1_MAX_POSTS];
  for (int i = 0; i < n; i++) sorted[i] = info->x_list + i;
  std::qsort(sorted, static_cast<size_t>(n), sizeof(*sorted), icomp);
  for (int i = 0; i < n; i++) look->forward_index[i] = static_cast<int>(sorted[i] - info->x_list);
  for (int i = 0; i < n; i++) look->reverse_index[look->forward_index[i]] = i;
  for (int i = 0; i < n; i++) look->sorted_x[i] = info->x_list[look->forward_index[i]];

  switch (info->multiplier) {
    case 1: look->y_range = 256; break;
    case 2: look->y_range = 128; break;
    case 3: look->y_range = 86; break;
    case 4: look->y_range = 64; break;
    default: break;
  }

  // Each post is predicted from its nearest neighbours among the posts
  // coded before it; strict comparisons keep the first post at a position.
  for (int i = 0; i < n - 2; i++) {
    int lo = 0, hi = 1;
    int lx = 0, hx = look->range;
    const int current = info->x_list[i + 2];
    for (int j = 0; j < i + 2; j++) {
      const int x = info->x_list[j];
      if (x > lx && x < current) {
        lo = j;
        lx = x;
      }
      if (x < hx && x > current) {
        hi = j;
        hx = x;
      }
    }
    look->low_neighbor[i] = lo;
    look->high_neighbor[i] = hi;
  }
  return look;
}

namespace {

// Multiplies d[x0 .. min(n, x1)) by the curve's amplitude along the integer
// line from (x0, y0) to (x1, y1); y stays between y0 and y1.
void render_line(int n, int x0, int x1, int y0, int y1, float *d) {
  floor1_line(n, x0, x1, y0, y1, [d](int x, int y) { d[x] *= FLOOR1_fromdB_LOOKUP[y]; });
}

}  // namespace

namespace {

// The class and post codewords of every partition, through one
// register-held reader: false where a codeword fails (the packet ended) or
// names a book without codewords, having consumed what the entry decoder
// would have.
[[nodiscard]] bool read_posts(const floor1_params *info, const codebook *books,
                              oggpack_buffer *opb, int *post) {
  sarnic::CodewordReader r(opb);
  for (int i = 0; i < info->partitions; i++) {
    const int cls = info->partition_class[i];
    const int cdim = info->class_dimensions[cls];
    const int csubbits = info->class_subclasses[cls];
    const int csub = (1 << csubbits) - 1;
    long cval = 0;
    if (csubbits) {
      const codebook *master = books + info->class_master_book[cls];
      if (master->used_entries <= 0) return false;
      const long pos = r.next(sarnic::BookKeys(master));
      if (pos < 0) return false;
      cval = master->decode_index[pos];
    }
    for (int k = 0; k < cdim; k++) {
      const int book = info->class_sub_books[cls][cval & csub];
      cval >>= csubbits;
      post[k] = 0;
      if (book < 0) continue;
      const codebook *sub = books + book;
      if (sub->used_entries <= 0) return false;
      const long pos = r.next(sarnic::BookKeys(sub));
      if (pos < 0) return false;
      post[k] = sub->decode_index[pos];
    }
    post += cdim;
  }
  return true;
}

}  // namespace

void *floor1_inverse1(vorbis_block *vb, vorbis_look_floor *in) {
  auto *look = static_cast<floor1_lookup *>(in);
  const floor1_params *info = look->params;
  const auto *ci = static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
  oggpack_buffer *opb = &vb->packer;

  if (oggpack_read(opb, 1) != 1) return nullptr;

  auto *fit_value = static_cast<int *>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(int)) * look->post_count));
  if (!fit_value) return nullptr;  // the packet is refused: the arena noted why
  const int ybits = ov_ilog(static_cast<uint32_t>(look->y_range - 1));
  fit_value[0] = static_cast<int>(oggpack_read(opb, ybits));
  fit_value[1] = static_cast<int>(oggpack_read(opb, ybits));

  if (!read_posts(info, ci->full_books, opb, fit_value + 2)) return nullptr;

  // Posts are coded as offsets from the value predicted by their neighbours,
  // folded so that small offsets of either sign get small codes.
  for (int i = 2; i < look->post_count; i++) {
    const int lo = look->low_neighbor[i - 2];
    const int hi = look->high_neighbor[i - 2];
    const int predicted = render_point(info->x_list[lo], info->x_list[hi], fit_value[lo],
                                       fit_value[hi], info->x_list[i]);
    const int hiroom = look->y_range - predicted;
    const int loroom = predicted;
    const int room = (hiroom < loroom ? hiroom : loroom) * 2;
    int val = fit_value[i];

    if (val) {
      if (val >= room) {
        val = hiroom > loroom ? val - loroom : -1 - (val - hiroom);
      } else {
        val = (val & 1) ? -((val + 1) >> 1) : val >> 1;
      }
      fit_value[i] = (val + predicted) & 0x7fff;
      fit_value[lo] &= 0x7fff;
      fit_value[hi] &= 0x7fff;
    } else {
      fit_value[i] = predicted | 0x8000;
    }
  }
  return fit_value;
}

namespace {

int clamp_y(int y) { return y < 0 ? 0 : (y > 255 ? 255 : y); }

// One past the last group of eight values that holds a non-zero one (n is a
// multiple of eight). Above the residue's end the vector is all zeros, and a
// zero times any (finite, positive) curve value is that same zero, so the
// curve need not be drawn there.
int live_length(const float *v, int n) {
  constexpr uint64_t kMagnitudes = 0x7fffffff7fffffffULL;
  while (n >= 8) {
    uint64_t w[4];
    std::memcpy(w, v + n - 8, sizeof(w));
    if (((w[0] | w[1] | w[2] | w[3]) & kMagnitudes) != 0) break;
    n -= 8;
  }
  return n;
}

}  // namespace

int floor1_inverse2(vorbis_block *vb, vorbis_look_floor *in, void *memo, float *out) {
  auto *look = static_cast<floor1_lookup *>(in);
  const floor1_params *info = look->params;
  const auto *ci = static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
  const int n = static_cast<int>(ci->block_sizes[vb->block_flag] / 2);

  if (!memo) {
    std::memset(out, 0, sizeof(*out) * static_cast<size_t>(n));
    return 0;
  }

  const int *fit_value = static_cast<const int *>(memo);
  const int live = live_length(out, n);
  int lx = 0;
  int ly = clamp_y(fit_value[0] * info->multiplier);
  for (int j = 1; j < look->post_count && lx < live; j++) {
    const int current = look->forward_index[j];
    const int value = fit_value[current];
    if (value & 0x8000) continue;  // predicted only: the line passes over it
    const int hx = info->x_list[current];
    const int hy = clamp_y(value * info->multiplier);
    render_line(live, lx, hx, ly, hy, out);
    lx = hx;
    ly = hy;
  }
  const float tail = FLOOR1_fromdB_LOOKUP[ly];
  for (int j = lx; j < live; j++) out[j] *= tail;
  return 1;
}
