/* The forms of the MDCT's stages: four lanes in the portable vector types
 * (SSE2 on x86) for every processor, eight lanes with AVX2 where the build
 * has it. Every lane takes the same float operations in the same order, so
 * all forms give the same bits. Each expects a usable lookup. */
#ifndef SARNIC_MDCT_FORMS_H
#define SARNIC_MDCT_FORMS_H

#include "transforms.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mdct_form {
  void (*backward)(const mdct_lookup *init, float *in, float *out);
  /* The stages the forward transform shares with the inverse one. */
  void (*butterflies)(const mdct_lookup *init, float *x, int points);
  void (*bitreverse)(const mdct_lookup *init, float *x);
} mdct_form;

extern const mdct_form mdct_form_lanes4;
#if defined(SARNIC_HAVE_AVX2)
extern const mdct_form mdct_form_avx2;
#endif

/* The widest form this processor runs, chosen on the first call. */
const mdct_form *mdct_form_select(void);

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
