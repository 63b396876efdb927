/* The radix-2 and radix-4 forward passes of the real FFT over L::kLanes
 * (re, im) columns at a time, for a lane type L that gives
 *   V, kLanes, add, sub, mul,
 *   split(p, re, im): 2 * kLanes floats at p, apart into re and im,
 *   join(p, re, im): the reverse, pairs stored at p in lane order,
 *   join_reversed(p, re, im): pairs stored at p in reverse lane order,
 * and finishes the columns past the last whole group, and the edges, with
 * the scalar pass. Each value takes the scalar statement's operations in
 * its order. Only for the vector form files, which include it after
 * fft_forms.h and the intrinsics, inside an unnamed namespace, so no code
 * built for one instruction set is shared. */
#ifndef SARNIC_ENC_FFT_LANES_H
#define SARNIC_ENC_FFT_LANES_H

// Rows are 0-based here: element i of row r of an (i, k, j) or (i, j, k)
// array starts at r * ido; column pair m sits at 2m + 1 (re) and 2m + 2
// (im); its mirror in a reversed row at ido - 2m - 3 and ido - 2m - 2.

template <class L>
int radf2_lanes(int ido, int l1, const float *cc, float *ch, const float *wa1) {
  constexpr int n = L::kLanes;
  const int pairs = (ido - 1) / 2;
  const int whole = pairs - pairs % n;
  for (int k = 0; k < l1; ++k) {
    const float *c1 = cc + ido * k;
    const float *c2 = cc + ido * (k + l1);
    float *h1 = ch + ido * (2 * k);
    float *h2 = ch + ido * (2 * k + 1);
    for (int m = 0; m < whole; m += n) {
      typename L::V wr, wi, r1, i1, r2, i2;
      L::split(wa1 + 2 * m, wr, wi);
      L::split(c1 + 2 * m + 1, r1, i1);
      L::split(c2 + 2 * m + 1, r2, i2);
      const auto tr2 = L::add(L::mul(wr, r2), L::mul(wi, i2));
      const auto ti2 = L::sub(L::mul(wr, i2), L::mul(wi, r2));
      L::join(h1 + 2 * m + 1, L::add(r1, tr2), L::add(i1, ti2));
      L::join_reversed(h2 + ido - 2 * m - 2 * n - 1, L::sub(r1, tr2), L::sub(ti2, i1));
    }
  }
  return 3 + 2 * whole;
}

template <class L>
int radf4_lanes(int ido, int l1, const float *cc, float *ch, const float *wa1, const float *wa2,
                const float *wa3) {
  constexpr int n = L::kLanes;
  const int pairs = (ido - 1) / 2;
  const int whole = pairs - pairs % n;
  for (int k = 0; k < l1; ++k) {
    const float *c1 = cc + ido * k;
    const float *c2 = cc + ido * (k + l1);
    const float *c3 = cc + ido * (k + 2 * l1);
    const float *c4 = cc + ido * (k + 3 * l1);
    float *h1 = ch + ido * (4 * k);
    float *h2 = h1 + ido;
    float *h3 = h2 + ido;
    float *h4 = h3 + ido;
    for (int m = 0; m < whole; m += n) {
      typename L::V w1r, w1i, w2r, w2i, w3r, w3i, r1, i1, r2, i2, r3, i3, r4, i4;
      L::split(wa1 + 2 * m, w1r, w1i);
      L::split(wa2 + 2 * m, w2r, w2i);
      L::split(wa3 + 2 * m, w3r, w3i);
      L::split(c1 + 2 * m + 1, r1, i1);
      L::split(c2 + 2 * m + 1, r2, i2);
      L::split(c3 + 2 * m + 1, r3, i3);
      L::split(c4 + 2 * m + 1, r4, i4);
      const auto cr2 = L::add(L::mul(w1r, r2), L::mul(w1i, i2));
      const auto ci2 = L::sub(L::mul(w1r, i2), L::mul(w1i, r2));
      const auto cr3 = L::add(L::mul(w2r, r3), L::mul(w2i, i3));
      const auto ci3 = L::sub(L::mul(w2r, i3), L::mul(w2i, r3));
      const auto cr4 = L::add(L::mul(w3r, r4), L::mul(w3i, i4));
      const auto ci4 = L::sub(L::mul(w3r, i4), L::mul(w3i, r4));
      const auto tr1 = L::add(cr2, cr4);
      const auto tr4 = L::sub(cr4, cr2);
      const auto ti1 = L::add(ci2, ci4);
      const auto ti4 = L::sub(ci2, ci4);
      const auto ti2 = L::add(i1, ci3);
      const auto ti3 = L::sub(i1, ci3);
      const auto tr2 = L::add(r1, cr3);
      const auto tr3 = L::sub(r1, cr3);
      const int back = ido - 2 * m - 2 * n - 1;
      L::join(h1 + 2 * m + 1, L::add(tr1, tr2), L::add(ti1, ti2));
      L::join_reversed(h4 + back, L::sub(tr2, tr1), L::sub(ti1, ti2));
      L::join(h3 + 2 * m + 1, L::add(ti4, tr3), L::add(tr4, ti3));
      L::join_reversed(h2 + back, L::sub(tr3, ti4), L::sub(tr4, ti3));
    }
  }
  return 3 + 2 * whole;
}

// The radix-4 pass with one element per row, the first pass of every
// power-of-two length: four rows per step, read straight and written as
// the transpose. Its four outputs per row are the scalar edges'.
inline void radf4_one_column(int l1, const float *cc, float *ch) {
  if (l1 % 4 != 0) {
    drft_radf4_edges(1, l1, cc, ch);
    return;
  }
  for (int k = 0; k < l1; k += 4) {
    const __m128 a = _mm_loadu_ps(cc + k);
    const __m128 b = _mm_loadu_ps(cc + l1 + k);
    const __m128 c = _mm_loadu_ps(cc + 2 * l1 + k);
    const __m128 d = _mm_loadu_ps(cc + 3 * l1 + k);
    const __m128 tr1 = _mm_add_ps(b, d);
    const __m128 tr2 = _mm_add_ps(a, c);
    __m128 o1 = _mm_add_ps(tr1, tr2);
    __m128 o2 = _mm_sub_ps(a, c);
    __m128 o3 = _mm_sub_ps(d, b);
    __m128 o4 = _mm_sub_ps(tr2, tr1);
    _MM_TRANSPOSE4_PS(o1, o2, o3, o4);
    _mm_storeu_ps(ch + 4 * k, o1);
    _mm_storeu_ps(ch + 4 * k + 4, o2);
    _mm_storeu_ps(ch + 4 * k + 8, o3);
    _mm_storeu_ps(ch + 4 * k + 12, o4);
  }
}

template <class L>
void radf2_form(int ido, int l1, const float *cc, float *ch, const float *wa1) {
  drft_radf2_edges(ido, l1, cc, ch);
  if (ido > 2) drft_radf2_columns(ido, l1, cc, ch, wa1, radf2_lanes<L>(ido, l1, cc, ch, wa1));
}

template <class L>
void radf4_form(int ido, int l1, const float *cc, float *ch, const float *wa1, const float *wa2,
                const float *wa3) {
  if (ido == 1) {
    radf4_one_column(l1, cc, ch);
    return;
  }
  drft_radf4_edges(ido, l1, cc, ch);
  if (ido > 2) {
    const int first = radf4_lanes<L>(ido, l1, cc, ch, wa1, wa2, wa3);
    drft_radf4_columns(ido, l1, cc, ch, wa1, wa2, wa3, first);
  }
}

#endif
