// The normal sampler: Box-Muller (cosine half) on 16-byte random draws.
#include <cmath>
#include <cstdint>

#include "core/check.h"
#include "core/cpu.h"
#include "core/secure.h"
#include "rnd/rnd.h"

namespace kestrel::rnd {
namespace {

constexpr double kTwoPi = 6.283185307179586;

thread_local void (*t_normal_hook)(uint64_t words[2]) = nullptr;

void draw16(uint64_t w[2]) {
  if (t_normal_hook != nullptr) {
    t_normal_hook(w);
    return;
  }
  generate_random_bytes(16, reinterpret_cast<uint8_t*>(w));
}

void to_torus_portable(Torus* out, const uint64_t* words, size_t n, double sigma) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t w1 = words[2 * i + 1];
    out[i] = w1 == 0 ? 0 : double2torus(normal_from_words(words[2 * i], w1, sigma));
  }
}

const NormalKernels kPortable = {"portable", to_torus_portable};

}  // namespace

double normal_from_words(uint64_t w0, uint64_t w1, double sigma) {
  const double u0 = torus2double(w0);
  const double u1 = torus2double(w1);
  double r = std::log(u1) * -2.0;
  r = std::sqrt(r);
  r = r * std::cos(u0 * kTwoPi);
  return r * sigma;
}

const NormalKernels& portable_normal_kernels() {
  return kPortable;
}

const NormalKernels& normal_kernels() {
  static const NormalKernels& chosen =
      pick_kernels(kPortable, avx2_normal_kernels(), avx512_normal_kernels());
  return chosen;
}

}  // namespace kestrel::rnd

// Observation point for the unit tests (declared in the tests' support):
// when set (per thread), generate_normal_random takes its 16-byte draws from
// `hook` instead of the random source.
namespace kestrel::testing {
void set_normal_draw_hook(void (*hook)(uint64_t words[2])) {
  rnd::t_normal_hook = hook;
}
}  // namespace kestrel::testing

using namespace kestrel::rnd;

extern "C" {

double generate_normal_random(double sigma) {
  kestrel::check::sigma(__func__, sigma);
  uint64_t w[2];
  // u1 = 0 (w1 = 0) has no logarithm: draw again.
  do {
    draw16(w);
  } while (w[1] == 0);
  const double r = normal_from_words(w[0], w[1], sigma);
  kestrel::secure_wipe(w, sizeof w);
  return r;
}

void generate_torus_normal_random_array(Torus* out, double sigma, int N) {
  kestrel::check::torus_sigma(__func__, sigma);
  KESTREL_CHECK(N >= 0, "N %d is negative", N);
  KESTREL_CHECK(out != nullptr || N == 0, "null output for %d samples", N);
  if (N == 0) return;
  const uint64_t n = static_cast<uint64_t>(N);
  if (n * 16 < 512) {
    // Small arrays take their draws from the buffer, one sample at a time.
    for (uint64_t i = 0; i < n; ++i) out[i] = double2torus(generate_normal_random(sigma));
    return;
  }
  // Large arrays: one fresh seed whose stream supplies all 16 * N bytes, the
  // same as one direct expansion of that size. The stream is produced and
  // converted in chunks so the draws stay in cache.
  constexpr uint64_t kChunk = 256;  // samples (4 KiB of draws, stays in L1)
  alignas(64) uint64_t words[2 * kChunk];
  uint64_t seed[4];
  generate_rnd_seed(seed);
  const NormalKernels& convert = normal_kernels();
  for (uint64_t done = 0; done < n; done += kChunk) {
    const uint64_t m = n - done < kChunk ? n - done : kChunk;
    // Sample i uses block i of the stream: counter word w1 + i.
    const uint64_t start[2] = {seed[0], seed[1] + done};
    aes_prng(reinterpret_cast<uint8_t*>(words), 16 * m, reinterpret_cast<const uint8_t*>(start), 16);
    convert.to_torus(out + done, words, m, sigma);
    // A zero second word (probability 2^-64) has no logarithm: draw it again.
    for (uint64_t i = 0; i < m; ++i)
      if (words[2 * i + 1] == 0) out[done + i] = double2torus(generate_normal_random(sigma));
  }
  kestrel::secure_wipe(words, sizeof words);
  kestrel::secure_wipe(seed, sizeof seed);
}

}  // extern "C"
