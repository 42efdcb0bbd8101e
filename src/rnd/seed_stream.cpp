// Mask streams keyed by a per-object seed.
#include <cstring>

#include "core/secure.h"
#include "rnd/rnd.h"

namespace kestrel::rnd {

SeedStream::SeedStream(const uint64_t seed[2]) : ctr_(aes::active_kernel().ctr) {
  uint8_t key[16];
  std::memcpy(key, seed, sizeof key);
  aes::active_kernel().expand(key, &rk_);
}

void SeedStream::fill(uint64_t index, uint64_t* out, size_t words) const {
  const uint64_t full = words / 32;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  if (full > 0) ctr_(rk_, index, 0, bytes, full);
  const size_t rest = words % 32;
  if (rest != 0) {
    // The tail comes from one more step, of which only `rest` words are kept.
    alignas(64) uint8_t tmp[256];
    ctr_(rk_, index, 16 * full, tmp, 1);
    std::memcpy(bytes + 256 * full, tmp, 8 * rest);
  }
}

void draw_seed(uint64_t seed[2]) {
  do {
    generate_random_bytes(16, reinterpret_cast<uint8_t*>(seed));
  } while (seed[0] == 0 && seed[1] == 0);
}

}  // namespace kestrel::rnd
