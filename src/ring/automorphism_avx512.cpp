// AVX-512 kernels of the frequency-domain automorphism: eight slots per
// vector, their sources picked from one block of sixteen by a two-source
// permutation.
#include <cstdint>

#include "core/avx512.h"
#include "core/cpu.h"
#include "ring/ring.h"

namespace kestrel::ring {
namespace {

using V = __m512d;
using I = __m512i;

inline V ld(const double* p) {
  return _mm512_loadu_pd(p);
}
inline void st(double* p, V v) {
  _mm512_storeu_pd(p, v);
}

// The sixteen values of a block of slots of one array, taken from its
// source block by the sixteen source positions (idx0 for the first eight
// slots, idx1 for the others).
struct Picked {
  V lo, hi;
};
inline Picked pick(const double* src, I idx0, I idx1) {
  const V a = ld(src), b = ld(src + 8);
  return {_mm512_permutex2var_pd(a, idx0, b), _mm512_permutex2var_pd(a, idx1, b)};
}

// The operations and order of switch_sum_portable, with the signs of E and
// of the conjugate applied as sign-bit flips (exact, as negation is).
//
// Sources block by block, as in the AVX2 kernel (DftAutomorphism checks the
// layout for N >= 32): the sixteen sources of block b are the slots base +
// LOC[(x / (h/16) + f J[l]) mod 16], with base = slot_of_m[x mod h/16] the
// first slot of a block (the roots below h/16 are those of the first slots)
// and LOC[j] = slot_of_m[j h/16] < 16 (the roots j h/16 lie in block 0). So
// the sources of a block lie in one aligned block of sixteen slots: two
// vector loads and a permutation per eight slots, instead of eight scalar
// loads.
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
  const V minus = _mm512_set1_pd(-0.0);
  const V conj = map.conj ? minus : _mm512_setzero_pd();
  const V e_im = _mm512_xor_pd(conj, minus);  // E's imaginary part: -d, or d when conjugated
  const double* d0 = D[0];
  const double* ka0 = key_a[0];
  const double* kb0 = key_b[0];
  for (int block = 0; block < h; block += 16) {
    const uint32_t x = (f * (exps[block] >> 2) + (f - 1) / 4) & static_cast<uint32_t>(h - 1);
    const uint32_t base = slot_of_m[x & ((1u << low_bits) - 1)];
    const __m128i top = _mm_set1_epi8(static_cast<char>(x >> low_bits));
    const __m128i local = _mm_shuffle_epi8(v_loc, _mm_and_si128(_mm_add_epi8(top, v_fj), m15));
    const I idx0 = _mm512_cvtepu8_epi64(local);
    const I idx1 = _mm512_cvtepu8_epi64(_mm_srli_si128(local, 8));
    V are[2], aim[2], bre[2], bim[2];
    {
      const Picked dre = pick(d0 + base, idx0, idx1), dim = pick(d0 + h + base, idx0, idx1);
      const Picked yre = pick(body + base, idx0, idx1), yim = pick(body + h + base, idx0, idx1);
      for (int u = 0; u < 2; ++u) {
        const int s = block + 8 * u;
        const V a = _mm512_xor_pd(u == 0 ? dre.lo : dre.hi, minus);
        const V b = _mm512_xor_pd(u == 0 ? dim.lo : dim.hi, e_im);
        V c = ld(ka0 + s), d = ld(ka0 + s + h);
        are[u] = _mm512_fmsub_pd(c, a, _mm512_mul_pd(b, d));
        aim[u] = _mm512_fmadd_pd(d, a, _mm512_mul_pd(b, c));
        c = ld(kb0 + s), d = ld(kb0 + s + h);
        bre[u] = _mm512_fmsub_pd(c, a, _mm512_fmsub_pd(d, b, u == 0 ? yre.lo : yre.hi));
        bim[u] = _mm512_fmadd_pd(d, a, _mm512_fmadd_pd(c, b, _mm512_xor_pd(u == 0 ? yim.lo : yim.hi, conj)));
      }
    }
    if (!kOne) {
      for (int t = 1; t < count; ++t) {
        const Picked tre = pick(D[t] + base, idx0, idx1), tim = pick(D[t] + h + base, idx0, idx1);
        for (int u = 0; u < 2; ++u) {
          const int s = block + 8 * u;
          const V a = _mm512_xor_pd(u == 0 ? tre.lo : tre.hi, minus);
          const V b = _mm512_xor_pd(u == 0 ? tim.lo : tim.hi, e_im);
          V c = ld(key_a[t] + s), d = ld(key_a[t] + s + h);
          are[u] = _mm512_fmsub_pd(c, a, _mm512_fmsub_pd(d, b, are[u]));
          aim[u] = _mm512_fmadd_pd(d, a, _mm512_fmadd_pd(c, b, aim[u]));
          c = ld(key_b[t] + s), d = ld(key_b[t] + s + h);
          bre[u] = _mm512_fmsub_pd(c, a, _mm512_fmsub_pd(d, b, bre[u]));
          bim[u] = _mm512_fmadd_pd(d, a, _mm512_fmadd_pd(c, b, bim[u]));
        }
      }
    }
    for (int u = 0; u < 2; ++u) {
      const int s = block + 8 * u;
      st(out_a + s, are[u]);
      st(out_a + s + h, aim[u]);
      st(out_b + s, bre[u]);
      st(out_b + s + h, bim[u]);
    }
  }
}

void switch_sum_avx512(double* out_a, double* out_b, const double* body, const double* const* D,
                       const double* const* key_a, const double* const* key_b, int count,
                       const SlotMap& map) {
  // One block of 16 slots at least (N >= 32).
  if (map.N < 32)
    return portable_automorphism_kernels().switch_sum(out_a, out_b, body, D, key_a, key_b, count, map);
  if (count == 1) return switch_sum_with<true>(out_a, out_b, body, D, key_a, key_b, count, map);
  switch_sum_with<false>(out_a, out_b, body, D, key_a, key_b, count, map);
}

const AutomorphismKernels kAvx512 = {"avx512", switch_sum_avx512};

}  // namespace

const AutomorphismKernels* avx512_automorphism_kernels() {
  if (!cpu_features().avx512) return nullptr;
  return &kAvx512;
}

}  // namespace kestrel::ring
