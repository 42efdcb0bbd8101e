// AVX-512 kernels of the compact TLWE key switch: rows added, subtracted or
// multiplied by a small signed digit into an accumulator, eight 64-bit or
// sixteen 32-bit words at a time (24-bit values widened to 32-bit words by
// one byte permutation), the 64-bit products by the DQ multiply, the rows
// requested a few lines ahead as in the AVX2 kernels.
#include "core/avx512.h"
#include "core/cpu.h"
#include "keyswitch/keyswitch.h"

namespace kestrel::keyswitch {
namespace {

using I = __m512i;

inline I ld(const void* p) {
  return _mm512_load_si512(p);
}
inline void st(void* p, I v) {
  _mm512_store_si512(p, v);
}

// One line per step: each line of the next row is requested as the same
// line of this one is summed.
template <bool kSub, int kBits>
void add_or_sub(void* acc_v, const void* row_v, size_t words, const void* next_v) {
  char* acc = static_cast<char*>(acc_v);
  const char* row = static_cast<const char*>(row_v);
  const char* next = next_v != nullptr ? static_cast<const char*>(next_v) : row;
  const size_t bytes = words * (kBits / 8);
  for (size_t off = 0; off < bytes; off += 64) {
    __builtin_prefetch(next + off, 0, 0);
    const I a = ld(acc + off), r = ld(row + off);
    I x;
    if constexpr (kBits == 64)
      x = kSub ? _mm512_sub_epi64(a, r) : _mm512_add_epi64(a, r);
    else
      x = kSub ? _mm512_sub_epi32(a, r) : _mm512_add_epi32(a, r);
    st(acc + off, x);
  }
}

void add64(uint64_t* acc, const uint64_t* row, size_t words, const void* next) {
  add_or_sub<false, 64>(acc, row, words, next);
}
void sub64(uint64_t* acc, const uint64_t* row, size_t words, const void* next) {
  add_or_sub<true, 64>(acc, row, words, next);
}
void add32(uint32_t* acc, const uint32_t* row, size_t words, const void* next) {
  add_or_sub<false, 32>(acc, row, words, next);
}
void sub32(uint32_t* acc, const uint32_t* row, size_t words, const void* next) {
  add_or_sub<true, 32>(acc, row, words, next);
}

void mul_add64(uint64_t* acc, const uint64_t* row, size_t words, int64_t c) {
  const I m = _mm512_set1_epi64(c);
  for (size_t k = 0; k < words; k += 8)
    st(acc + k, _mm512_add_epi64(ld(acc + k), _mm512_mullo_epi64(ld(row + k), m)));
}

void mul_add32(uint32_t* acc, const uint32_t* row, size_t words, int32_t c) {
  const I m = _mm512_set1_epi32(c);
  for (size_t k = 0; k < words; k += 16)
    st(acc + k, _mm512_add_epi32(ld(acc + k), _mm512_mullo_epi32(ld(row + k), m)));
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

// 64 values (three lines) per round, requesting the same three lines of
// the next row.
template <bool kSub>
void add_or_sub24(uint32_t* acc, const uint8_t* row, size_t words, const void* next_v) {
  const uint8_t* next = next_v != nullptr ? static_cast<const uint8_t*>(next_v) : row;
  for (size_t k = 0; k < words; k += 64) {
    const size_t off = 3 * k;
    __builtin_prefetch(next + off, 0, 0);
    __builtin_prefetch(next + off + 64, 0, 0);
    __builtin_prefetch(next + off + 128, 0, 0);
    for (size_t h = 0; h < 64; h += 16) {
      const I a = ld(acc + k + h), r = widen24(row + off + 3 * h);
      st(acc + k + h, kSub ? _mm512_sub_epi32(a, r) : _mm512_add_epi32(a, r));
    }
  }
}

void add24(uint32_t* acc, const uint8_t* row, size_t words, const void* next) {
  add_or_sub24<false>(acc, row, words, next);
}
void sub24(uint32_t* acc, const uint8_t* row, size_t words, const void* next) {
  add_or_sub24<true>(acc, row, words, next);
}

void mul_add24(uint32_t* acc, const uint8_t* row, size_t words, int32_t c) {
  const I m = _mm512_set1_epi32(c);
  for (size_t k = 0; k < words; k += 16)
    st(acc + k, _mm512_add_epi32(ld(acc + k), _mm512_mullo_epi32(widen24(row + 3 * k), m)));
}

const CompactKernels kAvx512 = {"avx512", add64,     sub64, mul_add64, add32,
                                sub32,    mul_add32, add24, sub24,     mul_add24};

}  // namespace

const CompactKernels* avx512_compact_kernels() {
  return cpu_features().avx512 ? &kAvx512 : nullptr;
}

}  // namespace kestrel::keyswitch
