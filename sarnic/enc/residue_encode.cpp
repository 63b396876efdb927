// Residue classification and coding. Each partition gets a classification
// by how large its values are; pass by pass, the classifications' cascades
// pick the stage books that code it, and each codebook vector is the
// integer lattice point nearest to the values, which are left holding what
// remains for the next pass.
#include "enc/residue_encode.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "enc/codebook_encode.h"

namespace {

constexpr long kMaxDimensions = 8;

long add_saturated(long a, long b) {
  long r;
  return __builtin_add_overflow(a, b, &r) ? LONG_MAX : r;
}

int to_int(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool has_codeword(const codebook *b, long entry) {
  return b && b->static_book && entry >= 0 && entry < b->entries &&
         b->static_book->length_list[entry] > 0;
}

// A stage book the lattice step can use without dividing by zero or
// indexing past its vector.
bool lattice_book(const codebook *b) {
  return b && b->static_book && b->dimensions >= 1 && b->dimensions <= kMaxDimensions &&
         b->lattice_count >= 1 && b->delta_value >= 1;
}

// The lattice value of digit m: centre, one step below, one above, ...
int digit_value(int m, int centre) {
  if (m == 0) return centre;
  return (m & 1) ? centre - (m + 1) / 2 : centre + m / 2;
}

// Codes values a[0 .. dim) as the nearest lattice point and leaves the
// remainder in a. A value beyond the lattice takes its outermost point on
// the same side, and what is subtracted is always the point coded.
int local_book_besterror(codebook *book, int *a) {
  const int dim = static_cast<int>(book->dimensions);
  const int q = book->lattice_count;
  const int z = q >> 1;
  const int64_t min = book->min_value;
  const int64_t step = book->delta_value;
  int64_t r[kMaxDimensions];
  int64_t index = 0;
  for (int o = dim - 1; o >= 0; o--) {
    int64_t v = (a[o] - min + (step >> 1)) / step;
    if (v < 0) v = 0;
    if (v > q - 1) v = q - 1;
    const int64_t m = v < z ? 2 * (z - v) - 1 : 2 * (v - z);
    index = index * q + m;
    r[o] = v * step + min;
  }

  const signed char *lengths = book->static_book->length_list;
  if (index >= book->entries || lengths[index] <= 0) {
    // That point has no codeword: the nearest that has one, first wins.
    int64_t best = -1, best_error = INT64_MAX;
    for (int64_t i = 0; i < book->entries; i++) {
      if (lengths[i] <= 0) continue;
      int64_t error = 0, rest = i;
      for (int j = 0; j < dim; j++) {
        const int64_t e = digit_value(static_cast<int>(rest % q), z) * step + min;
        rest /= q;
        const int64_t d = e - a[j];
        // A difference this large only comes from values far past any book.
        error += d > (1LL << 31) || d < -(1LL << 31) ? (1LL << 62) / kMaxDimensions : d * d;
      }
      if (error < best_error) {
        best = i;
        best_error = error;
      }
    }
    index = best;
    if (best < 0) return -1;  // a book without codewords codes nothing
    int64_t rest = best;
    for (int j = 0; j < dim; j++) {
      r[j] = digit_value(static_cast<int>(rest % q), z) * step + min;
      rest /= q;
    }
  }
  for (int j = 0; j < dim; j++) a[j] = to_int(a[j] - r[j]);
  return static_cast<int>(index);
}

int _encodepart(oggpack_buffer *opb, int *vec, int n, codebook *book) {
  const int dim = static_cast<int>(book->dimensions);
  const int step = n / dim;
  int bits = 0;
  for (int i = 0; i < step; i++) {
    const int entry = local_book_besterror(book, vec + i * dim);
    bits += vorbis_book_encode(book, entry, opb);
  }
  return bits;
}

// Partitions coded within `limit` values, as the decoder counts them.
long partition_count(const residue_params *info, long limit) {
  if (info->partition_size < 1 || info->begin < 0) return 0;
  const long end = info->end < limit ? info->end : limit;
  const long n = end - info->begin;
  return n > 0 ? n / info->partition_size : 0;
}

bool structure_ok(const residue_lookup *look) {
  const residue_params *info = look ? look->params : nullptr;
  return info && look->class_codebook && look->class_codebook->static_book &&
         look->class_vectors > 0 && info->classifications >= 1 && info->classifications <= 64 &&
         look->classifications == info->classifications && look->class_codebook->dimensions >= 1;
}

long *new_classes(vorbis_block *vb, long count) {
  auto *p = static_cast<long *>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(long)) * (count > 0 ? count : 1)));
  if (p) std::memset(p, 0, sizeof(long) * static_cast<size_t>(count > 0 ? count : 1));
  return p;
}

long **_01class(vorbis_block *vb, residue_lookup *look, int **in, int ch) {
  const residue_params *info = look->params;
  const int psize = info->partition_size;
  const long pc = partition_count(info, vb->pcm_end / 2);
  auto **partword =
      static_cast<long **>(_vorbis_block_alloc(vb, static_cast<long>(sizeof(long *)) * ch));
  if (!partword) return nullptr;
  for (int j = 0; j < ch; j++)
    if (!(partword[j] = new_classes(vb, pc))) return nullptr;

  const float scale = static_cast<float>(100. / psize);
  for (long i = 0; i < pc; i++) {
    const long offset = info->begin + i * psize;
    for (int j = 0; j < ch; j++) {
      int64_t max = 0, sum = 0;
      for (int k = 0; k < psize; k++) {
        const int64_t v = in[j][offset + k];
        const int64_t a = v < 0 ? -v : v;
        if (a > max) max = a;
        sum += a;
      }
      const float scaled = static_cast<float>(sum) * scale;
      const int ent = scaled >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
      int k = 0;
      for (; k < info->classifications - 1; k++)
        if (max <= info->class_max_threshold[k] &&
            (info->class_sum_threshold[k] < 0 || ent < info->class_sum_threshold[k]))
          break;
      partword[j][i] = k;
    }
  }
  look->frames = add_saturated(look->frames, 1);
  return partword;
}

// One classification per partition of the channel-interleaved vector, from
// the largest magnitude (channel 0) and the largest angle (the others).
long **_2class(vorbis_block *vb, residue_lookup *look, int **in, int ch) {
  const residue_params *info = look->params;
  const int psize = info->partition_size;
  const long half = vb->pcm_end / 2;
  const long pc = partition_count(info, ch * half);
  auto **partword = static_cast<long **>(_vorbis_block_alloc(vb, sizeof(long *)));
  if (!partword || !(partword[0] = new_classes(vb, pc))) return nullptr;

  long l = info->begin / ch;
  for (long i = 0; i < pc; i++) {
    int64_t magmax = 0, angmax = 0;
    for (int j = 0; j < psize && l < half; j += ch) {
      const int64_t m = in[0][l];
      if ((m < 0 ? -m : m) > magmax) magmax = m < 0 ? -m : m;
      for (int k = 1; k < ch; k++) {
        const int64_t a = in[k][l];
        if ((a < 0 ? -a : a) > angmax) angmax = a < 0 ? -a : a;
      }
      l++;
    }
    int j = 0;
    for (; j < info->classifications - 1; j++)
      if (magmax <= info->class_max_threshold[j] && angmax <= info->class_sum_threshold[j]) break;
    partword[0][i] = j;
  }
  look->frames = add_saturated(look->frames, 1);
  return partword;
}

// Writes every pass: in pass 0 each group's class words ahead of its
// vectors, later passes vectors only. `limit` is the vector length.
void _01forward(oggpack_buffer *opb, residue_lookup *look, int **in, int ch, long **partword,
                long limit) {
  const residue_params *info = look->params;
  const int psize = info->partition_size;
  const long pc = partition_count(info, limit);
  const long per_word = look->class_codebook->dimensions;
  const int classes = info->classifications;
  long class_bits = 0, vector_bits = 0;

  for (int s = 0; s < look->stages; s++) {
    for (long i = 0; i < pc;) {
      if (s == 0) {
        for (int j = 0; j < ch; j++) {
          long val = partword[j][i];
          for (long k = 1; k < per_word; k++) {
            val *= classes;
            if (i + k < pc) val += partword[j][i + k];
          }
          class_bits += vorbis_book_encode(look->class_codebook, static_cast<int>(val), opb);
        }
      }
      for (long k = 0; k < per_word && i < pc; k++, i++) {
        for (int j = 0; j < ch; j++) {
          const long c = partword[j][i];
          if (!(info->cascade[c] & (1 << s)) || !look->stage_codebooks[c]) continue;
          codebook *book = look->stage_codebooks[c][s];
          if (!lattice_book(book)) continue;
          vector_bits += _encodepart(opb, in[j] + info->begin + i * psize, psize, book);
        }
      }
    }
  }
  look->class_bits = add_saturated(look->class_bits, class_bits);
  look->vector_bits = add_saturated(look->vector_bits, vector_bits);
}

// Types 0 and 1 code only the channels that have a floor.
int compact(int **in, const int *nonzero, int ch) {
  int used = 0;
  for (int i = 0; i < ch; i++)
    if (nonzero[i]) in[used++] = in[i];
  return used;
}

}  // namespace

extern "C" {

int _res_encodable(const residue_lookup *look) {
  if (!structure_ok(look) || !look->stage_codebooks) return 0;
  const residue_params *info = look->params;
  if (info->partition_size < 1 || info->begin < 0) return 0;
  // class_vectors is classifications^dimensions, at most the book's entries.
  for (long v = 0; v < look->class_vectors; v++)
    if (!has_codeword(look->class_codebook, v)) return 0;
  for (int c = 0; c < info->classifications; c++) {
    for (int s = 0; s < look->stages; s++) {
      if (!(info->cascade[c] & (1 << s))) continue;
      const codebook *book = look->stage_codebooks[c] ? look->stage_codebooks[c][s] : nullptr;
      if (!book) continue;  // the decoder skips it too
      if (!lattice_book(book) || info->partition_size % book->dimensions) return 0;
      bool any = false;
      for (long e = 0; e < book->entries && !any; e++) any = has_codeword(book, e);
      if (!any) return 0;
    }
  }
  return 1;
}

}  // extern "C"

namespace {

// The check is a few hundred steps, small beside coding a block.
bool runnable(const vorbis_block *vb, const residue_lookup *look, int **in, const int *nonzero,
              int ch) {
  return vb && _res_encodable(look) && in && nonzero && ch > 0;
}

}  // namespace

extern "C" {

long **res1_class(vorbis_block *vb, vorbis_look_residue *vl, int **in, int *nonzero, int ch) {
  auto *look = static_cast<residue_lookup *>(vl);
  if (!runnable(vb, look, in, nonzero, ch)) return nullptr;
  const int used = compact(in, nonzero, ch);
  return used ? _01class(vb, look, in, used) : nullptr;
}

long **res2_class(vorbis_block *vb, vorbis_look_residue *vl, int **in, int *nonzero, int ch) {
  auto *look = static_cast<residue_lookup *>(vl);
  if (!runnable(vb, look, in, nonzero, ch)) return nullptr;
  // The decoder starts every partition at channel 0 of a row.
  if (look->params->partition_size % ch || look->params->begin % ch) return nullptr;
  int any = 0;
  for (int i = 0; i < ch; i++) any |= nonzero[i];
  return any ? _2class(vb, look, in, ch) : nullptr;
}

int res1_forward(oggpack_buffer *opb, vorbis_block *vb, vorbis_look_residue *vl, int **in,
                 int *nonzero, int ch, long **partword, int) {
  auto *look = static_cast<residue_lookup *>(vl);
  if (!opb || !partword || !runnable(vb, look, in, nonzero, ch)) return 0;
  const int used = compact(in, nonzero, ch);
  if (used) _01forward(opb, look, in, used, partword, vb->pcm_end / 2);
  return 0;
}

int res2_forward(oggpack_buffer *opb, vorbis_block *vb, vorbis_look_residue *vl, int **in,
                 int *nonzero, int ch, long **partword, int) {
  auto *look = static_cast<residue_lookup *>(vl);
  if (!opb || !partword || !runnable(vb, look, in, nonzero, ch)) return 0;
  int any = 0;
  for (int i = 0; i < ch; i++) any |= nonzero[i];
  if (!any) return 0;
  // One vector of all channels, interleaved; silent channels take part.
  const long n = vb->pcm_end / 2;
  auto *work = static_cast<int *>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(int)) * ch * (n > 0 ? n : 1)));
  if (!work) return 0;
  for (long j = 0; j < n; j++)
    for (int c = 0; c < ch; c++) work[j * ch + c] = in[c][j];
  _01forward(opb, look, &work, 1, partword, ch * n);
  return 0;
}

}  // extern "C"
