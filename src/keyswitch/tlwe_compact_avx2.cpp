// AVX2 kernels of the compact TLWE key switch: rows added, subtracted or
// multiplied by a small signed digit into an accumulator, four 64-bit or
// eight 32-bit words at a time (24-bit values widened to 32-bit words on
// the way). The loops are those of compact_loops.inc.
#include <immintrin.h>

#include "core/avx2.h"
#include "core/cpu.h"
#include "keyswitch/keyswitch.h"

namespace kestrel::keyswitch {
namespace {

using avx2::I;
constexpr size_t kBytes = 32;
constexpr const char* kName = "avx2";

inline I ld(const void* p) {
  return _mm256_load_si256(static_cast<const I*>(p));
}
inline void st(void* p, I v) {
  _mm256_store_si256(static_cast<I*>(p), v);
}
inline I add64(I a, I b) {
  return _mm256_add_epi64(a, b);
}
inline I sub64(I a, I b) {
  return _mm256_sub_epi64(a, b);
}
inline I add32(I a, I b) {
  return _mm256_add_epi32(a, b);
}
inline I sub32(I a, I b) {
  return _mm256_sub_epi32(a, b);
}
inline I set32(int32_t c) {
  return _mm256_set1_epi32(c);
}
inline I mul32(I a, I m) {
  return _mm256_mullo_epi32(a, m);
}

// Eight 24-bit values (24 bytes at p) as the 32-bit words v 2^8: values 0-3
// from the 16 bytes at p, 4-7 from the 16 bytes at p + 8 (bytes 4-15 of
// those), so that no load reaches past the 24 bytes.
inline I widen24(const uint8_t* p) {
  const I x =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
  const I spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                    -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
  return _mm256_shuffle_epi8(x, spread);
}

// c * w modulo 2^64 for a 64-bit two's-complement c, from 32-bit products:
// lo(c) lo(w) + (lo(c) hi(w) + hi(c) lo(w)) 2^32.
void mul_add64(uint64_t* acc, const uint64_t* row, size_t words, int64_t c) {
  const uint64_t cu = static_cast<uint64_t>(c);
  const I c_lo = _mm256_set1_epi64x(static_cast<long long>(cu & 0xffffffffu));
  const I c_hi = _mm256_set1_epi64x(static_cast<long long>(cu >> 32));
  for (size_t k = 0; k < words; k += 4) {
    const I w = ld(row + k);
    const I lo = _mm256_mul_epu32(w, c_lo);
    const I cross =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(w, 32), c_lo), _mm256_mul_epu32(w, c_hi));
    const I prod = _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
    st(acc + k, _mm256_add_epi64(ld(acc + k), prod));
  }
}

#include "keyswitch/compact_loops.inc"

}  // namespace

const CompactKernels* avx2_compact_kernels() {
  return cpu_features().avx2 ? &kVector : nullptr;
}

}  // namespace kestrel::keyswitch
