// AVX2 kernels of the frequency-domain automorphism: four slots per vector,
// their sources read through the slot map.
#include <immintrin.h>

#include <cstdint>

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
//
// Sources block by block (DftAutomorphism checks this layout of the
// transform for N >= 32): slot 16 b + l holds root m_b + J[l] h/16, where
// m_b < h/16 is the root of slot 16 b and J[l] < 16 depends on l only. With
// f = map.factor, the source root is sigma(m) = (f m + (f - 1)/4) mod h =
// x + f J[l] h/16 (mod h), x = sigma(m_b): its low bits are those of x, so
// the sixteen sources of a block are the slots slot_of_m[x mod h/16] +
// LOC[(x / (h/16) + f J[l]) mod 16] with LOC[j] = slot_of_m[j h/16]. One
// look-up per block and one byte shuffle then give all sixteen.
//
// kOne: count = 1 (the automorphism keys of the bootstraps), with the
// arrays in registers; the pointer tables would otherwise be read again
// after every store, which the compiler cannot prove leaves them unchanged.
template <bool kOne>
void switch_sum_with(double* out_a, double* out_b, const double* body, const double* const* D,
                     const double* const* key_a, const double* const* key_b, int count, const SlotMap& map) {
  const int h = map.N / 2;
  const int low_bits = __builtin_ctz(static_cast<unsigned>(h)) - 4;  // h/16 = 2^low_bits
  const uint32_t f = map.factor;
  const uint32_t* exps = map.exps;
  const uint32_t* slot_of_m = map.slot_of_m;
  alignas(16) uint8_t fj[16], loc[16];
  for (int l = 0; l < 16; ++l) {
    fj[l] = static_cast<uint8_t>((f * (exps[l] >> (2 + low_bits))) & 15);
    loc[l] = static_cast<uint8_t>(slot_of_m[static_cast<uint32_t>(l) << low_bits]);
  }
  const __m128i v_fj = _mm_load_si128(reinterpret_cast<const __m128i*>(fj));
  const __m128i v_loc = _mm_load_si128(reinterpret_cast<const __m128i*>(loc));
  const __m128i m15 = _mm_set1_epi8(15);
  const V minus = _mm256_set1_pd(-0.0);
  const V conj = map.conj ? minus : _mm256_setzero_pd();
  const V e_im = _mm256_xor_pd(conj, minus);  // E's imaginary part: -d, or d when conjugated
  const double* d0 = D[0];
  const double* ka0 = key_a[0];
  const double* kb0 = key_b[0];
  for (int block = 0; block < h; block += 16) {
    const uint32_t x = (f * (exps[block] >> 2) + (f - 1) / 4) & static_cast<uint32_t>(h - 1);
    const uint32_t base = slot_of_m[x & ((1u << low_bits) - 1)];
    const __m128i top = _mm_set1_epi8(static_cast<char>(x >> low_bits));
    alignas(16) uint8_t local[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(local),
                    _mm_shuffle_epi8(v_loc, _mm_and_si128(_mm_add_epi8(top, v_fj), m15)));
    for (int u = 0; u < 16; u += 4) {
      const int s = block + u;
      const Four r = {{base + local[u], base + local[u + 1], base + local[u + 2], base + local[u + 3]}};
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
}

void switch_sum_avx2(double* out_a, double* out_b, const double* body, const double* const* D,
                     const double* const* key_a, const double* const* key_b, int count, const SlotMap& map) {
  // One block of 16 slots at least (N >= 32).
  if (map.N < 32)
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
