// Linear prediction: coefficients from data, prediction from coefficients,
// and the conversion of a predictor to line spectral pairs.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "enc/lpc.h"

namespace {

// Chebyshev form of a symmetric polynomial, in place.
void cheby(float *g, int ord) {
  // Rewrites a sum of cosines of multiples of w as a polynomial in cos w, by cos jw = 2 cos w cos
  // (j-1)w - cos (j-2)w. The constant is halved because the other terms stand for symmetric pairs.
  // {2, 3, 1} becomes {0, 3, 2}.
  g[0] *= .5f;
  for (int i = 2; i <= ord; i++) {
    // j must fall: g[j] has to receive its share from g[j + 2] before it is itself folded down and
    // doubled.
    for (int j = ord; j >= i; j--) {
      g[j - 2] -= g[j];
      g[j] += g[j];
    }
  }
}

// Larger values first.
int comp(const void *a, const void *b) {
  const float x = *static_cast<const float *>(a);
  const float y = *static_cast<const float *>(b);
  // Comparing rather than subtracting keeps differences below 1, which a conversion to int would
  // lose.
  return (x < y) - (x > y);
}

// A root search that has not settled after this many steps is taken as
// failed: a root at 0 makes the relative step 0/0, and non-finite
// coefficients never settle at all.
constexpr int kLaguerreSteps = 1000;

// Finds real roots one at a time, starting from 0, and divides each out before seeking the next.
// The coefficients are copied, so a stays intact for Newton_Raphson; scratch needs ord + 1
// doubles.
int Laguerre_With_Deflation(const float *a, int ord, float *r, double *scratch) {
  double *defl = scratch;
  for (int i = 0; i <= ord; i++) defl[i] = a[i];

  for (int m = ord; m > 0; m--) {
    double x = 0.0;
    for (int step = 0;; ++step) {
      if (step == kLaguerreSteps) return -1;
      double p = defl[m];
      double p1 = 0.0;
      double p2 = 0.0;
      for (int i = m; i > 0; i--) {
        // The order matters: p2 and p1 must use the values of p1 and p from before this step.
        p2 = x * p2 + p1;
        p1 = x * p1 + p;
        p = x * p + defl[i - 1];
      }
      double denom = (m - 1) * ((m - 1) * p1 * p1 - m * p * p2);
      if (denom < 0) return -1;  // complex root
      // The square root takes the sign of p1, so the two add up instead of cancelling, and the
      // 1e-6 limit keeps the division finite.
      if (p1 > 0) {
        denom = p1 + std::sqrt(denom);
        if (denom < 1e-6) denom = 1e-6;
      } else {
        denom = p1 - std::sqrt(denom);
        if (denom > -1e-6) denom = -1e-6;
      }
      const double delta = m * p / denom;
      x -= delta;
      if (delta == 0.0 || std::fabs(delta / x) < 1e-11) break;
    }
    r[m - 1] = static_cast<float>(x);
    // Synthetic division by (z - x); the remainder a[0] drops off.
    for (int i = m; i > 0; i--) defl[i - 1] += x * defl[i];
    // The quotient lies in defl[1..m], so stepping the pointer gives a polynomial of degree m - 1
    // starting at index 0 again.
    defl++;
  }
  return 0;
}

// Polishes the roots against the full polynomial, free of the rounding that deflation builds up. r
// is written only at the end, so on -1 it keeps the starting values, with which vorbis_lpc_to_lsp
// carries on.
int Newton_Raphson(const float *a, int ord, float *r, double *root) {
  for (int i = 0; i < ord; i++) root[i] = r[i];
  double error = 1.0;
  int count = 0;
  while (error > 1e-20) {
    error = 0;
    for (int i = 0; i < ord; i++) {
      const double x = root[i];
      double p = a[ord];
      double p1 = 0.0;
      for (int k = ord - 1; k >= 0; k--) {
        p1 = p1 * x + p;
        p = p * x + a[k];
      }
      const double step = p / p1;
      root[i] -= step;
      error += step * step;
    }
    if (count > 40) return -1;
    count++;
  }
  for (int i = 0; i < ord; i++) r[i] = static_cast<float>(root[i]);
  return 0;
}

}  // namespace

extern "C" {

// Levinson-Durbin recursion on the autocorrelation. The coefficients come out negated, which is
// why vorbis_lpc_predict subtracts.
float vorbis_lpc_from_data(float *data, float *lpci, int n, int m) {
  if (m <= 0) return 0.f;
  // The encoder's orders fit on the stack, so its extrapolation never
  // allocates here.
  double local[2 * 64 + 1];
  // One block holds m + 1 autocorrelation lags followed by m coefficients.
  double *aut = m <= 64 ? local
                        : static_cast<double *>(sarnic::codec_malloc(sizeof(double) * (2 * static_cast<size_t>(m) + 1)));
  if (!aut) {
    std::memset(lpci, 0, sizeof(*lpci) * static_cast<size_t>(m));
    return 0.f;
  }
  double *lpc = aut + m + 1;

  for (int j = m; j >= 0; j--) {
    double d = 0;
    for (int i = j; i < n; i++) d += static_cast<double>(data[i]) * data[i - j];
    aut[j] = d;
  }

  double error = aut[0] * 1.0000000001;
  const double epsilon = 1e-9 * aut[0] + 1e-10;

  for (int i = 0; i < m; i++) {
    double r = -aut[i + 1];
    // Once almost no error is left, the remaining coefficients become 0 instead of being divided
    // by it. Silent data stops here at i = 0.
    if (error < epsilon) {
      for (int j = i; j < m; j++) lpc[j] = 0;
      break;
    }
    for (int j = 0; j < i; j++) r -= lpc[j] * aut[i - j];
    r /= error;

    lpc[i] = r;
    int j = 0;
    // Updates mirrored pairs in place, t keeping the old value for the second half. For i = 3 that
    // is the pair 0 and 2; the middle one, 1, is its own mirror and is handled after the loop.
    for (; j < i / 2; j++) {
      const double t = lpc[j];
      lpc[j] += r * lpc[i - 1 - j];
      lpc[i - 1 - j] += r * t;
    }
    if (i & 1) lpc[j] += lpc[j] * r;
    error *= 1.0 - r * r;
  }

  // Widen the formant bandwidths a little, which keeps the filter stable.
  const double g = .99;
  double damp = g;
  for (int j = 0; j < m; j++) {
    lpc[j] *= damp;
    damp *= g;
  }
  for (int j = 0; j < m; j++) lpci[j] = static_cast<float>(lpc[j]);
  if (aut != local) std::free(aut);
  return static_cast<float>(error);
}

void vorbis_lpc_predict(float *coeff, float *prime, int m, float *data, int n) {
  if (n <= 0) return;
  if (m < 0) m = 0;
  // History and output share one array, so new samples feed later predictions. As prime is copied
  // first, data may overlap it.
  float *work = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * (static_cast<size_t>(m) + static_cast<size_t>(n))));
  if (!work) {
    std::memset(data, 0, sizeof(*data) * static_cast<size_t>(n));
    return;
  }
  if (prime)
    std::memcpy(work, prime, sizeof(float) * static_cast<size_t>(m));
  else
    std::memset(work, 0, sizeof(float) * static_cast<size_t>(m));

  for (long i = 0; i < n; i++) {
    float y = 0;
    long o = i;
    int p = m;
    // The oldest sample meets the last coefficient, the newest coeff[0]. With m = 1, coeff {-0.5}
    // and prime {8}, the output is 4, 2, 1.
    for (int j = 0; j < m; j++) y -= work[o++] * coeff[--p];
    data[i] = work[o] = y;
  }
  std::free(work);
}

int vorbis_lpc_to_lsp(float *lpc, float *lsp, int m) {
  if (m <= 0) return 0;
  const int o1 = (m + 1) >> 1;
  const int o2 = m >> 1;
  const size_t room = static_cast<size_t>(o1) + 1;
  float *g1 = static_cast<float *>(sarnic::codec_malloc(sizeof(float) * room * 4));
  double *scratch = static_cast<double *>(sarnic::codec_malloc(sizeof(double) * room));
  if (!g1 || !scratch) {
    std::free(g1);
    std::free(scratch);
    return -1;
  }
  float *g2 = g1 + room;
  float *g1r = g2 + room;
  float *g2r = g1r + room;

  g1[o1] = 1.f;
  // Builds the sum and difference polynomials. Their symmetry means half the coefficients are
  // enough.
  for (int i = 1; i <= o1; i++) g1[o1 - i] = lpc[i - 1] + lpc[m - i];
  g2[o2] = 1.f;
  for (int i = 1; i <= o2; i++) g2[o2 - i] = lpc[i - 1] - lpc[m - i];

  if (o1 > o2) {
    // Odd order: g2 loses the root at z = +-1 by division.
    for (int i = 2; i <= o2; i++) g2[o2 - i] += g2[o2 - i + 2];
  } else {
    // Even order: the sum loses its fixed root at z = -1, the difference its root at z = 1.
    for (int i = 1; i <= o1; i++) g1[o1 - i] -= g1[o1 - i + 1];
    for (int i = 1; i <= o2; i++) g2[o2 - i] += g2[o2 - i + 1];
  }

  cheby(g1, o1);
  cheby(g2, o2);

  int result = 0;
  if (Laguerre_With_Deflation(g1, o1, g1r, scratch) ||
      Laguerre_With_Deflation(g2, o2, g2r, scratch)) {
    result = -1;
  } else {
    Newton_Raphson(g1, o1, g1r, scratch);
    Newton_Raphson(g2, o2, g2r, scratch);
    std::qsort(g1r, static_cast<size_t>(o1), sizeof(*g1r), comp);
    std::qsort(g2r, static_cast<size_t>(o2), sizeof(*g2r), comp);
    // The roots are cosines sorted downwards, so the angles rise within each set; the two sets
    // interleave in lsp. After a failed root search lsp is left untouched.
    for (int i = 0; i < o1; i++) lsp[i * 2] = static_cast<float>(std::acos(static_cast<double>(g1r[i])));
    for (int i = 0; i < o2; i++) lsp[i * 2 + 1] = static_cast<float>(std::acos(static_cast<double>(g2r[i])));
  }
  std::free(g1);
  std::free(scratch);
  return result;
}

}  // extern "C"
