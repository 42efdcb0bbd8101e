// AVX2 + FMA kernels of the negacyclic transform: radix-4 passes on the split
// layout (four complex values per pair of vectors), the conversion from
// 64-bit words and the twist fused into the first pass, the untwist and the
// rounding to 64-bit words fused into the last backward pass, and the last
// two stages done across vector lanes with one 4 x 4 transposition.
#include <immintrin.h>

#include "core/cpu.h"
#include "ring/fft/fft.h"

namespace kestrel::fft {
namespace {

using V = __m256d;
using I = __m256i;

inline V ld(const double* p) {
  return _mm256_load_pd(p);
}
inline void st(double* p, V v) {
  _mm256_store_pd(p, v);
}
inline V add(V a, V b) {
  return _mm256_add_pd(a, b);
}
inline V sub(V a, V b) {
  return _mm256_sub_pd(a, b);
}
inline V mul(V a, V b) {
  return _mm256_mul_pd(a, b);
}

struct C {
  V r, i;
};

inline C operator+(C a, C b) {
  return {add(a.r, b.r), add(a.i, b.i)};
}
inline C operator-(C a, C b) {
  return {sub(a.r, b.r), sub(a.i, b.i)};
}
// a * b
inline C cmul(C a, V br, V bi) {
  return {_mm256_fmsub_pd(a.r, br, mul(a.i, bi)), _mm256_fmadd_pd(a.r, bi, mul(a.i, br))};
}
// a * conj(b)
inline C cmulc(C a, V br, V bi) {
  return {_mm256_fmadd_pd(a.r, br, mul(a.i, bi)), _mm256_fmsub_pd(a.i, br, mul(a.r, bi))};
}
// a + i b and a - i b.
inline C add_i(C a, C b) {
  return {sub(a.r, b.i), add(a.i, b.r)};
}
inline C sub_i(C a, C b) {
  return {add(a.r, b.i), sub(a.i, b.r)};
}

inline C ldc(const double* re, const double* im, int k) {
  return {ld(re + k), ld(im + k)};
}
inline void stc(double* re, double* im, int k, C v) {
  st(re + k, v.r);
  st(im + k, v.i);
}

// Four signed 64-bit integers to the nearest doubles (one rounding): the high
// halves and the low halves are converted exactly with magic exponents, then
// added.
inline V i64_to_double(I x) {
  const I magic_lo = _mm256_set1_epi64x(0x4330000000000000);  // 2^52
  const I magic_hi = _mm256_set1_epi64x(0x4530000080000000);  // 2^84, sign bit of the high half flipped
  constexpr double kBias = 0x1p84 + 0x1p63 + 0x1p52;
  const I lo = _mm256_blend_epi32(magic_lo, x, 0x55);
  const I hi = _mm256_xor_si256(_mm256_srli_epi64(x, 32), magic_hi);
  const V h = _mm256_sub_pd(_mm256_castsi256_pd(hi), _mm256_set1_pd(kBias));
  return _mm256_add_pd(h, _mm256_castsi256_pd(lo));
}

// The nearest integers to x modulo 2^64 (ties to even) for |x| <= 2^101,
// given xs = x 2^-51 (exact), in five additions and integer operations. AVX2
// has no conversion to 64-bit integers, so x is cut as x = H 2^51 + L with
// H = rint(xs) and |L| <= 2^50, and each part is turned into an integer by
// the exponent of a magic double:
//   hb = xs + Mh, with Mh = 1.5 2^52 - 0x801, lies in [2^52, 2^53], where the
//      spacing of doubles is 1, so it is rounded to Mh + H, whose bits are
//      bits(Mh) + H; shifted left by 51 they give (H - 0x801) 2^51 modulo
//      2^64, since bits(1.5 2^52) = 0x867 2^51;
//   g = hb - (Mh + 3) = H - 3 is exact, and lb = xs - g is the single
//      rounding of 3 + L 2^-51, in [2, 4) where the spacing is 2^-51: it is
//      3 + rint(L) 2^-51 (ties to even), whose bits are 0x801 2^51 + rint(L).
// The sum of both words is H 2^51 + rint(L) = rint(x) modulo 2^64.
constexpr double kRoundScale = 0x1p-51;
constexpr double kRoundMagic = 0x1.8p52 - 0x801;
inline I round_scaled_narrow(V xs) {
  const V hb = add(xs, _mm256_set1_pd(kRoundMagic));
  const V g = sub(hb, _mm256_set1_pd(kRoundMagic + 3));
  const V lb = sub(xs, g);
  return _mm256_add_epi64(_mm256_slli_epi64(_mm256_castpd_si256(hb), 51), _mm256_castpd_si256(lb));
}

// Any xs = x 2^-51: zs = xs - 2^13 rint(xs 2^-13), i.e. x - 2^64 rint(x 2^-64)
// scaled, is exact, has the same residue and lies in [-2^12, 2^12], inside
// the range of round_scaled_narrow.
inline I round_scaled(V xs) {
  const V y =
      _mm256_round_pd(mul(xs, _mm256_set1_pd(0x1p-13)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return round_scaled_narrow(_mm256_fnmadd_pd(y, _mm256_set1_pd(0x1p13), xs));
}

// Below 2^-1000 in magnitude the scaled value may lose bits, but every such
// x rounds to 0 either way.
inline I round_torus(V x) {
  return round_scaled(mul(x, _mm256_set1_pd(kRoundScale)));
}

inline void transpose(V& a, V& b, V& c, V& d) {
  const V t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const V t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Radix-4 decimation-in-frequency butterfly (two radix-2 stages), twiddles
// w1, w2, w3.
inline void dif4(C& x0, C& x1, C& x2, C& x3, V w1r, V w1i, V w2r, V w2i, V w3r, V w3i) {
  const C a = x0 + x2, c = x0 - x2, b = x1 + x3, d = x1 - x3;
  x0 = a + b;
  x1 = cmul(a - b, w2r, w2i);
  x2 = cmul(add_i(c, d), w1r, w1i);
  x3 = cmul(sub_i(c, d), w3r, w3i);
}
inline void dif4(C& x0, C& x1, C& x2, C& x3, const double* t) {
  dif4(x0, x1, x2, x3, ld(t), ld(t + 4), ld(t + 8), ld(t + 12), ld(t + 16), ld(t + 20));
}

// Its inverse up to the factor 4 (conjugate twiddles).
inline void dit4(C& x0, C& x1, C& x2, C& x3, V w1r, V w1i, V w2r, V w2i, V w3r, V w3i) {
  const C t1 = cmulc(x1, w2r, w2i);
  const C t2 = cmulc(x2, w1r, w1i);
  const C t3 = cmulc(x3, w3r, w3i);
  const C a = x0 + t1, b = x0 - t1, pp = t2 + t3, d = t2 - t3;
  x0 = a + pp;
  x2 = a - pp;
  x1 = sub_i(b, d);
  x3 = add_i(b, d);
}
inline void dit4(C& x0, C& x1, C& x2, C& x3, const double* t) {
  dit4(x0, x1, x2, x3, ld(t), ld(t + 4), ld(t + 8), ld(t + 12), ld(t + 16), ld(t + 20));
}

// Coefficients k .. k+3 and k+h .. k+h+3 folded into complex values and
// multiplied by the twist.
inline C load_twisted(const Plan& p, const uint64_t* in, int k) {
  const V a = i64_to_double(_mm256_loadu_si256(reinterpret_cast<const I*>(in + k)));
  const V b = i64_to_double(_mm256_loadu_si256(reinterpret_cast<const I*>(in + k + p.h)));
  return cmul(C{a, b}, ld(p.twist_re + k), ld(p.twist_im + k));
}

// The untwist table carries 2^-51 (exact), the scale of the rounding.
// kWide: any values; otherwise every |value| <= 2^101.
// kAdd: the rounded words are added to out (modulo 2^64) instead of stored.
template <bool kWide, bool kAdd>
inline void store_untwisted(const Plan& p, uint64_t* out, int k, C z) {
  const C v = cmulc(z, ld(p.untwist_re + k), ld(p.untwist_im + k));
  I lo = kWide ? round_scaled(v.r) : round_scaled_narrow(v.r);
  I hi = kWide ? round_scaled(v.i) : round_scaled_narrow(v.i);
  I* plo = reinterpret_cast<I*>(out + k);
  I* phi = reinterpret_cast<I*>(out + k + p.h);
  if (kAdd) {
    lo = _mm256_add_epi64(lo, _mm256_loadu_si256(plo));
    hi = _mm256_add_epi64(hi, _mm256_loadu_si256(phi));
  }
  _mm256_storeu_si256(plo, lo);
  _mm256_storeu_si256(phi, hi);
}

// Requests a span of memory into L2, one 64-byte line per call of step(),
// so that the requests spread over the loop that calls it; rest() requests
// what is left. NoAhead does nothing.
struct Ahead {
  const char* p;
  const char* end;
  void step() {
    if (p < end) {
      _mm_prefetch(p, _MM_HINT_T1);
      p += 64;
    }
  }
  void rest() {
    for (; p < end; p += 64) _mm_prefetch(p, _MM_HINT_T1);
  }
};
struct NoAhead {
  void step() {}
  void rest() {}
};

// The last radix-4 pass (q = 4) and the stages of span 2 and 1 on one block
// of 16 values; the results stay transposed (the slot order of the layout).
inline void forward_block16(double* re, double* im, int g, const double* tw) {
  C x0 = ldc(re, im, g), x1 = ldc(re, im, g + 4), x2 = ldc(re, im, g + 8), x3 = ldc(re, im, g + 12);
  dif4(x0, x1, x2, x3, tw);
  transpose(x0.r, x1.r, x2.r, x3.r);
  transpose(x0.i, x1.i, x2.i, x3.i);
  const C b0 = x0 + x2, b2 = x0 - x2, b1 = x1 + x3, b3 = x1 - x3;
  stc(re, im, g, b0 + b1);
  stc(re, im, g + 4, b0 - b1);
  stc(re, im, g + 8, add_i(b2, b3));
  stc(re, im, g + 12, sub_i(b2, b3));
}

// Inverse of forward_block16 up to the factor 16, reading `in`; adds the
// squares of the values read to e0, e1.
inline void backward_block16(double* re, double* im, const double* ire, const double* iim, int g,
                             const double* tw, V& e0, V& e1) {
  const C y0 = ldc(ire, iim, g), y1 = ldc(ire, iim, g + 4), y2 = ldc(ire, iim, g + 8),
          y3 = ldc(ire, iim, g + 12);
  e0 = _mm256_fmadd_pd(y0.r, y0.r, e0);
  e1 = _mm256_fmadd_pd(y0.i, y0.i, e1);
  e0 = _mm256_fmadd_pd(y1.r, y1.r, e0);
  e1 = _mm256_fmadd_pd(y1.i, y1.i, e1);
  e0 = _mm256_fmadd_pd(y2.r, y2.r, e0);
  e1 = _mm256_fmadd_pd(y2.i, y2.i, e1);
  e0 = _mm256_fmadd_pd(y3.r, y3.r, e0);
  e1 = _mm256_fmadd_pd(y3.i, y3.i, e1);
  const C b0 = y0 + y1, b1 = y0 - y1, b2 = y2 + y3, t = y2 - y3;
  C a0 = b0 + b2, a2 = b0 - b2, a1 = sub_i(b1, t), a3 = add_i(b1, t);
  transpose(a0.r, a1.r, a2.r, a3.r);
  transpose(a0.i, a1.i, a2.i, a3.i);
  dit4(a0, a1, a2, a3, tw);
  stc(re, im, g, a0);
  stc(re, im, g + 4, a1);
  stc(re, im, g + 8, a2);
  stc(re, im, g + 12, a3);
}

// One radix-4 pass of quarter q over the whole array. The twiddles depend
// on j only: the blocks are the inner loop, so that each group of twiddles
// is loaded once and stays in registers.
template <bool kForward, class A>
inline void radix4_pass(double* re, double* im, int h, int q, const double* tw, A& ahead) {
  for (int j = 0; j < q; j += 4) {
    const double* t = tw + (j / 4) * 24;
    const V w1r = ld(t), w1i = ld(t + 4), w2r = ld(t + 8), w2i = ld(t + 12), w3r = ld(t + 16),
            w3i = ld(t + 20);
    for (int b = 0; b < h; b += 4 * q) {
      const int k = b + j;
      ahead.step();
      C x0 = ldc(re, im, k), x1 = ldc(re, im, k + q), x2 = ldc(re, im, k + 2 * q),
        x3 = ldc(re, im, k + 3 * q);
      if (kForward) {
        dif4(x0, x1, x2, x3, w1r, w1i, w2r, w2i, w3r, w3i);
      } else {
        dit4(x0, x1, x2, x3, w1r, w1i, w2r, w2i, w3r, w3i);
      }
      stc(re, im, k, x0);
      stc(re, im, k + q, x1);
      stc(re, im, k + 2 * q, x2);
      stc(re, im, k + 3 * q, x3);
    }
  }
}

// The first pass reads each input word before it writes the doubles at the
// same places (positions k and k + h of the words hold re[k] and im[k]), so
// the transform may run in place over its input.
//
// Pass order, forward: the first pass (radix-2, or radix-4 pass 0) with the
// conversion and the twist; the middle radix-4 passes; the last radix-4 pass
// (q = 4) fused with the lane stages. For N = 32 the first pass is the last
// one, so the conversion runs alone. The backward transform runs the inverse
// passes in the reverse order.
template <class A>
void forward_core(const Plan& p, double* out, const uint64_t* in, A& ahead) {
  const int h = p.h;
  if (h < 16) {
    portable_kernels().forward_ahead(p, out, in, nullptr, 0);
    ahead.rest();
    return;
  }
  double* re = out;
  double* im = out + h;
  int first_mid = 1;
  if (p.first_radix2) {
    const int hh = h / 2;
    for (int j = 0; j < hh; j += 4) {
      ahead.step();
      const C u = load_twisted(p, in, j), v = load_twisted(p, in, j + hh);
      stc(re, im, j, u + v);
      stc(re, im, j + hh, cmul(u - v, ld(p.root_re + j), ld(p.root_im + j)));
    }
    first_mid = 0;
  } else if (p.npass == 1) {
    for (int k = 0; k < h; k += 4) stc(re, im, k, load_twisted(p, in, k));
    first_mid = 0;
  } else {
    const int q = p.pass_q[0];
    const double* tw = p.pass_tw + p.pass_off[0];
    for (int j = 0; j < q; j += 4) {
      ahead.step();
      C x0 = load_twisted(p, in, j), x1 = load_twisted(p, in, j + q);
      C x2 = load_twisted(p, in, j + 2 * q), x3 = load_twisted(p, in, j + 3 * q);
      dif4(x0, x1, x2, x3, tw + (j / 4) * 24);
      stc(re, im, j, x0);
      stc(re, im, j + q, x1);
      stc(re, im, j + 2 * q, x2);
      stc(re, im, j + 3 * q, x3);
    }
  }
  for (int pass = first_mid; pass < p.npass - 1; ++pass)
    radix4_pass<true>(re, im, h, p.pass_q[pass], p.pass_tw + p.pass_off[pass], ahead);
  const double* tw4 = p.pass_tw + p.pass_off[p.npass - 1];
  for (int g = 0; g < h; g += 16) {
    ahead.step();
    forward_block16(re, im, g, tw4);
  }
  ahead.rest();
}

void forward_avx2(const Plan& p, double* out, const uint64_t* in) {
  NoAhead none;
  forward_core(p, out, in, none);
}

void forward_ahead_avx2(const Plan& p, double* out, const uint64_t* in, const void* ahead, size_t bytes) {
  const char* a = static_cast<const char*>(ahead);
  Ahead span{a, a == nullptr ? a : a + bytes};
  forward_core(p, out, in, span);
}

// The last backward pass (the inverse of the first forward pass) with the
// untwist and the rounding.
template <bool kWide, bool kAdd, class A>
void backward_last_pass(const Plan& p, uint64_t* out, const double* re, const double* im, A& ahead) {
  const int h = p.h;
  if (p.first_radix2) {
    const int hh = h / 2;
    for (int j = 0; j < hh; j += 4) {
      ahead.step();
      const C u = ldc(re, im, j);
      const C v = cmulc(ldc(re, im, j + hh), ld(p.root_re + j), ld(p.root_im + j));
      store_untwisted<kWide, kAdd>(p, out, j, u + v);
      store_untwisted<kWide, kAdd>(p, out, j + hh, u - v);
    }
  } else if (p.npass == 1) {
    for (int k = 0; k < h; k += 4) store_untwisted<kWide, kAdd>(p, out, k, ldc(re, im, k));
  } else {
    const int q = p.pass_q[0];
    const double* tw = p.pass_tw + p.pass_off[0];
    for (int j = 0; j < q; j += 4) {
      ahead.step();
      C x0 = ldc(re, im, j), x1 = ldc(re, im, j + q), x2 = ldc(re, im, j + 2 * q),
        x3 = ldc(re, im, j + 3 * q);
      dit4(x0, x1, x2, x3, tw + (j / 4) * 24);
      store_untwisted<kWide, kAdd>(p, out, j, x0);
      store_untwisted<kWide, kAdd>(p, out, j + q, x1);
      store_untwisted<kWide, kAdd>(p, out, j + 2 * q, x2);
      store_untwisted<kWide, kAdd>(p, out, j + 3 * q, x3);
    }
  }
}

template <bool kAdd, class A>
void backward_core(const Plan& p, uint64_t* out, const double* in, double* work, A& ahead) {
  const int h = p.h;
  if (h < 16) {
    if (kAdd) {
      portable_kernels().backward_add(p, out, in, work, nullptr, 0);
    } else {
      portable_kernels().backward(p, out, in, work);
    }
    ahead.rest();
    return;
  }
  // The factor 2/N is carried by the untwist table (scaling by a power of two
  // is exact, so the result equals scaling the input first).
  double* re = work;
  double* im = work + h;
  const double* tw4 = p.pass_tw + p.pass_off[p.npass - 1];
  V e0 = _mm256_setzero_pd(), e1 = _mm256_setzero_pd();
  for (int g = 0; g < h; g += 16) {
    ahead.step();
    backward_block16(re, im, in, in + h, g, tw4, e0, e1);
  }
  const int first_mid = (p.first_radix2 || p.npass == 1) ? 0 : 1;
  for (int pass = p.npass - 2; pass >= first_mid; --pass)
    radix4_pass<false>(re, im, h, p.pass_q[pass], p.pass_tw + p.pass_off[pass], ahead);
  // Parseval: the N results x_k satisfy sum x_k^2 = (sum |v_m|^2) / h, so
  // each |x_k| <= sqrt(energy / h). Below 2^200 h (|x_k| <= 2^100, the
  // rounding errors of the sum and of the transform far inside the margin)
  // the short rounding is exact; larger, infinite or NaN energies take the
  // general one.
  alignas(32) double e[4];
  st(e, add(e0, e1));
  const double energy = (e[0] + e[1]) + (e[2] + e[3]);
  if (energy <= 0x1p200 * h) {
    backward_last_pass<false, kAdd>(p, out, re, im, ahead);
  } else {
    backward_last_pass<true, kAdd>(p, out, re, im, ahead);
  }
  ahead.rest();
}

void backward_avx2(const Plan& p, uint64_t* out, const double* in, double* work) {
  NoAhead none;
  backward_core<false>(p, out, in, work, none);
}

void backward_add_avx2(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                       size_t bytes) {
  const char* a = static_cast<const char*>(ahead);
  Ahead span{a, a == nullptr ? a : a + bytes};
  backward_core<true>(p, out, in, work, span);
}

void mul_avx2(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    const V a = ld(in1 + j), b = ld(in1 + j + h), c = ld(in2 + j), d = ld(in2 + j + h);
    st(out + j, _mm256_fmsub_pd(c, a, mul(b, d)));
    st(out + j + h, _mm256_fmadd_pd(d, a, mul(b, c)));
  }
}

void mul_addto_avx2(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    const V a = ld(in1 + j), b = ld(in1 + j + h), c = ld(in2 + j), d = ld(in2 + j + h);
    st(out + j, _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, ld(out + j))));
    st(out + j + h, _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, ld(out + j + h))));
  }
}

// The order of mul for the first term and of mul_addto for the later ones,
// so that the sum is bit for bit the one of those calls in sequence. For up
// to four outputs (k <= 3) the accumulators of all outputs stay in registers
// and each digit value is loaded once.
template <int kOuts>
void mul_sum_fixed(double* const* out, const double* const* D, const double* const* key, int count, int N) {
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    V re[kOuts], im[kOuts];
    {
      const V a = ld(D[0] + j), b = ld(D[0] + j + h);
      for (int q = 0; q < kOuts; ++q) {
        const double* kq = key[q * count];
        const V c = ld(kq + j), d = ld(kq + j + h);
        re[q] = _mm256_fmsub_pd(c, a, mul(b, d));
        im[q] = _mm256_fmadd_pd(d, a, mul(b, c));
      }
    }
    for (int r = 1; r < count; ++r) {
      const V a = ld(D[r] + j), b = ld(D[r] + j + h);
      for (int q = 0; q < kOuts; ++q) {
        const double* kq = key[q * count + r];
        const V c = ld(kq + j), d = ld(kq + j + h);
        re[q] = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, re[q]));
        im[q] = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, im[q]));
      }
    }
    for (int q = 0; q < kOuts; ++q) {
      st(out[q] + j, re[q]);
      st(out[q] + j + h, im[q]);
    }
  }
}

void mul_sum_avx2(double* const* out, int outs, const double* const* D, const double* const* key, int count,
                  int N) {
  switch (outs) {
    case 1:
      return mul_sum_fixed<1>(out, D, key, count, N);
    case 2:
      return mul_sum_fixed<2>(out, D, key, count, N);
    case 3:
      return mul_sum_fixed<3>(out, D, key, count, N);
    case 4:
      return mul_sum_fixed<4>(out, D, key, count, N);
    default:
      // More outputs than registers: four at a time.
      for (int q = 0; q < outs; q += 4) {
        const int n = outs - q < 4 ? outs - q : 4;
        const double* const* kq = key + static_cast<size_t>(q) * count;
        if (n == 4)
          mul_sum_fixed<4>(out + q, D, kq, count, N);
        else
          mul_sum_avx2(out + q, n, D, kq, count, N);
      }
  }
}

void round_avx2(uint64_t* out, const double* x, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_si256(reinterpret_cast<I*>(out + i), round_torus(_mm256_loadu_pd(x + i)));
  for (; i < n; ++i) out[i] = round_to_torus(x[i]);
}

const Kernels kAvx2 = {"avx2",     forward_avx2,       backward_avx2,     mul_avx2,    mul_addto_avx2,
                       round_avx2, forward_ahead_avx2, backward_add_avx2, mul_sum_avx2};

}  // namespace

const Kernels* avx2_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::fft
