// AES-128 counter-mode kernel and key expansion on the 128-bit AES
// instructions.
//
// Eight blocks are encrypted side by side so that the aesenc latency is
// hidden; one 256-byte step is two such groups.
#include <immintrin.h>

#include "core/secure.h"
#include "rnd/aes.h"

namespace kestrel::aes {
namespace {

// Round key r + 1 from round key r and aeskeygenassist(r, rcon): word i of the
// new key is the xor of words 0..i of the old one and SubWord(RotWord(w3))
// xor rcon, which the instruction leaves in its top word.
template <int Rcon>
inline __m128i next_round_key(__m128i key) {
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

}  // namespace

void expand_key_aesni(const uint8_t key[16], RoundKeys* rk) {
  __m128i k[11];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = next_round_key<0x01>(k[0]);
  k[2] = next_round_key<0x02>(k[1]);
  k[3] = next_round_key<0x04>(k[2]);
  k[4] = next_round_key<0x08>(k[3]);
  k[5] = next_round_key<0x10>(k[4]);
  k[6] = next_round_key<0x20>(k[5]);
  k[7] = next_round_key<0x40>(k[6]);
  k[8] = next_round_key<0x80>(k[7]);
  k[9] = next_round_key<0x1b>(k[8]);
  k[10] = next_round_key<0x36>(k[9]);
  for (int r = 0; r < 11; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(rk->bytes[r]), k[r]);
  secure_wipe(k, sizeof k);
}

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
