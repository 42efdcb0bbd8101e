// AES-128 counter-mode kernel on the 512-bit vector AES instructions.
//
// Each register holds four blocks; two 256-byte steps (eight registers) go
// through the rounds together to hide the aesenc latency, a last odd step
// alone. Round keys are broadcast to the four lanes once per call.
#include "core/avx512.h"
#include "core/secure.h"
#include "rnd/aes.h"

namespace kestrel::aes {
namespace {

// Encrypts the kRegs registers of counter blocks starting at c (register j:
// blocks 4j .. 4j + 3) into out, and returns the counters of the next
// registers.
template <int kRegs>
__attribute__((always_inline)) inline __m512i blocks(const __m512i* k, __m512i c, uint8_t* out) {
  const __m512i four = _mm512_set_epi64(4, 0, 4, 0, 4, 0, 4, 0);
  __m512i x[kRegs];
  for (int j = 0; j < kRegs; ++j) {
    x[j] = _mm512_xor_si512(c, k[0]);
    c = _mm512_add_epi64(c, four);
  }
  for (int r = 1; r < 10; ++r)
    for (int j = 0; j < kRegs; ++j) x[j] = _mm512_aesenc_epi128(x[j], k[r]);
  for (int j = 0; j < kRegs; ++j) _mm512_storeu_si512(out + 64 * j, _mm512_aesenclast_epi128(x[j], k[10]));
  return c;
}

}  // namespace

void ctr_vaes512(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps) {
  __m512i k[11];
  for (int r = 0; r < 11; ++r)
    k[r] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(rk.bytes[r])));
  const long long n = static_cast<long long>(nonce);
  const long long c0 = static_cast<long long>(ctr);
  // Lane pairs (nonce, counter) of blocks 0 .. 3; the counters wrap modulo
  // 2^64 as the 64-bit additions do.
  __m512i c = _mm512_set_epi64(static_cast<long long>(static_cast<uint64_t>(c0) + 3), n,
                               static_cast<long long>(static_cast<uint64_t>(c0) + 2), n,
                               static_cast<long long>(static_cast<uint64_t>(c0) + 1), n, c0, n);
  uint64_t s = 0;
  for (; s + 2 <= steps; s += 2, out += 512) c = blocks<8>(k, c, out);
  if (s < steps) blocks<4>(k, c, out);
  secure_wipe(k, sizeof k);
  _mm256_zeroupper();
}

}  // namespace kestrel::aes
