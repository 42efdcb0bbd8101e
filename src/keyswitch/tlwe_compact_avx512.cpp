// AVX-512 kernels of the compact TLWE key switch: rows added, subtracted or
// multiplied by a small signed digit into an accumulator, eight 64-bit or
// sixteen 32-bit words at a time (24-bit values widened to 32-bit words by
// one byte permutation), the 64-bit products by the DQ multiply. The loops
// are those of compact_loops.inc.
#include "core/avx512.h"
#include "core/cpu.h"
#include "keyswitch/keyswitch.h"

namespace kestrel::keyswitch {
namespace {

using I = __m512i;
constexpr size_t kBytes = 64;
constexpr const char* kName = "avx512";

inline I ld(const void* p) {
  return _mm512_load_si512(p);
}
inline void st(void* p, I v) {
  _mm512_store_si512(p, v);
}
inline I add64(I a, I b) {
  return _mm512_add_epi64(a, b);
}
inline I sub64(I a, I b) {
  return _mm512_sub_epi64(a, b);
}
inline I add32(I a, I b) {
  return _mm512_add_epi32(a, b);
}
inline I sub32(I a, I b) {
  return _mm512_sub_epi32(a, b);
}
inline I set32(int32_t c) {
  return _mm512_set1_epi32(c);
}
inline I mul32(I a, I m) {
  return _mm512_mullo_epi32(a, m);
}

// Sixteen 24-bit values (48 bytes at p) as the 32-bit words v 2^8: byte
// 4i + 1 + b of the result is byte 3i + b of the values, byte 4i is zero.
// The load is masked to the 48 bytes, so it reads nothing past them.
inline I widen24(const uint8_t* p) {
  const I x = _mm512_maskz_loadu_epi8(0x0000ffffffffffffULL, p);
  alignas(64) static constexpr uint8_t kSpread[64] = {
      0, 0,  1,  2,  0, 3,  4,  5,  0, 6,  7,  8,  0, 9,  10, 11,  //
      0, 12, 13, 14, 0, 15, 16, 17, 0, 18, 19, 20, 0, 21, 22, 23,  //
      0, 24, 25, 26, 0, 27, 28, 29, 0, 30, 31, 32, 0, 33, 34, 35,  //
      0, 36, 37, 38, 0, 39, 40, 41, 0, 42, 43, 44, 0, 45, 46, 47};
  return _mm512_maskz_permutexvar_epi8(0xeeeeeeeeeeeeeeeeULL, ld(kSpread), x);
}

void mul_add64(uint64_t* acc, const uint64_t* row, size_t words, int64_t c) {
  const I m = _mm512_set1_epi64(c);
  for (size_t k = 0; k < words; k += 8)
    st(acc + k, _mm512_add_epi64(ld(acc + k), _mm512_mullo_epi64(ld(row + k), m)));
}

#include "keyswitch/compact_loops.inc"

}  // namespace

const CompactKernels* avx512_compact_kernels() {
  return cpu_features().avx512 ? &kVector : nullptr;
}

}  // namespace kestrel::keyswitch
