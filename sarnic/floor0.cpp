// Floor type 0: its setup-header body, the lazily built Bark map and the
// decode of a packet's LSP coefficients into a spectral envelope.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "codec_setup.h"
#include "dsp.h"
#include "floors.h"

void floor0_free_info(vorbis_info_floor *i) {
  if (!i) return;
  std::memset(i, 0, sizeof(floor0_params));
  std::free(i);
}

void floor0_free_look(vorbis_look_floor *i) {
  auto *look = static_cast<floor0_lookup *>(i);
  if (!look) return;
  if (look->linear_map) {
    std::free(look->linear_map[0]);
    std::free(look->linear_map[1]);
    std::free(look->linear_map);
  }
  std::memset(look, 0, sizeof(*look));
  std::free(look);
}

namespace {

[[nodiscard]] bool read_floor(const codec_setup *ci, floor0_params *info, oggpack_buffer *opb) {
  info->order = static_cast<int>(oggpack_read(opb, 8));
  info->rate = oggpack_read(opb, 16);
  info->bark_map_size = oggpack_read(opb, 16);
  info->amplitude_bits = static_cast<int>(oggpack_read(opb, 6));
  info->amplitude_offset = static_cast<int>(oggpack_read(opb, 8));
  info->book_list_size = static_cast<int>(oggpack_read(opb, 4) + 1);

  if (info->order < 1 || info->rate < 1 || info->bark_map_size < 1 || info->book_list_size < 1)
    return false;

  for (int j = 0; j < info->book_list_size; j++) {
    const long book = oggpack_read(opb, 8);
    if (book < 0 || book >= ci->book_count) return false;
    const static_codebook *s = ci->books[book];
    // The coefficients are vector values, so a book without them is useless.
    if (!s || s->map_type == 0 || s->dimensions < 1) return false;
    info->book_list[j] = static_cast<int>(book);
  }
  return true;
}

}  // namespace

vorbis_info_floor *floor0_unpack(vorbis_info *vi, oggpack_buffer *opb) {
  const auto *ci = static_cast<const codec_setup *>(vi->codec_setup);
  if (!ci) return nullptr;
  auto *info = static_cast<floor0_params *>(sarnic::codec_calloc(1, sizeof(floor0_params)));
  if (!info) return nullptr;
  if (read_floor(ci, info, opb)) return info;
  floor0_free_info(info);
  return nullptr;
}

vorbis_look_floor *floor0_look(vorbis_dsp_state *, vorbis_info_floor *i) {
  auto *info = static_cast<floor0_params *>(i);
  auto *look = static_cast<floor0_lookup *>(sarnic::codec_calloc(1, sizeof(floor0_lookup)));
  if (!look) return nullptr;
  look->bark_map_size = static_cast<int>(info->bark_map_size);
  look->order = info->order;
  look->params = info;
  look->linear_map = static_cast<int **>(sarnic::codec_calloc(2, sizeof(int *)));
  if (!look->linear_map) {
    std::free(look);
    return nullptr;
  }
  return look;
}

namespace {

// Bark scale of a frequency in Hz. The constants are single precision and the
// arctangents double, as the format defines the map.
double to_bark(float f) {
  return 13.1f * std::atan(static_cast<double>(0.00074f * f)) +
         2.24f * std::atan(static_cast<double>(f * f * 1.85e-8f)) +
         static_cast<double>(1e-4f * f);
}

void floor0_map_lazy_init(vorbis_block *vb, const floor0_params *info, floor0_lookup *look) {
  const int w = static_cast<int>(vb->block_flag);
  if (!look->linear_map || look->linear_map[w]) return;

  const auto *ci = static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
  const int n = static_cast<int>(ci->block_sizes[w] / 2);
  const int ln = look->bark_map_size;
  const float hr = static_cast<float>(info->rate) / 2.f;
  const float scale = static_cast<float>(ln / to_bark(hr));

  int *map = static_cast<int *>(sarnic::codec_malloc(sizeof(int) * (static_cast<size_t>(n) + 1)));
  if (!map) return;
  for (int j = 0; j < n; j++) {
    const float f = hr / static_cast<float>(n) * static_cast<float>(j);
    int val = static_cast<int>(std::floor(to_bark(f) * scale));
    if (val >= ln) val = ln - 1;
    map[j] = val;
  }
  map[n] = -1;  // ends the last run in vorbis_lsp_to_curve
  look->linear_map[w] = map;
  look->half_sizes[w] = n;
}

// Reads an unsigned field of up to 32 bits. Wider fields fail as a single
// read would; 17..32 bits are read in two parts so that a value with the top
// bit set stays positive where long has 32 bits.
[[nodiscard]] bool read_unsigned(oggpack_buffer *opb, int bits, uint32_t *out) {
  if (bits <= 16 || bits > 32) {
    const long v = oggpack_read(opb, bits);
    if (v < 0) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }
  const long lo = oggpack_read(opb, 16);
  const long hi = oggpack_read(opb, bits - 16);
  if (lo < 0 || hi < 0) return false;
  *out = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
  return true;
}

}  // namespace

void *floor0_inverse1(vorbis_block *vb, vorbis_look_floor *i) {
  auto *look = static_cast<floor0_lookup *>(i);
  const floor0_params *info = look->params;
  const auto *ci = static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
  oggpack_buffer *opb = &vb->packer;

  uint32_t ampraw = 0;
  if (!read_unsigned(opb, info->amplitude_bits, &ampraw) || ampraw == 0) return nullptr;
  const float maxval =
      static_cast<float>((uint64_t{1} << info->amplitude_bits) - 1);
  const float amp = static_cast<float>(ampraw) / maxval * static_cast<float>(info->amplitude_offset);

  const long booknum = oggpack_read(opb, ov_ilog(static_cast<uint32_t>(info->book_list_size)));
  if (booknum < 0 || booknum >= info->book_list_size) return nullptr;

  codebook *b = ci->full_books + info->book_list[booknum];
  const long dim = b->dimensions;
  if (dim < 1) return nullptr;
  auto *lsp = static_cast<float *>(
      _vorbis_block_alloc(vb, static_cast<long>(sizeof(float)) * (look->order + dim + 1)));
  if (!lsp) return nullptr;  // the packet is refused: the arena noted why
  if (vorbis_book_decodev_set(b, lsp, opb, look->order) == -1) return nullptr;

  // Each vector is coded relative to the last coefficient of the one before.
  float last = 0.f;
  for (int j = 0; j < look->order;) {
    for (long k = 0; k < dim && j < look->order; k++, j++) lsp[j] += last;
    last = lsp[j - 1];
  }
  lsp[look->order] = amp;
  return lsp;
}

int floor0_inverse2(vorbis_block *vb, vorbis_look_floor *i, void *memo, float *out) {
  auto *look = static_cast<floor0_lookup *>(i);
  const floor0_params *info = look->params;
  floor0_map_lazy_init(vb, info, look);
  const int w = static_cast<int>(vb->block_flag);
  int *map = look->linear_map ? look->linear_map[w] : nullptr;

  if (memo && map) {
    auto *lsp = static_cast<float *>(memo);
    vorbis_lsp_to_curve(out, map, look->half_sizes[w], look->bark_map_size, lsp, look->order,
                        lsp[look->order], static_cast<float>(info->amplitude_offset));
    return 1;
  }
  const auto *ci = static_cast<const codec_setup *>(vb->dsp->info->codec_setup);
  std::memset(out, 0, sizeof(*out) * static_cast<size_t>(ci->block_sizes[w] / 2));
  return 0;
}
