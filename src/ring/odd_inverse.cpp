// Inverses of odd numbers modulo 2N (the exponents of ring automorphisms),
// with tables for N = 256 ... 4096 built once per process.
#include <cstdint>

#include "core/check.h"
#include "kestrel.h"

namespace {

// Odd-inverse tables for N = 256 ... 4096, entry i = inverse of 2i + 1 mod 2N.
struct OddInverseTables {
  uint16_t* table[5];  // N = 256 << index
  OddInverseTables() {
    for (int i = 0; i < 5; ++i) table[i] = pre_compute_odd_inverse_mod(static_cast<uint16_t>(512 << i));
  }
};

const OddInverseTables& odd_inverse_tables() {
  static const OddInverseTables t;  // thread-safe lazy initialisation
  return t;
}

}  // namespace

extern "C" {

uint64_t inverse_mod(uint64_t input, uint64_t modulus) {
  KESTREL_CHECK(modulus >= 1 && modulus <= (uint64_t{1} << 62), "modulus %llu is outside 1 .. 2^62",
                static_cast<unsigned long long>(modulus));
  // The signed arithmetic below needs input < modulus; the inverse depends on
  // the residue only.
  int64_t old_r = static_cast<int64_t>(input % modulus), r = static_cast<int64_t>(modulus);
  int64_t old_s = 1, s = 0;
  while (r != 0) {
    const int64_t q = old_r / r;
    const int64_t nr = old_r - q * r;
    old_r = r;
    r = nr;
    const int64_t ns = old_s - q * s;
    old_s = s;
    s = ns;
  }
  KESTREL_CHECK(old_r == 1 || modulus == 1, "%llu has no inverse modulo %llu",
                static_cast<unsigned long long>(input), static_cast<unsigned long long>(modulus));
  if (old_s < 0) old_s += static_cast<int64_t>(modulus);
  return static_cast<uint64_t>(old_s) % modulus;
}

uint16_t* pre_compute_odd_inverse_mod(uint16_t modulus) {
  KESTREL_CHECK(modulus >= 2 && (modulus & (modulus - 1)) == 0, "modulus %u is not a power of two >= 2",
                static_cast<unsigned>(modulus));
  uint16_t* t = static_cast<uint16_t*>(safe_aligned_malloc(modulus));
  for (unsigned i = 1; i < modulus; i += 2) t[i / 2] = static_cast<uint16_t>(inverse_mod(i, modulus));
  return t;
}

uint16_t inverse_mod_2N(uint16_t x, uint16_t N) {
  KESTREL_CHECK(N >= 1 && (N & (N - 1)) == 0, "N %u is not a power of two", static_cast<unsigned>(N));
  KESTREL_CHECK((x & 1) == 1 && x < 2 * static_cast<unsigned>(N), "x %u is not odd and below 2N = %u",
                static_cast<unsigned>(x), 2 * static_cast<unsigned>(N));
  const OddInverseTables& t = odd_inverse_tables();
  for (int i = 0; i < 5; ++i)
    if (N == (256 << i)) return t.table[i][(x - 1) / 2];
  // Other ring sizes have no table: compute the inverse directly.
  return static_cast<uint16_t>(inverse_mod(x, 2 * static_cast<uint64_t>(N)));
}

}  // extern "C"
