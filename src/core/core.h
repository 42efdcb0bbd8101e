// The core layer: what every other layer stands on.
//
// Holds the torus scalars and their conversions (public, torus.cpp), checked
// allocation (alloc.cpp), the one fatal-error helper, the wipe of secret
// memory, processor detection with the KESTREL_ISA cap (cpu.h), per-thread
// scratch (scratch.h) and the small integer helpers below. It may use the
// C and C++ standard libraries and the public header only: no other layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// Where a fatal message goes.
enum class Channel {
  out,        // standard output
  err,        // standard error
  err_errno,  // standard error, followed by ": " and the text of errno (as perror)
};

// Prints the printf-style message on `channel` (a newline is added for
// err_errno only, as perror does; the others print the format as given),
// flushes it and ends the process with exit status 1. Every fatal exit of the
// library goes through here.
[[noreturn]] void fatal(Channel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A block for a large key that is streamed from memory, released with
// std::free: aligned to 2 MiB when it is at least that large (to 64 bytes
// otherwise) and, where the system grants transparent huge pages on
// request, backed by 2 MiB pages, so that a pass over the key meets a
// translation miss per 2 MiB instead of per 4 KiB. Ends the process with
// the message of safe_aligned_malloc on failure.
void* large_aligned_malloc(size_t size);
// The same block, or null (errno set) on failure: for loading, which reports
// a status instead of ending the process.
void* try_large_aligned_malloc(size_t size);
// The bytes such a block of `size` bytes takes from the allocator: whole
// 2 MiB pages from 2 MiB on (saturating), `size` below.
constexpr size_t large_block_bytes(size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (size < kHuge) return size;
  return size > SIZE_MAX - (kHuge - 1) ? SIZE_MAX : (size + kHuge - 1) & ~(kHuge - 1);
}

// log2 of a power of two (the exponent of the lowest power of two >= x for
// any other positive x; 0 for x <= 1).
constexpr int log2_of(uint64_t x) {
  int lg = 0;
  while ((uint64_t{1} << lg) < x && lg < 63) ++lg;
  return lg;
}

constexpr bool is_power_of_two(uint64_t x) {
  return x != 0 && (x & (x - 1)) == 0;
}

}  // namespace kestrel
