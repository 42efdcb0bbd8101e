// Ring products: schoolbook known answers, transform-based products against
// the schoolbook product, products in the frequency domain, and the
// per-thread transform state (several ring sizes in one thread, transforms
// converted back or repeated in other threads).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "fixture.h"
#include "kestrel.h"

namespace {

using kestrel::test::ring::max_distance;
using kestrel::test::ring::Poly;

TEST(Polynomial, SchoolbookKnownAnswers) {
  constexpr int N = 16;
  Poly a(N), b(N), out(N), shifted(N);
  // (1 + X)(1 + X^(N-1)) = 1 + X + X^(N-1) + X^N = X + X^(N-1).
  a.zero();
  b.zero();
  a[0] = a[1] = 1;
  b[0] = b[N - 1] = 1;
  polynomial_naive_mul_torus(out.p, a.p, b.p);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], (i == 1 || i == N - 1) ? 1u : 0u) << i;
  // Product by X^1 is the monomial shift; wrapping products are exact mod 2^64.
  a.random(4);
  b.zero();
  b[1] = 1;
  polynomial_naive_mul_torus(out.p, a.p, b.p);
  torus_polynomial_mul_by_xai(shifted.p, a.p, 1);
  EXPECT_EQ(out.vec(), shifted.vec());
  // addto accumulates: twice the product of a by 3 X^2.
  b.zero();
  b[2] = 3;
  out.zero();
  polynomial_naive_mul_addto_torus(out.p, a.p, b.p);
  polynomial_naive_mul_addto_torus(out.p, a.p, b.p);
  for (int i = 0; i < N; ++i) {
    const Torus src = i >= 2 ? a[i - 2] : -a[i + N - 2];
    EXPECT_EQ(out[i], 6 * src) << i;
  }
}

// Transform products through the public operations.
TEST(Polynomial, TransformProductsMatchSchoolbook) {
  for (int N : {16, 64, 512, 2048}) {
    SCOPED_TRACE(N);
    Poly a(N), b(N), c(N), x(N), acc(N);
    a.random(9 + N);
    b.small(10 + N, 1024);
    polynomial_naive_mul_torus(x.p, a.p, b.p);
    polynomial_mul_torus(c.p, a.p, b.p);
    EXPECT_LT(max_distance(c, x), uint64_t{1} << 36);
    acc.random(11);
    Poly acc0(N);
    for (int i = 0; i < N; ++i) acc0[i] = acc[i] + x[i];
    polynomial_mul_addto_torus(acc.p, a.p, b.p);
    EXPECT_LT(max_distance(acc, acc0), uint64_t{1} << 36);
  }
}

TEST(Polynomial, DFTProductsInPlaceAndAccumulated) {
  constexpr int N = 256;
  Poly a(N), b(N), c(N), x(N);
  a.random(12);
  b.small(13, 1000);
  DFT_Polynomial da = polynomial_new_DFT_polynomial(N), db = polynomial_new_DFT_polynomial(N);
  DFT_Polynomial acc = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(da, a.p);
  polynomial_torus_to_DFT(db, b.p);
  polynomial_mul_DFT(acc, da, db);
  polynomial_mul_addto_DFT(acc, da, db);  // twice the product
  polynomial_mul_DFT(da, da, db);         // out = in1
  polynomial_naive_mul_torus(x.p, a.p, b.p);
  polynomial_DFT_to_torus(c.p, da);
  EXPECT_LT(max_distance(c, x), uint64_t{1} << 32);
  polynomial_addto_torus_polynomial(x.p, x.p);
  polynomial_DFT_to_torus(c.p, acc);
  EXPECT_LT(max_distance(c, x), uint64_t{1} << 33);
  free_DFT_polynomial(da);
  free_DFT_polynomial(db);
  free_DFT_polynomial(acc);
}

// Several ring sizes below 1024 in one thread each keep their own scratch.
TEST(Polynomial, SmallRingSizesCoexistInOneThread) {
  for (int round = 0; round < 2; ++round) {
    for (int N : {64, 128, 32, 512}) {
      SCOPED_TRACE(N);
      Poly a(N), b(N), c(N), x(N);
      a.random(14 + N);
      b.small(15 + N, 100);
      polynomial_naive_mul_torus(x.p, a.p, b.p);
      polynomial_mul_torus(c.p, a.p, b.p);
      EXPECT_LT(max_distance(c, x), uint64_t{1} << 32);
    }
  }
}

// A value transformed in one thread converts back in a thread that has never
// transformed that size, and threads transform at once with the same results.
TEST(Polynomial, TransformsInOtherThreads) {
  constexpr int N = 4096;
  Poly a(N), b(N), c(N), here(N);
  a.random(16);
  b.small(17, 512);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(d, a.p);
  std::thread([&] { polynomial_DFT_to_torus(c.p, d); }).join();
  EXPECT_LT(max_distance(c, a), uint64_t{1} << 20);
  polynomial_mul_torus(here.p, a.p, b.p);
  std::vector<std::vector<Torus>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Poly r(N);
      for (int rep = 0; rep < 3; ++rep) polynomial_mul_torus(r.p, a.p, b.p);
      results[t] = r.vec();
    });
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, here.vec());
  free_DFT_polynomial(d);
}

}  // namespace
