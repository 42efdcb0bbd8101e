// Wiping of secret material: one wipe the compiler cannot remove.
#pragma once

#include <cstddef>
#include <cstring>

namespace kestrel {

// Overwrites n bytes at p with zeros in a way the compiler cannot remove: the
// barrier claims to read the memory after the memset, so the stores are live.
// Always inlined, in every build: the AES-NI and VAES files wipe their round
// keys with it, and an out-of-line copy emitted there (a weak symbol compiled
// with AES and AVX2 instructions) could be the one the linker keeps for the
// portable callers.
[[gnu::always_inline]] inline void secure_wipe(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace kestrel
