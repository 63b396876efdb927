// quillet: what a link's setup header costs to keep loaded, priced from the
// header packet itself.
//
// A few hundred header bytes may declare a megabyte of codebook entries, so
// the books are read from the packet and priced by their entries and values;
// everything after them is priced per byte of the packet.

#include "handle.h"

namespace quillet {
namespace {

// Prices, generous against what the decoder keeps: per byte of the packet
// after the books (the floors, residues, mappings and modes), per book (its records and lookup
// tables), per entry (its length), per used entry (codeword, entry number,
// length), per value listed in the header, and per value decoded for each
// used entry of a book with values.
constexpr uint64_t kPerRecordByte = 1024;
constexpr uint64_t kPerBook = 8192;
constexpr uint64_t kPerEntry = 1;
constexpr uint64_t kPerUsedEntry = 12;
constexpr uint64_t kPerListedValue = 8;
constexpr uint64_t kPerDecodedValue = 4;

int bit_length(uint64_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// Bits left to read in the packet.
int64_t bits_left(oggpack_buffer *b, long bytes) {
  return static_cast<int64_t>(bytes) * 8 - oggpack_bits(b);
}

// The largest v with v^dimensions <= entries: a lattice book's values per
// dimension.
uint64_t lattice_values(uint64_t entries, uint64_t dimensions) {
  if (dimensions == 0) return 0;
  uint64_t low = 0, high = entries < 1 ? 1 : entries;
  while (low < high) {  // largest v in [0, entries] whose power fits
    uint64_t v = low + (high - low + 1) / 2;
    uint64_t power = 1;
    bool fits = true;  // 1 always does; larger values overflow within 24 steps
    for (uint64_t d = 0; d < dimensions && fits && v > 1; ++d) {
      if (power > entries / v) fits = false;
      else power *= v;
    }
    if (fits) low = v;
    else high = v - 1;
  }
  return low;
}

// One codebook from the packet, priced; false when the packet ends early.
bool price_book(oggpack_buffer *b, long bytes, uint64_t *cost) {
  if (oggpack_read(b, 24) != 0x564342) return false;
  const long dimensions = oggpack_read(b, 16);
  const long entries = oggpack_read(b, 24);
  const long ordered = oggpack_read(b, 1);
  if (dimensions < 0 || entries < 0 || ordered < 0) return false;
  uint64_t used = 0;
  if (ordered) {
    if (oggpack_read(b, 5) < 0) return false;
    for (long entry = 0; entry < entries;) {
      const long run = oggpack_read(b, bit_length(static_cast<uint64_t>(entries - entry)));
      if (run < 0) return false;
      entry += run;
      if (entry > entries) return false;
    }
    used = static_cast<uint64_t>(entries);
  } else {
    const long sparse = oggpack_read(b, 1);
    if (sparse < 0) return false;
    for (long entry = 0; entry < entries; ++entry) {
      if (sparse) {
        const long present = oggpack_read(b, 1);
        if (present < 0) return false;
        if (!present) continue;
      }
      if (oggpack_read(b, 5) < 0) return false;
      ++used;
    }
  }
  const long map_type = oggpack_read(b, 4);
  if (map_type < 0) return false;
  uint64_t listed = 0;
  if (map_type == 1 || map_type == 2) {
    // Minimum and delta (32 bits each), value width, sequence flag.
    if (oggpack_read(b, 16) < 0 || oggpack_read(b, 16) < 0 || oggpack_read(b, 16) < 0 ||
        oggpack_read(b, 16) < 0)
      return false;
    const long width = oggpack_read(b, 4);
    if (width < 0 || oggpack_read(b, 1) < 0) return false;
    listed = map_type == 1 ? lattice_values(static_cast<uint64_t>(entries), static_cast<uint64_t>(dimensions))
                           : static_cast<uint64_t>(entries) * static_cast<uint64_t>(dimensions);
    const uint64_t skip = listed * static_cast<uint64_t>(width + 1);
    if (static_cast<int64_t>(skip) > bits_left(b, bytes)) return false;
    for (uint64_t done = 0; done < skip;) {
      const int step = skip - done > (1u << 30) ? 1 << 30 : static_cast<int>(skip - done);
      oggpack_adv(b, step);
      done += static_cast<uint64_t>(step);
    }
  }
  *cost += kPerBook + kPerEntry * static_cast<uint64_t>(entries) + kPerUsedEntry * used +
           kPerListedValue * listed;
  if (map_type == 1 || map_type == 2)
    *cost += kPerDecodedValue * used * static_cast<uint64_t>(dimensions);
  return true;
}

}  // namespace

uint64_t setup_cost(const ogg_packet *setup) {
  if (!setup || !setup->data || setup->size <= 7) return 0;
  const long bytes = setup->size;
  uint64_t cost = 0;
  oggpack_buffer b;
  oggpack_readinit(&b, setup->data + 7, static_cast<int>(bytes - 7));  // past the packet type and name
  const long books = oggpack_read(&b, 8);
  for (long i = 0; i <= books && books >= 0; ++i)
    if (!price_book(&b, bytes - 7, &cost)) break;
  const int64_t rest = bits_left(&b, bytes - 7);
  if (rest > 0) cost += kPerRecordByte * static_cast<uint64_t>((rest + 7) / 8);
  return cost;
}

}  // namespace quillet
