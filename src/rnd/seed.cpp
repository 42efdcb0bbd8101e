// The hardware seed: 256 bits from the processor's RDRAND instruction, the
// root of every random value of the library.
#include <immintrin.h>

#include <cstdint>

#include "core/core.h"
#include "kestrel.h"

namespace {

constexpr int kRdrandRetries = 10;

__attribute__((target("rdrnd"))) bool rdrand64(uint64_t* out) {
  unsigned long long v;
  for (int i = 0; i < kRdrandRetries; ++i) {
    if (_rdrand64_step(&v)) {
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

void generate_rnd_seed(uint64_t* p) {
  for (int i = 0; i < 4; ++i) {
    // A seed with words that were never drawn must not be used.
    if (!rdrand64(&p[i])) kestrel::fatal(kestrel::Channel::out, "Random Generation Failed\n");
  }
}

}  // extern "C"
