// The encode side of the headers: the identification and setup header
// packets, with each backend's half of the setup header and the codebooks.
// The decoder never writes these; it reads them in stream_info.cpp.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "backends.h"
#include "codec_setup.h"
#include "enc/codebook_encode.h"
#include "enc/header_pack.h"
#include "floors.h"
#include "residues.h"

namespace {

// Gives -1 when there are no partitions, so the class loop in floor1_pack, which runs up to and
// including this value, writes nothing. The class count never goes into the packet; a reader has
// to find the same maximum from the partition classes. Classes 0, 2, 2 give 2, and so three class
// records, with class 1 written although no partition uses it.
int largest_class(const floor1_params *info) {
  int maxclass = -1;
  for (int j = 0; j < info->partitions; j++)
    if (info->partition_class[j] > maxclass) maxclass = info->partition_class[j];
  return maxclass;
}

// Writes one section of the setup header: the count less one, then for each entry its type and the
// fields its backend packs. The count must be 1 to 64 to fit. On false the buffer already holds
// the count and the type of the entry that failed, so the packet is incomplete.
template <typename Backend>
[[nodiscard]] bool pack_typed(vorbis_info *vi, oggpack_buffer *opb, const Backend *const *backends,
                              int type_count, int count, const int *types,
                              void *const *settings) {
  oggpack_write(opb, static_cast<unsigned long>(count - 1), 6);
  for (int i = 0; i < count; ++i) {
    const int type = types[i];
    oggpack_write(opb, static_cast<unsigned long>(type), 16);
    // The range test must come first, since type indexes the backend table in the next operand.
    if (type < 0 || type >= type_count || !backends[type]->pack || !settings[i]) return false;
    // A plain if would not compile: the mapping backend's pack takes vi as well, and both calls
    // would be checked for each backend type.
    if constexpr (std::is_same_v<Backend, mapping_backend>) {
      backends[type]->pack(vi, settings[i], opb);  // its field widths follow the channel count
    } else {
      backends[type]->pack(settings[i], opb);
    }
  }
  return true;
}

}  // namespace

extern "C" {

// The checks come before the first write, so ERR_FAULT leaves the buffer as it was.
int _vorbis_pack_info(oggpack_buffer *opb, vorbis_info *vi) {
  codec_setup *ci = setup_of(vi);
  if (!ci || ci->block_sizes[0] < 64 || ci->block_sizes[1] < ci->block_sizes[0]) return ERR_FAULT;
  _v_writemagic(opb, HEADER_TYPE_ID);
  oggpack_write(opb, 0, 32);
  oggpack_write(opb, static_cast<unsigned long>(vi->channels), 8);
  oggpack_write(opb, static_cast<unsigned long>(vi->rate), 32);
  // Bitrates go out as maximum, nominal, minimum. A negative one is stored as the low 32 bits of
  // its two's complement, so the sign survives.
  oggpack_write(opb, static_cast<unsigned long>(vi->bitrate_maximum), 32);
  oggpack_write(opb, static_cast<unsigned long>(vi->bitrate_nominal), 32);
  oggpack_write(opb, static_cast<unsigned long>(vi->bitrate_minimum), 32);
  // Block sizes are stored as exponents, short block first: 256 gives ov_ilog(255) = 8 and 2048
  // gives 11. Only powers of two survive this.
  oggpack_write(
      opb, static_cast<unsigned long>(ov_ilog(static_cast<uint32_t>(ci->block_sizes[0] - 1))), 4);
  oggpack_write(
      opb, static_cast<unsigned long>(ov_ilog(static_cast<uint32_t>(ci->block_sizes[1] - 1))), 4);
  // The framing bit, which a decoder requires to be set at the end of the packet.
  oggpack_write(opb, 1, 1);
  return 0;
}

// Sections are written so that what is referred to comes first: books, then floors and residues,
// then the mappings that index those, then the modes that index mappings. ERR_FAULT comes before
// any write, ERR_FALSE after part of the packet is in the buffer.
int _vorbis_pack_books(oggpack_buffer *opb, vorbis_info *vi) {
  codec_setup *ci = setup_of(vi);
  if (!ci) return ERR_FAULT;
  _v_writemagic(opb, HEADER_TYPE_SETUP);

  oggpack_write(opb, static_cast<unsigned long>(ci->book_count - 1), 8);
  for (int i = 0; i < ci->book_count; ++i) {
    // The decoder releases its static books once they are expanded.
    if (!ci->books[i] || vorbis_staticbook_pack(ci->books[i], opb) != 0) return ERR_FALSE;
  }

  // The format's placeholder for time domain transforms: a count of one, stored as 0, and its type
  // 0.
  oggpack_write(opb, 0, 6);
  oggpack_write(opb, 0, 16);

  // The || chain runs left to right and stops at the first failure, which also fixes the order of
  // the sections in the packet.
  if (!pack_typed(vi, opb, _floor_P, FLOOR_TYPES, ci->floor_count, ci->floor_types,
                          ci->floors) ||
      !pack_typed(vi, opb, _residue_P, RESIDUE_TYPES, ci->residue_count,
                          ci->residue_types, ci->residues) ||
      !pack_typed(vi, opb, _mapping_P, MAPPING_TYPES, ci->mapping_count,
                          ci->mapping_types, ci->mappings))
    return ERR_FALSE;

  oggpack_write(opb, static_cast<unsigned long>(ci->mode_count - 1), 6);
  for (int i = 0; i < ci->mode_count; ++i) {
    const mode_params *m = ci->modes[i];
    if (!m) return ERR_FALSE;
    oggpack_write(opb, static_cast<unsigned long>(m->block_flag), 1);
    oggpack_write(opb, static_cast<unsigned long>(m->window_type), 16);
    oggpack_write(opb, static_cast<unsigned long>(m->transform_type), 16);
    oggpack_write(opb, static_cast<unsigned long>(m->mapping), 8);
  }
  oggpack_write(opb, 1, 1);
  return 0;
}

void floor1_pack(vorbis_info_floor *i, oggpack_buffer *opb) {
  const auto *info = static_cast<const floor1_params *>(i);
  const int maxclass = largest_class(info);

  oggpack_write(opb, static_cast<unsigned long>(info->partitions), 5);
  for (int j = 0; j < info->partitions; j++)
    oggpack_write(opb, static_cast<unsigned long>(info->partition_class[j]), 4);

  for (int j = 0; j <= maxclass; j++) {
    // Dimensions 1 to 8 are stored as 0 to 7 to fit three bits.
    oggpack_write(opb, static_cast<unsigned long>(info->class_dimensions[j] - 1), 3);
    oggpack_write(opb, static_cast<unsigned long>(info->class_subclasses[j]), 2);
    // With no subclass bits there is a single sub-book and nothing to select, so the master book
    // is left out.
    if (info->class_subclasses[j])
      oggpack_write(opb, static_cast<unsigned long>(info->class_master_book[j]), 8);
    // class_subclasses is a power of two exponent: 2 means four sub-books. Adding one lets -1, no
    // book, be stored as 0.
    for (int k = 0; k < (1 << info->class_subclasses[j]); k++)
      oggpack_write(opb, static_cast<unsigned long>(info->class_sub_books[j][k] + 1), 8);
  }

  oggpack_write(opb, static_cast<unsigned long>(info->multiplier - 1), 2);
  // x_list[1] reaches the packet only as this width: 128 gives ov_ilog(127) = 7 bits, from which a
  // reader restores 1 << 7. The first two entries are therefore not in the list written below.
  const int rangebits = ov_ilog(static_cast<uint32_t>(info->x_list[1] - 1));
  oggpack_write(opb, static_cast<unsigned long>(rangebits), 4);

  // k runs on across partitions while count is the running total of their dimensions. Partitions
  // of 3 and 4 dimensions write x_list[2..4], then x_list[5..8].
  for (int j = 0, k = 0, count = 0; j < info->partitions; j++) {
    count += info->class_dimensions[info->partition_class[j]];
    for (; k < count; k++)
      oggpack_write(opb, static_cast<unsigned long>(info->x_list[k + 2]), rangebits);
  }
}

void res0_pack(vorbis_info_residue *vr, oggpack_buffer *opb) {
  const auto *info = static_cast<const residue_params *>(vr);
  int acc = 0;

  oggpack_write(opb, static_cast<unsigned long>(info->begin), 24);
  oggpack_write(opb, static_cast<unsigned long>(info->end), 24);
  oggpack_write(opb, static_cast<unsigned long>(info->partition_size - 1), 24);
  oggpack_write(opb, static_cast<unsigned long>(info->classifications - 1), 6);
  oggpack_write(opb, static_cast<unsigned long>(info->class_book), 8);

  for (int j = 0; j < info->classifications; j++) {
    const auto cascade = static_cast<unsigned int>(info->cascade[j]);
    // A cascade is a mask with one bit per stage that has a book. Binary 1011 needs four bits, so
    // it goes out as 011, a set flag, then 1 in five bits. Binary 101 fits in three, and the
    // fourth bit written is the clear flag.
    if (ov_ilog(cascade) > 3) {
      oggpack_write(opb, cascade, 3);
      oggpack_write(opb, 1, 1);
      oggpack_write(opb, cascade >> 3, 5);
    } else {
      oggpack_write(opb, cascade, 4);  // low bits and a clear high flag
    }
    // stage_books is a flat list with one entry per set bit over all classes: masks 1011 and 101
    // make five books.
    acc += std::popcount(cascade);
  }
  for (int j = 0; j < acc; j++)
    oggpack_write(opb, static_cast<unsigned long>(info->stage_books[j]), 8);
}

void mapping0_pack(vorbis_info *vi, vorbis_info_mapping *vm, oggpack_buffer *opb) {
  const auto *info = static_cast<const mapping0_params *>(vm);
  // Just enough bits for a channel index: 1 for stereo, 3 for six channels, 0 for mono.
  const int channel_bits = ov_ilog(static_cast<uint32_t>(vi->channels - 1));

  if (info->submap_count > 1) {
    oggpack_write(opb, 1, 1);
    oggpack_write(opb, static_cast<unsigned long>(info->submap_count - 1), 4);
  } else {
    oggpack_write(opb, 0, 1);
  }

  // Zero steps cannot be stored as a count less one, so a flag bit tells that case apart.
  if (info->coupling_steps > 0) {
    oggpack_write(opb, 1, 1);
    oggpack_write(opb, static_cast<unsigned long>(info->coupling_steps - 1), 8);
    for (int i = 0; i < info->coupling_steps; i++) {
      oggpack_write(opb, static_cast<unsigned long>(info->coupling_magnitude[i]), channel_bits);
      oggpack_write(opb, static_cast<unsigned long>(info->coupling_angle[i]), channel_bits);
    }
  } else {
    oggpack_write(opb, 0, 1);
  }

  oggpack_write(opb, 0, 2);  // reserved

  // With one submap the channels all belong to it, and the list is omitted; the condition must
  // match the flag written above.
  if (info->submap_count > 1) {
    for (int i = 0; i < vi->channels; i++)
      oggpack_write(opb, static_cast<unsigned long>(info->channel_submap[i]), 4);
  }
  for (int i = 0; i < info->submap_count; i++) {
    oggpack_write(opb, 0, 8);  // time submap, unused by the format
    oggpack_write(opb, static_cast<unsigned long>(info->submap_floor[i]), 8);
    oggpack_write(opb, static_cast<unsigned long>(info->submap_residue[i]), 8);
  }
}

}  // extern "C"
