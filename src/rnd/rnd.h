// The random layer: every random byte and noise value of the library.
//
// From the bottom: the hardware seed (RDRAND with its retries, seed.cpp), the
// AES-128 counter-mode stream keyed once per process (aes.h, aes_stream.cpp,
// with portable, AES-NI and VAES kernels), random bytes served from
// per-thread buffers or straight from fresh seeds (random.cpp), and the
// normal sampler (normal.cpp, with an AVX2 conversion). It may use the core
// layer only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel.h"

namespace kestrel::rnd {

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
// The kernels of this process, picked once from kestrel::isa().
const NormalKernels& normal_kernels();

}  // namespace kestrel::rnd
