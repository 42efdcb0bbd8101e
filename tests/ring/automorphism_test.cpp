// Automorphisms X -> X^g of the ring: the coefficient permutation for odd
// and even generators, undone by the inverse generator, and the same map
// computed on the frequency-domain form.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "kestrel.h"
#include "ring/ring.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::ring::Poly;

TEST(Polynomial, PermuteGenerators) {
  constexpr int N = 256;
  Poly in(N), out(N), back(N), x(N), ref(N);
  in.random(6);
  polynomial_permute(out.p, in.p, 1);
  EXPECT_EQ(out.vec(), in.vec());
  polynomial_permute(out.p, in.p, 2 * N - 1);
  EXPECT_EQ(out[0], in[0]);
  for (int i = 1; i < N; ++i) EXPECT_EQ(out[N - i], -in[i]) << i;
  // For odd gen: X^i -> X^(i gen) with the sign of X^N = -1, and the
  // permutation by the inverse of gen modulo 2N undoes it.
  for (uint64_t gen : {3u, 5u, 77u, 2u * N + 3u, 511u}) {
    SCOPED_TRACE(gen);
    polynomial_permute(out.p, in.p, gen);
    ref.zero();
    for (int i = 0; i < N; ++i) {
      const uint64_t e = (i * gen) % (2 * N);
      if (e < N)
        ref[e] += in[i];
      else
        ref[e - N] -= in[i];
    }
    EXPECT_EQ(out.vec(), ref.vec());
    polynomial_permute(back.p, out.p, inverse_mod_2N(static_cast<uint16_t>(gen % (2 * N)), N));
    EXPECT_EQ(back.vec(), in.vec());
  }
}

TEST(Polynomial, PermuteEvenGeneratorKeepsLastWriteAndUntouchedEntries) {
  constexpr int N = 16;
  Poly in(N), out(N);
  for (int i = 0; i < N; ++i) in[i] = 100 + i;
  for (int i = 0; i < N; ++i) out[i] = 7;
  polynomial_permute(out.p, in.p, 2);
  // i and i + 8 both land on 2i mod 16; the later one (i + 8, X^(2i + 16)) wins with a minus sign.
  for (int j = 0; j < N; ++j) {
    if (j % 2 == 0)
      EXPECT_EQ(out[j], -in[j / 2 + 8]) << j;
    else
      EXPECT_EQ(out[j], 7u) << j;
  }
}

// The frequency-domain automorphism against the coefficient permutation, for
// every odd exponent of two ring sizes.
TEST(DftAutomorphism, MatchesCoefficientPermutation) {
  for (int N : {16, 256}) {
    TorusPolynomial p = polynomial_new_torus_polynomial(N);
    TorusPolynomial expected = polynomial_new_torus_polynomial(N);
    TorusPolynomial got = polynomial_new_torus_polynomial(N);
    DFT_Polynomial in = polynomial_new_DFT_polynomial(N);
    DFT_Polynomial out = polynomial_new_DFT_polynomial(N);
    // Small coefficients keep the round trip through doubles exact.
    for (int j = 0; j < N; ++j) p->coeffs[j] = static_cast<Torus>(static_cast<int64_t>(random_word()) >> 24);
    polynomial_torus_to_DFT(in, p);
    for (uint64_t g = 1; g < 2 * static_cast<uint64_t>(N); g += 2) {
      polynomial_permute(expected, p, g);
      kestrel::ring::dft_polynomial_automorphism(out, in, g);
      polynomial_DFT_to_torus(got, out);
      for (int j = 0; j < N; ++j) ASSERT_EQ(got->coeffs[j], expected->coeffs[j]) << "N " << N << " g " << g;
    }
    free_DFT_polynomial(out);
    free_DFT_polynomial(in);
    free_polynomial(got);
    free_polynomial(expected);
    free_polynomial(p);
  }
}

}  // namespace
