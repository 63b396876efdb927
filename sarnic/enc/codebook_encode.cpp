// Codebooks on the encode side: the setup header's codebook format written
// out, the expansion an encoder codes with, and entry encoding.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "enc/codebook_encode.h"

extern "C" {

// The result holds the sign in bit 31, the exponent plus 768 in bits 21 to 30 and the mantissa
// below: 1.0 gives exponent 0 and mantissa 2^20, so 0x60100000.
long _float32_pack(float val) {
  uint32_t sign = 0;
  double x = val;
  if (x < 0) {
    sign = 0x80000000u;
    x = -x;
  }
  // Zero has no exponent; a zero mantissa still reads back as zero.
  if (!(x > 0) || !std::isfinite(x)) return static_cast<long>(static_cast<unsigned long>(sign));
  // The 0.001 guards exact powers of two: if the logarithm of 8 came out a hair under 3, the
  // mantissa would be 2^21 and spill into the exponent field.
  const long exp = static_cast<long>(std::floor(std::log(x) / 0.6931471805599453 + 0.001));
  const long mant = static_cast<long>(std::rint(std::ldexp(x, static_cast<int>(20 - exp))));
  const uint32_t packed =
      sign | ((static_cast<uint32_t>(exp + 768) & 0x3FFu) << 21) | static_cast<uint32_t>(mant);
  // Stored as a header field would read back: unsigned 32 bits in a long.
  return static_cast<long>(static_cast<unsigned long>(packed));
}

// The book keeps a pointer to source, so source must outlive it. Whatever dest held before is
// overwritten, not freed.
int vorbis_book_init_encode(codebook *dest, const static_codebook *source) {
  std::memset(dest, 0, sizeof(*dest));
  dest->static_book = source;
  dest->entries = source->entries;
  dest->used_entries = source->entries;
  dest->dimensions = source->dimensions;
  dest->code_list = _make_words(source->length_list, source->entries, 0);
  if (!dest->code_list) {  // no memory, or lengths that are no prefix code
    vorbis_book_clear(dest);
    return -1;
  }
  dest->lattice_count = static_cast<int>(_book_maptype1_quantvals(source));
  dest->min_value = static_cast<int>(std::rint(_float32_unpack(source->quant_min)));
  dest->delta_value = static_cast<int>(std::rint(_float32_unpack(source->quant_delta)));
  return 0;
}

// A -1 comes only after the sizes, lengths and map type are written, so the packer then holds a
// partial book.
int vorbis_staticbook_pack(const static_codebook *c, oggpack_buffer *b) {
  const long entries = c->entries;
  oggpack_write(b, static_cast<unsigned long>(BOOK_SYNC_PATTERN), 24);
  oggpack_write(b, static_cast<unsigned long>(c->dimensions), 16);
  oggpack_write(b, static_cast<unsigned long>(entries), 24);

  // Run coding needs lengths that never fall. An unused entry, length 0, rules it out, as the
  // lengths are stored less one.
  bool ordered = true;
  for (long i = 1; i < entries; ++i) {
    if (c->length_list[i - 1] == 0 || c->length_list[i] < c->length_list[i - 1]) {
      ordered = false;
      break;
    }
  }

  if (ordered) {
    oggpack_write(b, 1, 1);
    oggpack_write(b, static_cast<unsigned long>(entries > 0 ? c->length_list[0] - 1 : 0), 5);
    long count = 0;
    for (long i = 1; i < entries; ++i) {
      // A rise of more than one length writes empty runs for the lengths skipped.
      for (int k = c->length_list[i - 1]; k < c->length_list[i]; ++k) {
        // Lengths 1,3,3,3,3 write a run of 1 for length 1, an empty run for length 2, then 4 after
        // the loop. Each field is only as wide as the count of entries left needs, which a reader
        // can work out too.
        oggpack_write(b, static_cast<unsigned long>(i - count),
                      ov_ilog(static_cast<uint32_t>(entries - count)));
        count = i;
      }
    }
    oggpack_write(b, static_cast<unsigned long>(entries - count),
                  ov_ilog(static_cast<uint32_t>(entries - count)));
  } else {
    oggpack_write(b, 0, 1);
    bool sparse = false;
    for (long i = 0; i < entries; ++i) {
      if (c->length_list[i] == 0) {
        sparse = true;
        break;
      }
    }
    // Only a sparse book spends a presence bit per entry.
    oggpack_write(b, sparse ? 1 : 0, 1);
    for (long i = 0; i < entries; ++i) {
      const int len = c->length_list[i];
      if (sparse) {
        if (len == 0) {
          oggpack_write(b, 0, 1);
          continue;
        }
        oggpack_write(b, 1, 1);
      }
      oggpack_write(b, static_cast<unsigned long>(len - 1), 5);
    }
  }

  oggpack_write(b, static_cast<unsigned long>(c->map_type), 4);
  if (c->map_type == 0) return 0;
  if (c->map_type < 0 || c->map_type > 2 || !c->quant_values) return -1;

  oggpack_write(b, static_cast<unsigned long>(c->quant_min), 32);
  oggpack_write(b, static_cast<unsigned long>(c->quant_delta), 32);
  oggpack_write(b, static_cast<unsigned long>(c->value_bits - 1), 4);
  oggpack_write(b, static_cast<unsigned long>(c->sequence_flag), 1);
  // Type 1 stores one short list that all dimensions share: 81 entries in 4 dimensions need 3
  // values, where type 2 needs 324. The product is taken in 64 bits because it can pass 32.
  const int64_t count = c->map_type == 1 ? _book_maptype1_quantvals(c)
                                         : static_cast<int64_t>(entries) * c->dimensions;
  for (int64_t i = 0; i < count; ++i) {
    const long v = c->quant_values[i];
    oggpack_write(b, static_cast<unsigned long>(v < 0 ? -v : v), c->value_bits);
  }
  return 0;
}

// Returns the bits written. An entry out of range writes nothing and gives 0, as does an unused
// one.
int vorbis_book_encode(codebook *book, int a, oggpack_buffer *b) {
  const static_codebook *s = book->static_book;
  if (!s || a < 0 || a >= s->entries) return 0;
  oggpack_write(b, book->code_list[a], s->length_list[a]);
  return s->length_list[a];
}

// Failure is -1 here because 0 is a valid codeword.
int vorbis_book_codeword(codebook *book, int entry) {
  if (!book->static_book || entry < 0 || entry >= book->static_book->entries) return -1;
  return static_cast<int>(book->code_list[entry]);
}

// A 0 means an unused entry, -1 one out of range.
int vorbis_book_codelen(codebook *book, int entry) {
  if (!book->static_book || entry < 0 || entry >= book->static_book->entries) return -1;
  return book->static_book->length_list[entry];
}

}  // extern "C"
