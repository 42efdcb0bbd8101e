// The prefetch spreader of the vector transforms (fft_avx2.h, fft_avx512.h):
// it needs only the SSE prefetch, which every x86-64 has. Internal linkage,
// as everything the vector kernel files include.
#pragma once

#include <xmmintrin.h>

#include <cstddef>

namespace kestrel::fft {
namespace {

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

// The monomial sums read their entries from memory as streams, each
// requested kStreamAhead doubles (2 KiB) before it is read, the real and
// the imaginary half alike. Requested a whole pass ahead instead (16 KiB
// per stream at N 2048), the lines left the first-level cache before they
// were read: 27 against 31 GB/s from memory on one Zen 5 core (u = 3),
// and 4 KiB ahead was as slow again.
constexpr int kStreamAhead = 256;
inline void request_split(const double* p, int h) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + h), _MM_HINT_T0);
}

}  // namespace
}  // namespace kestrel::fft
