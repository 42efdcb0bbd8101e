// Torus scalars: conversions between 64-bit torus words, doubles and small
// integers. A word t stands for t / 2^64 modulo 1.
#include <cstdint>

#include "kestrel.h"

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

}  // extern "C"
