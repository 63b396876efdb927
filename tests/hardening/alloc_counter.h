// Counts the heap bytes held by the whole process (libraries included), with
// a ceiling that ends the process at once when crossed. Without sanitizers
// the test binary interposes the C allocator; under AddressSanitizer the
// sanitizer's allocation hooks do the counting.
#ifndef HARDENING_ALLOC_COUNTER_H
#define HARDENING_ALLOC_COUNTER_H

#include <cstddef>

namespace alloc_counter {

// Bytes held now, and the most held since the last reset_peak.
size_t current();
size_t peak();
void reset_peak();
// When more than `bytes` are held, the process ends with `exit_code` from
// inside the allocation. 0 switches the ceiling off.
void set_ceiling(size_t bytes, int exit_code);
// False where allocations cannot be observed; measurements are then 0.
bool active();

}  // namespace alloc_counter

#endif  // HARDENING_ALLOC_COUNTER_H
