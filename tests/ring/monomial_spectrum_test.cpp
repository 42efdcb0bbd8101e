// Spectra of monomials: multiplying a transform by the spectrum of X^e and
// transforming back gives X^e p exactly (small coefficients, so that the
// rounding of the products cannot reach the integers), for every kind of
// exponent: 0, inside the first turn, N (a negation), past N and 2N - 1; each
// spectrum holds the table's roots; the roots on the axes are exact.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ring/fft/fft.h"
#include "ring/ring.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;

TEST(MonomialSpectrum, PointwiseProductRotatesExactly) {
  for (int N : {16, 32, 64, 2048}) {
    const kestrel::ring::MonomialRoots& roots = kestrel::ring::monomial_roots(N);
    ASSERT_EQ(roots.N, N);
    std::vector<uint64_t> p(N), got(N);
    for (uint64_t& x : p) x = static_cast<uint64_t>(static_cast<int64_t>(random_word()) >> 34);
    double* P = static_cast<double*>(safe_aligned_malloc(sizeof(double) * N));
    double* S = static_cast<double*>(safe_aligned_malloc(sizeof(double) * N));
    double* Q = static_cast<double*>(safe_aligned_malloc(sizeof(double) * N));
    kestrel::fft::forward(P, p.data(), N);
    for (int e : {0, 1, 5, N - 1, N, N + 7, 2 * N - 1}) {
      SCOPED_TRACE(testing::Message() << "N " << N << " e " << e);
      kestrel::ring::monomial_spectrum(S, roots, e);
      // Bit for bit the table's root[(c_s e) mod 2N] at every slot (the
      // spectrum derives three roots in four from a fourth).
      for (int s = 0; s < N / 2; ++s) {
        const size_t t = (static_cast<size_t>(roots.exponent[s]) * e) % (2 * N);
        ASSERT_EQ(S[s], roots.root[2 * t]) << "slot " << s;
        ASSERT_EQ(S[s + N / 2], roots.root[2 * t + 1]) << "slot " << s;
      }
      kestrel::fft::kernels().mul(Q, P, S, N);
      kestrel::fft::backward(got.data(), Q, N);
      for (int i = 0; i < N; ++i) {
        // (X^e p)[j] = +-p[i] at j = (i + e) mod N, negated once per wrap.
        const int j = (i + e) % (2 * N);
        const uint64_t want = j < N ? p[i] : uint64_t{0} - p[i];
        ASSERT_EQ(got[j % N], want) << "coefficient " << j % N;
      }
    }
    std::free(Q);
    std::free(S);
    std::free(P);
    // exp(i pi t / N) on the axes: t = 0, N/2, N, 3N/2.
    const double axes[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(roots.root[q * N], axes[q][0]);
      EXPECT_EQ(roots.root[q * N + 1], axes[q][1]);
    }
    // Every root on the unit circle to within rounding.
    for (int t = 0; t < 2 * N; ++t)
      ASSERT_NEAR(std::hypot(roots.root[2 * t], roots.root[2 * t + 1]), 1.0, 4e-16) << "t " << t;
  }
}

// Every level's kernel gives the portable spectrum bit for bit, for every
// exponent of the ring (each quarter turn of every half block, the wrap at
// 2N) and the sizes around the vector kernel's one block (N = 32).
TEST(MonomialSpectrum, EveryKernelGivesThePortableDoubles) {
  const kestrel::ring::Kernels* sets[] = {&kestrel::ring::portable_kernels(), kestrel::ring::avx2_kernels(),
                                          kestrel::ring::avx512_kernels()};
  for (int N : {16, 32, 64, 1024}) {
    const kestrel::ring::MonomialRoots& roots = kestrel::ring::monomial_roots(N);
    std::vector<double> want(N), got(N);
    for (const kestrel::ring::Kernels* k : sets) {
      if (k == nullptr) continue;
      for (int e = 0; e < 2 * N; ++e) {
        SCOPED_TRACE(testing::Message() << k->name << " N " << N << " e " << e);
        kestrel::ring::monomial_spectrum_portable(want.data(), roots.root.data(), roots.exponent.data(), N,
                                                  e);
        k->monomial_spectrum(got.data(), roots.root.data(), roots.exponent.data(), N, e);
        for (int s = 0; s < N; ++s)
          ASSERT_EQ(std::bit_cast<uint64_t>(got[s]), std::bit_cast<uint64_t>(want[s])) << "value " << s;
      }
    }
  }
}

}  // namespace
