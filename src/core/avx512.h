// Helpers of the AVX-512 kernel files, for them only: include this, in place
// of <immintrin.h>, from files compiled with AVX-512 flags (names ending in
// _avx512 or _vaes512). Everything here has internal linkage, as in
// core/avx2.h.
#pragma once

// GCC 12's AVX-512 intrinsics pass a deliberately undefined vector as the
// unused source of their unmasked forms, which its warnings take for an
// uninitialized value wherever they are inlined: a false positive, silenced
// for the intrinsics' own header only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstdint>

namespace kestrel::avx512 {
namespace {

using I = __m512i;

// Eight 64-bit words, unaligned.
inline I ldu(const uint64_t* p) {
  return _mm512_loadu_si512(p);
}
inline void stu(uint64_t* p, I v) {
  _mm512_storeu_si512(p, v);
}

}  // namespace
}  // namespace kestrel::avx512
