// Fails chosen allocations of the libraries. The test binary links the
// libraries' own objects with the C allocator wrapped (--wrap), so every
// allocation they make passes through here, with or without sanitizers.
#ifndef OOM_FAILING_ALLOC_H
#define OOM_FAILING_ALLOC_H

namespace failing_alloc {

// Counting starts over; allocation number `n` (from 1) fails, and with
// `onwards` every one after it too. 0: none fails.
void arm(long n, bool onwards = false);
// Allocations attempted since arm, and whether one was refused.
long attempts();
bool refused();
// Blocks held now that were allocated through the wrapped calls.
long held();

}  // namespace failing_alloc

#endif
