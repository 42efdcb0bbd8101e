// The passes of the AVX-512 negacyclic transform, for the files compiled with
// AVX-512 flags only (names ending in _avx512): fft_avx512.cpp builds the
// kernel table of the transform from them, and a kernel of a higher layer
// that produces its input words on the fly (the digits of blind rotation)
// runs the same passes through its own loader. Everything here has internal
// linkage, as in fft_avx2.h.
//
// Eight complex values per pair of vectors (split layout, the slot order of
// fft.h).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "ring/fft/fft.h"

#define KESTREL_FFT512_INLINE __attribute__((always_inline)) inline

namespace kestrel::fft::avx512 {
namespace {

using V = __m512d;
using I = __m512i;

inline V ld(const double* p) {
  return _mm512_load_pd(p);
}
inline void st(double* p, V v) {
  _mm512_store_pd(p, v);
}
inline V add(V a, V b) {
  return _mm512_add_pd(a, b);
}
inline V sub(V a, V b) {
  return _mm512_sub_pd(a, b);
}
inline V mul(V a, V b) {
  return _mm512_mul_pd(a, b);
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
  return {_mm512_fmsub_pd(a.r, br, mul(a.i, bi)), _mm512_fmadd_pd(a.r, bi, mul(a.i, br))};
}
// a * conj(b)
inline C cmulc(C a, V br, V bi) {
  return {_mm512_fmadd_pd(a.r, br, mul(a.i, bi)), _mm512_fmsub_pd(a.i, br, mul(a.r, bi))};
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

// Requests a span of memory into L2, `per` 64-byte lines per call of step(),
// so that the requests spread over the loops of a transform (`steps` calls
// in all); rest() requests what is left. NoAhead does nothing.
struct Ahead {
  const char* p;
  const char* end;
  int per;
  Ahead(const void* at, size_t bytes, int steps)
      : p(static_cast<const char*>(at)), end(at == nullptr ? p : p + bytes) {
    const size_t lines = (bytes + 63) / 64;
    per = static_cast<int>((lines + static_cast<size_t>(steps) - 1) / static_cast<size_t>(steps));
  }
  void step() {
    for (int n = 0; n < per && p < end; ++n, p += 64) _mm_prefetch(p, _MM_HINT_T1);
  }
  void rest() {
    for (; p < end; p += 64) _mm_prefetch(p, _MM_HINT_T1);
  }
};
struct NoAhead {
  void step() {}
  void rest() {}
};

// ---- Forward passes ------------------------------------------------------------

// ---- Backward passes -----------------------------------------------------------
// The inverse passes in reverse order, eight lanes per vector:
//   block pass   each block of 16 values (two vectors in the slot order of
//                fft.h) goes through its two radix-4 stages (spans 1, 2,
//                then 4, 8) and the twiddles between in registers, and
//                leaves in natural order; a radix-2 stage within a vector is
//                one permutation and one fused multiply-add with a vector
//                of signs (four blocks per step, so that their chains of
//                dependent operations overlap);
//   middle       the inverse middle passes with the tables of eight lanes;
//   last pass    the inverse of the first forward pass with the untwist,
//                the factor 2/N and the scale 2^-64 in its table, and the
//                rounding to words of rounded_words.

#ifndef KESTREL_FFT512_LAMBDA
#define KESTREL_FFT512_LAMBDA __attribute__((always_inline))
#endif

// Shuffles and rounding in their forms with a mask of all lanes (the same
// instructions): the plain forms of GCC 12 start from an undefined vector
// and draw a false warning of an uninitialized value.
KESTREL_FFT512_INLINE V swap_halves(V z) {
  return _mm512_maskz_shuffle_f64x2(0xFF, z, z, 0x4E);
}
KESTREL_FFT512_INLINE V swap_neighbours(V z) {
  return _mm512_maskz_permute_pd(0xFF, z, 0x55);
}
KESTREL_FFT512_INLINE V round_even(V z) {
  return _mm512_maskz_roundscale_pd(0xFF, z, _MM_FROUND_TO_NEAREST_INT);
}

// The nearest integers to x modulo 2^64 (ties to even), given y = x 2^-64
// (exact): r = y - rint(y) in one reduction (exact, |r| <= 1/2), then
// rint(r 2^64) converted to a word. The conversion of 2^63, out of range,
// gives the word 2^63, the residue of both 2^63 and -2^63. An infinite y
// reduces to 0 here (round_words keeps the scalar rule's word for it).
KESTREL_FFT512_INLINE I rounded_words(V y) {
  const V r = _mm512_reduce_pd(y, _MM_FROUND_TO_NEAREST_INT);
  return _mm512_cvt_roundpd_epi64(mul(r, _mm512_set1_pd(0x1p64)),
                                  _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The scalar rule's three steps on eight values, for any x: y = x 2^-64,
// r = y - rint(y), the conversion of r 2^64 (infinite or NaN x give the
// word 2^63, as the scalar conversion does).
KESTREL_FFT512_INLINE I round_words(V x) {
  const V y = mul(x, _mm512_set1_pd(0x1p-64));
  const V r = sub(y, round_even(y));
  return _mm512_cvt_roundpd_epi64(mul(r, _mm512_set1_pd(0x1p64)),
                                  _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

KESTREL_FFT512_INLINE void dit4_core(C& x0, C& x1, C& x2, C& x3) {
  const C a = x0 + x1, b = x0 - x1, pp = x2 + x3, d = x2 - x3;
  x0 = a + pp;
  x2 = a - pp;
  x1 = sub_i(b, d);
  x3 = add_i(b, d);
}

// The inverse radix-8 butterfly up to the factor 8 (decimation in time,
// exponent -2 pi i): get(k) gives the value at position k, put(m, v) takes
// output m; the even positions are combined before the odd ones are loaded.
template <class Get, class Put>
KESTREL_FFT512_INLINE void dit8_from_to(const Get& get, const Put& put) {
  const V s = _mm512_set1_pd(0.70710678118654752440);
  C a0 = get(0), a1 = get(1), a2 = get(2), a3 = get(3);
  dit4_core(a0, a1, a2, a3);
  const C y4 = get(4), y5 = get(5), y6 = get(6), y7 = get(7);
  const C a = y4 + y5, b = y4 - y5, pp = y6 + y7, d = y6 - y7;
  const C b0 = a + pp, i_d2 = a - pp, b1 = sub_i(b, d), b3 = add_i(b, d);
  put(0, a0 + b0);
  put(4, a0 - b0);
  // b1 conj(w8) = (x + y, y - x) s and b3 conj(w8^3) = (y - x, -(x + y)) s,
  // the factor s fused into the additions of the outputs.
  const V u1 = add(b1.r, b1.i), v1 = sub(b1.i, b1.r);
  put(1, C{_mm512_fmadd_pd(u1, s, a1.r), _mm512_fmadd_pd(v1, s, a1.i)});
  put(5, C{_mm512_fnmadd_pd(u1, s, a1.r), _mm512_fnmadd_pd(v1, s, a1.i)});
  put(2, sub_i(a2, i_d2));
  put(6, add_i(a2, i_d2));
  const V u3 = sub(b3.i, b3.r), v3 = add(b3.r, b3.i);
  put(3, C{_mm512_fmadd_pd(u3, s, a3.r), _mm512_fnmadd_pd(v3, s, a3.i)});
  put(7, C{_mm512_fnmadd_pd(u3, s, a3.r), _mm512_fmadd_pd(v3, s, a3.i)});
}

// The constants of the block pass, held in registers for a whole pass.
struct BlockConsts {
  V sgn_half;    // +1 in lanes 0 .. 3, -1 in lanes 4 .. 7
  V sgn_odd;     // +1 in even lanes, -1 in odd lanes
  I to_l, to_r;  // two-source permutations of the last stage (below)
  C t0, t1;      // the twiddles of the two vectors between the stages
};

// The block of 16 values as two vectors: slot 4c + a holds the value of
// row c and column a (fft.h), the first vector rows 0, 1, the second rows
// 2, 3. The first two stages (across c) leave the output b of column a at
// lane 4 (b & 1) + a of vector b >> 1, where twiddle (a, b) meets it
// (block8_tw).
inline BlockConsts block_consts(const Plan& p) {
  BlockConsts c;
  c.sgn_half = _mm512_setr_pd(1, 1, 1, 1, -1, -1, -1, -1);
  c.sgn_odd = _mm512_setr_pd(1, -1, 1, -1, 1, -1, 1, -1);
  // After the stage on lane bit 0 each half (one b) holds [A, B, P, D] (sums
  // and differences of columns 0, 1 and 2, 3); the last stage takes them as
  // [A of b = 0 .. 3 | B of b = 0 .. 3] and [P ... | D ...].
  c.to_l = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
  c.to_r = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
  c.t0 = {ld(p.block8_tw), ld(p.block8_tw + 8)};
  c.t1 = {ld(p.block8_tw + 16), ld(p.block8_tw + 24)};
  return c;
}

// [x | y] -> [x + y | x - y] (halves of four lanes), one rounding each.
KESTREL_FFT512_INLINE V pair_halves(V z, V sgn_half) {
  return _mm512_fmadd_pd(z, sgn_half, swap_halves(z));
}
// Lanes (x, y) -> (x + y, x - y) for each pair of neighbours.
KESTREL_FFT512_INLINE V pair_neighbours(V z, V sgn_odd) {
  return _mm512_fmadd_pd(z, sgn_odd, swap_neighbours(z));
}

// The second radix-2 stage of dit4_core on halves: from l = [A | B] and
// r = [P | D], n0 = [A + P | B - i D] and n1 = [A - P | B + i D]. The
// blends put i D's parts beside P's, the signs of the imaginary parts come
// with the fused operations.
KESTREL_FFT512_INLINE void combine_halves(C l, C r, C& n0, C& n1, V sgn_half) {
  const V mr = _mm512_mask_blend_pd(0xF0, r.r, r.i), mi = _mm512_mask_blend_pd(0xF0, r.i, r.r);
  n0 = {add(l.r, mr), _mm512_fmadd_pd(mi, sgn_half, l.i)};
  n1 = {sub(l.r, mr), _mm512_fnmadd_pd(mi, sgn_half, l.i)};
}

// The inverse of the forward transform's last block (the stages of span 1,
// 2, then 4, 8, with the twiddles between) on kBlocks blocks of 16 values
// from g on in `in`, stored at the same places in natural order. The blocks
// go through each step together, so that their chains of dependent
// operations overlap. Every value is read before it is written, so `in` may
// be the output.
template <int kBlocks>
KESTREL_FFT512_INLINE void backward_blocks(double* re, double* im, const double* ire, const double* iim,
                                           int g, const BlockConsts& c) {
  C o0[kBlocks], o1[kBlocks];
  for (int n = 0; n < kBlocks; ++n) {
    const C z0 = ldc(ire, iim, g + 16 * n), z1 = ldc(ire, iim, g + 16 * n + 8);
    const C l = {pair_halves(z0.r, c.sgn_half), pair_halves(z0.i, c.sgn_half)};
    const C r = {pair_halves(z1.r, c.sgn_half), pair_halves(z1.i, c.sgn_half)};
    combine_halves(l, r, o0[n], o1[n], c.sgn_half);
  }
  for (int n = 0; n < kBlocks; ++n) {
    o0[n] = cmulc(o0[n], c.t0.r, c.t0.i);
    o1[n] = cmulc(o1[n], c.t1.r, c.t1.i);
  }
  for (int n = 0; n < kBlocks; ++n) {
    const C e0 = {pair_neighbours(o0[n].r, c.sgn_odd), pair_neighbours(o0[n].i, c.sgn_odd)};
    const C e1 = {pair_neighbours(o1[n].r, c.sgn_odd), pair_neighbours(o1[n].i, c.sgn_odd)};
    o0[n] = {_mm512_permutex2var_pd(e0.r, c.to_l, e1.r), _mm512_permutex2var_pd(e0.i, c.to_l, e1.i)};
    o1[n] = {_mm512_permutex2var_pd(e0.r, c.to_r, e1.r), _mm512_permutex2var_pd(e0.i, c.to_r, e1.i)};
  }
  for (int n = 0; n < kBlocks; ++n) {
    C n0, n1;
    combine_halves(o0[n], o1[n], n0, n1, c.sgn_half);
    stc(re, im, g + 16 * n, n0);
    stc(re, im, g + 16 * n + 8, n1);
  }
}

// The blocks of 16 values of `in` into re, im (may be `in`). Each pass is
// compiled on its own (not inlined into backward_passes), so that its
// registers are allocated for its own loop.
template <class A>
__attribute__((noinline)) void backward_block_pass(const Plan& p, double* re, double* im, const double* in,
                                                   A& ahead) {
  const BlockConsts c = block_consts(p);
  const int h = p.h;
  if (h == 16) {
    ahead.step();
    return backward_blocks<1>(re, im, in, in + h, 0, c);
  }
  if (h == 32) {
    ahead.step();
    ahead.step();
    return backward_blocks<2>(re, im, in, in + h, 0, c);
  }
  for (int g = 0; g < h; g += 64) {
    for (int n = 0; n < 4; ++n) ahead.step();
    backward_blocks<4>(re, im, in, in + h, g, c);
  }
}

// One inverse middle pass of radix R and span q (a multiple of 8) over the
// whole array, with the twiddles of eight lanes at tw.
template <int R, int H, int Q, class A>
__attribute__((noinline)) void backward_mid_pass(double* re, double* im, int h_, int q_, const double* tw,
                                                 A& ahead) {
  const int h = H > 0 ? H : h_;
  const int q = Q > 0 ? Q : q_;
  for (int j = 0; j < q; j += 8) {
    const double* t = tw + static_cast<size_t>(j / 8) * 16 * (R - 1);
    for (int b = 0; b < h; b += R * q) {
      const int k = b + j;
      ahead.step();
      auto get = [&](int m) KESTREL_FFT512_LAMBDA {
        const C v = ldc(re, im, k + m * q);
        return m == 0 ? v : cmulc(v, ld(t + 16 * (m - 1)), ld(t + 16 * (m - 1) + 8));
      };
      if constexpr (R == 8) {
        dit8_from_to(get, [&](int m, C v) KESTREL_FFT512_LAMBDA { stc(re, im, k + m * q, v); });
      } else if constexpr (R == 4) {
        C x0 = get(0), x1 = get(1), x2 = get(2), x3 = get(3);
        dit4_core(x0, x1, x2, x3);
        stc(re, im, k, x0);
        stc(re, im, k + q, x1);
        stc(re, im, k + 2 * q, x2);
        stc(re, im, k + 3 * q, x3);
      } else {
        const C x0 = get(0), x1 = get(1);
        stc(re, im, k, x0 + x1);
        stc(re, im, k + q, x0 - x1);
      }
    }
  }
}

// Rounds the complex values y (untwisted and scaled by 2/N 2^-64) of
// coefficients k .. k+7 (real parts) and k+h .. k+h+7 (imaginary parts);
// kAdd: the words are added to out (modulo 2^64) instead of stored.
template <bool kAdd>
KESTREL_FFT512_INLINE void store_words(uint64_t* out, int h, int k, C y) {
  I lo = rounded_words(y.r);
  I hi = rounded_words(y.i);
  if (kAdd) {
    lo = _mm512_add_epi64(lo, _mm512_loadu_si512(out + k));
    hi = _mm512_add_epi64(hi, _mm512_loadu_si512(out + k + h));
  }
  _mm512_storeu_si512(out + k, lo);
  _mm512_storeu_si512(out + k + h, hi);
}

// kRadix8Twist as whole vectors for the last pass of radix 8, each vector
// twice (re, im, re, im of c_m at v + 32 m): each operation of a product
// reads its own copy as a memory operand, where one vector read twice would
// be broadcast into a register first (a register per constant).
struct LastC8 {
  alignas(64) double v[256];
};
constexpr LastC8 last_c8() {
  LastC8 t{};
  for (int m = 0; m < 8; ++m)
    for (int l = 0; l < 8; ++l) {
      t.v[32 * m + l] = t.v[32 * m + 16 + l] = kRadix8Twist[2 * m];
      t.v[32 * m + 8 + l] = t.v[32 * m + 24 + l] = kRadix8Twist[2 * m + 1];
    }
  return t;
}
constexpr LastC8 kLastC8 = last_c8();

// The last backward pass: output k of group j is multiplied by the
// conjugate of its factor in untw8, the inverse butterfly of radix R runs
// at span q = h / R, value m is multiplied by conj(c_m) and rounded to a
// word. H > 0: h known at compile time.
template <int R, int H, bool kAdd, class A>
__attribute__((noinline)) void backward_last_pass(const Plan& p, uint64_t* out, const double* re,
                                                  const double* im, A& ahead) {
  const int h = H > 0 ? H : p.h;
  const int q = h / R;
  const double* const untw = p.untw8;
  const double* const c = p.first_c;
  for (int j = 0; j < q; j += 8) {
    ahead.step();
    const double* t = untw + static_cast<size_t>(j / 8) * 16 * R;
    auto get = [&](int k) KESTREL_FFT512_LAMBDA {
      return cmulc(ldc(re, im, j + k * q), ld(t + 16 * k), ld(t + 16 * k + 8));
    };
    auto put = [&](int m, C v) KESTREL_FFT512_LAMBDA {
      if (m > 0) {
        if constexpr (R == 8) {
          const double* cm = kLastC8.v + 32 * m;
          v = {_mm512_fmadd_pd(v.r, ld(cm), mul(v.i, ld(cm + 8))),
               _mm512_fmsub_pd(v.i, ld(cm + 16), mul(v.r, ld(cm + 24)))};
        } else {
          v = cmulc(v, _mm512_set1_pd(c[2 * m]), _mm512_set1_pd(c[2 * m + 1]));
        }
      }
      store_words<kAdd>(out, h, j + m * q, v);
    };
    if constexpr (R == 8) {
      dit8_from_to(get, put);
    } else if constexpr (R == 4) {
      C x0 = get(0), x1 = get(1), x2 = get(2), x3 = get(3);
      dit4_core(x0, x1, x2, x3);
      put(0, x0);
      put(1, x1);
      put(2, x2);
      put(3, x3);
    } else if constexpr (R == 2) {
      const C x0 = get(0), x1 = get(1);
      put(0, x0 + x1);
      put(1, x0 - x1);
    } else {
      put(0, get(0));
    }
  }
}

// The whole backward transform (h >= 16) of `in` into out (kAdd: added to
// out), through `work` (may be `in`).
template <bool kAdd, class A>
inline void backward_passes(const Plan& p, uint64_t* out, const double* in, double* work, A& ahead) {
  const int h = p.h;
  double* re = work;
  double* im = work + h;
  backward_block_pass(p, re, im, in, ahead);
  if (h == 1024 && p.nmid == 1 && p.mid_radix[0] == 8 && p.mid_q[0] == 16) {
    backward_mid_pass<8, 1024, 16>(re, im, 0, 0, p.mid8_tw, ahead);
  } else if (h == 512 && p.nmid == 1 && p.mid_radix[0] == 4 && p.mid_q[0] == 16) {
    backward_mid_pass<4, 512, 16>(re, im, 0, 0, p.mid8_tw, ahead);
  } else {
    for (int i = p.nmid - 1; i >= 0; --i) {
      const double* tw = p.mid8_tw + p.mid8_off[i];
      switch (p.mid_radix[i]) {
        case 8:
          backward_mid_pass<8, 0, 0>(re, im, h, p.mid_q[i], tw, ahead);
          break;
        case 4:
          backward_mid_pass<4, 0, 0>(re, im, h, p.mid_q[i], tw, ahead);
          break;
        default:
          backward_mid_pass<2, 0, 0>(re, im, h, p.mid_q[i], tw, ahead);
      }
    }
  }
  if (h == 1024 && p.first_radix == 8) {
    backward_last_pass<8, 1024, kAdd>(p, out, re, im, ahead);
  } else if (h == 512 && p.first_radix == 8) {
    backward_last_pass<8, 512, kAdd>(p, out, re, im, ahead);
  } else {
    switch (p.first_radix) {
      case 8:
        backward_last_pass<8, 0, kAdd>(p, out, re, im, ahead);
        break;
      case 4:
        backward_last_pass<4, 0, kAdd>(p, out, re, im, ahead);
        break;
      case 2:
        backward_last_pass<2, 0, kAdd>(p, out, re, im, ahead);
        break;
      default:
        backward_last_pass<1, 0, kAdd>(p, out, re, im, ahead);
    }
  }
  ahead.rest();
}

// Loop iterations of backward_passes (where a prefetch spreads its requests).
inline int backward_steps(const Plan& p) {
  if (p.h < 16) return 1;
  int steps = p.h / 16 + p.h / p.first_radix / 8;
  for (int i = 0; i < p.nmid; ++i) steps += p.h / (8 * p.mid_radix[i]);
  return steps;
}

}  // namespace
}  // namespace kestrel::fft::avx512
