// AVX2 kernels of the compact TLWE key switch: rows added, subtracted or
// multiplied by a small signed digit into an accumulator, four 64-bit or
// eight 32-bit words at a time (24-bit values widened to 32-bit words on
// the way), the rows requested a few lines ahead.
#include <immintrin.h>

#include "core/avx2.h"
#include "core/cpu.h"
#include "keyswitch/keyswitch.h"

namespace kestrel::keyswitch {
namespace {

using avx2::I;

inline I ld(const void* p) {
  return _mm256_load_si256(static_cast<const I*>(p));
}
inline void st(void* p, I v) {
  _mm256_store_si256(static_cast<I*>(p), v);
}

// Rows are streamed from memory once: each line of the next row is requested
// as the same line of this one is summed.
template <bool kSub, int kBits>
void add_or_sub(void* acc_v, const void* row_v, size_t words, const void* next_v) {
  char* acc = static_cast<char*>(acc_v);
  const char* row = static_cast<const char*>(row_v);
  const char* next = next_v != nullptr ? static_cast<const char*>(next_v) : row;
  const size_t bytes = words * (kBits / 8);
  for (size_t off = 0; off < bytes; off += 64) {
    __builtin_prefetch(next + off, 0, 0);
    for (size_t h = 0; h < 64; h += 32) {
      const I a = ld(acc + off + h), r = ld(row + off + h);
      I x;
      if constexpr (kBits == 64)
        x = kSub ? _mm256_sub_epi64(a, r) : _mm256_add_epi64(a, r);
      else
        x = kSub ? _mm256_sub_epi32(a, r) : _mm256_add_epi32(a, r);
      st(acc + off + h, x);
    }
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

void mul_add32(uint32_t* acc, const uint32_t* row, size_t words, int32_t c) {
  const I m = _mm256_set1_epi32(c);
  for (size_t k = 0; k < words; k += 8)
    st(acc + k, _mm256_add_epi32(ld(acc + k), _mm256_mullo_epi32(ld(row + k), m)));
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
    for (size_t h = 0; h < 64; h += 8) {
      const I a = ld(acc + k + h), r = widen24(row + off + 3 * h);
      st(acc + k + h, kSub ? _mm256_sub_epi32(a, r) : _mm256_add_epi32(a, r));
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
  const I m = _mm256_set1_epi32(c);
  for (size_t k = 0; k < words; k += 8)
    st(acc + k, _mm256_add_epi32(ld(acc + k), _mm256_mullo_epi32(widen24(row + 3 * k), m)));
}

const CompactKernels kAvx2 = {"avx2", add64,     sub64, mul_add64, add32,
                              sub32,  mul_add32, add24, sub24,     mul_add24};

}  // namespace

const CompactKernels* avx2_compact_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::keyswitch
