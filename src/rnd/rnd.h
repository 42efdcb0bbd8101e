// The random layer: every random byte and noise value of the library.
//
// From the bottom: the hardware seed (RDRAND with its retries, seed.cpp), the
// AES-128 counter-mode stream keyed once per process (aes.h, aes_stream.cpp,
// with portable, AES-NI and VAES kernels), random bytes served from
// per-thread buffers or straight from fresh seeds (random.cpp), and the
// normal sampler (normal.cpp, with an AVX2 conversion), and the mask streams
// keyed by a per-object seed (seed_stream.cpp). It may use the core layer
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel.h"
#include "rnd/aes.h"

namespace kestrel::rnd {

// The uniform masks of one object, drawn from the object's own 16-byte seed
// instead of the process key: AES-128 in counter mode keyed by the seed, so
// that the masks regenerate from the seed alone in any process (the seeded
// storage form keeps the seed and the bodies only). Mask number `index` of
// an object is the stream of the counter blocks (nonce = index, counter =
// 0, 1, 2, ...): its word w is the little-endian 64-bit word w % 2 of block
// w / 2. Objects number their masks in the order they store them: entry by
// entry in index order, and within a sample mask polynomial 0 first.
// The masks are public; the seed is no secret.
class SeedStream {
 public:
  // seed[0] is bytes 0..7 of the AES key, seed[1] bytes 8..15 (little-endian).
  explicit SeedStream(const uint64_t seed[2]);

  // out[0 .. words-1] = the first `words` words of mask number `index`.
  void fill(uint64_t index, uint64_t* out, size_t words) const;

  // The 256-byte steps [step, step + steps) of mask number `index` (32 words
  // each) into out.
  void steps(uint64_t index, uint64_t step, uint8_t* out, uint64_t steps) const {
    ctr_(rk_, index, 16 * step, out, steps);
  }

 private:
  aes::RoundKeys rk_;
  aes::CtrKernel ctr_;
};

// A fresh object seed from the random source. Never all zero: a zero seed
// marks an object whose masks come from no seed.
void draw_seed(uint64_t seed[2]);

// Draws a fresh hardware seed and writes `amount` bytes of its AES-CTR stream
// straight to `pointer`. Only the first 16 seed bytes select the stream.
void get_rnd_from_hash(uint64_t amount, uint8_t* pointer);

// Serves `amount` (<= 1024) bytes from this thread's 1024-byte buffer,
// refilling the whole buffer first when fewer than `amount` bytes are unread.
void get_rnd_from_buffer(uint64_t amount, uint8_t* pointer);

// One normal sample from the two words of a 16-byte draw:
// sqrt(-2 ln u1) * cos(2 pi u0) * sigma with u = torus2double(w). Requires
// w1 != 0 (u1 = 0 has no logarithm).
double normal_from_words(uint64_t w0, uint64_t w1, double sigma);

// Kernels of the normal sampler, one set per instruction-set level.
struct NormalKernels {
  const char* name;
  // Bulk conversion of n draws (words[2i], words[2i + 1]) into torus noise
  // words: out[i] = double2torus(normal_from_words(...)). Draws with a zero
  // second word give an unspecified word; the caller replaces them.
  void (*to_torus)(Torus* out, const uint64_t* words, size_t n, double sigma);
};

const NormalKernels& portable_normal_kernels();
// The AVX2 + FMA kernels, or null when the processor cannot run them.
const NormalKernels* avx2_normal_kernels();
// The AVX-512 kernels (the AVX2 kernels' words), or null when the processor
// cannot run them.
const NormalKernels* avx512_normal_kernels();
// The kernels of this process, picked once from kestrel::isa().
const NormalKernels& normal_kernels();

}  // namespace kestrel::rnd
