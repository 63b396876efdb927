/* The forms of the inverse MDCT: four lanes in the portable vector types
 * (SSE2 on x86) for every processor, eight lanes with AVX2 where the build
 * has it. Every lane takes the same float operations in the same order, so
 * all forms give the same bits. Each expects a usable lookup. */
#ifndef SARNIC_MDCT_FORMS_H
#define SARNIC_MDCT_FORMS_H

#include "transforms.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mdct_backward_fn)(const mdct_lookup *init, float *in, float *out);

void mdct_backward_lanes4(const mdct_lookup *init, float *in, float *out);
#if defined(SARNIC_HAVE_AVX2)
void mdct_backward_avx2(const mdct_lookup *init, float *in, float *out);
#endif

/* The widest form this processor runs, chosen on the first call. */
mdct_backward_fn mdct_backward_select(void);

#ifdef __cplusplus
}

namespace {

constexpr int kMinSize = 64;
constexpr int kMaxSize = 8192;  // largest Vorbis block; bounds the forward scratch

inline bool usable(const mdct_lookup *init) {
  return init && init->trig && init->bit_reverse && init->size >= kMinSize;
}

}  // namespace
#endif

#endif
