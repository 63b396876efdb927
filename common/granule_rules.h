// How granule positions fix the samples a Vorbis stream yields: the
// bookkeeping the decoder does as it takes in each block, which the
// command-line tool repeats without decoding to report exact durations.
// Header-only and free of symbols, so both follow the one rule without the
// tool depending on the codec's internals.
#ifndef COMMON_GRANULE_RULES_H
#define COMMON_GRANULE_RULES_H

#include <cstdint>

#include "saturating.h"

namespace granule_rules {

// Full-rate samples finished between the centres of two neighbouring blocks.
constexpr int64_t lap(long prev_block_size, long block_size) {
  return prev_block_size / 4 + block_size / 4;
}

// A packet that does not follow the last one (or the first one) makes the
// position and the count unknown (-1) again.
inline void follow_packet(int64_t &sequence, int64_t &granule, int64_t &sample_count,
                          int64_t packet_number) {
  if (sequence == -1 ||
      static_cast<uint64_t>(sequence) + 1 != static_cast<uint64_t>(packet_number)) {
    granule = -1;
    sample_count = -1;
  }
  sequence = packet_number;
}

// Samples to cut from the front and from the end of what a block finished.
struct Trim {
  int64_t front = 0;
  int64_t end = 0;
};

// One block taken in: it finishes `lap` samples after the previous one
// (the first after a (re)start finishes none) and came in a packet with
// `page_granule` and `eof`; at most `available` finished samples may be cut.
inline Trim take_block(int64_t &granule, int64_t &sample_count, int64_t lap,
                       int64_t page_granule, bool eof, int64_t available) {
  Trim trim;
  sample_count = sample_count == -1 ? 0 : saturating::add(sample_count, lap);
  if (granule == -1) {
    if (page_granule == -1) return trim;
    granule = page_granule;
    if (sample_count > page_granule) {
      // More samples than the first position allows: the stream began
      // inside a block, or, on its last page, is shorter than its first
      // blocks.
      int64_t cut = saturating::positive_difference(sample_count, page_granule);
      if (cut > available) cut = available;
      (eof ? trim.end : trim.front) = cut;
    }
    return trim;
  }
  granule = saturating::add(granule, lap);
  if (page_granule != -1 && granule != page_granule) {
    if (granule > page_granule && eof) {
      // The final block is only partly used.
      int64_t cut = saturating::positive_difference(granule, page_granule);
      if (cut > available) cut = available;
      trim.end = cut;
    }
    granule = page_granule;  // the page's position wins, even when it goes back
  }
  return trim;
}

}  // namespace granule_rules

#endif
