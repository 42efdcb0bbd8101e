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

#include <cstddef>
#include <cstdint>

#include "core/avx512.h"
#include "ring/fft/ahead.h"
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
// A store that bypasses the caches (ordered by a later _mm_sfence).
inline void st_stream(double* p, V v) {
  _mm512_stream_pd(p, v);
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

// a b + c and a b - c, one rounding each.
inline V fmadd(V a, V b, V c) {
  return _mm512_fmadd_pd(a, b, c);
}
inline V fmsub(V a, V b, V c) {
  return _mm512_fmsub_pd(a, b, c);
}

// -a b + c, one rounding; a vector of x; zero.
inline V fnmadd(V a, V b, V c) {
  return _mm512_fnmadd_pd(a, b, c);
}
inline V set1(double x) {
  return _mm512_set1_pd(x);
}
inline V zero() {
  return _mm512_setzero_pd();
}

#include "ring/fft/split_complex.inc"
// After the complex operations, which it uses.
#include "ring/fft/butterflies.inc"

using fft::Ahead;
using fft::NoAhead;

// ---- Forward passes ------------------------------------------------------------
// The passes of fft_avx2.h on eight lanes, with the same operations in the
// same order on each value, so that both kernels give the same doubles:
//   first pass   the words converted (vcvtqq2pd: one rounding, the one of the
//                AVX2 conversion), folded, twisted with c_m before the
//                butterfly and the merged factor after it, radix R at span
//                h / R, groups of eight values;
//   middle       radix-8 (radix-2 or radix-4) passes, groups of eight;
//   last pass    two blocks of 16 values at once: vector k holds values
//                4k .. 4k+3 of the first block in its low half and of the
//                second in its high half, so the radix-4 pass of span 4,
//                the 4 x 4 transposition (within each half) and the stages
//                of span 2 and 1 are those of forward_block16 of AVX2.
// The twiddles of the first and middle passes come from the plan's eight-lane
// tables (first_tw8, mid_tw8). Every span is at least 16, so groups of eight
// never straddle one; the last pass needs h >= 32 (two blocks).

// Eight signed 64-bit integers to the nearest doubles.
KESTREL_FFT512_INLINE V i64_to_double(I x) {
  return _mm512_cvtepi64_pd(x);
}

// The input of the plain transform: at<H>(k) gives the folded values
// k .. k+7 of a polynomial of words (H as in first_pass).
struct WordLoader {
  const uint64_t* in;
  int h;
  template <int H>
  KESTREL_FFT512_INLINE C at(int k) const {
    const int hh = H > 0 ? H : h;
    return {i64_to_double(_mm512_loadu_si512(in + k)), i64_to_double(_mm512_loadu_si512(in + k + hh))};
  }
};

// kRadix8Twist as whole vectors for the passes of radix 8 next to the words
// (the first forward pass, the last backward one), each vector twice (re,
// im, re, im of c_m at v + 32 m), read as memory operands: where a product
// needs a vector twice, each of its operations reads its own copy, where one
// vector read twice would be broadcast into a register first (a register per
// constant).
struct Radix8C {
  alignas(64) double v[256];
};
constexpr Radix8C radix8_c() {
  Radix8C t{};
  for (int m = 0; m < 8; ++m)
    for (int l = 0; l < 8; ++l) {
      t.v[32 * m + l] = t.v[32 * m + 16 + l] = kRadix8Twist[2 * m];
      t.v[32 * m + 8 + l] = t.v[32 * m + 24 + l] = kRadix8Twist[2 * m + 1];
    }
  return t;
}
constexpr Radix8C kRadix8C = radix8_c();

// The first pass (first_pass of fft_avx2.h on eight lanes): every value of
// an iteration is loaded before its results are stored at the same places,
// so it may run in place over the words it loads. Compiled on its own, with
// the loader and the constants copied out of the plan, as there.
template <int R, int H, class Load, class A>
__attribute__((noinline)) void first_pass(const Plan& p, double* re, double* im, const Load& load, A& ahead) {
  const int q = (H > 0 ? H : p.h) / R;
  alignas(64) double local_c[2 * R];
  for (int m = 0; m < 2 * R; ++m) local_c[m] = p.first_c[m];
  const Load in = load;
  const double* const tw = p.first_tw8;
  for (int j = 0; j < q; j += 8) {
    ahead.step();
    auto get = [&](int m) __attribute__((always_inline)) {
      const C v = in.template at<H>(j + m * q);
      if (m == 0) return v;
      if constexpr (R == 8) return cmul(v, ld(kRadix8C.v + 32 * m), ld(kRadix8C.v + 32 * m + 8));
      return cmul(v, _mm512_set1_pd(local_c[2 * m]), _mm512_set1_pd(local_c[2 * m + 1]));
    };
    const double* t = tw + static_cast<size_t>(j / 8) * 16 * R;
    auto put = [&](int k, C v) __attribute__((always_inline)) {
      stc(re, im, j + k * q, cmul(v, ld(t + 16 * k), ld(t + 16 * k + 8)));
    };
    if constexpr (R == 8) {
      dif8_from_to(get, put);
    } else {
      C x[R];
      for (int m = 0; m < R; ++m) x[m] = get(m);
      if constexpr (R == 4) {
        dif4_core(x[0], x[1], x[2], x[3]);
      } else if constexpr (R == 2) {
        const C a = x[0] + x[1], b = x[0] - x[1];
        x[0] = a;
        x[1] = b;
      }
      for (int k = 0; k < R; ++k) put(k, x[k]);
    }
  }
}

// One forward middle pass of radix R and span q (a multiple of 16); twiddles
// of output k >= 1 of group j at tw + 16 (R - 1) (j / 8) + 16 (k - 1).
template <int R, int H, int Q, class A>
KESTREL_FFT512_INLINE void forward_mid_pass(double* re, double* im, int h_, int q_, const double* tw,
                                            A& ahead) {
  const int h = H > 0 ? H : h_;
  const int q = Q > 0 ? Q : q_;
  for (int j = 0; j < q; j += 8) {
    const double* t = tw + static_cast<size_t>(j / 8) * 16 * (R - 1);
    for (int b = 0; b < h; b += R * q) {
      const int k = b + j;
      ahead.step();
      auto twiddled = [&](int m, C v) __attribute__((always_inline)) {
        return m == 0 ? v : cmul(v, ld(t + 16 * (m - 1)), ld(t + 16 * (m - 1) + 8));
      };
      if constexpr (R == 8) {
        dif8_from_to(
            [&](int m) __attribute__((always_inline)) { return ldc(re, im, k + m * q); },
            [&](int m, C v) __attribute__((always_inline)) { stc(re, im, k + m * q, twiddled(m, v)); });
      } else {
        C x[R];
        for (int m = 0; m < R; ++m) x[m] = ldc(re, im, k + m * q);
        if constexpr (R == 4) {
          dif4_core(x[0], x[1], x[2], x[3]);
        } else {
          const C a = x[0] + x[1], b2 = x[0] - x[1];
          x[0] = a;
          x[1] = b2;
        }
        for (int m = 0; m < R; ++m) stc(re, im, k + m * q, twiddled(m, x[m]));
      }
    }
  }
}

template <class A>
KESTREL_FFT512_INLINE void forward_mid_passes(const Plan& p, double* re, double* im, A& ahead) {
  // N = 2048 (radix 8 at span 16) and N = 1024 (radix 4 at span 16) with
  // their sizes fixed; the others as the plan says.
  if (p.h == 1024 && p.nmid == 1 && p.mid_radix[0] == 8 && p.mid_q[0] == 16)
    return forward_mid_pass<8, 1024, 16>(re, im, 0, 0, p.mid_tw8, ahead);
  if (p.h == 512 && p.nmid == 1 && p.mid_radix[0] == 4 && p.mid_q[0] == 16)
    return forward_mid_pass<4, 512, 16>(re, im, 0, 0, p.mid_tw8, ahead);
  for (int i = 0; i < p.nmid; ++i) {
    const double* tw = p.mid_tw8 + p.mid_off[i];
    switch (p.mid_radix[i]) {
      case 8:
        forward_mid_pass<8, 0, 0>(re, im, p.h, p.mid_q[i], tw, ahead);
        break;
      case 4:
        forward_mid_pass<4, 0, 0>(re, im, p.h, p.mid_q[i], tw, ahead);
        break;
      default:
        forward_mid_pass<2, 0, 0>(re, im, p.h, p.mid_q[i], tw, ahead);
    }
  }
}

// 4 x 4 transposition within each half of a, b, c, d (as the AVX2 transpose
// does on four vectors of four).
KESTREL_FFT512_INLINE void transpose_halves(V& a, V& b, V& c, V& d) {
  const V t0 = _mm512_unpacklo_pd(a, b), t1 = _mm512_unpackhi_pd(a, b);
  const V t2 = _mm512_unpacklo_pd(c, d), t3 = _mm512_unpackhi_pd(c, d);
  // Pairs of values swapped within each half (0x4e), merged where the mask
  // takes them: the low pairs of t0, t2 and their high pairs.
  a = _mm512_mask_permutex_pd(t0, 0xcc, t2, 0x4e);
  b = _mm512_mask_permutex_pd(t1, 0xcc, t3, 0x4e);
  c = _mm512_mask_permutex_pd(t2, 0x33, t0, 0x4e);
  d = _mm512_mask_permutex_pd(t3, 0x33, t1, 0x4e);
}

// Values 4k .. 4k+3 of the blocks at x and x + 16 (k = 0 and 1 from lo, the
// eight values at x; k = 2 and 3 from hi, those at x + 8), and back.
KESTREL_FFT512_INLINE V low_quarters(V first, V second) {
  return _mm512_shuffle_f64x2(first, second, 0x44);
}
KESTREL_FFT512_INLINE V high_quarters(V first, V second) {
  return _mm512_shuffle_f64x2(first, second, 0xee);
}

// The last pass on the blocks of 16 values at g and g + 16; the results stay
// transposed (the slot order of the layout). tw: the block's twiddles as in
// block_tw, each vector of four in both halves.
KESTREL_FFT512_INLINE void forward_block16x2(double* re, double* im, int g, const V* tw) {
  C p0 = ldc(re, im, g), p1 = ldc(re, im, g + 8), p2 = ldc(re, im, g + 16), p3 = ldc(re, im, g + 24);
  C x0 = {low_quarters(p0.r, p2.r), low_quarters(p0.i, p2.i)};
  C x1 = {high_quarters(p0.r, p2.r), high_quarters(p0.i, p2.i)};
  C x2 = {low_quarters(p1.r, p3.r), low_quarters(p1.i, p3.i)};
  C x3 = {high_quarters(p1.r, p3.r), high_quarters(p1.i, p3.i)};
  dif4_core(x0, x1, x2, x3);
  x1 = cmul(x1, tw[0], tw[1]);
  x2 = cmul(x2, tw[2], tw[3]);
  x3 = cmul(x3, tw[4], tw[5]);
  transpose_halves(x0.r, x1.r, x2.r, x3.r);
  transpose_halves(x0.i, x1.i, x2.i, x3.i);
  const C b0 = x0 + x2, b2 = x0 - x2, b1 = x1 + x3, b3 = x1 - x3;
  const C y0 = b0 + b1, y1 = b0 - b1, y2 = add_i(b2, b3), y3 = sub_i(b2, b3);
  stc(re, im, g, C{low_quarters(y0.r, y1.r), low_quarters(y0.i, y1.i)});
  stc(re, im, g + 8, C{low_quarters(y2.r, y3.r), low_quarters(y2.i, y3.i)});
  stc(re, im, g + 16, C{high_quarters(y0.r, y1.r), high_quarters(y0.i, y1.i)});
  stc(re, im, g + 24, C{high_quarters(y2.r, y3.r), high_quarters(y2.i, y3.i)});
}

// Loop iterations of forward_passes (where a prefetch spreads its requests).
inline int forward_steps(const Plan& p) {
  int steps = p.h / (8 * p.first_radix) + p.h / 32;
  for (int i = 0; i < p.nmid; ++i) steps += p.h / (8 * p.mid_radix[i]);
  return steps;
}

// The whole forward transform of the values that `load` gives (h >= 32).
template <class Load, class A>
inline void forward_passes(const Plan& p, double* out, const Load& load, A& ahead) {
  double* re = out;
  double* im = out + p.h;
  if (p.h == 1024 && p.first_radix == 8) {
    first_pass<8, 1024>(p, re, im, load, ahead);
  } else if (p.h == 512 && p.first_radix == 8) {
    first_pass<8, 512>(p, re, im, load, ahead);
  } else {
    switch (p.first_radix) {
      case 8:
        first_pass<8, 0>(p, re, im, load, ahead);
        break;
      case 4:
        first_pass<4, 0>(p, re, im, load, ahead);
        break;
      case 2:
        first_pass<2, 0>(p, re, im, load, ahead);
        break;
      default:
        first_pass<1, 0>(p, re, im, load, ahead);
    }
  }
  forward_mid_passes(p, re, im, ahead);
  V tw[6];
  for (int v = 0; v < 6; ++v) tw[v] = _mm512_broadcast_f64x4(_mm256_load_pd(p.block_tw + 4 * v));
  for (int g = 0; g < p.h; g += 32) {
    ahead.step();
    forward_block16x2(re, im, g, tw);
  }
  ahead.rest();
}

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
          const double* cm = kRadix8C.v + 32 * m;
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
    backward_mid_pass<8, 1024, 16>(re, im, 0, 0, p.mid_tw8, ahead);
  } else if (h == 512 && p.nmid == 1 && p.mid_radix[0] == 4 && p.mid_q[0] == 16) {
    backward_mid_pass<4, 512, 16>(re, im, 0, 0, p.mid_tw8, ahead);
  } else {
    for (int i = p.nmid - 1; i >= 0; --i) {
      const double* tw = p.mid_tw8 + p.mid_off[i];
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
