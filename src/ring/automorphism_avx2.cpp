// AVX2 kernels of the frequency-domain automorphism: four slots per vector,
// their sources read through the slot map.
#include <immintrin.h>

#include "core/cpu.h"
#include "ring/ring.h"

namespace kestrel::ring {
namespace {

using V = __m256d;

inline V ld(const double* p) {
  return _mm256_loadu_pd(p);
}
inline void st(double* p, V v) {
  _mm256_storeu_pd(p, v);
}
// Four values at the slots r[0..3], by scalar loads: 1.4 times faster than
// the gather instruction for this kernel on the Zen 3 machines measured.
struct Four {
  uint32_t r[4];
  V operator()(const double* base) const {
    return _mm256_set_pd(base[r[3]], base[r[2]], base[r[1]], base[r[0]]);
  }
};

// The operations and order of switch_sum_portable, with the signs of E and
// of the conjugate applied as sign-bit flips (exact, as negation is).
// kOne: count = 1 (the automorphism keys of the bootstraps), with the
// arrays in registers; the pointer tables would otherwise be read again
// after every store, which the compiler cannot prove leaves them unchanged.
template <bool kOne>
void switch_sum_with(double* out_a, double* out_b, const double* body, const double* const* D,
                     const double* const* key_a, const double* const* key_b, int count, const SlotMap& map) {
  const int h = map.N / 2;
  const __m128i factor = _mm_set1_epi32(static_cast<int>(map.factor));
  const __m128i mask = _mm_set1_epi32(static_cast<int>(2 * static_cast<uint32_t>(map.N) - 1));
  const V minus = _mm256_set1_pd(-0.0);
  const V conj = map.conj ? minus : _mm256_setzero_pd();
  const V e_im = _mm256_xor_pd(conj, minus);  // E's imaginary part: -d, or d when conjugated
  const uint32_t* exps = map.exps;
  const uint32_t* slot_of_m = map.slot_of_m;
  const double* d0 = D[0];
  const double* ka0 = key_a[0];
  const double* kb0 = key_b[0];
  for (int s = 0; s < h; s += 4) {
    // The source slots, with the exponent products four at a time.
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exps + s));
    const __m128i m = _mm_srli_epi32(_mm_and_si128(_mm_mullo_epi32(e, factor), mask), 2);
    const Four r = {{slot_of_m[_mm_cvtsi128_si32(m)], slot_of_m[_mm_extract_epi32(m, 1)],
                     slot_of_m[_mm_extract_epi32(m, 2)], slot_of_m[_mm_extract_epi32(m, 3)]}};
    V a = _mm256_xor_pd(r(d0), minus);
    V b = _mm256_xor_pd(r(d0 + h), e_im);
    V c = ld(ka0 + s), d = ld(ka0 + s + h);
    V are = _mm256_fmsub_pd(c, a, _mm256_mul_pd(b, d));
    V aim = _mm256_fmadd_pd(d, a, _mm256_mul_pd(b, c));
    V bre = r(body);
    V bim = _mm256_xor_pd(r(body + h), conj);
    c = ld(kb0 + s), d = ld(kb0 + s + h);
    bre = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, bre));
    bim = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, bim));
    if (!kOne) {
      for (int t = 1; t < count; ++t) {
        a = _mm256_xor_pd(r(D[t]), minus);
        b = _mm256_xor_pd(r(D[t] + h), e_im);
        c = ld(key_a[t] + s), d = ld(key_a[t] + s + h);
        are = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, are));
        aim = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, aim));
        c = ld(key_b[t] + s), d = ld(key_b[t] + s + h);
        bre = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, bre));
        bim = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, bim));
      }
    }
    st(out_a + s, are);
    st(out_a + s + h, aim);
    st(out_b + s, bre);
    st(out_b + s + h, bim);
  }
}

void switch_sum_avx2(double* out_a, double* out_b, const double* body, const double* const* D,
                     const double* const* key_a, const double* const* key_b, int count, const SlotMap& map) {
  if (map.N < 8)
    return portable_automorphism_kernels().switch_sum(out_a, out_b, body, D, key_a, key_b, count, map);
  if (count == 1) return switch_sum_with<true>(out_a, out_b, body, D, key_a, key_b, count, map);
  switch_sum_with<false>(out_a, out_b, body, D, key_a, key_b, count, map);
}

const AutomorphismKernels kAvx2 = {"avx2", switch_sum_avx2};

}  // namespace

const AutomorphismKernels* avx2_automorphism_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::ring
