// Torus scalars: conversions between 64-bit torus words, doubles and small
// integers. A word t stands for t / 2^64 modulo 1.
#include <cstdint>

#include "core/check.h"
#include "kestrel.h"

extern "C" {

double torus2double(Torus x) {
  return static_cast<double>(x) * 0x1p-64;
}

Torus double2torus(double x) {
  return static_cast<Torus>(static_cast<int64_t>(x * 0x1p64));
}

// log_scale 0 keeps no bit (every word rounds to 0 modulo 1); 64 keeps them
// all. Shifts by 64 would be undefined, so both ends are spelled out.
uint64_t torus2int(Torus x, int log_scale) {
  KESTREL_CHECK(log_scale >= 0 && log_scale <= 64, "log_scale %d is outside 0 .. 64", log_scale);
  if (log_scale == 0) return 0;
  if (log_scale == 64) return x;
  const Torus round_offset = Torus{1} << (63 - log_scale);
  return (x + round_offset) >> (64 - log_scale);
}

Torus int2torus(uint64_t x, int log_scale) {
  KESTREL_CHECK(log_scale >= 0 && log_scale <= 64, "log_scale %d is outside 0 .. 64", log_scale);
  if (log_scale == 0) return 0;
  return x << (64 - log_scale);
}

}  // extern "C"
