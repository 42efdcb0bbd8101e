// The passes of the AVX2 + FMA negacyclic transform, for the files compiled
// with AVX2 flags only (names ending in _avx2): fft_avx2.cpp builds the
// kernel table of the transform from them, and a kernel of a higher layer
// that produces its input words on the fly (the digits of blind rotation)
// runs the same passes through its own loader. Everything here has internal
// linkage, so that no object compiled with vector flags offers a symbol that
// another object could take instead of its own portable copy.
//
// Four complex values per pair of vectors (split layout). Forward, for h
// complex points:
//   first pass   the words of the input converted to doubles, folded and
//                twisted, and one radix-R decimation-in-frequency pass
//                (R = 8 when there are enough stages) of span h / R: the
//                twist w^k of input k = j + m h/R is w^j c_m, with the
//                constant c_m = w^(m h/R) taken before the butterfly and w^j
//                merged with the pass's own twiddle of output p after it,
//                so one table of 2h doubles serves both;
//   middle       radix-8 passes (a radix-2 or radix-4 one where the stages
//                do not divide by three) with their twiddles;
//   last pass    the radix-4 pass of span 4 and the stages of span 2 and 1
//                across the lanes, after one 4 x 4 transposition of each
//                block of 16 values (the slot order of the layout).
// The backward transform runs the inverse passes in reverse order; its last
// pass carries the untwist, the factor 2/N and the scale of the rounding to
// words in its table, and rounds (or rounds and adds).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "ring/fft/ahead.h"
#include "ring/fft/fft.h"

// The butterflies, loaders and blocks are inlined into their loops whatever
// the compiler's estimate of their size: a call per vector would cost more
// than the arithmetic.
#define KESTREL_FFT_INLINE __attribute__((always_inline)) inline
#define KESTREL_FFT_LAMBDA __attribute__((always_inline))

namespace kestrel::fft::avx2 {
namespace {

using V = __m256d;
using I = __m256i;

inline V ld(const double* p) {
  return _mm256_load_pd(p);
}
inline void st(double* p, V v) {
  _mm256_store_pd(p, v);
}
// A store that bypasses the caches (ordered by a later _mm_sfence).
inline void st_stream(double* p, V v) {
  _mm256_stream_pd(p, v);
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

// a b + c and a b - c, one rounding each.
inline V fmadd(V a, V b, V c) {
  return _mm256_fmadd_pd(a, b, c);
}
inline V fmsub(V a, V b, V c) {
  return _mm256_fmsub_pd(a, b, c);
}

// -a b + c, one rounding; a vector of x; zero.
inline V fnmadd(V a, V b, V c) {
  return _mm256_fnmadd_pd(a, b, c);
}
inline V set1(double x) {
  return _mm256_set1_pd(x);
}
inline V zero() {
  return _mm256_setzero_pd();
}

#include "ring/fft/split_complex.inc"
// After the complex operations, which it uses.
#include "ring/fft/butterflies.inc"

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

using fft::Ahead;
using fft::NoAhead;

// ---- Butterflies -------------------------------------------------------------
// Radix 4 and 8 from butterflies.inc, and their forms on arrays.

// The same as dif8_from_to with the outputs in x[0 .. 7].
template <class Get>
KESTREL_FFT_INLINE void dif8_from(const Get& get, C* x) {
  dif8_from_to(get, [x](int k, C v) KESTREL_FFT_LAMBDA { x[k] = v; });
}

inline void dif8_core(C* x) {
  dif8_from([x](int m) KESTREL_FFT_LAMBDA { return x[m]; }, x);
}

inline void dit8_core(C* x) {
  C y[8];
  dit8_from_to([x](int k) KESTREL_FFT_LAMBDA { return x[k]; },
               [&y](int m, C v) KESTREL_FFT_LAMBDA { y[m] = v; });
  for (int m = 0; m < 8; ++m) x[m] = y[m];
}

// The butterfly of radix R (1, 2, 4 or 8), forward (dif) or inverse (dit);
// radix 2 is its own inverse up to the factor 2.
template <int R, bool kForward>
inline void butterfly_core(C* x) {
  if constexpr (R == 8) {
    if constexpr (kForward)
      dif8_core(x);
    else
      dit8_core(x);
  } else if constexpr (R == 4) {
    if constexpr (kForward)
      dif4_core(x[0], x[1], x[2], x[3]);
    else
      dit4_core(x[0], x[1], x[2], x[3]);
  } else if constexpr (R == 2) {
    const C a = x[0] + x[1], b = x[0] - x[1];
    x[0] = a;
    x[1] = b;
  }
}

// ---- Forward -----------------------------------------------------------------

// The input of the plain transform: coefficients k .. k+3 and k+h .. k+h+3 of
// a polynomial of words, folded into complex values. A loader's at<H>(k)
// gives the folded values k .. k+3, with H as in first_pass.
struct WordLoader {
  const uint64_t* in;
  int h;
  template <int H>
  KESTREL_FFT_INLINE C at(int k) const {
    const int hh = H > 0 ? H : h;
    return {i64_to_double(_mm256_loadu_si256(reinterpret_cast<const I*>(in + k))),
            i64_to_double(_mm256_loadu_si256(reinterpret_cast<const I*>(in + k + hh)))};
  }
};

// kRadix8Twist as whole vectors (c_m: 4 re at v + 8 m, then 4 im), so that
// the multiplications by the constants take them from memory instead of
// broadcasting each one first.
struct Twist8 {
  alignas(32) double v[64];
};
constexpr Twist8 twist8() {
  Twist8 t{};
  for (int m = 0; m < 8; ++m)
    for (int l = 0; l < 4; ++l) {
      t.v[8 * m + l] = kRadix8Twist[2 * m];
      t.v[8 * m + 4 + l] = kRadix8Twist[2 * m + 1];
    }
  return t;
}
constexpr Twist8 kTwist8 = twist8();

// The first pass: load.at<H>(k) gives the folded values k .. k+3; they are twisted
// and combined at span q = h / R. Every value of an iteration is loaded
// before its results are stored at the same places, so the pass may run in
// place over the words it loads.
// H > 0 is the number of points h known at compile time (the common ring
// sizes): every address of an iteration is then one register plus a
// constant, which keeps the sixteen vectors of a radix-8 butterfly in
// registers instead of spilling address arithmetic. H = 0 reads h from the
// plan. The pass is compiled on its own (not inlined into forward_passes):
// inlined, its registers are allocated together with the other passes' and
// more of its values spill.
template <int R, int H, class Load, class A>
__attribute__((noinline)) void first_pass(const Plan& p, double* re, double* im, const Load& load, A& ahead) {
  const int q = (H > 0 ? H : p.h) / R;
  // The stores of the loop might alias the plan or the loader as far as the
  // compiler knows, so it would reload them, and the addresses of the
  // constants, in every iteration (spilled beside the butterfly's values):
  // the loader and the table are copied, and the radix-8 constants come
  // from kTwist8 (equal to the plan's, the same for every size), addressed
  // directly.
  alignas(32) double local_c[2 * R];
  for (int m = 0; m < 2 * R; ++m) local_c[m] = p.first_c[m];
  const Load in = load;
  const double* const tw = p.first_tw;
  for (int j = 0; j < q; j += 4) {
    ahead.step();
    auto get = [&](int m) KESTREL_FFT_LAMBDA {
      const C v = in.template at<H>(j + m * q);
      if (m == 0) return v;
      if constexpr (R == 8) return cmul(v, ld(kTwist8.v + 8 * m), ld(kTwist8.v + 8 * m + 4));
      return cmul(v, _mm256_broadcast_sd(local_c + 2 * m), _mm256_broadcast_sd(local_c + 2 * m + 1));
    };
    const double* t = tw + static_cast<size_t>(j / 4) * 8 * R;
    auto put = [&](int k, C v)
                   KESTREL_FFT_LAMBDA { stc(re, im, j + k * q, cmul(v, ld(t + 8 * k), ld(t + 8 * k + 4))); };
    if constexpr (R == 8) {
      dif8_from_to(get, put);
    } else {
      C x[R];
      for (int m = 0; m < R; ++m) x[m] = get(m);
      butterfly_core<R, true>(x);
      for (int k = 0; k < R; ++k) put(k, x[k]);
    }
  }
}

// One middle pass of radix R and span q over the whole array; twiddles of
// output k >= 1 of group j at tw + (j / 4) 8 (R - 1) + 8 (k - 1).
template <int R, bool kForward, int H, int Q, class A>
inline void mid_pass(double* re, double* im, int h_, int q_, const double* tw, A& ahead) {
  const int h = H > 0 ? H : h_;
  const int q = Q > 0 ? Q : q_;
  for (int j = 0; j < q; j += 4) {
    const double* t = tw + static_cast<size_t>(j / 4) * 8 * (R - 1);
    for (int b = 0; b < h; b += R * q) {
      const int k = b + j;
      ahead.step();
      C x[R];
      if constexpr (kForward && R == 8) {
        dif8_from_to([&](int m) KESTREL_FFT_LAMBDA { return ldc(re, im, k + m * q); },
                     [&](int m, C v) KESTREL_FFT_LAMBDA {
                       stc(re, im, k + m * q,
                           m == 0 ? v : cmul(v, ld(t + 8 * (m - 1)), ld(t + 8 * (m - 1) + 4)));
                     });
        continue;
      } else if constexpr (kForward) {
        for (int m = 0; m < R; ++m) x[m] = ldc(re, im, k + m * q);
        butterfly_core<R, true>(x);
        for (int m = 1; m < R; ++m) x[m] = cmul(x[m], ld(t + 8 * (m - 1)), ld(t + 8 * (m - 1) + 4));
      } else if constexpr (R == 8) {
        dit8_from_to(
            [&](int m) KESTREL_FFT_LAMBDA {
              const C v = ldc(re, im, k + m * q);
              return m == 0 ? v : cmulc(v, ld(t + 8 * (m - 1)), ld(t + 8 * (m - 1) + 4));
            },
            [&](int m, C v) KESTREL_FFT_LAMBDA { stc(re, im, k + m * q, v); });
        continue;
      } else {
        for (int m = 0; m < R; ++m) x[m] = ldc(re, im, k + m * q);
        for (int m = 1; m < R; ++m) x[m] = cmulc(x[m], ld(t + 8 * (m - 1)), ld(t + 8 * (m - 1) + 4));
        butterfly_core<R, false>(x);
      }
      for (int m = 0; m < R; ++m) stc(re, im, k + m * q, x[m]);
    }
  }
}

template <bool kForward, class A>
inline void mid_passes(const Plan& p, double* re, double* im, A& ahead) {
  // The middle passes of N = 2048 (radix 8 at span 16) and N = 1024 (radix
  // 4 at span 16) with their sizes fixed; the others as the plan says.
  if (p.h == 1024 && p.nmid == 1 && p.mid_radix[0] == 8 && p.mid_q[0] == 16)
    return mid_pass<8, kForward, 1024, 16>(re, im, 0, 0, p.mid_tw, ahead);
  if (p.h == 512 && p.nmid == 1 && p.mid_radix[0] == 4 && p.mid_q[0] == 16)
    return mid_pass<4, kForward, 512, 16>(re, im, 0, 0, p.mid_tw, ahead);
  for (int s = 0; s < p.nmid; ++s) {
    const int i = kForward ? s : p.nmid - 1 - s;
    const double* tw = p.mid_tw + p.mid_off[i];
    switch (p.mid_radix[i]) {
      case 8:
        mid_pass<8, kForward, 0, 0>(re, im, p.h, p.mid_q[i], tw, ahead);
        break;
      case 4:
        mid_pass<4, kForward, 0, 0>(re, im, p.h, p.mid_q[i], tw, ahead);
        break;
      default:
        mid_pass<2, kForward, 0, 0>(re, im, p.h, p.mid_q[i], tw, ahead);
    }
  }
}

// The radix-4 pass of span 4 and the stages of span 2 and 1 on one block of
// 16 values; the results stay transposed (the slot order of the layout).
KESTREL_FFT_INLINE void forward_block16(double* re, double* im, int g, const double* tw) {
  C x0 = ldc(re, im, g), x1 = ldc(re, im, g + 4), x2 = ldc(re, im, g + 8), x3 = ldc(re, im, g + 12);
  dif4_core(x0, x1, x2, x3);
  x1 = cmul(x1, ld(tw), ld(tw + 4));
  x2 = cmul(x2, ld(tw + 8), ld(tw + 12));
  x3 = cmul(x3, ld(tw + 16), ld(tw + 20));
  transpose(x0.r, x1.r, x2.r, x3.r);
  transpose(x0.i, x1.i, x2.i, x3.i);
  const C b0 = x0 + x2, b2 = x0 - x2, b1 = x1 + x3, b3 = x1 - x3;
  stc(re, im, g, b0 + b1);
  stc(re, im, g + 4, b0 - b1);
  stc(re, im, g + 8, add_i(b2, b3));
  stc(re, im, g + 12, sub_i(b2, b3));
}

// The whole forward transform of the values that `load` gives (N >= 32).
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
  mid_passes<true>(p, re, im, ahead);
  for (int g = 0; g < p.h; g += 16) {
    ahead.step();
    forward_block16(re, im, g, p.block_tw);
  }
  ahead.rest();
}

}  // namespace
}  // namespace kestrel::fft::avx2
