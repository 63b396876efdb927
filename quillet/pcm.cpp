// quillet: decoded floats to 8- and 16-bit PCM words; the scalar form and the
// choice among the forms.

#include "pcm.h"

#include "handle.h"

#include <cfenv>

namespace quillet {
namespace {

int host_is_big_endian() {
  uint32_t pattern = 0xfeedfaceu;
  unsigned char first;
  std::memcpy(&first, &pattern, 1);
  return first == 0xfe;
}

int vorbis_fpu_setround() {
  int saved = std::fegetround();
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  return saved;
}

void vorbis_fpu_restore(int saved) {
  if (saved != FE_TONEAREST) std::fesetround(saved);
}

const PcmForms kScalar = {
    "scalar",
    {{pcm_words16_scalar<false, false>, pcm_words16_scalar<false, true>},
     {pcm_words16_scalar<true, false>, pcm_words16_scalar<true, true>}},
    {pcm_bytes8_scalar<false>, pcm_bytes8_scalar<true>}};

}  // namespace

const PcmForms *pcm_forms_scalar() { return &kScalar; }

const PcmForms *pcm_forms_sse2() {
#ifdef QUILLET_SSE2
  return &kPcmSse2;
#else
  return nullptr;
#endif
}

#ifdef QUILLET_HAVE_AVX2
namespace {
// The AVX2 file has no 8-bit words of its own: those stay SSE2. Filled in
// when the library loads, from tables that are constant data.
const PcmForms kAvx2WithSse2Bytes = {kPcmAvx2.name,
                                     {{kPcmAvx2.words16[0][0], kPcmAvx2.words16[0][1]},
                                      {kPcmAvx2.words16[1][0], kPcmAvx2.words16[1][1]}},
                                     {kPcmSse2.bytes8[0], kPcmSse2.bytes8[1]}};
}  // namespace
#endif

const PcmForms *pcm_forms_avx2() {
#ifdef QUILLET_HAVE_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &kAvx2WithSse2Bytes : nullptr;
#else
  return nullptr;
#endif
}

const PcmForms *pcm_forms() {
  // Every caller picks the same forms, so a race is harmless; the atomics
  // keep it defined without a guarded static.
  static const PcmForms *chosen = nullptr;
  const PcmForms *f = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
  if (f) return f;
  f = pcm_forms_avx2();
  if (!f) f = pcm_forms_sse2();
  if (!f) f = &kScalar;
  __atomic_store_n(&chosen, f, __ATOMIC_RELAXED);
  return f;
}

void convert_pcm(char *out, float **pcm, long channels, long samples, int word,
                 bool big_endian, bool is_signed) {
  const PcmForms *forms = pcm_forms();
  int saved = vorbis_fpu_setround();
  if (word == 1)
    forms->bytes8[!is_signed](out, pcm, channels, 0, samples);
  else
    forms->words16[big_endian != (host_is_big_endian() != 0)][!is_signed](out, pcm, channels, 0,
                                                                          samples);
  vorbis_fpu_restore(saved);
}

}  // namespace quillet
