// Normal sampler conversion on AVX2 + FMA: four draws at a time.
//
// The same formula as the portable conversion, sqrt(-2 ln u1) * cos(2 pi u0)
// * sigma, with a vector logarithm and cosine accurate to a few ulp (minimax
// polynomials on reduced arguments) and the exact square root. The result is
// truncated toward zero and converted to a 64-bit word exactly.
#include <immintrin.h>

#include "core/cpu.h"
#include "rnd/rnd.h"

namespace kestrel::rnd {
namespace {

inline __m256d splat(double x) {
  return _mm256_set1_pd(x);
}

// Unsigned 64-bit integers to the nearest double, times 2^-64.
inline __m256d u64_to_unit(__m256i w) {
  const __m256i lo_bits = _mm256_blend_epi32(w, _mm256_castpd_si256(splat(0x1p52)), 0xAA);
  const __m256i hi_bits = _mm256_or_si256(_mm256_srli_epi64(w, 32), _mm256_castpd_si256(splat(0x1p84)));
  // (2^84 + hi 2^32) - (2^84 + 2^52) is exact; adding 2^52 + lo rounds once.
  const __m256d hi = _mm256_sub_pd(_mm256_castsi256_pd(hi_bits), splat(0x1p84 + 0x1p52));
  const __m256d v = _mm256_add_pd(hi, _mm256_castsi256_pd(lo_bits));
  return _mm256_mul_pd(v, splat(0x1p-64));
}

// Natural logarithm of x in [2^-64, 1] (positive normal numbers).
inline __m256d vlog(__m256d x) {
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256i biased = _mm256_srli_epi64(bits, 52);
  __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(biased, _mm256_castpd_si256(splat(0x1p52)))),
                            splat(0x1p52 + 1023.0));
  const __m256i mant = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL));
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(mant, _mm256_castpd_si256(splat(1.0))));
  // Bring m into [sqrt(2)/2, sqrt(2)).
  const __m256d big = _mm256_cmp_pd(m, splat(1.4142135623730951), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, splat(0.5)), big);
  e = _mm256_add_pd(e, _mm256_and_pd(big, splat(1.0)));
  // log(m) = log(1 + f) = 2 atanh(s), s = f / (2 + f).
  const __m256d f = _mm256_sub_pd(m, splat(1.0));
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(splat(2.0), f));
  const __m256d z = _mm256_mul_pd(s, s);
  __m256d p = splat(1.479819860511658591e-01);
  p = _mm256_fmadd_pd(p, z, splat(1.531383769920937332e-01));
  p = _mm256_fmadd_pd(p, z, splat(1.818357216161805012e-01));
  p = _mm256_fmadd_pd(p, z, splat(2.222219843214978396e-01));
  p = _mm256_fmadd_pd(p, z, splat(2.857142874366239149e-01));
  p = _mm256_fmadd_pd(p, z, splat(3.999999999940941908e-01));
  p = _mm256_fmadd_pd(p, z, splat(6.666666666666735130e-01));
  const __m256d R = _mm256_mul_pd(p, z);
  const __m256d hfsq = _mm256_mul_pd(_mm256_mul_pd(splat(0.5), f), f);
  const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  // e ln2_hi - ((hfsq - (s (hfsq + R) + e ln2_lo)) - f)
  const __m256d inner = _mm256_fmadd_pd(e, splat(ln2_lo), _mm256_mul_pd(s, _mm256_add_pd(hfsq, R)));
  const __m256d t = _mm256_sub_pd(_mm256_sub_pd(hfsq, inner), f);
  return _mm256_fmsub_pd(e, splat(ln2_hi), t);
}

// cos(x) for x in [0, 2 pi + a little].
inline __m256d vcos(__m256d x) {
  const __m256d q = _mm256_round_pd(_mm256_mul_pd(x, splat(0.63661977236758134308)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(q, splat(1.5707963267948966), x);
  r = _mm256_fnmadd_pd(q, splat(6.123233995736766e-17), r);
  const __m256d z = _mm256_mul_pd(r, r);
  // sin(r) = r + r z S(z)
  __m256d ps = splat(1.58969099521155010221e-10);
  ps = _mm256_fmadd_pd(ps, z, splat(-2.50507602534068634195e-08));
  ps = _mm256_fmadd_pd(ps, z, splat(2.75573137070700676789e-06));
  ps = _mm256_fmadd_pd(ps, z, splat(-1.98412698298579493134e-04));
  ps = _mm256_fmadd_pd(ps, z, splat(8.33333333332248946124e-03));
  ps = _mm256_fmadd_pd(ps, z, splat(-1.66666666666666324348e-01));
  const __m256d sin_r = _mm256_fmadd_pd(_mm256_mul_pd(r, z), ps, r);
  // cos(r) = w + (((1 - w) - z/2) + z^2 C(z)), w = 1 - z/2
  __m256d pc = splat(-1.13596475577881948265e-11);
  pc = _mm256_fmadd_pd(pc, z, splat(2.08757232129817482790e-09));
  pc = _mm256_fmadd_pd(pc, z, splat(-2.75573143513906633035e-07));
  pc = _mm256_fmadd_pd(pc, z, splat(2.48015872894767294178e-05));
  pc = _mm256_fmadd_pd(pc, z, splat(-1.38888888888741095749e-03));
  pc = _mm256_fmadd_pd(pc, z, splat(4.16666666666666019037e-02));
  const __m256d hz = _mm256_mul_pd(splat(0.5), z);
  const __m256d w = _mm256_sub_pd(splat(1.0), hz);
  const __m256d tail =
      _mm256_fmadd_pd(_mm256_mul_pd(z, z), pc, _mm256_sub_pd(_mm256_sub_pd(splat(1.0), w), hz));
  const __m256d cos_r = _mm256_add_pd(w, tail);
  // cos(q pi/2 + r): q = 0 cos, 1 -sin, 2 -cos, 3 sin.
  const __m256i qi = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(q, splat(0x1p52))),
                                      _mm256_castpd_si256(splat(0x1p52)));
  const __m256i odd = _mm256_cmpeq_epi64(_mm256_and_si256(qi, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1));
  const __m256d v = _mm256_blendv_pd(cos_r, sin_r, _mm256_castsi256_pd(odd));
  const __m256i sign = _mm256_slli_epi64(
      _mm256_and_si256(_mm256_add_epi64(qi, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(2)), 62);
  return _mm256_xor_pd(v, _mm256_castsi256_pd(sign));
}

// trunc(v) as a 64-bit two's complement word, exact for |v| < 2^63.
inline __m256i trunc_to_i64(__m256d v) {
  const __m256d t = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d hi = _mm256_floor_pd(_mm256_mul_pd(t, splat(0x1p-32)));
  const __m256d lo = _mm256_fnmadd_pd(hi, splat(0x1p32), t);  // exact, in [0, 2^32)
  const __m256i hi_i = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(hi, splat(0x1.8p52))),
                                        _mm256_castpd_si256(splat(0x1.8p52)));
  const __m256i lo_i = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(lo, splat(0x1p52))),
                                        _mm256_castpd_si256(splat(0x1p52)));
  return _mm256_add_epi64(_mm256_slli_epi64(hi_i, 32), lo_i);
}

void to_torus_avx2(Torus* out, const uint64_t* words, size_t n, double sigma) {
  const __m256d scale = splat(sigma * 0x1p64);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i a =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * i)), 0xD8);
    const __m256i b = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * i + 4)), 0xD8);
    const __m256d u0 = u64_to_unit(_mm256_permute2x128_si256(a, b, 0x20));
    const __m256d u1 = u64_to_unit(_mm256_permute2x128_si256(a, b, 0x31));
    __m256d r = _mm256_sqrt_pd(_mm256_mul_pd(vlog(u1), splat(-2.0)));
    r = _mm256_mul_pd(r, vcos(_mm256_mul_pd(u0, splat(6.283185307179586))));
    // sample * 2^64 = r * sigma * 2^64: scaling by a power of two is exact.
    const __m256i t = trunc_to_i64(_mm256_mul_pd(r, scale));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), t);
  }
  _mm256_zeroupper();
  if (i < n) portable_normal_kernels().to_torus(out + i, words + 2 * i, n - i, sigma);
}

const NormalKernels kAvx2 = {"avx2", to_torus_avx2};

}  // namespace

const NormalKernels* avx2_normal_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::rnd
