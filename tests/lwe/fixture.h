// What the TRLWE tests share: the ring, the noise of the keys, the exact
// phase (schoolbook products) and the fixture parameterised by the number of
// masks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kestrel.h"

namespace kestrel::test::lwe {

constexpr int kN = 256;
constexpr double kSigma = 9.313225746154785e-10;  // 2^-30: noise deviation 2^34
constexpr uint64_t kTol = uint64_t{1} << 42;      // far above noise and transform error

// b - sum a_i * s_i with exact products.
inline void exact_phase(TorusPolynomial out, TRLWE c, TRLWE_Key key) {
  const int N = c->b->N;
  TorusPolynomial t = polynomial_new_torus_polynomial(N);
  polynomial_copy_torus_polynomial(out, c->b);
  for (int i = 0; i < c->k; ++i) {
    polynomial_naive_mul_torus(t, c->a[i], key->s[i]);
    polynomial_sub_torus_polynomials(out, out, t);
  }
  free_polynomial(t);
}

// The parameter is the number k of masks; the tests of several files share
// the one instantiation for k = 1 and 2.
class TrlweK : public ::testing::TestWithParam<int> {};

}  // namespace kestrel::test::lwe
