// The encoder's real FFT: factorisation into 4, 2, 3, 5, 7, ..., one twiddle
// table per length, and radix-2, 3, 4 and general passes that ping-pong
// between the caller's data and the lookup's scratch. The passes index their
// arrays as (i, k, j) or (i, j, k), 1-based as in the classic formulation,
// so each statement reads like the recurrence it implements; the float
// operations and their order are fixed, so every build gives the same bits.
// The radix-2 and -4 forward passes also have vector forms (fft_sse2.cpp,
// fft_avx2.cpp), which leave the edges and leftover columns to these.
#include "enc/fft.h"
#include "enc/fft_forms.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"

namespace {

constexpr float kTpi = 6.28318530717958648f;
constexpr float kHsqt2 = DRFT_HSQT2;
// Cosine and sine of a 120 degree turn, the fixed rotation of the radix-3 pass.
constexpr float kTaur = -0.5f;
constexpr float kTaui = 0.86602540378443865f;
constexpr float kSqrt2 = 1.41421356237309504f;

// The first two slots hold the length and the factor count, the rest the factors. drft_init admits
// lengths up to INT_MAX / 3, and with fours taken out first the worst case is eighteen factors, as
// for 3^18, so twenty slots are enough.
constexpr int kFactorSlots = 32;

// Input laid out (i, k, j): i < ido fastest, then k < l1, then j < p.
template <class T>
struct IkjOf {
  // A view over a caller's buffer: it owns nothing, and indices are not checked.
  T *p;
  int ido, l1;
  // With ido = 4 and l1 = 2, (3, 2, 3) is element 2 + 4 * (1 + 2 * 2) = 22.
  T &operator()(int i, int k, int j) const { return p[(i - 1) + ido * ((k - 1) + l1 * (j - 1))]; }
};
// Laid out (i, j, k): i fastest, then j < p, then k < l1.
template <class T>
struct IjkOf {
  T *p;
  int ido, ip;
  // With ido = 4 and ip = 4, (3, 3, 2) is element 2 + 4 * (2 + 4 * 1) = 26, while the (i, k, j)
  // view puts the same i, k and j at 22 when l1 = 2. Moving between the two orders is part of
  // every pass, so input and output cannot share memory.
  T &operator()(int i, int j, int k) const { return p[(i - 1) + ido * ((j - 1) + ip * (k - 1))]; }
};
using Ikj = IkjOf<float>;
using Ijk = IjkOf<float>;
using InIkj = IkjOf<const float>;
// The same memory as (ik, j): ik < idl1 = ido * l1, then j.
struct Flat {
  float *p;
  int idl1;
  // ik folds i and k into i + ido * (k - 1). For ido = 4, l1 = 2, the element i = 3, k = 2, j = 3
  // has ik = 7 and lands on 6 + 8 * 2 = 22, the same place as in the (i, k, j) view.
  float &operator()(int ik, int j) const { return p[(ik - 1) + idl1 * (j - 1)]; }
};

}  // namespace

extern "C" {

// Handles the columns that need no twiddle table: i = 1, which is purely real, and for even ido
// the unpaired last column. With ido = l1 = 1 the input 3, 5 gives 8, -2. cc_ and ch_ must not
// overlap, since outputs are written while later inputs are still to be read.
void drft_radf2_edges(int ido, int l1, const float *cc_, float *ch_) {
  const InIkj cc{cc_, ido, l1};
  const Ijk ch{ch_, ido, 2};
  for (int k = 1; k <= l1; ++k) {
    ch(1, 1, k) = cc(1, k, 1) + cc(1, k, 2);
    ch(ido, 2, k) = cc(1, k, 1) - cc(1, k, 2);
  }
  // Elements 2 .. ido go in (re, im) pairs, so only an even ido leaves a last element without a
  // partner. For odd ido the pairs reach the end and there is nothing more to do here.
  if (ido < 2 || ido % 2 == 1) return;
  for (int k = 1; k <= l1; ++k) {
    ch(1, 2, k) = -cc(ido, k, 2);
    ch(ido, 1, k) = cc(ido, k, 1);
  }
}

// Each step takes the pair (i - 1, i), so first must be odd and at least 3. A form that has
// already done the lower columns passes a larger first to finish the rest.
void drft_radf2_columns(int ido, int l1, const float *cc_, float *ch_, const float *wa1, int first) {
  const InIkj cc{cc_, ido, l1};
  const Ijk ch{ch_, ido, 2};
  const int idp2 = ido + 2;
  for (int k = 1; k <= l1; ++k) {
    for (int i = first; i <= ido; i += 2) {
      // The mirrored column: for ido = 8, i = 3, 5, 7 gives ic = 7, 5, 3. Real input has a
      // conjugate-symmetric spectrum, so the second output of the butterfly is stored conjugated
      // and in reverse order, which is why its imaginary part below is ti2 minus the input.
      const int ic = idp2 - i;
      const float tr2 = wa1[i - 3] * cc(i - 1, k, 2) + wa1[i - 2] * cc(i, k, 2);
      const float ti2 = wa1[i - 3] * cc(i, k, 2) - wa1[i - 2] * cc(i - 1, k, 2);
      ch(i, 1, k) = cc(i, k, 1) + ti2;
      ch(ic, 2, k) = ti2 - cc(i, k, 1);
      ch(i - 1, 1, k) = cc(i - 1, k, 1) + tr2;
      ch(ic - 1, 2, k) = cc(i - 1, k, 1) - tr2;
    }
  }
}

// The radix-4 counterpart of the edge columns. With ido = l1 = 1 the input 1, 2, 3, 4 gives 10,
// -2, 2, -2: the DC term, the real and imaginary parts of the first bin, then the real last bin.
// That packing is what dradb4 reads back.
void drft_radf4_edges(int ido, int l1, const float *cc_, float *ch_) {
  const InIkj cc{cc_, ido, l1};
  const Ijk ch{ch_, ido, 4};
  for (int k = 1; k <= l1; ++k) {
    const float tr1 = cc(1, k, 2) + cc(1, k, 4);
    const float tr2 = cc(1, k, 1) + cc(1, k, 3);
    ch(1, 1, k) = tr1 + tr2;
    ch(ido, 4, k) = tr2 - tr1;
    ch(ido, 2, k) = cc(1, k, 1) - cc(1, k, 3);
    ch(1, 3, k) = cc(1, k, 4) - cc(1, k, 2);
  }
  if (ido < 2 || ido % 2 == 1) return;
  for (int k = 1; k <= l1; ++k) {
    // In the unpaired last column the twiddles are multiples of an eighth turn, so the constant
    // replaces table entries; rows 2 and 4 combine into one real and one imaginary part.
    const float ti1 = -kHsqt2 * (cc(ido, k, 2) + cc(ido, k, 4));
    const float tr1 = kHsqt2 * (cc(ido, k, 2) - cc(ido, k, 4));
    ch(ido, 1, k) = tr1 + cc(ido, k, 1);
    ch(ido, 3, k) = cc(ido, k, 1) - tr1;
    ch(1, 2, k) = ti1 - cc(ido, k, 3);
    ch(1, 4, k) = ti1 + cc(ido, k, 3);
  }
}

// As in the radix-2 columns, first must be odd and at least 3. Rows 2, 3 and 4 are turned by the
// conjugates of wa1, wa2 and wa3, then a four-point butterfly combines them with row 1. Rows 1 and
// 3 of the output run upwards in i, rows 2 and 4 hold conjugates at the mirrored column ic.
void drft_radf4_columns(int ido, int l1, const float *cc_, float *ch_, const float *wa1,
                        const float *wa2, const float *wa3, int first) {
  const InIkj cc{cc_, ido, l1};
  const Ijk ch{ch_, ido, 4};
  const int idp2 = ido + 2;
  for (int k = 1; k <= l1; ++k) {
    for (int i = first; i <= ido; i += 2) {
      const int ic = idp2 - i;
      const float cr2 = wa1[i - 3] * cc(i - 1, k, 2) + wa1[i - 2] * cc(i, k, 2);
      const float ci2 = wa1[i - 3] * cc(i, k, 2) - wa1[i - 2] * cc(i - 1, k, 2);
      const float cr3 = wa2[i - 3] * cc(i - 1, k, 3) + wa2[i - 2] * cc(i, k, 3);
      const float ci3 = wa2[i - 3] * cc(i, k, 3) - wa2[i - 2] * cc(i - 1, k, 3);
      const float cr4 = wa3[i - 3] * cc(i - 1, k, 4) + wa3[i - 2] * cc(i, k, 4);
      const float ci4 = wa3[i - 3] * cc(i, k, 4) - wa3[i - 2] * cc(i - 1, k, 4);
      const float tr1 = cr2 + cr4;
      const float tr4 = cr4 - cr2;
      const float ti1 = ci2 + ci4;
      const float ti4 = ci2 - ci4;
      const float ti2 = cc(i, k, 1) + ci3;
      const float ti3 = cc(i, k, 1) - ci3;
      const float tr2 = cc(i - 1, k, 1) + cr3;
      const float tr3 = cc(i - 1, k, 1) - cr3;
      ch(i - 1, 1, k) = tr1 + tr2;
      ch(ic - 1, 4, k) = tr2 - tr1;
      ch(i, 1, k) = ti1 + ti2;
      ch(ic, 4, k) = ti1 - ti2;
      ch(i - 1, 3, k) = ti4 + tr3;
      ch(ic - 1, 2, k) = tr3 - ti4;
      ch(i, 3, k) = tr4 + ti3;
      ch(ic, 2, k) = tr4 - ti3;
    }
  }
}

}  // extern "C"

namespace {

// The whole passes in scalar: the edges and every column.
void radf2_scalar(int ido, int l1, const float *cc, float *ch, const float *wa1) {
  drft_radf2_edges(ido, l1, cc, ch);
  // Up to ido = 2 the edges already cover every element, and no twiddles are read.
  if (ido > 2) drft_radf2_columns(ido, l1, cc, ch, wa1, 3);
}

void radf4_scalar(int ido, int l1, const float *cc, float *ch, const float *wa1, const float *wa2,
                  const float *wa3) {
  drft_radf4_edges(ido, l1, cc, ch);
  if (ido > 2) drft_radf4_columns(ido, l1, cc, ch, wa1, wa2, wa3, 3);
}

// Copies row 1 and the first element of every other row j from `in` to
// `out`, and turns the (re, im) pairs of rows 2 .. ip by their twiddles:
// by the conjugate going forward, by the twiddle itself going back.
template <bool kBackward>
void twiddle_rows(const Ikj out, const Flat out2, const Ikj in, const Flat in2, int ip, int l1, int idl1,
                  const float *wa) {
  const int ido = in.ido;
  for (int ik = 1; ik <= idl1; ++ik) out2(ik, 1) = in2(ik, 1);
  for (int j = 2; j <= ip; ++j)
    for (int k = 1; k <= l1; ++k) out(1, k, j) = in(1, k, j);
  // Each row owns a stretch of ido floats in wa, row 2 starting at wa[0]. For ido = 3, row 3 reads
  // wa[3] and wa[4]; the layout must match the one twiddles() writes.
  int is = -ido;
  for (int j = 2; j <= ip; ++j) {
    is += ido;
    for (int k = 1; k <= l1; ++k) {
      int idij = is;
      for (int i = 3; i <= ido; i += 2) {
        idij += 2;
        const float w0 = wa[idij - 2];
        const float w1 = wa[idij - 1];
        if (kBackward) {
          out(i - 1, k, j) = w0 * in(i - 1, k, j) - w1 * in(i, k, j);
          out(i, k, j) = w0 * in(i, k, j) + w1 * in(i - 1, k, j);
        } else {
          out(i - 1, k, j) = w0 * in(i - 1, k, j) + w1 * in(i, k, j);
          out(i, k, j) = w0 * in(i, k, j) - w1 * in(i - 1, k, j);
        }
      }
    }
  }
}

// The heart of both general passes: for l = 2 .. (ip + 1) / 2, out(., l)
// and out(., ip + 2 - l) take the sums over j of in(., j) turned by the
// powers of the rotation (dcp, dsp), with the powers built by repeated
// rotation in float.
void rotate_sums(const Flat out, const Flat in, int ip, int idl1, float dcp, float dsp) {
  // ip is odd here because 2 and 4 have their own passes, so rows 2 .. ip pair off exactly: for ip
  // = 5, ipph is 3 and the pairs are (2, 5) and (3, 4).
  const int ipph = (ip + 1) / 2;
  const int ipp2 = ip + 2;
  float ar1 = 1.0f;
  float ai1 = 0.0f;
  for (int l = 2; l <= ipph; ++l) {
    const int lc = ipp2 - l;
    // The old ar1 is still needed for ai1 on the next line, hence the temporary. After this step
    // the pair is the cosine and sine of (l - 1) times the base angle.
    const float ar1h = dcp * ar1 - dsp * ai1;
    ai1 = dcp * ai1 + dsp * ar1;
    ar1 = ar1h;
    for (int ik = 1; ik <= idl1; ++ik) {
      // The j = 2 term assigns rather than adds, so out needs no clearing. It also means out and
      // in must be different buffers.
      out(ik, l) = in(ik, 1) + ar1 * in(ik, 2);
      out(ik, lc) = ai1 * in(ik, ip);
    }
    const float dc2 = ar1;
    const float ds2 = ai1;
    float ar2 = ar1;
    float ai2 = ai1;
    for (int j = 3; j <= ipph; ++j) {
      const int jc = ipp2 - j;
      // Steps the angle by (l - 1) base angles per row. For ip = 5 and l = 3 the terms use 144 and
      // then 288 degrees. Replacing the recurrence with direct cosines would change the rounding
      // and so the output bits.
      const float ar2h = dc2 * ar2 - ds2 * ai2;
      ai2 = dc2 * ai2 + ds2 * ar2;
      ar2 = ar2h;
      for (int ik = 1; ik <= idl1; ++ik) {
        out(ik, l) = out(ik, l) + ar2 * in(ik, j);
        out(ik, lc) = out(ik, lc) + ai2 * in(ik, jc);
      }
    }
  }
}

// Any factor: the result ends in `first`; the input is read from `first`
// when ido > 1 and from `second` when ido = 1.
void dradfg(int ido, int ip, int l1, int idl1, float *first, float *second, const float *wa) {
  // The same two buffers are seen through several layouts, and both are overwritten. ido is always
  // odd here: factorise puts 2 and 4 ahead of the odd factors, and ido is the product of the
  // factors that follow. That is why there is no last-column case as in radix 2 and 4.
  const Ijk cc{first, ido, ip};
  const Ikj c1{first, ido, l1};
  const Flat c2{first, idl1};
  const Ikj ch{second, ido, l1};
  const Flat ch2{second, idl1};

  const float arg = kTpi / static_cast<float>(ip);
  const float dcp = static_cast<float>(std::cos(static_cast<double>(arg)));
  const float dsp = static_cast<float>(std::sin(static_cast<double>(arg)));
  const int ipph = (ip + 1) / 2;
  const int ipp2 = ip + 2;
  const int idp2 = ido + 2;

  if (ido != 1) {
    twiddle_rows<false>(ch, ch2, c1, c2, ip, l1, idl1, wa);
    for (int j = 2; j <= ipph; ++j) {
      const int jc = ipp2 - j;
      for (int k = 1; k <= l1; ++k) {
        for (int i = 3; i <= ido; i += 2) {
          // Row j becomes the sum of the pair, row jc their difference multiplied by -i. After
          // that, rotate_sums needs only real coefficients: cosines on the sums, sines on the
          // differences.
          c1(i - 1, k, j) = ch(i - 1, k, j) + ch(i - 1, k, jc);
          c1(i - 1, k, jc) = ch(i, k, j) - ch(i, k, jc);
          c1(i, k, j) = ch(i, k, j) + ch(i, k, jc);
          c1(i, k, jc) = ch(i - 1, k, jc) - ch(i - 1, k, j);
        }
      }
    }
  } else {
    // With ido = 1 there are no twiddles to apply and the input is already in `second`, so only
    // row 1 has to be brought across for rotate_sums to read.
    for (int ik = 1; ik <= idl1; ++ik) c2(ik, 1) = ch2(ik, 1);
  }
  for (int j = 2; j <= ipph; ++j) {
    const int jc = ipp2 - j;
    for (int k = 1; k <= l1; ++k) {
      c1(1, k, j) = ch(1, k, j) + ch(1, k, jc);
      c1(1, k, jc) = ch(1, k, jc) - ch(1, k, j);
    }
  }

  rotate_sums(ch2, c2, ip, idl1, dcp, dsp);
  // Row 1 of ch2 still holds the untouched first row, as rotate_sums writes only rows 2 and up.
  // Adding the pair sums completes the DC term.
  for (int j = 2; j <= ipph; ++j)
    for (int ik = 1; ik <= idl1; ++ik) ch2(ik, 1) = ch2(ik, 1) + c2(ik, j);

  for (int k = 1; k <= l1; ++k)
    for (int i = 1; i <= ido; ++i) cc(i, 1, k) = ch(i, k, 1);
  for (int j = 2; j <= ipph; ++j) {
    const int jc = ipp2 - j;
    const int j2 = j + j;
    for (int k = 1; k <= l1; ++k) {
      // Column 1 is real on input, so each bin needs just two slots: its real part at the end of
      // row 2j - 2 and its imaginary part at the start of row 2j - 1. With ip = 3 and ido = l1 =
      // 1, the input 1, 2, 3 becomes 6, -1.5, 0.866.
      cc(ido, j2 - 2, k) = ch(1, k, j);
      cc(1, j2 - 1, k) = ch(1, k, jc);
    }
  }
  if (ido == 1) return;
  for (int j = 2; j <= ipph; ++j) {
    const int jc = ipp2 - j;
    const int j2 = j + j;
    for (int k = 1; k <= l1; ++k) {
      for (int i = 3; i <= ido; i += 2) {
        const int ic = idp2 - i;
        // Undoes the split into sum and difference: the bin itself goes to row 2j - 1, its mirror
        // partner, conjugated, to row 2j - 2 at column ic.
        cc(i - 1, j2 - 1, k) = ch(i - 1, k, j) + ch(i - 1, k, jc);
        cc(ic - 1, j2 - 2, k) = ch(i - 1, k, j) - ch(i - 1, k, jc);
        cc(i, j2 - 1, k) = ch(i, k, j) + ch(i, k, jc);
        cc(ic, j2 - 2, k) = ch(i, k, jc) - ch(i, k, j);
      }
    }
  }
}

// Inverts the radix-2 forward pass without scaling: 8, -2 comes back as 6, 10, twice the original
// 3, 5. The butterfly comes first and the twiddles are applied to its result, the reverse of the
// forward order.
void dradb2(int ido, int l1, float *cc_, float *ch_, const float *wa1) {
  const Ijk cc{cc_, ido, 2};
  const Ikj ch{ch_, ido, l1};
  for (int k = 1; k <= l1; ++k) {
    ch(1, k, 1) = cc(1, 1, k) + cc(ido, 2, k);
    ch(1, k, 2) = cc(1, 1, k) - cc(ido, 2, k);
  }
  if (ido < 2) return;
  if (ido > 2) {
    const int idp2 = ido + 2;
    for (int k = 1; k <= l1; ++k) {
      for (int i = 3; i <= ido; i += 2) {
        const int ic = idp2 - i;
        ch(i - 1, k, 1) = cc(i - 1, 1, k) + cc(ic - 1, 2, k);
        const float tr2 = cc(i - 1, 1, k) - cc(ic - 1, 2, k);
        ch(i, k, 1) = cc(i, 1, k) - cc(ic, 2, k);
        const float ti2 = cc(i, 1, k) + cc(ic, 2, k);
        ch(i - 1, k, 2) = wa1[i - 3] * tr2 - wa1[i - 2] * ti2;
        ch(i, k, 2) = wa1[i - 3] * ti2 + wa1[i - 2] * tr2;
      }
    }
    if (ido % 2 == 1) return;
  }
  // Reached only for even ido, the column the forward edges treat separately. Each value is
  // doubled because it also stands for its conjugate, which is not stored.
  for (int k = 1; k <= l1; ++k) {
    ch(ido, k, 1) = cc(ido, 1, k) + cc(ido, 1, k);
    ch(ido, k, 2) = -(cc(1, 2, k) + cc(1, 2, k));
  }
}

void dradb3(int ido, int l1, float *cc_, float *ch_, const float *wa1, const float *wa2) {
  const Ijk cc{cc_, ido, 3};
  const Ikj ch{ch_, ido, l1};
  for (int k = 1; k <= l1; ++k) {
    // Adding a value to itself accounts for the conjugate bin that the packing omits. For 6, -1.5,
    // 0.866 this gives tr2 = -3, cr2 = 7.5 and ci3 = 1.5, so the outputs are 3, 6, 9: three times
    // 1, 2, 3.
    const float tr2 = cc(ido, 2, k) + cc(ido, 2, k);
    const float cr2 = cc(1, 1, k) + kTaur * tr2;
    ch(1, k, 1) = cc(1, 1, k) + tr2;
    const float ci3 = kTaui * (cc(1, 3, k) + cc(1, 3, k));
    ch(1, k, 2) = cr2 - ci3;
    ch(1, k, 3) = cr2 + ci3;
  }
  // Beyond ido = 1, ido is odd in this pass because factorise orders the odd factors last, so the
  // pairs below cover all remaining columns.
  if (ido == 1) return;
  const int idp2 = ido + 2;
  for (int k = 1; k <= l1; ++k) {
    for (int i = 3; i <= ido; i += 2) {
      const int ic = idp2 - i;
      const float tr2 = cc(i - 1, 3, k) + cc(ic - 1, 2, k);
      const float cr2 = cc(i - 1, 1, k) + kTaur * tr2;
      ch(i - 1, k, 1) = cc(i - 1, 1, k) + tr2;
      const float ti2 = cc(i, 3, k) - cc(ic, 2, k);
      const float ci2 = cc(i, 1, k) + kTaur * ti2;
      ch(i, k, 1) = cc(i, 1, k) + ti2;
      const float cr3 = kTaui * (cc(i - 1, 3, k) - cc(ic - 1, 2, k));
      const float ci3 = kTaui * (cc(i, 3, k) + cc(ic, 2, k));
      const float dr2 = cr2 - ci3;
      const float dr3 = cr2 + ci3;
      const float di2 = ci2 + cr3;
      const float di3 = ci2 - cr3;
      ch(i - 1, k, 2) = wa1[i - 3] * dr2 - wa1[i - 2] * di2;
      ch(i, k, 2) = wa1[i - 3] * di2 + wa1[i - 2] * dr2;
      ch(i - 1, k, 3) = wa2[i - 3] * dr3 - wa2[i - 2] * di3;
      ch(i, k, 3) = wa2[i - 3] * di3 + wa2[i - 2] * dr3;
    }
  }
}

// The inverse of the radix-4 forward pass, again unscaled: 10, -2, 2, -2 gives 4, 8, 12, 16, four
// times 1, 2, 3, 4. Over all passes these gains multiply, so a forward and a backward transform
// together scale the data by n.
void dradb4(int ido, int l1, float *cc_, float *ch_, const float *wa1, const float *wa2,
            const float *wa3) {
  const Ijk cc{cc_, ido, 4};
  const Ikj ch{ch_, ido, l1};
  for (int k = 1; k <= l1; ++k) {
    const float tr1 = cc(1, 1, k) - cc(ido, 4, k);
    const float tr2 = cc(1, 1, k) + cc(ido, 4, k);
    const float tr3 = cc(ido, 2, k) + cc(ido, 2, k);
    const float tr4 = cc(1, 3, k) + cc(1, 3, k);
    ch(1, k, 1) = tr2 + tr3;
    ch(1, k, 2) = tr1 - tr4;
    ch(1, k, 3) = tr2 - tr3;
    ch(1, k, 4) = tr1 + tr4;
  }
  if (ido < 2) return;
  if (ido > 2) {
    const int idp2 = ido + 2;
    for (int k = 1; k <= l1; ++k) {
      for (int i = 3; i <= ido; i += 2) {
        const int ic = idp2 - i;
        const float ti1 = cc(i, 1, k) + cc(ic, 4, k);
        const float ti2 = cc(i, 1, k) - cc(ic, 4, k);
        const float ti3 = cc(i, 3, k) - cc(ic, 2, k);
        const float tr4 = cc(i, 3, k) + cc(ic, 2, k);
        const float tr1 = cc(i - 1, 1, k) - cc(ic - 1, 4, k);
        const float tr2 = cc(i - 1, 1, k) + cc(ic - 1, 4, k);
        const float ti4 = cc(i - 1, 3, k) - cc(ic - 1, 2, k);
        const float tr3 = cc(i - 1, 3, k) + cc(ic - 1, 2, k);
        ch(i - 1, k, 1) = tr2 + tr3;
        const float cr3 = tr2 - tr3;
        ch(i, k, 1) = ti2 + ti3;
        const float ci3 = ti2 - ti3;
        const float cr2 = tr1 - tr4;
        const float cr4 = tr1 + tr4;
        const float ci2 = ti1 + ti4;
        const float ci4 = ti1 - ti4;
        ch(i - 1, k, 2) = wa1[i - 3] * cr2 - wa1[i - 2] * ci2;
        ch(i, k, 2) = wa1[i - 3] * ci2 + wa1[i - 2] * cr2;
        ch(i - 1, k, 3) = wa2[i - 3] * cr3 - wa2[i - 2] * ci3;
        ch(i, k, 3) = wa2[i - 3] * ci3 + wa2[i - 2] * cr3;
        ch(i - 1, k, 4) = wa3[i - 3] * cr4 - wa3[i - 2] * ci4;
        ch(i, k, 4) = wa3[i - 3] * ci4 + wa3[i - 2] * cr4;
      }
    }
    if (ido % 2 == 1) return;
  }
  for (int k = 1; k <= l1; ++k) {
    const float ti1 = cc(1, 2, k) + cc(1, 4, k);
    const float ti2 = cc(1, 4, k) - cc(1, 2, k);
    const float tr1 = cc(ido, 1, k) - cc(ido, 3, k);
    const float tr2 = cc(ido, 1, k) + cc(ido, 3, k);
    ch(ido, k, 1) = tr2 + tr2;
    // The eighth-turn factor and the doubling for the missing conjugate merge into one
    // multiplication by the square root of two.
    ch(ido, k, 2) = kSqrt2 * (tr1 - ti1);
    ch(ido, k, 3) = ti2 + ti2;
    ch(ido, k, 4) = -kSqrt2 * (tr1 + ti1);
  }
}

// Any factor, backward: reads `first`; the result ends in `first` when
// ido > 1 and in `second` when ido = 1.
void dradbg(int ido, int ip, int l1, int idl1, float *first, float *second, const float *wa) {
  const Ijk cc{first, ido, ip};
  const Ikj c1{first, ido, l1};
  const Flat c2{first, idl1};
  const Ikj ch{second, ido, l1};
  const Flat ch2{second, idl1};

  const float arg = kTpi / static_cast<float>(ip);
  const float dcp = static_cast<float>(std::cos(static_cast<double>(arg)));
  const float dsp = static_cast<float>(std::sin(static_cast<double>(arg)));
  const int idp2 = ido + 2;
  const int ipp2 = ip + 2;
  const int ipph = (ip + 1) / 2;

  for (int k = 1; k <= l1; ++k)
    for (int i = 1; i <= ido; ++i) ch(i, k, 1) = cc(i, 1, k);
  for (int j = 2; j <= ipph; ++j) {
    const int jc = ipp2 - j;
    const int j2 = j + j;
    for (int k = 1; k <= l1; ++k) {
      // Doubled, as in the fixed-radix passes, because the conjugate half is not stored.
      ch(1, k, j) = cc(ido, j2 - 2, k) + cc(ido, j2 - 2, k);
      ch(1, k, jc) = cc(1, j2 - 1, k) + cc(1, j2 - 1, k);
    }
  }
  if (ido != 1) {
    for (int j = 2; j <= ipph; ++j) {
      const int jc = ipp2 - j;
      for (int k = 1; k <= l1; ++k) {
        for (int i = 3; i <= ido; i += 2) {
          const int ic = idp2 - i;
          ch(i - 1, k, j) = cc(i - 1, 2 * j - 1, k) + cc(ic - 1, 2 * j - 2, k);
          ch(i - 1, k, jc) = cc(i - 1, 2 * j - 1, k) - cc(ic - 1, 2 * j - 2, k);
          ch(i, k, j) = cc(i, 2 * j - 1, k) - cc(ic, 2 * j - 2, k);
          ch(i, k, jc) = cc(i, 2 * j - 1, k) + cc(ic, 2 * j - 2, k);
        }
      }
    }
  }

  // Must run before the loop below adds the pair rows into row 1 of ch2, since it reads that row
  // as the unrotated first term.
  rotate_sums(c2, ch2, ip, idl1, dcp, dsp);
  for (int j = 2; j <= ipph; ++j)
    for (int ik = 1; ik <= idl1; ++ik) ch2(ik, 1) = ch2(ik, 1) + ch2(ik, j);
  for (int j = 2; j <= ipph; ++j) {
    const int jc = ipp2 - j;
    for (int k = 1; k <= l1; ++k) {
      ch(1, k, j) = c1(1, k, j) - c1(1, k, jc);
      ch(1, k, jc) = c1(1, k, j) + c1(1, k, jc);
    }
  }
  if (ido == 1) return;
  for (int j = 2; j <= ipph; ++j) {
    const int jc = ipp2 - j;
    for (int k = 1; k <= l1; ++k) {
      for (int i = 3; i <= ido; i += 2) {
        ch(i - 1, k, j) = c1(i - 1, k, j) - c1(i, k, jc);
        ch(i - 1, k, jc) = c1(i - 1, k, j) + c1(i, k, jc);
        ch(i, k, j) = c1(i, k, j) + c1(i - 1, k, jc);
        ch(i, k, jc) = c1(i, k, j) - c1(i - 1, k, jc);
      }
    }
  }
  // Twiddles come last going backward, and applying them moves the result from `second` to
  // `first`. The early return for ido = 1 skips this move, which is why the result then stays in
  // `second` and the caller has to swap.
  twiddle_rows<true>(c1, c2, ch, ch2, ip, l1, idl1, wa);
}

// Factors in the order 4, 2, 3, 5, 7, 9, ...; a 2 moves to the front.
// Once the divisor's square passes the remainder, the remainder is prime and
// the trial divisors would reach it unchanged, so it is taken at once.
void factorise(int n, int *ifac) {
  // Needs n of at least 1. After these four, ntry runs through the odd numbers; composite ones
  // such as 9 never divide, because their prime factors are already gone.
  static constexpr int kTry[4] = {4, 2, 3, 5};
  int nl = n;
  int nf = 0;
  int ntry = 0;
  for (int j = 0; nl != 1; ++j) {
    ntry = j < 4 ? kTry[j] : ntry + 2;
    // For n = 7 the divisor 3 already has 9 > 7, so 7 is taken as the only factor. The test waits
    // for j = 2 so that fours and twos are removed first.
    if (j >= 2 && static_cast<int64_t>(ntry) * ntry > nl) ntry = nl;
    while (nl % ntry == 0) {
      ++nf;
      ifac[nf + 1] = ntry;
      nl /= ntry;
      if (ntry == 2 && nf != 1) {
        // Shifts the earlier factors up one slot. For n = 8 the list 4, 2 becomes 2, 4. Keeping
        // the even factors in front leaves ido odd for every odd factor, which the radix-3 and
        // general passes rely on.
        for (int i = 1; i < nf; ++i) {
          const int ib = nf - i + 1;
          ifac[ib + 1] = ifac[ib];
        }
        ifac[2] = 2;
      }
      if (nl == 1) break;
    }
  }
  ifac[0] = n;
  ifac[1] = nf;
}

// Writes the tables in factor order, ip - 1 stretches of ido floats per factor. The angle is
// formed in float and only the cosine and sine are taken in double, so changing the precision of
// any step changes the transform's bits.
void twiddles(int n, float *wa, const int *ifac) {
  const int nf = ifac[1];
  const float argh = kTpi / static_cast<float>(n);
  int is = 0;
  int l1 = 1;
  // The last factor is left out: its ido is 1, so its pass has no columns to turn.
  for (int k1 = 0; k1 < nf - 1; ++k1) {
    const int ip = ifac[k1 + 2];
    int ld = 0;
    const int l2 = l1 * ip;
    const int ido = n / l2;
    for (int j = 0; j < ip - 1; ++j) {
      ld += l1;
      int i = is;
      const float argld = static_cast<float>(ld) * argh;
      float fi = 0.0f;
      // Writes one (cos, sin) pair per paired column: for ido = 4 a single pair, for ido = 5 two.
      // The slots left at the end of the stretch are not read by the passes.
      for (int ii = 2; ii < ido; ii += 2) {
        fi += 1.0f;
        const float theta = fi * argld;
        wa[i++] = static_cast<float>(std::cos(static_cast<double>(theta)));
        wa[i++] = static_cast<float>(std::sin(static_cast<double>(theta)));
      }
      is += ido;
    }
    l1 = l2;
  }
}

// Runs the factors from last to first, so ido starts at 1 and grows. data always points at the
// current values and other at the free buffer; each branch has to keep that true after its pass.
void forward(const drft_form *form, int n, float *c, float *ch, const float *wa, const int *ifac) {
  const int nf = ifac[1];
  float *data = c;
  float *other = ch;
  int l2 = n;
  int iw = n;
  for (int k1 = 0; k1 < nf; ++k1) {
    const int ip = ifac[nf - k1 + 1];
    const int l1 = l2 / ip;
    const int ido = n / l2;
    const int idl1 = ido * l1;
    // Walks the twiddle table from its end. For n = 8 with factors 2, 4, iw goes from 8 to 5 for
    // the 4 and to 1 for the 2, so w points at wa + 4 and then at wa.
    iw -= (ip - 1) * ido;
    const float *w = wa + iw - 1;
    if (ip == 4) {
      form->radf4(ido, l1, data, other, w, w + ido, w + 2 * ido);
      float *t = data; data = other; other = t;
    } else if (ip == 2) {
      form->radf2(ido, l1, data, other, w);
      float *t = data; data = other; other = t;
    } else if (ido > 1) {
      // The result returns to the buffer the input came from, so there is no swap here.
      dradfg(ido, ip, l1, idl1, data, other, w);
    } else {
      // With ido = 1 the pass reads its second buffer and leaves the result in its first, so the
      // arguments trade places and the pointers are swapped afterwards.
      dradfg(ido, ip, l1, idl1, other, data, w);
      float *t = data; data = other; other = t;
    }
    l2 = l1;
  }
  // After an odd number of swaps the result sits in the scratch buffer. For n = 4 the single pass
  // ends there and is copied; for n = 8 two passes end in the caller's data.
  if (data != c) std::memcpy(c, data, sizeof(float) * static_cast<size_t>(n));
}

// Takes the factors and their twiddles in stored order, the exact reverse of forward, so that each
// pass undoes its counterpart.
void backward(int n, float *c, float *ch, const float *wa, const int *ifac) {
  const int nf = ifac[1];
  float *data = c;
  float *other = ch;
  int l1 = 1;
  int iw = 1;
  for (int k1 = 0; k1 < nf; ++k1) {
    const int ip = ifac[k1 + 2];
    const int l2 = ip * l1;
    const int ido = n / l2;
    const int idl1 = ido * l1;
    const float *w = wa + iw - 1;
    if (ip == 4) {
      dradb4(ido, l1, data, other, w, w + ido, w + 2 * ido);
      float *t = data; data = other; other = t;
    } else if (ip == 2) {
      dradb2(ido, l1, data, other, w);
      float *t = data; data = other; other = t;
    } else if (ip == 3) {
      dradb3(ido, l1, data, other, w, w + ido);
      float *t = data; data = other; other = t;
    } else {
      dradbg(ido, ip, l1, idl1, data, other, w);
      // dradbg leaves its result in `second` only for ido = 1; otherwise it is back in data and a
      // swap would pick up stale values.
      if (ido == 1) {
        float *t = data; data = other; other = t;
      }
    }
    l1 = l2;
    iw += (ip - 1) * ido;
  }
  if (data != c) std::memcpy(c, data, sizeof(float) * static_cast<size_t>(n));
}

// Rejects empty and failed lookups. Length 1 is refused too, which is correct because a one-point
// transform leaves its value unchanged.
bool usable(const drft_lookup *l) { return l && l->size > 1 && l->work && l->factors; }

}  // namespace

extern "C" {

// Overwrites the struct without reading it, so it may be uninitialised, and any buffers it already
// held are not freed. There is no return value: on failure size stays 0 and the transforms leave
// their data alone.
void drft_init(drft_lookup *l, int n) {
  if (!l) return;
  std::memset(l, 0, sizeof(*l));
  // Three n floats must fit a size and the byte count an int-indexed pass
  // can address; anything else stays an empty lookup.
  if (n < 1 || n > INT_MAX / 3) return;
  // The first n floats are the scratch buffer of the passes; the twiddle table begins at work + n.
  l->work = static_cast<float *>(sarnic::codec_calloc(3 * static_cast<size_t>(n), sizeof(float)));
  l->factors = static_cast<int *>(sarnic::codec_calloc(kFactorSlots, sizeof(int)));
  if (!l->work || !l->factors) {
    drft_clear(l);
    return;
  }
  l->size = n;
  if (n == 1) return;
  factorise(n, l->factors);
  twiddles(n, l->work + n, l->factors);
}

// Zeroing after the frees lets the lookup be cleared again or initialised anew.
void drft_clear(drft_lookup *l) {
  if (!l) return;
  std::free(l->work);
  std::free(l->factors);
  std::memset(l, 0, sizeof(*l));
}

// Transforms size floats in place with the passes of the given form, which must not be null. The
// scratch space belongs to the lookup and is written on every call, so two threads cannot use one
// lookup at the same time.
void drft_forward_with(const drft_form *form, drft_lookup *l, float *data) {
  if (!usable(l) || !data) return;
  forward(form, l->size, data, l->work, l->work + l->size, l->factors);
}

void drft_forward(drft_lookup *l, float *data) { drft_forward_with(drft_form_select(), l, data); }

// Unscaled: the caller divides by n to recover the input of drft_forward. No form is chosen here
// because the backward passes exist in scalar only.
void drft_backward(drft_lookup *l, float *data) {
  if (!usable(l) || !data) return;
  backward(l->size, data, l->work, l->work + l->size, l->factors);
}

const drft_form drft_form_scalar = {radf2_scalar, radf4_scalar};

const drft_form *drft_form_select(void) {
  // Every caller picks the same form, so a race is harmless; the atomics
  // keep it defined without a guarded static.
  static const drft_form *chosen = nullptr;
  const drft_form *form = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
  if (form) return form;
#if defined(__SSE2__)
  // SSE2 is settled at compile time, since the build already assumes it; AVX2 is asked of the
  // running CPU and takes precedence when present.
  form = &drft_form_sse2;
#else
  form = &drft_form_scalar;
#endif
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) form = &drft_form_avx2;
#endif
  __atomic_store_n(&chosen, form, __ATOMIC_RELAXED);
  return form;
}

}  // extern "C"
