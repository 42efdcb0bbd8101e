// Normal sampler conversion on AVX-512: eight draws at a time.
//
// The operations of the AVX2 conversion (normal_avx2.cpp) on 512-bit
// vectors, so that both give the same words: the vector logarithm and cosine
// (minimax polynomials on reduced arguments), the exact square root, and the
// truncation toward zero to a 64-bit word modulo 2^64. The draws' words go to
// doubles by the AVX-512DQ conversion, which rounds to nearest as the AVX2
// sequence does.
#include "core/avx512.h"
#include "core/cpu.h"
#include "rnd/rnd.h"

namespace kestrel::rnd {
namespace {

using V = __m512d;
using I = __m512i;

inline V splat(double x) {
  return _mm512_set1_pd(x);
}
inline I bits(V x) {
  return _mm512_castpd_si512(x);
}
inline V from_bits(I x) {
  return _mm512_castsi512_pd(x);
}

// Unsigned 64-bit integers to the nearest double, times 2^-64.
inline V u64_to_unit(I w) {
  return _mm512_mul_pd(_mm512_cvtepu64_pd(w), splat(0x1p-64));
}

// Natural logarithm of x in [2^-64, 1] (positive normal numbers).
inline V vlog(V x) {
  const I biased = _mm512_srli_epi64(bits(x), 52);
  V e = _mm512_sub_pd(from_bits(_mm512_or_si512(biased, bits(splat(0x1p52)))), splat(0x1p52 + 1023.0));
  const I mant = _mm512_and_si512(bits(x), _mm512_set1_epi64(0x000FFFFFFFFFFFFFLL));
  V m = from_bits(_mm512_or_si512(mant, bits(splat(1.0))));
  // Bring m into [sqrt(2)/2, sqrt(2)).
  const __mmask8 big = _mm512_cmp_pd_mask(m, splat(1.4142135623730951), _CMP_GT_OQ);
  m = _mm512_mask_mul_pd(m, big, m, splat(0.5));
  e = _mm512_mask_add_pd(e, big, e, splat(1.0));
  // log(m) = log(1 + f) = 2 atanh(s), s = f / (2 + f).
  const V f = _mm512_sub_pd(m, splat(1.0));
  const V s = _mm512_div_pd(f, _mm512_add_pd(splat(2.0), f));
  const V z = _mm512_mul_pd(s, s);
  V p = splat(1.479819860511658591e-01);
  p = _mm512_fmadd_pd(p, z, splat(1.531383769920937332e-01));
  p = _mm512_fmadd_pd(p, z, splat(1.818357216161805012e-01));
  p = _mm512_fmadd_pd(p, z, splat(2.222219843214978396e-01));
  p = _mm512_fmadd_pd(p, z, splat(2.857142874366239149e-01));
  p = _mm512_fmadd_pd(p, z, splat(3.999999999940941908e-01));
  p = _mm512_fmadd_pd(p, z, splat(6.666666666666735130e-01));
  const V R = _mm512_mul_pd(p, z);
  const V hfsq = _mm512_mul_pd(_mm512_mul_pd(splat(0.5), f), f);
  const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  // e ln2_hi - ((hfsq - (s (hfsq + R) + e ln2_lo)) - f)
  const V inner = _mm512_fmadd_pd(e, splat(ln2_lo), _mm512_mul_pd(s, _mm512_add_pd(hfsq, R)));
  const V t = _mm512_sub_pd(_mm512_sub_pd(hfsq, inner), f);
  return _mm512_fmsub_pd(e, splat(ln2_hi), t);
}

// cos(x) for x in [0, 2 pi + a little].
inline V vcos(V x) {
  const V q = _mm512_roundscale_pd(_mm512_mul_pd(x, splat(0.63661977236758134308)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  V r = _mm512_fnmadd_pd(q, splat(1.5707963267948966), x);
  r = _mm512_fnmadd_pd(q, splat(6.123233995736766e-17), r);
  const V z = _mm512_mul_pd(r, r);
  // sin(r) = r + r z S(z)
  V ps = splat(1.58969099521155010221e-10);
  ps = _mm512_fmadd_pd(ps, z, splat(-2.50507602534068634195e-08));
  ps = _mm512_fmadd_pd(ps, z, splat(2.75573137070700676789e-06));
  ps = _mm512_fmadd_pd(ps, z, splat(-1.98412698298579493134e-04));
  ps = _mm512_fmadd_pd(ps, z, splat(8.33333333332248946124e-03));
  ps = _mm512_fmadd_pd(ps, z, splat(-1.66666666666666324348e-01));
  const V sin_r = _mm512_fmadd_pd(_mm512_mul_pd(r, z), ps, r);
  // cos(r) = w + (((1 - w) - z/2) + z^2 C(z)), w = 1 - z/2
  V pc = splat(-1.13596475577881948265e-11);
  pc = _mm512_fmadd_pd(pc, z, splat(2.08757232129817482790e-09));
  pc = _mm512_fmadd_pd(pc, z, splat(-2.75573143513906633035e-07));
  pc = _mm512_fmadd_pd(pc, z, splat(2.48015872894767294178e-05));
  pc = _mm512_fmadd_pd(pc, z, splat(-1.38888888888741095749e-03));
  pc = _mm512_fmadd_pd(pc, z, splat(4.16666666666666019037e-02));
  const V hz = _mm512_mul_pd(splat(0.5), z);
  const V w = _mm512_sub_pd(splat(1.0), hz);
  const V tail = _mm512_fmadd_pd(_mm512_mul_pd(z, z), pc, _mm512_sub_pd(_mm512_sub_pd(splat(1.0), w), hz));
  const V cos_r = _mm512_add_pd(w, tail);
  // cos(q pi/2 + r): q = 0 cos, 1 -sin, 2 -cos, 3 sin.
  const I qi = _mm512_sub_epi64(bits(_mm512_add_pd(q, splat(0x1p52))), bits(splat(0x1p52)));
  const __mmask8 odd = _mm512_test_epi64_mask(qi, _mm512_set1_epi64(1));
  const V v = _mm512_mask_blend_pd(odd, cos_r, sin_r);
  const I sign = _mm512_slli_epi64(
      _mm512_and_si512(_mm512_add_epi64(qi, _mm512_set1_epi64(1)), _mm512_set1_epi64(2)), 62);
  return _mm512_xor_pd(v, from_bits(sign));
}

// trunc(v) as a 64-bit two's complement word modulo 2^64, as the AVX2
// conversion computes it (exact for |v| < 2^83).
inline I trunc_to_i64(V v) {
  const V t = _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const V hi =
      _mm512_roundscale_pd(_mm512_mul_pd(t, splat(0x1p-32)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const V lo = _mm512_fnmadd_pd(hi, splat(0x1p32), t);  // exact, in [0, 2^32)
  const I hi_i = _mm512_sub_epi64(bits(_mm512_add_pd(hi, splat(0x1.8p52))), bits(splat(0x1.8p52)));
  const I lo_i = _mm512_sub_epi64(bits(_mm512_add_pd(lo, splat(0x1p52))), bits(splat(0x1p52)));
  return _mm512_add_epi64(_mm512_slli_epi64(hi_i, 32), lo_i);
}

void to_torus_avx512(Torus* out, const uint64_t* words, size_t n, double sigma) {
  const V scale = splat(sigma * 0x1p64);
  // The first and the second words of eight draws from their sixteen words.
  const I first = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const I second = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const I a = _mm512_loadu_si512(words + 2 * i), b = _mm512_loadu_si512(words + 2 * i + 8);
    const V u0 = u64_to_unit(_mm512_permutex2var_epi64(a, first, b));
    const V u1 = u64_to_unit(_mm512_permutex2var_epi64(a, second, b));
    V r = _mm512_sqrt_pd(_mm512_mul_pd(vlog(u1), splat(-2.0)));
    r = _mm512_mul_pd(r, vcos(_mm512_mul_pd(u0, splat(6.283185307179586))));
    // sample * 2^64 = r * sigma * 2^64: scaling by a power of two is exact.
    _mm512_storeu_si512(out + i, trunc_to_i64(_mm512_mul_pd(r, scale)));
  }
  if (i < n) portable_normal_kernels().to_torus(out + i, words + 2 * i, n - i, sigma);
}

const NormalKernels kAvx512 = {"avx512", to_torus_avx512};

}  // namespace

const NormalKernels* avx512_normal_kernels() {
  return cpu_features().avx512 ? &kAvx512 : nullptr;
}

}  // namespace kestrel::rnd
