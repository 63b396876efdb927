// The real FFT's power-of-two passes four columns at a time.
#include "enc/fft_forms.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

#include "enc/fft_lanes.h"

}  // namespace

extern "C" const drft_form drft_form_sse2 = {radf2_form<Lanes4>, radf4_form<Lanes4>};
#endif
