// Wiping of secret material.
#pragma once

#include <cstddef>

namespace kestrel {

// Overwrites n bytes at p with zeros in a way the compiler cannot remove.
inline void secure_wipe(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) q[i] = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace kestrel
