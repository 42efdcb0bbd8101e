// AES-128 counter-mode kernel on the 256-bit vector AES instructions.
//
// Each register holds two blocks; the eight registers of a 256-byte step go
// through the rounds together to hide the aesenc latency. Round keys are
// broadcast to both lanes once per call.
#include "rnd/aes.h"

#include <immintrin.h>

#include "core/secure.h"

namespace kestrel::aes {

void ctr_vaes(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps) {
  __m256i k[11];
  for (int r = 0; r < 11; ++r)
    k[r] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(rk.bytes[r])));
  const long long n = static_cast<long long>(nonce);
  const long long c0 = static_cast<long long>(ctr);
  // Register j holds blocks 2j and 2j + 1 of the step.
  __m256i c = _mm256_set_epi64x(c0 + 1, n, c0, n);
  const __m256i two = _mm256_set_epi64x(2, 0, 2, 0);
  const __m256i sixteen = _mm256_set_epi64x(16, 0, 16, 0);
  for (uint64_t s = 0; s < steps; ++s) {
    __m256i x[8];
    __m256i ci = c;
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm256_xor_si256(ci, k[0]);
      ci = _mm256_add_epi64(ci, two);
    }
    c = _mm256_add_epi64(c, sixteen);
    for (int r = 1; r < 10; ++r)
      for (int j = 0; j < 8; ++j) x[j] = _mm256_aesenc_epi128(x[j], k[r]);
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm256_aesenclast_epi128(x[j], k[10]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), x[j]);
    }
    out += 256;
  }
  secure_wipe(k, sizeof k);
  _mm256_zeroupper();
}

}  // namespace kestrel::aes
