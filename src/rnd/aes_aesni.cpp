// AES-128 counter-mode kernel on the 128-bit AES instructions.
//
// Eight blocks are encrypted side by side so that the aesenc latency is
// hidden; one 256-byte step is two such groups.
#include <immintrin.h>

#include "core/secure.h"
#include "rnd/aes.h"

namespace kestrel::aes {

void ctr_aesni(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps) {
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(rk.bytes[r]));
  const __m128i one = _mm_set_epi64x(1, 0);
  const __m128i eight = _mm_set_epi64x(8, 0);
  __m128i c = _mm_set_epi64x(static_cast<long long>(ctr), static_cast<long long>(nonce));
  for (uint64_t g = 0; g < steps * 2; ++g) {
    __m128i x[8];
    __m128i ci = c;
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_xor_si128(ci, k[0]);
      ci = _mm_add_epi64(ci, one);
    }
    c = _mm_add_epi64(c, eight);
    for (int r = 1; r < 10; ++r)
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_aesenclast_si128(x[j], k[10]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), x[j]);
    }
    out += 128;
  }
  secure_wipe(k, sizeof k);
}

}  // namespace kestrel::aes
