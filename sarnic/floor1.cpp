// Floor type 1: its setup-header body, the derived lookup, and the decode of
// a packet's posts into a piecewise-linear curve in the dB domain.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alloc.h"
#include "codec_setup.h"
#include "codeword_reader.h"
#include "dsp.h"
#include "floor1_render.h"
#include "floors.h"

void floor1_free_info(vorbis_info_floor *i) {
  if (!i) return;
  std::memset(i, 0, sizeof(floor1_params));
  std::free(i);
}

void floor1_free_look(vorbis_look_floor *i) {
  if (!i) return;
  std::free(static_cast<floor1_lookup *>(i)->post_books);
  std::memset(i, 0, sizeof(floor1_lookup));
  std::free(i);
}

namespace {

// The keys to a floor's class and subclass books, worked out with the
// lookup: class c's master at keys[9 c], its subclass s at keys[9 c + 1 + s].
// A subclass without a book gets the keys of an empty book that reads no
// bits and gives 0, so that every post takes the same steps.
struct PostBooks {
  codebook none;
  uint16_t none_table[1];
  int none_value;
  sarnic::BookKeys *keys;
};

constexpr int kKeysPerClass = 9;

// Absent where a book the floor names has no codewords (a post coded with
// it fails, and the plain reading handles that) or memory ran out.
PostBooks *make_post_books(const floor1_params *info, const codebook *books, bool *ran_out) {
  *ran_out = false;
  if (!books) return nullptr;
  int classes = 0;
  for (int i = 0; i < info->partitions; i++)
    if (info->partition_class[i] >= classes) classes = info->partition_class[i] + 1;
  auto usable = [&](int book) {
    return books[book].used_entries > 0 && books[book].decode_table != nullptr;
  };
  for (int c = 0; c < classes; c++) {
    if (info->class_subclasses[c] && !usable(info->class_master_book[c])) return nullptr;
    for (int s = 0; s < (1 << info->class_subclasses[c]); s++)
      if (info->class_sub_books[c][s] >= 0 && !usable(info->class_sub_books[c][s])) return nullptr;
  }
  const size_t head = (sizeof(PostBooks) + alignof(sarnic::BookKeys) - 1) /
                      alignof(sarnic::BookKeys) * alignof(sarnic::BookKeys);
  auto *memory = static_cast<unsigned char *>(sarnic::codec_calloc(
      1, head + sizeof(sarnic::BookKeys) * static_cast<size_t>(classes * kKeysPerClass)));
  if (!memory) {
    *ran_out = true;
    return nullptr;
  }
  auto *pb = reinterpret_cast<PostBooks *>(memory);
  pb->none_table[0] = book_entry_resolved(0, 0);
  pb->none.decode_table = pb->none_table;
  pb->none.decode_mask = 0;  // one entry, looked up with no bits
  pb->none.decode_need = 0;
  pb->none.decode_index = &pb->none_value;
  pb->none.used_entries = 1;
  pb->none.entries = 1;
  pb->keys = reinterpret_cast<sarnic::BookKeys *>(memory + head);
  for (int c = 0; c < classes; c++) {
    sarnic::BookKeys *keys = pb->keys + c * kKeysPerClass;
    const int subs = info->class_subclasses[c];
    new (keys) sarnic::BookKeys(subs ? books + info->class_master_book[c] : &pb->none);
    for (int s = 0; s < kKeysPerClass - 1; s++) {
      const int book = s < (1 << subs) ? info->class_sub_books[c][s] : -1;
      new (keys + 1 + s) sarnic::BookKeys(book >= 0 ? books + book : &pb->none);
    }
  }
  return pb;
}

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

vorbis_look_floor *floor1_look(vorbis_dsp_state *vd, vorbis_info_floor *in) {
  auto *info = static_cast<floor1_params *>(in);
  auto *look = static_cast<floor1_lookup *>(sarnic::codec_calloc(1, sizeof(floor1_lookup)));
  if (!look) return nullptr;
  const auto *ci = vd && vd->info ? static_cast<const codec_setup *>(vd->info->codec_setup) : nullptr;
  bool ran_out = false;
  look->post_books = make_post_books(info, ci ? ci->full_books : nullptr, &ran_out);
  if (ran_out) {
    floor1_free_look(look);
    return nullptr;
  }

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
    // Only settings no header could hold put a post outside the range;
    // it keeps a zero step.
    if (lx < current && current < hx) look->predict_step[i] = floor1_predict_step(lx, hx, current);
  }
  return look;
}

namespace {

// All ones where a < b, else 0; a - b must not overflow.
inline int below(int a, int b) { return (a - b) >> 31; }

// a where the mask is all ones, b where it is 0, without a branch.
inline int select(int mask, int a, int b) { return b ^ ((a ^ b) & mask); }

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

// read_posts with the keys worked out with the lookup: every post takes the
// same steps, those without a book through the empty one.
[[nodiscard]] bool read_posts_keyed(const floor1_params *info, const PostBooks *pb,
                                    oggpack_buffer *opb, int *post) {
  sarnic::CodewordReader r(opb);
  for (int i = 0; i < info->partitions; i++) {
    const int cls = info->partition_class[i];
    const int cdim = info->class_dimensions[cls];
    const int csubbits = info->class_subclasses[cls];
    const int csub = (1 << csubbits) - 1;
    const sarnic::BookKeys *keys = pb->keys + cls * kKeysPerClass;
    long cval = 0;
    if (csubbits) {
      const long pos = r.next(keys[0]);
      if (pos < 0) return false;
      cval = keys[0].book->decode_index[pos];
    }
    for (int k = 0; k < cdim; k++) {
      const sarnic::BookKeys &sub = keys[1 + (cval & csub)];
      cval >>= csubbits;
      const long pos = r.next(sub);
      if (pos < 0) return false;
      post[k] = sub.book->decode_index[pos];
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

  const auto *pb = static_cast<const PostBooks *>(look->post_books);
  if (pb ? !read_posts_keyed(info, pb, opb, fit_value + 2)
         : !read_posts(info, ci->full_books, opb, fit_value + 2))
    return nullptr;

  // Posts are coded as offsets from the value predicted by their neighbours,
  // folded so that small offsets of either sign get small codes: within
  // twice the smaller room odd codes step down and even ones up, beyond it
  // the code counts from the end with more room. All that depends on the
  // code alone is worked out off the chain from prediction to prediction,
  // and every choice is a select: which way each goes depends on the data.
  // The values the predictions read wait in y without the undrawn bit.
  const int n = look->post_count;
  const int y_range = look->y_range;
  int y[FLOOR1_MAX_POSTS];
  y[0] = fit_value[0] & 0x7fff;
  y[1] = fit_value[1] & 0x7fff;
  uint64_t drawn = 0;  // posts a coded post is predicted from: all below 64
  for (int i = 2; i < n; i++) {
    const int lo = look->low_neighbor[i - 2];
    const int hi = look->high_neighbor[i - 2];
    const int v = fit_value[i];
    const int nonzero = -(v != 0);
    const int half = (v + 1) >> 1;
    const int odd = v & 1;
    const int offset = (half ^ -odd) + odd;
    // Beyond the room where 2 * predicted < first or > last; never for 0.
    const int first = select(nonzero, v + 1, -0x40000000);
    const int last = select(nonzero, 2 * y_range - 1 - v, 0x40000000);
    const int far_up = v & 0x7fff;
    const int far_down = (y_range - 1 - v) & 0x7fff;

    const int predicted = floor1_predict(y[lo], y[hi], look->predict_step[i - 2]);
    const int twice = 2 * predicted;
    const int beyond = ((twice - first) | (last - twice)) >> 31;
    const int far = select(below(twice, y_range), far_up, far_down);
    const int value = select(beyond, far, predicted + offset);
    y[i] = value;
    fit_value[i] = value | (~nonzero & 0x8000);
    const uint64_t used = v != 0;
    drawn |= used << lo | used << hi;
  }
  for (int i = 0; i < 2; i++)
    if ((drawn >> i) & 1) fit_value[i] &= 0x7fff;
  // The other posts hold 15 bits and the undrawn bit.
  for (int i = 2; i < n - 1; i++) fit_value[i] &= ~(static_cast<int>((drawn >> i) & 1) << 15);
  return fit_value;
}

namespace {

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
  const auto *ci = static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
  const int n = static_cast<int>(ci->block_sizes[vb->block_flag] / 2);

  if (!memo) {
    std::memset(out, 0, sizeof(*out) * static_cast<size_t>(n));
    return 0;
  }

  const int *fit_value = static_cast<const int *>(memo);
  const int live = live_length(out, n);
  int xs[FLOOR1_MAX_POSTS];
  int ys[FLOOR1_MAX_POSTS];
  const int count = floor1_curve_points(look, fit_value, live, xs, ys);
  floor1_render_select()(out, live, xs, ys, count);
  return 1;
}
