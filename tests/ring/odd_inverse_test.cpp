// Odd inverses modulo 2N: the direct computation for every odd residue of
// several ring sizes, the precomputed table, and inverses modulo any
// modulus.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "kestrel.h"

namespace {

TEST(Polynomial, OddInverseTables) {
  EXPECT_EQ(inverse_mod_2N(3, 2048), 2731);
  EXPECT_EQ(inverse_mod_2N(5, 4096), 3277);
  for (int N = 256; N <= 4096; N *= 2) {
    SCOPED_TRACE(N);
    const uint32_t m = 2 * N;
    EXPECT_EQ(inverse_mod_2N(1, N), 1);
    EXPECT_EQ(inverse_mod_2N(m - 1, N), m - 1);
    for (uint32_t x = 1; x < m; x += 2) {
      const uint32_t inv = inverse_mod_2N(static_cast<uint16_t>(x), static_cast<uint16_t>(N));
      ASSERT_TRUE(inv >= 1 && inv < m) << x;
      ASSERT_EQ((x * inv) % m, 1u) << x;
    }
  }
  uint16_t* t = pre_compute_odd_inverse_mod(64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 64, 0u);
  for (int x = 1; x < 64; x += 2) EXPECT_EQ((x * t[x / 2]) % 64, 1) << x;
  free(t);
  struct Case {
    uint64_t in, mod, inv;
  } cases[] = {{1, 8192, 1}, {3, 7, 5}, {17, 3120, 2753}, {10, 17, 12}, {8191, 8192, 8191}};
  for (const Case& c : cases) EXPECT_EQ(inverse_mod(c.in, c.mod), c.inv) << c.in << " mod " << c.mod;
}

}  // namespace
