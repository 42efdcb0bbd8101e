// Observation points that the library offers its unit tests. They are
// defined inside the library, next to the state they expose, and declared
// only here.
#pragma once

#include <cstdint>

namespace kestrel::testing {

// Offset of the next unread byte of this thread's random buffer (1024 = empty).
int random_buffer_index();
// This thread's 1024-byte random buffer.
const uint8_t* random_buffer();

// When set (per thread), generate_normal_random takes its 16-byte draws from
// `hook` instead of the random source. Pass nullptr to restore the source.
using NormalDrawHook = void (*)(uint64_t words[2]);
void set_normal_draw_hook(NormalDrawHook hook);

// How the hardware seed treats RDRAND: 0 as the processor offers it, 1 as if
// the processor had no RDRAND, 2 as if every draw failed. Process-wide.
void set_rdrand_mode(int mode);

}  // namespace kestrel::testing
