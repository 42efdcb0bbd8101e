// What the key-switching tests share: the noise of the keys, zero
// polynomials, phases as polynomials, the exactly rounded phase a TRLWE
// switch computes before noise, and the coefficient-wise comparison of
// phases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace kestrel::test::keyswitch {

constexpr double kSigma = 2.2148688116005568e-16;  // about 4086 in torus units

inline TorusPolynomial zero_poly(int N) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  for (int i = 0; i < N; ++i) p->coeffs[i] = 0;
  return p;
}

// The phase of c under key as a new polynomial (release with free_polynomial).
inline TorusPolynomial phase_poly(TRLWE c, TRLWE_Key key) {
  TorusPolynomial p = polynomial_new_torus_polynomial(c->b->N);
  trlwe_phase(p, c, key);
  return p;
}

// The phase a switch computes before noise: b - sum_i round_L(a_i) * s_in[i],
// with every mask coefficient rounded to its top L = base_bit * t bits (not
// rounded at L = 64) and the products exact (schoolbook).
inline TorusPolynomial ideal_phase(TRLWE in, TRLWE_Key in_key, int t, int base_bit) {
  const int N = in->b->N;
  const int L = base_bit * t;
  const Torus low = L < 64 ? (Torus{1} << (64 - L)) - 1 : 0;
  const Torus half = L < 64 ? Torus{1} << (63 - L) : 0;
  TorusPolynomial res = polynomial_new_torus_polynomial(N);
  polynomial_copy_torus_polynomial(res, in->b);
  TorusPolynomial r = polynomial_new_torus_polynomial(N);
  TorusPolynomial prod = polynomial_new_torus_polynomial(N);
  for (int i = 0; i < in->k; ++i) {
    for (int c = 0; c < N; ++c) r->coeffs[c] = (in->a[i]->coeffs[c] + half) & ~low;
    polynomial_naive_mul_torus(prod, r, in_key->s[i]);
    for (int c = 0; c < N; ++c) res->coeffs[c] -= prod->coeffs[c];
  }
  free_polynomial(r);
  free_polynomial(prod);
  return res;
}

// Every coefficient of got within bound of expected (cyclically).
inline void expect_near(const std::vector<Torus>& got, const std::vector<Torus>& expected, uint64_t bound) {
  for (size_t q = 0; q < got.size(); ++q)
    ASSERT_LE(torus_distance(got[q], expected[q]), bound) << "coefficient " << q;
}

}  // namespace kestrel::test::keyswitch
