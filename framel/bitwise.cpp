// Bit packer: fields of 0..32 bits, least- or most-significant bit first.
#include "framel/framel.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace framel {
namespace {

constexpr long kGrowStep = 256;

constexpr unsigned long mask[33] = {
    0x00000000UL, 0x00000001UL, 0x00000003UL, 0x00000007UL, 0x0000000FUL, 0x0000001FUL,
    0x0000003FUL, 0x0000007FUL, 0x000000FFUL, 0x000001FFUL, 0x000003FFUL, 0x000007FFUL,
    0x00000FFFUL, 0x00001FFFUL, 0x00003FFFUL, 0x00007FFFUL, 0x0000FFFFUL, 0x0001FFFFUL,
    0x0003FFFFUL, 0x0007FFFFUL, 0x000FFFFFUL, 0x001FFFFFUL, 0x003FFFFFUL, 0x007FFFFFUL,
    0x00FFFFFFUL, 0x01FFFFFFUL, 0x03FFFFFFUL, 0x07FFFFFFUL, 0x0FFFFFFFUL, 0x1FFFFFFFUL,
    0x3FFFFFFFUL, 0x7FFFFFFFUL, 0xFFFFFFFFUL};

constexpr unsigned char mask8B[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

enum class Order { kLsbFirst, kMsbFirst };

// Moves the buffer to a block of `size` bytes. On failure the old block is
// still ours: clearing frees it and leaves the error state.
[[nodiscard]] bool reallocate(oggpack_buffer *b, long size) {
  void *grown = std::realloc(b->data, static_cast<size_t>(size));
  if (!grown) {
    oggpack_writeclear(b);
    return false;
  }
  b->data = static_cast<unsigned char *>(grown);
  b->capacity = size;
  b->cursor = b->data + b->byte_pos;
  return true;
}

// Keeps at least 5 bytes allocated from the cursor, the most one field touches.
[[nodiscard]] bool ensure_room(oggpack_buffer *b) {
  if (b->byte_pos < b->capacity - 4) return true;
  if (!b->cursor) return false;
  if (b->capacity > LONG_MAX - kGrowStep) {
    oggpack_writeclear(b);
    return false;
  }
  return reallocate(b, b->capacity + kGrowStep);
}

// When t is a multiple of 8, the byte assigned last is the new current byte
// and reads as zero, because the next write ORs into it.
void advance(oggpack_buffer *b, int t) {
  b->byte_pos += t >> 3;
  b->cursor += t >> 3;
  b->bit_pos = t & 7;
}

template <Order kOrder>
void write_bits(oggpack_buffer *b, unsigned long value, int bits) {
  if (bits < 0 || bits > 32) {
    oggpack_writeclear(b);
    return;
  }
  if (!ensure_room(b)) return;
  const int bp = b->bit_pos;
  const int t = bp + bits;
  unsigned char *p = b->cursor;
  if constexpr (kOrder == Order::kLsbFirst) {
    const unsigned long v = value & mask[bits];
    p[0] = static_cast<unsigned char>(p[0] | (v << bp));
    if (t >= 8) {
      p[1] = static_cast<unsigned char>(v >> (8 - bp));
      if (t >= 16) {
        p[2] = static_cast<unsigned char>(v >> (16 - bp));
        if (t >= 24) {
          p[3] = static_cast<unsigned char>(v >> (24 - bp));
          if (t >= 32) p[4] = bp ? static_cast<unsigned char>(v >> (32 - bp)) : 0;
        }
      }
    }
  } else {
    // The field left-aligned in a 32-bit word; 64-bit arithmetic keeps the
    // shifts defined for bits = 0 and on 32-bit longs.
    const uint64_t w = (static_cast<uint64_t>(value & mask[bits]) << (32 - bits)) & 0xFFFFFFFFu;
    p[0] = static_cast<unsigned char>(p[0] | (w >> (24 + bp)));
    if (t >= 8) {
      p[1] = static_cast<unsigned char>(w >> (16 + bp));
      if (t >= 16) {
        p[2] = static_cast<unsigned char>(w >> (8 + bp));
        if (t >= 24) {
          p[3] = static_cast<unsigned char>(w >> bp);
          if (t >= 32) p[4] = bp ? static_cast<unsigned char>(w << (8 - bp)) : 0;
        }
      }
    }
  }
  advance(b, t);
}

template <Order kOrder>
void write_align(oggpack_buffer *b) {
  if (b->bit_pos) write_bits<kOrder>(b, 0, 8 - b->bit_pos);
}

template <Order kOrder>
void write_trunc(oggpack_buffer *b, long bits) {
  if (!b->cursor) return;
  // Cutting forward or below zero would expose or address bytes never written.
  const unsigned long written = static_cast<unsigned long>(b->byte_pos) * 8u +
                                static_cast<unsigned long>(b->bit_pos);
  if (bits < 0 || static_cast<unsigned long>(bits) > written) return;
  b->byte_pos = bits >> 3;
  b->bit_pos = static_cast<int>(bits - b->byte_pos * 8);
  b->cursor = b->data + b->byte_pos;
  if constexpr (kOrder == Order::kLsbFirst) {
    b->cursor[0] = static_cast<unsigned char>(b->cursor[0] & mask[b->bit_pos]);
  } else {
    b->cursor[0] = static_cast<unsigned char>(b->cursor[0] & mask8B[b->bit_pos]);
  }
}

template <Order kOrder>
void write_copy(oggpack_buffer *b, const void *source, long bits) {
  if (bits < 0 || (bits > 0 && !source)) {
    oggpack_writeclear(b);
    return;
  }
  const unsigned char *src = static_cast<const unsigned char *>(source);
  const long whole = bits / 8;
  const long rest = bits - whole * 8;
  const long span = whole + (b->bit_pos + rest) / 8;  // (bit_pos + bits) / 8 without overflow
  if (b->byte_pos + span >= b->capacity) {
    if (!b->cursor || span > LONG_MAX - kGrowStep - b->byte_pos) {
      oggpack_writeclear(b);
      return;
    }
    if (!reallocate(b, b->byte_pos + span + kGrowStep)) return;
  }
  if (b->bit_pos) {
    for (long i = 0; i < whole; ++i) write_bits<kOrder>(b, src[i], 8);
  } else {
    if (whole > 0) std::memmove(b->cursor, src, static_cast<size_t>(whole));
    b->cursor += whole;
    b->byte_pos += whole;
    b->cursor[0] = 0;
  }
  if (rest) {
    if constexpr (kOrder == Order::kLsbFirst) {
      write_bits<kOrder>(b, src[whole], static_cast<int>(rest));
    } else {
      write_bits<kOrder>(b, static_cast<unsigned long>(src[whole] >> (8 - rest)),
                         static_cast<int>(rest));
    }
  }
}

// Sticky: with bit_pos 1 at byte_pos = capacity every later read needs at
// least one byte beyond the end.
void mark_exhausted(oggpack_buffer *b) {
  b->cursor = nullptr;
  b->byte_pos = b->capacity;
  b->bit_pos = 1;
}

// Reads `bits` bits at the cursor. Returns false when fewer remain.
template <Order kOrder>
[[nodiscard, gnu::always_inline]] inline bool peek_bits(const oggpack_buffer *b, int bits, long *out) {
  const int bp = b->bit_pos;
  const int t = bp + bits;
  if constexpr (kOrder == Order::kLsbFirst) {
    // Away from the end, the five bytes that hold any field at any bit
    // offset, without a branch on the field's width.
    if (b->byte_pos < b->capacity - 4) {
      const unsigned char *p = b->cursor;
      const uint64_t w = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                         static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
                         static_cast<uint64_t>(p[4]) << 32;
      *out = static_cast<long>(static_cast<unsigned long>((w >> bp) & mask[bits]));
      return true;
    }
  }
  if (b->byte_pos >= b->capacity - 4) {
    if (b->byte_pos > b->capacity - ((t + 7) >> 3)) return false;
    if (t == 0) {
      *out = 0;
      return true;
    }
  }
  const unsigned char *p = b->cursor;
  if constexpr (kOrder == Order::kLsbFirst) {
    unsigned long r = static_cast<unsigned long>(p[0]) >> bp;
    if (t > 8) {
      r |= static_cast<unsigned long>(p[1]) << (8 - bp);
      if (t > 16) {
        r |= static_cast<unsigned long>(p[2]) << (16 - bp);
        if (t > 24) {
          r |= static_cast<unsigned long>(p[3]) << (24 - bp);
          if (t > 32 && bp) r |= static_cast<unsigned long>(p[4]) << (32 - bp);
        }
      }
    }
    *out = static_cast<long>(r & mask[bits]);
  } else {
    uint64_t r = static_cast<uint64_t>(p[0]) << (24 + bp);
    if (t > 8) {
      r |= static_cast<uint64_t>(p[1]) << (16 + bp);
      if (t > 16) {
        r |= static_cast<uint64_t>(p[2]) << (8 + bp);
        if (t > 24) {
          r |= static_cast<uint64_t>(p[3]) << bp;
          if (t > 32 && bp) r |= static_cast<uint64_t>(p[4]) >> (8 - bp);
        }
      }
    }
    *out = static_cast<long>(static_cast<unsigned long>((r & 0xFFFFFFFFu) >> (32 - bits)));
  }
  return true;
}

template <Order kOrder>
long look_bits(const oggpack_buffer *b, int bits) {
  if (bits < 0 || bits > 32) return -1;
  long r;
  return peek_bits<kOrder>(b, bits, &r) ? r : -1;
}

template <Order kOrder>
long read_bits(oggpack_buffer *b, int bits) {
  long r;
  if (bits < 0 || bits > 32 || !peek_bits<kOrder>(b, bits, &r)) {
    mark_exhausted(b);
    return -1;
  }
  advance(b, b->bit_pos + bits);
  return r;
}

template <Order kOrder>
long look_bit(const oggpack_buffer *b) {
  if (b->byte_pos >= b->capacity) return -1;
  if constexpr (kOrder == Order::kLsbFirst) return (b->cursor[0] >> b->bit_pos) & 1;
  return (b->cursor[0] >> (7 - b->bit_pos)) & 1;
}

template <Order kOrder>
long read_bit(oggpack_buffer *b) {
  const long r = look_bit<kOrder>(b);
  if (r < 0) {
    mark_exhausted(b);
    return -1;
  }
  oggpack_adv1(b);
  return r;
}

}  // namespace
}  // namespace framel

using framel::Order;

extern "C" {

void oggpack_writeinit(oggpack_buffer *b) {
  std::memset(b, 0, sizeof(*b));
  // A failed allocation leaves the zeroed record, which is the error state.
  b->data = static_cast<unsigned char *>(std::malloc(framel::kGrowStep));
  if (!b->data) return;
  b->cursor = b->data;
  b->data[0] = 0;
  b->capacity = framel::kGrowStep;
}

int oggpack_writecheck(oggpack_buffer *b) { return (b->cursor && b->capacity) ? 0 : -1; }

void oggpack_reset(oggpack_buffer *b) {
  if (!b->cursor) return;
  b->cursor = b->data;
  b->data[0] = 0;
  b->byte_pos = 0;
  b->bit_pos = 0;
}

void oggpack_writeclear(oggpack_buffer *b) {
  if (b->data) std::free(b->data);
  std::memset(b, 0, sizeof(*b));
}

void oggpack_write(oggpack_buffer *b, unsigned long value, int bits) {
  framel::write_bits<Order::kLsbFirst>(b, value, bits);
}

void oggpack_writealign(oggpack_buffer *b) { framel::write_align<Order::kLsbFirst>(b); }

void oggpack_writetrunc(oggpack_buffer *b, long bits) {
  framel::write_trunc<Order::kLsbFirst>(b, bits);
}

void oggpack_writecopy(oggpack_buffer *b, const void *source, long bits) {
  framel::write_copy<Order::kLsbFirst>(b, source, bits);
}

unsigned char *oggpack_get_buffer(oggpack_buffer *b) { return b->data; }

long oggpack_bytes(oggpack_buffer *b) { return b->byte_pos + (b->bit_pos + 7) / 8; }

long oggpack_bits(oggpack_buffer *b) {
  // Unsigned so that a buffer beyond LONG_MAX / 8 bytes wraps instead of overflowing.
  return static_cast<long>(static_cast<unsigned long>(b->byte_pos) * 8u +
                           static_cast<unsigned long>(b->bit_pos));
}

void oggpack_readinit(oggpack_buffer *b, unsigned char *buf, int bytes) {
  std::memset(b, 0, sizeof(*b));
  b->data = b->cursor = buf;
  // Without bytes to read the reader behaves as over an empty packet.
  b->capacity = (buf && bytes > 0) ? bytes : 0;
}

long oggpack_look(oggpack_buffer *b, int bits) {
  return framel::look_bits<Order::kLsbFirst>(b, bits);
}

long oggpack_look1(oggpack_buffer *b) { return framel::look_bit<Order::kLsbFirst>(b); }

void oggpack_adv(oggpack_buffer *b, int bits) {
  // 64-bit sums: a huge count must not overflow; a negative one would walk
  // the cursor back in front of the data, so it exhausts the reader too.
  const int64_t t = static_cast<int64_t>(b->bit_pos) + bits;
  if (bits < 0 || b->byte_pos > static_cast<int64_t>(b->capacity) - ((t + 7) >> 3)) {
    framel::mark_exhausted(b);
    return;
  }
  b->byte_pos += static_cast<long>(t >> 3);
  b->cursor += t >> 3;
  b->bit_pos = static_cast<int>(t & 7);
}

void oggpack_adv1(oggpack_buffer *b) {
  if (++b->bit_pos > 7) {
    b->bit_pos = 0;
    ++b->cursor;
    ++b->byte_pos;
  }
}

long oggpack_read(oggpack_buffer *b, int bits) {
  return framel::read_bits<Order::kLsbFirst>(b, bits);
}

long oggpack_read1(oggpack_buffer *b) { return framel::read_bit<Order::kLsbFirst>(b); }

void oggpackB_writeinit(oggpack_buffer *b) { oggpack_writeinit(b); }
int oggpackB_writecheck(oggpack_buffer *b) { return oggpack_writecheck(b); }
void oggpackB_reset(oggpack_buffer *b) { oggpack_reset(b); }
void oggpackB_writeclear(oggpack_buffer *b) { oggpack_writeclear(b); }

void oggpackB_write(oggpack_buffer *b, unsigned long value, int bits) {
  framel::write_bits<Order::kMsbFirst>(b, value, bits);
}

void oggpackB_writealign(oggpack_buffer *b) { framel::write_align<Order::kMsbFirst>(b); }

void oggpackB_writetrunc(oggpack_buffer *b, long bits) {
  framel::write_trunc<Order::kMsbFirst>(b, bits);
}

void oggpackB_writecopy(oggpack_buffer *b, const void *source, long bits) {
  framel::write_copy<Order::kMsbFirst>(b, source, bits);
}

unsigned char *oggpackB_get_buffer(oggpack_buffer *b) { return oggpack_get_buffer(b); }
long oggpackB_bytes(oggpack_buffer *b) { return oggpack_bytes(b); }
long oggpackB_bits(oggpack_buffer *b) { return oggpack_bits(b); }

void oggpackB_readinit(oggpack_buffer *b, unsigned char *buf, int bytes) {
  oggpack_readinit(b, buf, bytes);
}

long oggpackB_look(oggpack_buffer *b, int bits) {
  return framel::look_bits<Order::kMsbFirst>(b, bits);
}

long oggpackB_look1(oggpack_buffer *b) { return framel::look_bit<Order::kMsbFirst>(b); }
void oggpackB_adv(oggpack_buffer *b, int bits) { oggpack_adv(b, bits); }
void oggpackB_adv1(oggpack_buffer *b) { oggpack_adv1(b); }

long oggpackB_read(oggpack_buffer *b, int bits) {
  return framel::read_bits<Order::kMsbFirst>(b, bits);
}

long oggpackB_read1(oggpack_buffer *b) { return framel::read_bit<Order::kMsbFirst>(b); }

}  // extern "C"
