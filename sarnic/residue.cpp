// Residue types 0, 1 and 2: the shared setup-header body and lookup, and the
// decode of a packet's vector-quantised partitions into the channel vectors.
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codeword_reader.h"
#include "codec_setup.h"
#include "dsp.h"
#include "residues.h"

namespace {

int icount(unsigned int v) {
  int ret = 0;
  while (v) {
    ret += static_cast<int>(v & 1);
    v >>= 1;
  }
  return ret;
}

}  // namespace

void res0_free_info(vorbis_info_residue *i) {
  if (!i) return;
  std::memset(i, 0, sizeof(residue_params));
  std::free(i);
}

void res0_free_look(vorbis_look_residue *i) {
  auto *look = static_cast<residue_lookup *>(i);
  if (!look) return;
  if (look->stage_codebooks) {
    for (int j = 0; j < look->classifications; j++) std::free(look->stage_codebooks[j]);
    std::free(look->stage_codebooks);
  }
  std::memset(look, 0, sizeof(*look));
  std::free(look);
}

namespace {

[[nodiscard]] bool read_residue(const codec_setup *ci, residue_params *info,
                                oggpack_buffer *opb) {
  int acc = 0;

  // Early failures of these reads exhaust the packer, so the class book read
  // below fails too.
  info->begin = oggpack_read(opb, 24);
  info->end = oggpack_read(opb, 24);
  info->partition_size = static_cast<int>(oggpack_read(opb, 24) + 1);
  info->classifications = static_cast<int>(oggpack_read(opb, 6) + 1);
  info->class_book = static_cast<int>(oggpack_read(opb, 8));
  if (info->class_book < 0) return false;

  for (int j = 0; j < info->classifications; j++) {
    long cascade = oggpack_read(opb, 3);
    const long high = oggpack_read(opb, 1);
    if (high < 0) return false;
    if (high) {
      const long bits = oggpack_read(opb, 5);
      if (bits < 0) return false;
      cascade |= bits << 3;
    }
    info->cascade[j] = static_cast<int>(cascade);
    acc += icount(static_cast<unsigned int>(cascade));
  }

  for (int j = 0; j < acc; j++) {
    const long book = oggpack_read(opb, 8);
    if (book < 0) return false;
    info->stage_books[j] = static_cast<int>(book);
  }

  if (info->class_book >= ci->book_count) return false;
  for (int j = 0; j < acc; j++) {
    if (info->stage_books[j] >= ci->book_count) return false;
    const static_codebook *s = ci->books[info->stage_books[j]];
    if (!s || s->map_type == 0) return false;  // stages add value vectors
  }

  const static_codebook *c = ci->books[info->class_book];
  if (!c || c->dimensions < 1) return false;
  // Every combination of classifications must have a class codebook entry;
  // stopping at the first excess keeps the product bounded.
  long vals = 1;
  for (long k = 0; k < c->dimensions; k++) {
    vals *= info->classifications;
    if (vals > c->entries) return false;
  }
  info->class_vectors = static_cast<int>(vals);
  return true;
}

}  // namespace

vorbis_info_residue *res0_unpack(vorbis_info *vi, oggpack_buffer *opb) {
  const auto *ci = static_cast<const codec_setup *>(vi->codec_setup);
  if (!ci) return nullptr;
  auto *info = static_cast<residue_params *>(sarnic::codec_calloc(1, sizeof(residue_params)));
  if (!info) return nullptr;
  if (read_residue(ci, info, opb)) return info;
  res0_free_info(info);
  return nullptr;
}

vorbis_look_residue *res0_look(vorbis_dsp_state *vd, vorbis_info_residue *vr) {
  auto *info = static_cast<residue_params *>(vr);
  const auto *ci = static_cast<const codec_setup *>(vd->info->codec_setup);
  auto *look = static_cast<residue_lookup *>(sarnic::codec_calloc(1, sizeof(residue_lookup)));
  if (!look) return nullptr;

  look->params = info;
  look->classifications = info->classifications;
  look->full_books = ci->full_books;
  look->class_codebook = ci->full_books + info->class_book;
  const long dim = look->class_codebook->dimensions;

  look->stage_codebooks =
      static_cast<codebook ***>(sarnic::codec_calloc(static_cast<size_t>(info->classifications),
                                            sizeof(codebook **)));
  if (!look->stage_codebooks) {
    res0_free_look(look);
    return nullptr;
  }
  int acc = 0;
  int maxstage = 0;
  for (int j = 0; j < info->classifications; j++) {
    const auto cascade = static_cast<unsigned int>(info->cascade[j]);
    const int stages = ov_ilog(cascade);
    if (!stages) continue;
    if (stages > maxstage) maxstage = stages;
    look->stage_codebooks[j] =
        static_cast<codebook **>(sarnic::codec_calloc(static_cast<size_t>(stages), sizeof(codebook *)));
    if (!look->stage_codebooks[j]) {
      res0_free_look(look);
      return nullptr;
    }
    for (int k = 0; k < stages; k++) {
      if (!(cascade & (1u << k))) continue;
      const int book = info->stage_books[acc++];
      look->stage_codebooks[j][k] = ci->full_books + book;
    }
  }
  look->stages = maxstage;

  // Settings that were not read from a header are not range-checked; a
  // product beyond the class book leaves no usable class word at all.
  long vals = dim > 0 ? 1 : 0;
  for (long k = 0; k < dim && vals; k++) {
    vals *= info->classifications;
    if (vals > look->class_codebook->entries) vals = 0;
  }
  look->class_vectors = static_cast<int>(vals);
  // decode_map stays absent: a class word's digits are worked out as it is
  // read (ClassSpeller). A table of them costs class_vectors x dimensions
  // ints per residue, which a small setup header can make gigabytes.
  return look;
}

namespace {

// ---- decode ----------------------------------------------------------------

using VectorDecoder = long (*)(codebook *, float *, oggpack_buffer *, int);

// Arena scratch for the rare partitions whose last codebook vector would run
// past the end of the channel vectors. It is reused within one packet, so a
// hostile packet cannot make the arena grow per partition.
struct Scratch {
  float *data = nullptr;
  long size = 0;

  float *get(vorbis_block *vb, long floats) {
    if (floats > size) {
      data = static_cast<float *>(
          _vorbis_block_alloc(vb, floats * static_cast<long>(sizeof(float))));
      size = data ? floats : 0;
      if (!data) return nullptr;
    }
    std::memset(data, 0, sizeof(float) * static_cast<size_t>(floats));
    return data;
  }
};

// Writes the classifications of the partitions that a class word codes:
// its base-`classifications` digits, most significant first, of which the
// first `count` (at most `per_word`) are wanted. The digits come by a
// multiply with a 32-bit reciprocal rather than a division per digit: with
// words below 2^24 and at most 64 classifications the quotient is exact
// (the reciprocal's excess adds under 2^-8, less than the 1/64 that any
// fraction falls short of the next whole number).
class ClassSpeller {
 public:
  ClassSpeller(int classifications, long class_vectors)
      : classifications_(classifications),
        exact_(classifications > 1 && classifications <= 64 && class_vectors <= (1L << 24)) {
    if (exact_) reciprocal_ = (uint64_t{1} << 32) / static_cast<uint64_t>(classifications) + 1;
  }

  // `entry` is below the residue's class_vectors.
  void spell(long entry, long per_word, long count, unsigned char *out) const {
    if (classifications_ == 1) {  // every digit is 0, however wide the word
      std::memset(out, 0, static_cast<size_t>(count));
      return;
    }
    // Here per_word <= 24: classifications^per_word fits in the class book.
    if (exact_) {
      auto x = static_cast<uint64_t>(entry);
      const auto d = static_cast<uint64_t>(classifications_);
      for (long k = per_word - 1; k >= 0; k--) {
        const uint64_t q = (x * reciprocal_) >> 32;
        if (k < count) out[k] = static_cast<unsigned char>(x - q * d);
        x = q;
      }
      return;
    }
    for (long k = per_word - 1; k >= 0; k--) {
      if (k < count) out[k] = static_cast<unsigned char>(entry % classifications_);
      entry /= classifications_;
    }
  }

 private:
  int classifications_;
  bool exact_;
  uint64_t reciprocal_ = 0;
};

// A stage book that cannot add values would stall or misread the packet;
// decoding stops there as it does at the end of the packet.
bool unusable(const codebook *book) {
  return book->dimensions <= 0 || !book->value_list;
}

// Adds one partition of `psize` values at v + offset. Type 0 spreads each
// vector across the partition and never leaves it; type 1 adds whole vectors
// in sequence, so when psize is not a multiple of the book's dimensions the
// last one spills into the next partition, or past `limit` at the end of the
// vector, where the spilled values are dropped.
template <VectorDecoder kDecode, bool kWholeVectors>
long decode_partition(vorbis_block *vb, codebook *book, float *v, long offset, int psize,
                      long limit, Scratch *scratch) {
  if (book->used_entries <= 0) return 0;
  if (unusable(book)) return -1;
  const long dim = book->dimensions;
  // The whole vectors that cover the partition. Where they pass `limit`
  // they are decoded aside and only what lies before `limit` is added.
  // The span is at most psize + dim - 1, which spares the divisions in the
  // common case.
  if (!kWholeVectors || offset + psize + dim - 1 <= limit)
    return kDecode(book, v + offset, &vb->packer, psize);
  const long span = (psize + dim - 1) / dim * dim;
  if (offset + span <= limit) return kDecode(book, v + offset, &vb->packer, psize);

  float *tmp = scratch->get(vb, span);
  if (!tmp) return ERR_FAULT;
  const long ret = kDecode(book, tmp, &vb->packer, psize);
  for (long t = 0; t < limit - offset; t++) v[offset + t] += tmp[t];
  return ret;
}

// Shared decode of types 0 and 1 over the channels that have a floor.
template <VectorDecoder kDecode, bool kWholeVectors>
int _01inverse(vorbis_block *vb, residue_lookup *look, float **in, int ch) {
  const residue_params *info = look->params;
  const int psize = info->partition_size;
  const long per_word = look->class_codebook->dimensions;
  const long limit = vb->pcm_end / 2;
  const long end = info->end < limit ? info->end : limit;
  const long n = end - info->begin;
  if (n <= 0 || per_word <= 0) return 0;

  const long partitions = n / psize;  // a trailing remainder is not coded
  if (partitions == 0) return 0;
  // The classification of every partition of every channel, from pass 0.
  auto **classes = static_cast<unsigned char **>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(unsigned char *)) * ch));
  if (!classes) return ERR_FAULT;
  for (int j = 0; j < ch; j++) {
    classes[j] = static_cast<unsigned char *>(_vorbis_block_alloc(vb, partitions));
    if (!classes[j]) return ERR_FAULT;
  }

  Scratch scratch;
  const ClassSpeller speller(info->classifications, look->class_vectors);
  oggpack_buffer *opb = &vb->packer;
  for (int s = 0; s < look->stages; s++) {
    const int stage_bit = 1 << s;
    for (long i = 0; i < partitions;) {
      const long in_word = per_word < partitions - i ? per_word : partitions - i;
      if (s == 0) {
        for (int j = 0; j < ch; j++) {
          const long entry = vorbis_book_decode(look->class_codebook, opb);
          if (entry < 0 || entry >= look->class_vectors) return 0;
          speller.spell(entry, per_word, in_word, classes[j] + i);
        }
      }
      for (const long word_end = i + in_word; i < word_end; i++) {
        const long offset = info->begin + i * psize;
        for (int j = 0; j < ch; j++) {
          const int c = classes[j][i];
          if (!(info->cascade[c] & stage_bit)) continue;
          codebook **books = look->stage_codebooks[c];
          if (!books || !books[s]) continue;
          const long ret = decode_partition<kDecode, kWholeVectors>(vb, books[s], in[j], offset,
                                                                    psize, limit, &scratch);
          if (ret < 0) return ret == ERR_FAULT ? ERR_FAULT : 0;
        }
      }
    }
  }
  return 0;
}

// Adds one type 1 partition through the pass's reader: whole vectors in
// sequence, as decode_partition does with vorbis_book_decodev_add, with the
// spill past `limit` decoded into `scratch` (zeroed here) and dropped.
// Inlined, as the reader must be.
[[gnu::always_inline]] inline long add_partition(sarnic::CodewordReader &r, const codebook *book, float *v, long offset,
                   int psize, long limit, float *scratch) {
  const sarnic::BookKeys keys(book);
  const long dim = book->dimensions;
  float *out = v + offset;
  long span = 0;
  if (offset + psize + dim - 1 > limit) {
    span = (psize + dim - 1) / dim * dim;
    if (offset + span > limit) {
      std::memset(scratch, 0, sizeof(float) * static_cast<size_t>(span));
      out = scratch;
    }
  }
  long ret;
  switch (dim) {
    case 2: ret = sarnic::add_vectors<2>(r, keys, out, psize); break;
    case 4: ret = sarnic::add_vectors<4>(r, keys, out, psize); break;
    case 8: ret = sarnic::add_vectors<8>(r, keys, out, psize); break;
    default: ret = sarnic::add_vectors<0>(r, keys, out, psize); break;
  }
  if (out == scratch)
    for (long t = 0; t < limit - offset; t++) v[offset + t] += scratch[t];
  return ret;
}

// Type 1 over the channels that have a floor: the walk of _01inverse, with
// the class words and partitions of a pass taken by one register-held
// reader. The scratch for a spill past the end is set aside first, since
// no call may happen while the reader holds the packet.
int res1_decode(vorbis_block *vb, residue_lookup *look, float **in, int ch) {
  const residue_params *info = look->params;
  const int psize = info->partition_size;
  const codebook *class_book = look->class_codebook;
  const long per_word = class_book->dimensions;
  const long limit = vb->pcm_end / 2;
  const long end = info->end < limit ? info->end : limit;
  const long n = end - info->begin;
  if (n <= 0 || per_word <= 0) return 0;

  const long partitions = n / psize;  // a trailing remainder is not coded
  if (partitions == 0 || look->stages <= 0) return 0;
  if (class_book->used_entries <= 0) return 0;  // the first class word fails
  auto **classes = static_cast<unsigned char **>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(unsigned char *)) * ch));
  if (!classes) return ERR_FAULT;
  for (int j = 0; j < ch; j++) {
    classes[j] = static_cast<unsigned char *>(_vorbis_block_alloc(vb, partitions));
    if (!classes[j]) return ERR_FAULT;
  }
  long max_dim = 0;
  for (int c = 0; c < look->classifications; c++) {
    codebook **books = look->stage_codebooks[c];
    for (int s = 0; books && s < look->stages; s++)
      if ((info->cascade[c] & (1 << s)) && books[s] && books[s]->dimensions > max_dim)
        max_dim = books[s]->dimensions;
  }
  float *scratch = nullptr;
  const long last_end = info->begin + partitions * psize;
  if (max_dim > 0 && last_end + max_dim - 1 > limit) {
    scratch = static_cast<float *>(_vorbis_block_alloc(
        vb, (psize + max_dim - 1) * static_cast<long>(sizeof(float))));
    if (!scratch) return ERR_FAULT;
  }

  const sarnic::BookKeys class_keys(class_book);
  const ClassSpeller speller(info->classifications, look->class_vectors);
  sarnic::CodewordReader r(&vb->packer);
  for (int s = 0; s < look->stages; s++) {
    const int stage_bit = 1 << s;
    for (long i = 0; i < partitions;) {
      const long in_word = per_word < partitions - i ? per_word : partitions - i;
      if (s == 0) {
        for (int j = 0; j < ch; j++) {
          const long pos = r.next(class_keys);
          if (pos < 0) return 0;
          const long entry = class_book->decode_index[pos];
          if (entry >= look->class_vectors) return 0;
          speller.spell(entry, per_word, in_word, classes[j] + i);
        }
      }
      for (const long word_end = i + in_word; i < word_end; i++) {
        const long offset = info->begin + i * psize;
        for (int j = 0; j < ch; j++) {
          const int c = classes[j][i];
          if (!(info->cascade[c] & stage_bit)) continue;
          codebook **books = look->stage_codebooks[c];
          if (!books || !books[s]) continue;
          const codebook *book = books[s];
          if (book->used_entries <= 0) continue;
          if (unusable(book)) return 0;
          if (add_partition(r, book, in[j], offset, psize, limit, scratch) < 0) return 0;
        }
      }
    }
  }
  return 0;
}

// Types 0 and 1 code only the channels that have a floor in this packet.
int compact(float **in, const int *nonzero, int ch) {
  int used = 0;
  for (int i = 0; i < ch; i++)
    if (nonzero[i]) in[used++] = in[i];
  return used;
}

}  // namespace

int res0_inverse(vorbis_block *vb, vorbis_look_residue *vl, float **in, int *nonzero, int ch) {
  const int used = compact(in, nonzero, ch);
  if (!used) return 0;
  return _01inverse<vorbis_book_decodevs_add, false>(vb, static_cast<residue_lookup *>(vl), in,
                                                     used);
}

int res1_inverse(vorbis_block *vb, vorbis_look_residue *vl, float **in, int *nonzero, int ch) {
  const int used = compact(in, nonzero, ch);
  if (!used) return 0;
  return res1_decode(vb, static_cast<residue_lookup *>(vl), in, used);
}

int res2_inverse(vorbis_block *vb, vorbis_look_residue *vl, float **in, int *nonzero, int ch) {
  auto *look = static_cast<residue_lookup *>(vl);
  const residue_params *info = look->params;
  const int psize = info->partition_size;
  const long per_word = look->class_codebook->dimensions;
  const long half = vb->pcm_end / 2;
  const long limit = half * ch;
  const long end = info->end < limit ? info->end : limit;
  const long n = end - info->begin;
  if (n <= 0 || ch <= 0 || per_word <= 0) return 0;

  int any = 0;
  for (int i = 0; i < ch; i++) any |= nonzero[i];
  if (!any) return 0;

  const long partitions = n / psize;
  if (partitions == 0) return 0;
  auto *classes = static_cast<unsigned char *>(_vorbis_block_alloc(vb, partitions));
  if (!classes) return ERR_FAULT;

  const codebook *class_book = look->class_codebook;
  if (look->stages <= 0) return 0;
  if (class_book->used_entries <= 0) return 0;  // the first class word fails

  // Class words and partitions follow each other in the packet; one reader
  // takes them all, so the bit word stays in a register for the whole pass.
  const sarnic::BookKeys class_keys(class_book);
  const ClassSpeller speller(info->classifications, look->class_vectors);
  sarnic::CodewordReader r(&vb->packer);
  for (int s = 0; s < look->stages; s++) {
    const int stage_bit = 1 << s;
    for (long i = 0; i < partitions;) {
      const long in_word = per_word < partitions - i ? per_word : partitions - i;
      if (s == 0) {
        const long pos = r.next(class_keys);
        if (pos < 0) return 0;
        const long entry = class_book->decode_index[pos];
        if (entry >= look->class_vectors) return 0;
        speller.spell(entry, per_word, in_word, classes + i);
      }
      for (const long word_end = i + in_word; i < word_end; i++) {
        const int c = classes[i];
        if (!(info->cascade[c] & stage_bit)) continue;
        codebook **books = look->stage_codebooks[c];
        if (!books || !books[s]) continue;
        const codebook *book = books[s];
        if (book->used_entries <= 0) continue;
        if (unusable(book)) return 0;
        // The channel-interleaving add stops at row (offset + psize) / ch,
        // which the clipped end keeps within the vectors.
        const sarnic::BookKeys keys(book);
        if (sarnic::add_channel_interleaved(r, keys, in, info->begin + i * psize, ch, psize) < 0)
          return 0;
      }
    }
  }
  return 0;
}
