// Helpers of the AVX2 kernel files, for them only: include this from files
// compiled with AVX2 flags (names ending in _avx2). Everything here has
// internal linkage, so that no object compiled with vector flags offers a
// symbol another object could take instead of its own portable copy.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace kestrel::avx2 {
namespace {

using I = __m256i;

// Four 64-bit words, unaligned.
inline I ldu(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const I*>(p));
}
inline void stu(uint64_t* p, I v) {
  _mm256_storeu_si256(reinterpret_cast<I*>(p), v);
}

}  // namespace
}  // namespace kestrel::avx2
