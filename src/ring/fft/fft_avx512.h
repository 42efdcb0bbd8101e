// The passes of the AVX-512 negacyclic transform, for the files compiled with
// AVX-512 flags only (names ending in _avx512): fft_avx512.cpp builds the
// kernel table of the transform from them, and a kernel of a higher layer
// that produces its input words on the fly (the digits of blind rotation)
// runs the same passes through its own loader. Everything here has internal
// linkage, as in fft_avx2.h.
//
// Eight complex values per pair of vectors (split layout, the slot order of
// fft.h).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "ring/fft/fft.h"

#define KESTREL_FFT512_INLINE __attribute__((always_inline)) inline

namespace kestrel::fft::avx512 {
namespace {

using V = __m512d;
using I = __m512i;

inline V ld(const double* p) {
  return _mm512_load_pd(p);
}
inline void st(double* p, V v) {
  _mm512_store_pd(p, v);
}
inline V add(V a, V b) {
  return _mm512_add_pd(a, b);
}
inline V sub(V a, V b) {
  return _mm512_sub_pd(a, b);
}
inline V mul(V a, V b) {
  return _mm512_mul_pd(a, b);
}

struct C {
  V r, i;
};

inline C operator+(C a, C b) {
  return {add(a.r, b.r), add(a.i, b.i)};
}
inline C operator-(C a, C b) {
  return {sub(a.r, b.r), sub(a.i, b.i)};
}
// a * b
inline C cmul(C a, V br, V bi) {
  return {_mm512_fmsub_pd(a.r, br, mul(a.i, bi)), _mm512_fmadd_pd(a.r, bi, mul(a.i, br))};
}
// a * conj(b)
inline C cmulc(C a, V br, V bi) {
  return {_mm512_fmadd_pd(a.r, br, mul(a.i, bi)), _mm512_fmsub_pd(a.i, br, mul(a.r, bi))};
}
// a + i b and a - i b.
inline C add_i(C a, C b) {
  return {sub(a.r, b.i), add(a.i, b.r)};
}
inline C sub_i(C a, C b) {
  return {add(a.r, b.i), sub(a.i, b.r)};
}

inline C ldc(const double* re, const double* im, int k) {
  return {ld(re + k), ld(im + k)};
}
inline void stc(double* re, double* im, int k, C v) {
  st(re + k, v.r);
  st(im + k, v.i);
}

// Requests a span of memory into L2, `per` 64-byte lines per call of step(),
// so that the requests spread over the loops of a transform (`steps` calls
// in all); rest() requests what is left. NoAhead does nothing.
struct Ahead {
  const char* p;
  const char* end;
  int per;
  Ahead(const void* at, size_t bytes, int steps)
      : p(static_cast<const char*>(at)), end(at == nullptr ? p : p + bytes) {
    const size_t lines = (bytes + 63) / 64;
    per = static_cast<int>((lines + static_cast<size_t>(steps) - 1) / static_cast<size_t>(steps));
  }
  void step() {
    for (int n = 0; n < per && p < end; ++n, p += 64) _mm_prefetch(p, _MM_HINT_T1);
  }
  void rest() {
    for (; p < end; p += 64) _mm_prefetch(p, _MM_HINT_T1);
  }
};
struct NoAhead {
  void step() {}
  void rest() {}
};

// ---- Forward passes ------------------------------------------------------------

// ---- Backward passes -----------------------------------------------------------

}  // namespace
}  // namespace kestrel::fft::avx512
