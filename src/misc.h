// Internal interface of the random source (misc.cpp): the two ways random
// bytes are produced, and what the unit tests need to observe them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel.h"

namespace kestrel {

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

// Bulk conversion of n draws (words[2i], words[2i + 1]) into torus noise
// words: out[i] = double2torus(normal_from_words(...)). Draws with a zero
// second word give an unspecified word; the caller replaces them.
using NormalKernel = void (*)(Torus* out, const uint64_t* words, size_t n, double sigma);
void normal_to_torus_portable(Torus* out, const uint64_t* words, size_t n, double sigma);
void normal_to_torus_avx2(Torus* out, const uint64_t* words, size_t n, double sigma);
// The conversion picked for this process (AVX2 when the level allows it).
NormalKernel normal_kernel();

namespace testing {

// Offset of the next unread byte of this thread's buffer (1024 = empty).
int random_buffer_index();
// This thread's 1024-byte buffer.
const uint8_t* random_buffer();

// When set (per thread), generate_normal_random takes its 16-byte draws from
// `hook` instead of the random source. Pass nullptr to restore the source.
using NormalDrawHook = void (*)(uint64_t words[2]);
void set_normal_draw_hook(NormalDrawHook hook);

}  // namespace testing
}  // namespace kestrel
