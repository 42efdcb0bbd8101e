// Torus scalars, checked allocation and the random source.
//
// Random bytes come from RDRAND seeds expanded by the AES-128 counter-mode
// stream (rnd/aes_rng.cpp). Requests of 512 bytes and more get a fresh seed
// expanded straight into the destination; smaller ones are served from a
// 1024-byte per-thread buffer, so a seed and an expansion are paid once per
// 1024 bytes.
#include "misc.h"

#include <immintrin.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "secure.h"

namespace kestrel {
namespace {

constexpr int kBufferSize = 1024;
constexpr int kRdrandRetries = 10;
constexpr double kTwoPi = 6.283185307179586;

struct RandomBuffer {
  alignas(64) uint8_t bytes[kBufferSize];
  int idx = kBufferSize;  // starts empty
};

thread_local RandomBuffer t_buffer;
thread_local testing::NormalDrawHook t_normal_hook = nullptr;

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

void draw16(uint64_t w[2]) {
  if (t_normal_hook != nullptr) {
    t_normal_hook(w);
    return;
  }
  generate_random_bytes(16, reinterpret_cast<uint8_t*>(w));
}

}  // namespace

void get_rnd_from_hash(uint64_t amount, uint8_t* pointer) {
  uint64_t seed[4];
  generate_rnd_seed(seed);
  aes_prng(pointer, amount, reinterpret_cast<const uint8_t*>(seed), sizeof seed);
  secure_wipe(seed, sizeof seed);
}

void get_rnd_from_buffer(uint64_t amount, uint8_t* pointer) {
  RandomBuffer& b = t_buffer;
  if (static_cast<uint64_t>(kBufferSize - b.idx) < amount) {
    b.idx = 0;
    get_rnd_from_hash(kBufferSize, b.bytes);
  }
  std::memcpy(pointer, b.bytes + b.idx, amount);
  b.idx += static_cast<int>(amount);
}

double normal_from_words(uint64_t w0, uint64_t w1, double sigma) {
  const double u0 = torus2double(w0);
  const double u1 = torus2double(w1);
  double r = std::log(u1) * -2.0;
  r = std::sqrt(r);
  r = r * std::cos(u0 * kTwoPi);
  return r * sigma;
}

void normal_to_torus_portable(Torus* out, const uint64_t* words, size_t n, double sigma) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t w1 = words[2 * i + 1];
    out[i] = w1 == 0 ? 0 : double2torus(normal_from_words(words[2 * i], w1, sigma));
  }
}

NormalKernel normal_kernel() {
  static const NormalKernel kernel = isa() == Isa::avx2 ? normal_to_torus_avx2 : normal_to_torus_portable;
  return kernel;
}

namespace testing {
int random_buffer_index() {
  return t_buffer.idx;
}
const uint8_t* random_buffer() {
  return t_buffer.bytes;
}
void set_normal_draw_hook(NormalDrawHook hook) {
  t_normal_hook = hook;
}
}  // namespace testing

}  // namespace kestrel

using namespace kestrel;

extern "C" {

double torus2double(Torus x) {
  return static_cast<double>(x) * 0x1p-64;
}

Torus double2torus(double x) {
  return static_cast<Torus>(static_cast<int64_t>(x * 0x1p64));
}

uint64_t torus2int(Torus x, int log_scale) {
  const Torus round_offset = Torus{1} << (63 - log_scale);
  return (x + round_offset) >> (64 - log_scale);
}

Torus int2torus(uint64_t x, int log_scale) {
  return x << (64 - log_scale);
}

void generate_rnd_seed(uint64_t* p) {
  for (int i = 0; i < 4; ++i) {
    if (!rdrand64(&p[i])) {
      // A seed with words that were never drawn must not be used.
      std::puts("Random Generation Failed");
      std::fflush(stdout);
      std::exit(1);
    }
  }
}

void generate_random_bytes(uint64_t amount, uint8_t* pointer) {
  if (amount >= 512)
    get_rnd_from_hash(amount, pointer);
  else
    get_rnd_from_buffer(amount, pointer);
}

double generate_normal_random(double sigma) {
  uint64_t w[2];
  // u1 = 0 (w1 = 0) has no logarithm: draw again.
  do {
    draw16(w);
  } while (w[1] == 0);
  const double r = normal_from_words(w[0], w[1], sigma);
  secure_wipe(w, sizeof w);
  return r;
}

void generate_torus_normal_random_array(Torus* out, double sigma, int N) {
  if (N <= 0) return;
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
  const NormalKernel convert = normal_kernel();
  for (uint64_t done = 0; done < n; done += kChunk) {
    const uint64_t m = n - done < kChunk ? n - done : kChunk;
    // Sample i uses block i of the stream: counter word w1 + i.
    const uint64_t start[2] = {seed[0], seed[1] + done};
    aes_prng(reinterpret_cast<uint8_t*>(words), 16 * m, reinterpret_cast<const uint8_t*>(start), 16);
    convert(out + done, words, m, sigma);
    // A zero second word (probability 2^-64) has no logarithm: draw it again.
    for (uint64_t i = 0; i < m; ++i)
      if (words[2 * i + 1] == 0) out[done + i] = double2torus(generate_normal_random(sigma));
  }
  secure_wipe(words, sizeof words);
  secure_wipe(seed, sizeof seed);
}

void* safe_malloc(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr && size != 0) {
    std::perror("malloc failed!");
    std::exit(1);
  }
  return p;
}

void* safe_aligned_malloc(size_t size) {
  void* p = nullptr;
  const int err = posix_memalign(&p, 64, size);
  if (err != 0 || (p == nullptr && size != 0)) {
    if (err != 0) errno = err;
    std::perror("aligned malloc failed!");
    std::exit(1);
  }
  return p;
}

}  // extern "C"
