// Automorphisms X -> X^g of the ring: the coefficient permutation for odd
// and even generators, undone by the inverse generator, the same map
// computed on the frequency-domain form, and the key switch kernel that
// reads its inputs through that map.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::ring::Poly;
using kestrel::test::ring::runnable_sets;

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

// switch_sum against its definition, built from the automorphism and the
// portable products: out_a = sum E_r key_a[r], out_b = B + sum E_r key_b[r]
// with E_r = -D[r](X^g) and B = body(X^g), each term rounded as mul (the
// first of out_a) or mul_addto rounds it. Bit for bit, on every path, for
// both conjugation classes of g (1 and 3 modulo 4) and one to three digits.
TEST(DftAutomorphism, SwitchSumIsImagesThenProducts) {
  const kestrel::fft::Kernels& F = kestrel::fft::portable_kernels();
  std::mt19937_64 gen(41);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (int N : {16, 32, 64, 1024, 2048}) {
    const uint64_t N2 = 2 * static_cast<uint64_t>(N);
    const kestrel::ring::DftAutomorphism& aut = kestrel::ring::dft_automorphism(N);
    for (int count : {1, 2, 3}) {
      // body, then count digits, then count key_a, then count key_b.
      std::vector<std::vector<double>> in(1 + 3 * count, std::vector<double>(N));
      for (auto& v : in)
        for (double& x : v) x = value(gen);
      std::vector<const double*> D, key_a, key_b;
      for (int r = 0; r < count; ++r) {
        D.push_back(in[1 + r].data());
        key_a.push_back(in[1 + count + r].data());
        key_b.push_back(in[1 + 2 * count + r].data());
      }
      for (uint64_t g : {uint64_t{1}, uint64_t{3}, uint64_t{5}, N2 - 1, N2 - 3, (gen() % N) * 2 + 1}) {
        SCOPED_TRACE(testing::Message() << "N " << N << " count " << count << " g " << g);
        std::vector<double> want_a(N), want_b(N), e(N);
        aut.apply(want_b.data(), in[0].data(), g);
        for (int r = 0; r < count; ++r) {
          aut.apply(e.data(), D[r], g);
          for (double& x : e) x = -x;
          if (r == 0)
            F.mul(want_a.data(), e.data(), key_a[r], N);
          else
            F.mul_addto(want_a.data(), e.data(), key_a[r], N);
          F.mul_addto(want_b.data(), e.data(), key_b[r], N);
        }
        for (const auto* K : runnable_sets(kestrel::ring::portable_automorphism_kernels(),
                                           kestrel::ring::avx2_automorphism_kernels(),
                                           kestrel::ring::avx512_automorphism_kernels())) {
          SCOPED_TRACE(K->name);
          std::vector<double> got_a(N), got_b(N);
          K->switch_sum(got_a.data(), got_b.data(), in[0].data(), D.data(), key_a.data(), key_b.data(), count,
                        aut.map(g));
          EXPECT_EQ(got_a, want_a);
          EXPECT_EQ(got_b, want_b);
        }
      }
    }
  }
}

}  // namespace
