// The hardware seed: 256 bits from the processor's RDRAND instruction, the
// root of every random value of the library.
//
// RDRAND is used only when cpuid says the processor has it. Where it is
// missing, or keeps failing (ten retries per word), the seed comes from the
// operating system's generator (getrandom) instead, so that the library
// never runs on words that were not drawn and never ends the process for a
// source it can replace. A failed RDRAND draw is still reported with the
// line "Random Generation Failed" on standard output.
#include <immintrin.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/check.h"
#include "core/core.h"
#include "core/cpu.h"
#include "core/secure.h"
#include "kestrel.h"

namespace kestrel::rnd {
namespace {

constexpr int kRdrandRetries = 10;

// 0: the processor as it is; 1: behave as if it had no RDRAND; 2: as if
// every RDRAND draw failed. Set by the unit tests only.
int g_rdrand_mode = 0;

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

bool have_rdrand() {
  return g_rdrand_mode != 1 && cpu_features().rdrand;
}

bool hardware_word(uint64_t* out) {
  if (g_rdrand_mode == 2) return false;
  return rdrand64(out);
}

// Fills `bytes` bytes from the operating system's generator.
void os_random(uint8_t* p, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = getrandom(p + done, bytes - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Neither source can give a seed: no random value can be trusted.
      fatal(Channel::err_errno, "Random Generation Failed: getrandom");
    }
  }
}

}  // namespace
}  // namespace kestrel::rnd

namespace kestrel::testing {
void set_rdrand_mode(int mode) {
  rnd::g_rdrand_mode = mode;
}
}  // namespace kestrel::testing

extern "C" {

void generate_rnd_seed(uint64_t* p) {
  KESTREL_CHECK(p != nullptr, "null seed array");
  using namespace kestrel::rnd;
  if (have_rdrand()) {
    int i = 0;
    while (i < 4 && hardware_word(&p[i])) ++i;
    if (i == 4) return;
    // A seed with words that were never drawn must not be used: the whole
    // seed is drawn again from the operating system.
    std::puts("Random Generation Failed");
    std::fflush(stdout);
    kestrel::secure_wipe(p, 4 * sizeof(uint64_t));
  }
  os_random(reinterpret_cast<uint8_t*>(p), 4 * sizeof(uint64_t));
}

}  // extern "C"
