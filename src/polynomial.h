// Internal helpers of the polynomial module shared with the rest of the
// library and with the tests.
#pragma once

#include <cstdint>

#include "kestrel.h"

namespace kestrel {

// Cyclic distance of two torus words: |a - b| read as a signed 64-bit value.
inline uint64_t torus_distance(Torus a, Torus b) {
  const int64_t d = static_cast<int64_t>(a - b);
  return d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
}

// Offset added before cutting the gadget digits: half a digit at the bottom
// of each of the l positions, plus the rounding term 2^(63 - l Bg_bit) when
// `rounded`.
inline uint64_t decomposition_offset(int Bg_bit, int l, bool rounded) {
  uint64_t off = 0;
  for (int j = 0; j < l; ++j) off += uint64_t{1} << (63 - j * Bg_bit);
  if (rounded) off += uint64_t{1} << (63 - l * Bg_bit);
  return off;
}

}  // namespace kestrel
