// Floor type 1 fitting and encoding: a greedy piecewise-linear fit of the
// masking curve on the floor's fixed post positions, coded as offsets from
// each post's prediction, and the integer curve the decoder will draw.
#include "enc/floor1_encode.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "codebook.h"
#include "enc/codebook_encode.h"

namespace {

constexpr int kNoValue = -200;

// Segment sums over one span between neighbouring posts. 64-bit, because
// x^2 summed over a long span passes the int range.
struct LineFitSums {
  int x0, x1;
  int64_t near_x, near_y, near_xx, near_xy, near_count;
  int64_t far_x, far_y, far_xx, far_xy, far_count;
};

const codec_setup *setup_of(const vorbis_block *vb) {
  return static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
}

int half_block(const vorbis_block *vb) {
  return static_cast<int>(setup_of(vb)->block_sizes[vb->block_flag] / 2);
}

// The end the decoder draws to: the header carries the range as a bit
// count, so a list end that is not a power of two is read back as the next
// one up.
int decoded_range(const floor1_lookup *look) {
  const int end = look->params->x_list[1];
  if (end <= 1) return end;
  return 1 << ov_ilog(static_cast<uint32_t>(end - 1));
}

int post_x(const floor1_lookup *look, int range, int post) {
  return post == 1 ? range : look->params->x_list[post];
}

long add_saturated(long a, long b) {
  long r;
  return __builtin_add_overflow(a, b, &r) ? LONG_MAX : r;
}

// dB to the fit scale: 1024 steps over 140 dB, 1023 at 0 dB.
int vorbis_dBquant(const float *x) {
  const float v = *x * 7.3142858f + 1023.5f;
  if (!(v > 0.f)) return 0;  // NaN too
  if (v >= 1023.f) return 1023;
  return static_cast<int>(v);
}

bool is_near(const floor1_params *info, float mdct, float mask) {
  return mdct + info->two_fit_attenuation >= mask;
}

int64_t accumulate_fit(const float *mask, const float *mdct, int x0, int x1, LineFitSums *a,
                       int n, const floor1_params *info) {
  std::memset(a, 0, sizeof(*a));
  if (x1 >= n) x1 = n - 1;
  a->x0 = x0;
  a->x1 = x1;
  for (int64_t i = x0; i <= x1; i++) {
    const int64_t y = vorbis_dBquant(mask + i);
    if (!y) continue;
    if (is_near(info, mdct[i], mask[i])) {
      a->near_x += i;
      a->near_y += y;
      a->near_xx += i * i;
      a->near_xy += i * y;
      a->near_count++;
    } else {
      a->far_x += i;
      a->far_y += y;
      a->far_xx += i * i;
      a->far_xy += i * y;
      a->far_count++;
    }
  }
  return a->near_count;
}

int fit_value(double v) {
  if (!(v > 0)) return 0;
  if (v > 1023) return 1023;
  return static_cast<int>(v);
}

// Least-squares line over `count` consecutive segments; near lines weigh
// more, so the line follows the mask where the spectrum is audible.
// Returns 0 on success, 1 when the sums admit no line.
int fit_line(const LineFitSums *a, int count, int *y0, int *y1, const floor1_params *info) {
  double xb = 0, yb = 0, x2b = 0, xyb = 0, bn = 0;
  const int x0 = a[0].x0;
  const int x1 = a[count - 1].x1;
  for (int i = 0; i < count; i++) {
    const float wf = static_cast<float>(a[i].far_count + a[i].near_count) *
                     info->two_fit_weight / static_cast<float>(a[i].near_count + 1);
    const double w = static_cast<double>(wf) + 1.;
    xb += static_cast<double>(a[i].far_x) + static_cast<double>(a[i].near_x) * w;
    yb += static_cast<double>(a[i].far_y) + static_cast<double>(a[i].near_y) * w;
    x2b += static_cast<double>(a[i].far_xx) + static_cast<double>(a[i].near_xx) * w;
    xyb += static_cast<double>(a[i].far_xy) + static_cast<double>(a[i].near_xy) * w;
    bn += static_cast<double>(a[i].far_count) + static_cast<double>(a[i].near_count) * w;
  }
  const double denom = bn * x2b - xb * xb;
  if (denom > 0.) {
    const double ca = (yb * x2b - xyb * xb) / denom;
    const double cb = (bn * xyb - xb * yb) / denom;
    *y0 = fit_value(std::floor(ca + cb * x0 + .5));
    *y1 = fit_value(std::floor(ca + cb * x1 + .5));
    return 0;
  }
  *y0 = 0;
  *y1 = 0;
  return 1;
}

// 1 when the straight segment strays too far from the mask where the
// spectrum is audible (the segment is then split), 0 when it is accepted.
int inspect_error(int x0, int x1, int y0, int y1, const float *mask, const float *mdct,
                  int lines, const floor1_params *info) {
  if (x0 >= lines) return 0;  // nothing of the block lies there
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  const int base = dy / adx;
  const int sy = dy < 0 ? base - 1 : base + 1;
  const int abs_base_adx = base * adx < 0 ? -(base * adx) : base * adx;
  const int ady = (dy < 0 ? -dy : dy) - abs_base_adx;
  int x = x0, y = y0, err = 0;

  int v = vorbis_dBquant(mask + x);
  int64_t mse = static_cast<int64_t>(y - v) * (y - v);
  int64_t n = 1;
  if (is_near(info, mdct[x], mask[x]) &&
      (static_cast<float>(y) + info->max_over < static_cast<float>(v) ||
       static_cast<float>(y) - info->max_under > static_cast<float>(v)))
    return 1;

  const int end = x1 < lines ? x1 : lines;
  while (++x < end) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    v = vorbis_dBquant(mask + x);
    mse += static_cast<int64_t>(y - v) * (y - v);
    n++;
    if (is_near(info, mdct[x], mask[x]) && v &&
        (static_cast<float>(y) + info->max_over < static_cast<float>(v) ||
         static_cast<float>(y) - info->max_under > static_cast<float>(v)))
      return 1;
  }

  const float count = static_cast<float>(n);
  if (info->max_over * info->max_over / count > info->max_error) return 0;
  if (info->max_under * info->max_under / count > info->max_error) return 0;
  return static_cast<float>(mse / n) > info->max_error ? 1 : 0;
}

int post_Y(const int *a, const int *b, int pos) {
  if (a[pos] < 0) return b[pos];
  if (b[pos] < 0) return a[pos];
  return (a[pos] + b[pos]) >> 1;
}

// Stores into d[x0 .. min(n, x1)) the integer line the decoder draws.
void render_line0(int n, int x0, int x1, int y0, int y1, int *d) {
  floor1_line(n, x0, x1, y0, y1, [d](int x, int y) { d[x] = y; });
}

// Settings a hand-made setup could get wrong in ways that would index past
// the records or draw what the decoder does not.
bool usable(const floor1_lookup *look) {
  if (!look || !look->params || look->post_count < 2 || look->post_count > FLOOR1_MAX_POSTS)
    return false;
  const floor1_params *info = look->params;
  if (info->x_list[1] <= 0 || info->partitions < 0 || info->partitions > 31) return false;
  for (int p = 0; p < info->partitions; p++) {
    const int cls = info->partition_class[p];
    if (cls < 0 || cls > 15 || info->class_dimensions[cls] < 1 ||
        info->class_dimensions[cls] > 8 || info->class_subclasses[cls] < 0 ||
        info->class_subclasses[cls] > 3)
      return false;
  }
  for (int i = 2; i < look->post_count; i++)
    if (info->x_list[i] <= 0 || info->x_list[i] >= info->x_list[1]) return false;
  return true;
}

// ---- coding a post --------------------------------------------------------

// The post value the decoder unwraps from coded value v (0: predicted only).
int unwrap(int v, int predicted, int y_range) {
  const int hiroom = y_range - predicted;
  const int loroom = predicted;
  const int room = (hiroom < loroom ? hiroom : loroom) * 2;
  int val;
  if (v >= room)
    val = hiroom > loroom ? v - loroom : -1 - (v - hiroom);
  else
    val = (v & 1) ? -((v + 1) >> 1) : v >> 1;
  return (val + predicted) & 0x7fff;
}

// The coded value that unwraps to `value` (inverse of unwrap).
int wrap(int value, int predicted, int y_range) {
  const int hiroom = y_range - predicted;
  const int loroom = predicted;
  const int room = hiroom < loroom ? hiroom : loroom;
  const int d = value - predicted;
  if (d < -room) return room - d - 1;
  if (d < 0) return -1 - 2 * d;
  if (d < room) return 2 * d;
  return d + room;
}

// What a class's books can carry. A value goes to the first subclass whose
// book has more entries than it, else to subclass 0; it is codable when that
// book has a codeword for it (a class without a book carries only 0).
struct ClassBooks {
  const codebook *books;
  int book_count;
  const floor1_params *info;

  const codebook *book(int number) const {
    return number >= 0 && number < book_count ? books + number : nullptr;
  }
  static bool has_codeword(const codebook *b, long entry) {
    return b && b->static_book && entry >= 0 && entry < b->entries &&
           b->static_book->length_list[entry] > 0;
  }
  int subclass(int cls, int v) const {
    const int s = info->class_subclasses[cls];
    for (int k = 0; k < (1 << s); k++) {
      const int number = info->class_sub_books[cls][k];
      const codebook *b = book(number);
      const long limit = number < 0 ? 1 : (b ? b->entries : 0);
      if (v < limit) return k;
    }
    return 0;
  }
  bool codable(int cls, int v) const {
    const int number = info->class_sub_books[cls][subclass(cls, v)];
    if (number < 0) return v == 0;
    return has_codeword(book(number), v);
  }
};

// The codable value nearest to `want` in post value; -1 when none is.
int nearest_codable(const ClassBooks &cb, int cls, int want, int predicted, int y_range) {
  int best = -1, best_cost = INT_MAX;
  for (int v = 0; v < y_range; v++) {
    if (!cb.codable(cls, v)) continue;
    const int u = v ? unwrap(v, predicted, y_range) : predicted;
    const int cost = u > want ? u - want : want - u;
    if (cost < best_cost) {
      best = v;
      best_cost = cost;
    }
  }
  return best;
}

int quantize_post(int value, int multiplier, int y_range) {
  int v = value & 0x7fff;
  switch (multiplier) {
    case 1: v >>= 2; break;
    case 2: v >>= 3; break;
    case 3: v /= 12; break;
    default: v >>= 4; break;
  }
  // Only a fit's 0..1023 is expected; anything larger is the top value.
  if (v > y_range - 1) v = y_range - 1;
  return v | (value & FLOOR1_UNDRAWN);
}

int write_silent(oggpack_buffer *opb, vorbis_block *vb, int *curve) {
  oggpack_write(opb, 0, 1);
  std::memset(curve, 0, sizeof(*curve) * static_cast<size_t>(vb->pcm_end / 2));
  return 0;
}

}  // namespace

extern "C" {

int *floor1_fit(vorbis_block *vb, floor1_lookup *look, const float *logmdct,
                const float *logmask) {
  if (!vb || !usable(look) || !logmdct || !logmask) return nullptr;
  const floor1_params *info = look->params;
  const int posts = look->post_count;
  const int range = decoded_range(look);
  int lines = half_block(vb);
  if (lines > range) lines = range;

  LineFitSums fits[FLOOR1_MAX_POSTS];
  int fit_a[FLOOR1_MAX_POSTS], fit_b[FLOOR1_MAX_POSTS];
  int lo_n[FLOOR1_MAX_POSTS], hi_n[FLOOR1_MAX_POSTS], memo[FLOOR1_MAX_POSTS];
  for (int i = 0; i < posts; i++) {
    fit_a[i] = fit_b[i] = kNoValue;
    lo_n[i] = 0;
    hi_n[i] = 1;
    memo[i] = -1;
  }

  // Sums for every span between neighbouring posts, once per block; each
  // inner post's line belongs to both of its spans.
  int64_t nonzero = 0;
  for (int i = 0; i < posts - 1; i++)
    nonzero += accumulate_fit(logmask, logmdct, post_x(look, range, look->forward_index[i]),
                              post_x(look, range, look->forward_index[i + 1]), fits + i, lines,
                              info);
  if (!nonzero) return nullptr;  // nothing audible: a silent channel

  int y0, y1;
  fit_line(fits, posts - 1, &y0, &y1, info);
  fit_a[0] = fit_b[0] = y0;
  fit_a[1] = fit_b[1] = y1;

  // Refine: split a span at its first post whose straight line strays.
  for (int i = 2; i < posts; i++) {
    const int sp = look->reverse_index[i];
    const int ln = lo_n[sp];
    const int hn = hi_n[sp];
    if (memo[ln] == hn) continue;  // this span was examined already
    memo[ln] = hn;
    const int lsp = look->reverse_index[ln];
    const int hsp = look->reverse_index[hn];
    const int lx = post_x(look, range, ln);
    const int hx = post_x(look, range, hn);
    const int ly = post_Y(fit_a, fit_b, ln);
    const int hy = post_Y(fit_a, fit_b, hn);

    if (!inspect_error(lx, hx, ly, hy, logmask, logmdct, lines, info)) {
      fit_a[i] = fit_b[i] = kNoValue;
      continue;
    }
    int ly0, ly1, hy0, hy1;
    const int r0 = fit_line(fits + lsp, sp - lsp, &ly0, &ly1, info);
    const int r1 = fit_line(fits + sp, hsp - sp, &hy0, &hy1, info);
    if (r0) {
      ly0 = ly;
      ly1 = hy0;
    }
    if (r1) {
      hy0 = ly1;
      hy1 = hy;
    }
    if (r0 && r1) {
      fit_a[i] = fit_b[i] = kNoValue;
      continue;
    }
    fit_b[ln] = ly0;
    if (ln == 0) fit_a[ln] = ly0;
    fit_a[i] = ly1;
    fit_b[i] = hy0;
    fit_a[hn] = hy1;
    if (hn == 1) fit_b[hn] = hy1;
    if (ly1 >= 0 || hy0 >= 0) {
      // Post i now bounds the spans on either side of it.
      for (int j = sp - 1; j >= 0 && hi_n[j] == hn; j--) hi_n[j] = i;
      for (int j = sp + 1; j < posts && lo_n[j] == ln; j++) lo_n[j] = i;
    }
  }

  auto *out =
      static_cast<int *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(int)) * posts));
  if (!out) return nullptr;
  out[0] = post_Y(fit_a, fit_b, 0);
  out[1] = post_Y(fit_a, fit_b, 1);
  for (int i = 2; i < posts; i++) {
    const int l = look->low_neighbor[i - 2];
    const int h = look->high_neighbor[i - 2];
    const int predicted = render_point(post_x(look, range, l), post_x(look, range, h), out[l],
                                       out[h], post_x(look, range, i));
    const int v = post_Y(fit_a, fit_b, i);
    out[i] = v >= 0 && v != predicted ? v : predicted | FLOOR1_UNDRAWN;
  }
  return out;
}

int *floor1_interpolate_fit(vorbis_block *vb, floor1_lookup *look, const int *a, const int *b,
                            int weight) {
  if (!vb || !usable(look) || !a || !b) return nullptr;
  if (weight < 0) weight = 0;
  if (weight > 65536) weight = 65536;
  const int posts = look->post_count;
  auto *out =
      static_cast<int *>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(int)) * posts));
  if (!out) return nullptr;
  for (int i = 0; i < posts; i++) {
    out[i] = ((65536 - weight) * (a[i] & 0x7fff) + weight * (b[i] & 0x7fff) + 32768) >> 16;
    if ((a[i] & FLOOR1_UNDRAWN) && (b[i] & FLOOR1_UNDRAWN)) out[i] |= FLOOR1_UNDRAWN;
  }
  return out;
}

int floor1_encode(oggpack_buffer *opb, vorbis_block *vb, floor1_lookup *look, int *post,
                  int *curve) {
  if (!opb || !vb || !curve) return 0;
  if (!post || !usable(look) || look->y_range <= 0 || look->params->multiplier < 1 ||
      look->params->multiplier > 4)
    return write_silent(opb, vb, curve);
  const floor1_params *info = look->params;
  const codec_setup *ci = setup_of(vb);
  const ClassBooks cb{ci->full_books, ci->full_books ? ci->book_count : 0, info};
  const int posts = look->post_count;
  const int y_range = look->y_range;
  const int range = decoded_range(look);

  // Which class codes each post.
  int post_class[FLOOR1_MAX_POSTS] = {};
  for (int p = 0, j = 2; p < info->partitions; p++) {
    const int cls = info->partition_class[p];
    for (int k = 0; k < info->class_dimensions[cls] && j < posts; k++) post_class[j++] = cls;
  }

  for (int i = 0; i < posts; i++) post[i] = quantize_post(post[i], info->multiplier, y_range);

  // Each post as an offset from its prediction, in post order, so that a
  // post moved to what its book can code predicts the later ones.
  int coded[FLOOR1_MAX_POSTS];
  coded[0] = post[0] & 0x7fff;
  coded[1] = post[1] & 0x7fff;
  post[0] = coded[0];
  post[1] = coded[1];
  for (int i = 2; i < posts; i++) {
    const int l = look->low_neighbor[i - 2];
    const int h = look->high_neighbor[i - 2];
    const int predicted = render_point(post_x(look, range, l), post_x(look, range, h), post[l],
                                       post[h], post_x(look, range, i));
    int v = 0;
    if (!(post[i] & FLOOR1_UNDRAWN) && post[i] != predicted)
      v = wrap(post[i], predicted, y_range);
    if (!cb.codable(post_class[i], v)) {
      v = nearest_codable(cb, post_class[i], post[i] & 0x7fff, predicted, y_range);
      if (v < 0) return write_silent(opb, vb, curve);  // the books code nothing here
    }
    coded[i] = v;
    if (v) {
      post[i] = unwrap(v, predicted, y_range);
      post[l] &= 0x7fff;  // the decoder needs both neighbours drawn
      post[h] &= 0x7fff;
    } else {
      post[i] = predicted | FLOOR1_UNDRAWN;
    }
  }

  // Every class word must be codable too before anything is written.
  int class_word[31];
  for (int p = 0, j = 2; p < info->partitions; p++) {
    const int cls = info->partition_class[p];
    const int s = info->class_subclasses[cls];
    class_word[p] = 0;
    for (int k = 0; k < info->class_dimensions[cls]; k++)
      class_word[p] |= cb.subclass(cls, coded[j + k]) << (k * s);
    if (s && !ClassBooks::has_codeword(cb.book(info->class_master_book[cls]), class_word[p]))
      return write_silent(opb, vb, curve);
    j += info->class_dimensions[cls];
  }

  oggpack_write(opb, 1, 1);
  const int ybits = ov_ilog(static_cast<uint32_t>(y_range - 1));
  oggpack_write(opb, static_cast<unsigned long>(coded[0]), ybits);
  oggpack_write(opb, static_cast<unsigned long>(coded[1]), ybits);
  long post_bits = 2L * ybits, class_bits = 0;
  codebook *books = ci->full_books;
  for (int p = 0, j = 2; p < info->partitions; p++) {
    const int cls = info->partition_class[p];
    const int s = info->class_subclasses[cls];
    if (s) class_bits += vorbis_book_encode(books + info->class_master_book[cls], class_word[p], opb);
    for (int k = 0; k < info->class_dimensions[cls]; k++, j++) {
      const int number = info->class_sub_books[cls][cb.subclass(cls, coded[j])];
      if (number >= 0) post_bits += vorbis_book_encode(books + number, coded[j], opb);
    }
  }
  look->frames = add_saturated(look->frames, 1);
  look->post_bits = add_saturated(look->post_bits, post_bits);
  look->class_bits = add_saturated(look->class_bits, class_bits);

  // The curve the decoder draws through the drawn posts.
  int n = half_block(vb);
  if (n > vb->pcm_end / 2) n = vb->pcm_end / 2;
  int lx = 0, ly = post[0] * info->multiplier;
  for (int j = 1; j < posts; j++) {
    const int q = look->forward_index[j];
    if (post[q] & FLOOR1_UNDRAWN) continue;
    const int hy = post[q] * info->multiplier;
    const int hx = post_x(look, range, q);
    render_line0(n, lx, hx, ly, hy, curve);
    lx = hx;
    ly = hy;
  }
  for (int j = lx; j < vb->pcm_end / 2; j++) curve[j] = ly;
  return 1;
}

}  // extern "C"
