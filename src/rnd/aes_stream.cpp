// AES-128 counter-mode stream: the process key, kernel dispatch and the
// public stream operations.
//
// Block n of the stream of a 16-byte counter block (w0, w1) is
// AES_K(w0 as bytes 0..7, w1 + n mod 2^64 as bytes 8..15, both little-endian)
// under the process key K, which is drawn from the hardware seed once.
#include <cstring>
#include <mutex>

#include "core/check.h"
#include "core/cpu.h"
#include "core/secure.h"
#include "kestrel.h"
#include "rnd/aes.h"

namespace kestrel::aes {
namespace {

RoundKeys g_process_key;
std::once_flag g_key_once;

void setup_process_key() {
  uint64_t seed[4];
  generate_rnd_seed(seed);
  // The key is the first 16 seed bytes; the other 16 are drawn and not used.
  uint8_t key[16];
  std::memcpy(key, seed, 16);
  expand_key(key, &g_process_key);
  secure_wipe(key, sizeof key);
  secure_wipe(seed, sizeof seed);
}

Kernel pick_kernel() {
  const Isa level = isa();
  // 512-bit VAES needs the avx512 level and VAES, which that level alone
  // does not imply.
  if (level >= Isa::avx512 && cpu_features().vaes) return {"vaes512", ctr_vaes512, expand_key_aesni};
  if (level >= Isa::avx2 && cpu_features().vaes) return {"vaes", ctr_vaes, expand_key_aesni};
  if (level >= Isa::aesni) return {"aesni", ctr_aesni, expand_key_aesni};
  return {"portable", ctr_portable, expand_key};
}

}  // namespace

const Kernel& active_kernel() {
  static const Kernel kernel = pick_kernel();
  return kernel;
}

const RoundKeys& process_key() {
  std::call_once(g_key_once, setup_process_key);
  return g_process_key;
}

void set_process_key(const uint8_t key[16]) {
  // Marks the lazy set-up as done, so that the hardware key never replaces
  // this one afterwards.
  std::call_once(g_key_once, [] {});
  expand_key(key, &g_process_key);
}

}  // namespace kestrel::aes

using kestrel::aes::active_kernel;
using kestrel::aes::process_key;

extern "C" {

void aes_prgn_setup_rnd_seed(void) {
  process_key();
}

void setup_aes_prgn_key(const kestrel_block1* seed) {
  KESTREL_CHECK(seed != nullptr, "null seed");
  uint8_t key[16];
  std::memcpy(key, seed->w, 16);
  kestrel::aes::set_process_key(key);
  kestrel::secure_wipe(key, sizeof key);
}

void aes_prng(uint8_t* output, uint64_t outlen, const uint8_t* input, uint64_t /*inlen*/) {
  KESTREL_CHECK(input != nullptr, "null input block");
  KESTREL_CHECK(output != nullptr || outlen == 0, "null output for %llu bytes",
                static_cast<unsigned long long>(outlen));
  const kestrel::aes::RoundKeys& rk = process_key();
  uint64_t nonce, ctr;
  std::memcpy(&nonce, input, 8);
  std::memcpy(&ctr, input + 8, 8);
  const uint64_t steps = outlen / 256;
  const kestrel::aes::CtrKernel kernel = active_kernel().ctr;
  if (steps > 0) kernel(rk, nonce, ctr, output, steps);
  const uint64_t rest = outlen % 256;
  if (rest != 0) {
    // The tail comes from one more step, of which only `rest` bytes are kept.
    alignas(64) uint8_t tmp[256];
    kernel(rk, nonce, ctr + steps * 16, tmp, 1);
    std::memcpy(output + steps * 256, tmp, rest);
    kestrel::secure_wipe(tmp, sizeof tmp);
  }
}

void aes_prgn_next_16(kestrel_block4* out, kestrel_block4* cnt) {
  KESTREL_CHECK(out != nullptr && cnt != nullptr, "null argument");
  // Lane j of the state holds (nonce, c + j); the step covers c .. c + 15.
  active_kernel().ctr(process_key(), cnt->w[0], cnt->w[1], reinterpret_cast<uint8_t*>(out), 1);
  for (int lane = 0; lane < 4; ++lane) cnt->w[2 * lane + 1] += 16;
}

void aes_full_expand(kestrel_block4* out, uint64_t* id, uint64_t size) {
  KESTREL_CHECK(id != nullptr && (out != nullptr || size == 0), "null argument");
  aes_prng(reinterpret_cast<uint8_t*>(out), size * 8, reinterpret_cast<const uint8_t*>(id), 16);
}

}  // extern "C"
