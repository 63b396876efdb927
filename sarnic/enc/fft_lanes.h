/* The radix-2 and radix-4 forward passes of the real FFT over L::kLanes
 * (re, im) columns at a time, for a lane type L that gives
 *   V, kLanes, add, sub, mul,
 *   split(p, re, im): 2 * kLanes floats at p, apart into re and im,
 *   join(p, re, im): the reverse, pairs stored at p in lane order,
 *   join_reversed(p, re, im): pairs stored at p in reverse lane order,
 *   Narrow: the four-lane type that takes the columns left over,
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

// Four lanes in the 128-bit registers.
struct Lanes4 {
  using V = __m128;
  using Narrow = Lanes4;
  static constexpr int kLanes = 4;
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static void split(const float *p, V &re, V &im) {
    const V lo = _mm_loadu_ps(p);
    const V hi = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void join(float *p, V re, V im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
  static void join_reversed(float *p, V re, V im) {
    const V lo = _mm_unpacklo_ps(re, im);
    const V hi = _mm_unpackhi_ps(re, im);
    _mm_storeu_ps(p, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  }
};

// Each takes the column pairs from `from` in whole groups of lanes and
// returns the pair it stopped at.
template <class L>
int radf2_lanes(int ido, int l1, const float *cc, float *ch, const float *wa1, int from) {
  constexpr int n = L::kLanes;
  const int pairs = (ido - 1) / 2;
  const int whole = pairs - (pairs - from) % n;
  if (whole == from) return from;
  for (int k = 0; k < l1; ++k) {
    const float *c1 = cc + ido * k;
    const float *c2 = cc + ido * (k + l1);
    float *h1 = ch + ido * (2 * k);
    float *h2 = ch + ido * (2 * k + 1);
    for (int m = from; m < whole; m += n) {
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
  return whole;
}

template <class L>
int radf4_lanes(int ido, int l1, const float *cc, float *ch, const float *wa1, const float *wa2,
                const float *wa3, int from) {
  constexpr int n = L::kLanes;
  const int pairs = (ido - 1) / 2;
  const int whole = pairs - (pairs - from) % n;
  if (whole == from) return from;
  for (int k = 0; k < l1; ++k) {
    const float *c1 = cc + ido * k;
    const float *c2 = cc + ido * (k + l1);
    const float *c3 = cc + ido * (k + 2 * l1);
    const float *c4 = cc + ido * (k + 3 * l1);
    float *h1 = ch + ido * (4 * k);
    float *h2 = h1 + ido;
    float *h3 = h2 + ido;
    float *h4 = h3 + ido;
    for (int m = from; m < whole; m += n) {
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
  return whole;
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

// Four 4x4 blocks: rows in, lanes out, or back.
inline void transpose(__m128 &a, __m128 &b, __m128 &c, __m128 &d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// The radix-4 pass with four elements per row, the second pass of every
// power-of-two length from 64: four rows (k) at a time with k across the
// lanes, moved in and out by transposes. Element e of row (k, j) is x[j][e]
// going in and o[j][e] going out, 0-based; the statements are the scalar
// edges' and its one column pair's.
inline void radf4_four_columns(int l1, const float *cc, float *ch, const float *wa1,
                               const float *wa2, const float *wa3) {
  if (l1 % 4 != 0) {
    drft_radf4_edges(4, l1, cc, ch);
    drft_radf4_columns(4, l1, cc, ch, wa1, wa2, wa3, 3);
    return;
  }
  const __m128 w1r = _mm_set1_ps(wa1[0]), w1i = _mm_set1_ps(wa1[1]);
  const __m128 w2r = _mm_set1_ps(wa2[0]), w2i = _mm_set1_ps(wa2[1]);
  const __m128 w3r = _mm_set1_ps(wa3[0]), w3i = _mm_set1_ps(wa3[1]);
  const __m128 hsqt2 = _mm_set1_ps(DRFT_HSQT2);
  const __m128 minus_hsqt2 = _mm_set1_ps(-DRFT_HSQT2);
  for (int k = 0; k < l1; k += 4) {
    __m128 x[4][4];
    for (int j = 0; j < 4; ++j) {
      for (int q = 0; q < 4; ++q) x[j][q] = _mm_loadu_ps(cc + 4 * (k + q + l1 * j));
      transpose(x[j][0], x[j][1], x[j][2], x[j][3]);
    }
    __m128 o[4][4];
    {
      const __m128 tr1 = _mm_add_ps(x[1][0], x[3][0]);
      const __m128 tr2 = _mm_add_ps(x[0][0], x[2][0]);
      o[0][0] = _mm_add_ps(tr1, tr2);
      o[3][3] = _mm_sub_ps(tr2, tr1);
      o[1][3] = _mm_sub_ps(x[0][0], x[2][0]);
      o[2][0] = _mm_sub_ps(x[3][0], x[1][0]);
    }
    {
      const __m128 cr2 = _mm_add_ps(_mm_mul_ps(w1r, x[1][1]), _mm_mul_ps(w1i, x[1][2]));
      const __m128 ci2 = _mm_sub_ps(_mm_mul_ps(w1r, x[1][2]), _mm_mul_ps(w1i, x[1][1]));
      const __m128 cr3 = _mm_add_ps(_mm_mul_ps(w2r, x[2][1]), _mm_mul_ps(w2i, x[2][2]));
      const __m128 ci3 = _mm_sub_ps(_mm_mul_ps(w2r, x[2][2]), _mm_mul_ps(w2i, x[2][1]));
      const __m128 cr4 = _mm_add_ps(_mm_mul_ps(w3r, x[3][1]), _mm_mul_ps(w3i, x[3][2]));
      const __m128 ci4 = _mm_sub_ps(_mm_mul_ps(w3r, x[3][2]), _mm_mul_ps(w3i, x[3][1]));
      const __m128 tr1 = _mm_add_ps(cr2, cr4);
      const __m128 tr4 = _mm_sub_ps(cr4, cr2);
      const __m128 ti1 = _mm_add_ps(ci2, ci4);
      const __m128 ti4 = _mm_sub_ps(ci2, ci4);
      const __m128 ti2 = _mm_add_ps(x[0][2], ci3);
      const __m128 ti3 = _mm_sub_ps(x[0][2], ci3);
      const __m128 tr2 = _mm_add_ps(x[0][1], cr3);
      const __m128 tr3 = _mm_sub_ps(x[0][1], cr3);
      o[0][1] = _mm_add_ps(tr1, tr2);
      o[3][1] = _mm_sub_ps(tr2, tr1);
      o[0][2] = _mm_add_ps(ti1, ti2);
      o[3][2] = _mm_sub_ps(ti1, ti2);
      o[2][1] = _mm_add_ps(ti4, tr3);
      o[1][1] = _mm_sub_ps(tr3, ti4);
      o[2][2] = _mm_add_ps(tr4, ti3);
      o[1][2] = _mm_sub_ps(tr4, ti3);
    }
    {
      const __m128 ti1 = _mm_mul_ps(minus_hsqt2, _mm_add_ps(x[1][3], x[3][3]));
      const __m128 tr1 = _mm_mul_ps(hsqt2, _mm_sub_ps(x[1][3], x[3][3]));
      o[0][3] = _mm_add_ps(tr1, x[0][3]);
      o[2][3] = _mm_sub_ps(x[0][3], tr1);
      o[1][0] = _mm_sub_ps(ti1, x[2][3]);
      o[3][0] = _mm_add_ps(ti1, x[2][3]);
    }
    for (int j = 0; j < 4; ++j) {
      transpose(o[j][0], o[j][1], o[j][2], o[j][3]);
      for (int q = 0; q < 4; ++q) _mm_storeu_ps(ch + 4 * (j + 4 * (k + q)), o[j][q]);
    }
  }
}

template <class L>
void radf2_form(int ido, int l1, const float *cc, float *ch, const float *wa1) {
  drft_radf2_edges(ido, l1, cc, ch);
  if (ido <= 2) return;
  int done = radf2_lanes<L>(ido, l1, cc, ch, wa1, 0);
  done = radf2_lanes<typename L::Narrow>(ido, l1, cc, ch, wa1, done);
  drft_radf2_columns(ido, l1, cc, ch, wa1, 3 + 2 * done);
}

template <class L>
void radf4_form(int ido, int l1, const float *cc, float *ch, const float *wa1, const float *wa2,
                const float *wa3) {
  if (ido == 1) {
    radf4_one_column(l1, cc, ch);
    return;
  }
  if (ido == 4) {
    radf4_four_columns(l1, cc, ch, wa1, wa2, wa3);
    return;
  }
  drft_radf4_edges(ido, l1, cc, ch);
  if (ido > 2) {
    int done = radf4_lanes<L>(ido, l1, cc, ch, wa1, wa2, wa3, 0);
    done = radf4_lanes<typename L::Narrow>(ido, l1, cc, ch, wa1, wa2, wa3, done);
    drft_radf4_columns(ido, l1, cc, ch, wa1, wa2, wa3, 3 + 2 * done);
  }
}

#endif
