// Internal interface of the AES-128 counter-mode stream.
//
// One key schedule, several kernels (portable, AES-NI, 256-bit and 512-bit
// VAES) that all produce the same bytes; the stream picks one kernel once
// per process.
#pragma once

#include <cstdint>

namespace kestrel::aes {

// The 11 round keys of AES-128 in FIPS 197 byte order (round key 0 = key).
struct alignas(64) RoundKeys {
  uint8_t bytes[11][16];
};

// FIPS 197 AES-128 key expansion (portable, the reference) and the same on
// the AES-NI key-generation instruction.
void expand_key(const uint8_t key[16], RoundKeys* rk);
void expand_key_aesni(const uint8_t key[16], RoundKeys* rk);

// Writes `steps` * 256 bytes of counter-mode stream to `out` (no alignment
// needed): block b (16 bytes) is AES_rk(nonce as bytes 0..7 little-endian,
// ctr + b mod 2^64 as bytes 8..15 little-endian).
using CtrKernel = void (*)(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps);
void ctr_portable(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps);
void ctr_aesni(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps);
void ctr_vaes(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps);
// The same on 512-bit VAES (AVX-512 F with VAES).
void ctr_vaes512(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps);

// Encrypts one 16-byte block with the portable cipher.
void encrypt_block_portable(const RoundKeys& rk, const uint8_t in[16], uint8_t out[16]);

struct Kernel {
  const char* name;  // "portable", "aesni", "vaes" or "vaes512"
  CtrKernel ctr;
  void (*expand)(const uint8_t key[16], RoundKeys* rk);
};

// The kernel in use, picked once from the instruction-set level.
const Kernel& active_kernel();
inline const char* kernel_name() {
  return active_kernel().name;
}

// The process key's round keys, drawn from the hardware source on first use
// (thread-safe).
const RoundKeys& process_key();

// Replaces the process key by the AES-128 key `key` (setup_aes_prgn_key).
void set_process_key(const uint8_t key[16]);

}  // namespace kestrel::aes
