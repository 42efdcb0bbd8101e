// TRLWE samples and keys: trivial samples, linear operations for k = 1 and 2,
// monomial products, products by a frequency-domain polynomial, gadget
// decomposition and the noise of fresh samples. Phases are computed exactly
// (schoolbook products) where a test compares them bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::max_distance;
using kestrel::test::random_poly;
using kestrel::test::lwe::exact_phase;
using kestrel::test::lwe::kN;
using kestrel::test::lwe::kSigma;
using kestrel::test::lwe::kTol;
using kestrel::test::lwe::TrlweK;

TEST_P(TrlweK, TrivialSamplesDecryptExactly) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TorusPolynomial m = random_poly(kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TRLWE c = trlwe_new_noiseless_trivial_sample(m, k, kN);
  // Zero masks transform to zero, so even the transform-based phase is exact.
  trlwe_phase(p, c, key);
  for (int j = 0; j < kN; ++j) ASSERT_EQ(p->coeffs[j], m->coeffs[j]) << j;
  trlwe_noiseless_trivial_sample(c, nullptr);
  trlwe_phase(p, c, key);
  for (int j = 0; j < kN; ++j) ASSERT_EQ(p->coeffs[j], 0u) << j;
  free_trlwe(c);
  free_polynomial(m);
  free_polynomial(p);
  free_trlwe_key(key);
}

TEST_P(TrlweK, EncryptionWithoutMessageEncryptsZero) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TorusPolynomial zero = polynomial_new_torus_polynomial(kN);
  std::memset(zero->coeffs, 0, sizeof(Torus) * kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TRLWE c = trlwe_new_sample(nullptr, key);
  trlwe_phase(p, c, key);
  EXPECT_LE(max_distance(p, zero), kTol);
  free_trlwe(c);
  free_polynomial(zero);
  free_polynomial(p);
  free_trlwe_key(key);
}

// Every mask takes part in add, sub (also for k > 1), negate and copy, and the
// output may be the first input.
TEST_P(TrlweK, LinearOperationsInPlace) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TorusPolynomial m1 = random_poly(kN), m2 = random_poly(kN);
  TorusPolynomial x = polynomial_new_torus_polynomial(kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TRLWE c1 = trlwe_new_sample(m1, key);
  TRLWE c2 = trlwe_new_sample(m2, key);
  TRLWE c3 = trlwe_alloc_new_sample(k, kN);

  trlwe_add(c1, c1, c2);
  polynomial_add_torus_polynomials(x, m1, m2);
  trlwe_phase(p, c1, key);
  EXPECT_LE(max_distance(p, x), kTol) << "add";

  trlwe_subto(c1, c2);
  trlwe_subto(c1, c2);
  polynomial_sub_torus_polynomials(x, m1, m2);
  trlwe_phase(p, c1, key);
  EXPECT_LE(max_distance(p, x), kTol) << "subto";

  trlwe_addto(c1, c2);
  trlwe_sub(c3, c1, c2);
  polynomial_sub_torus_polynomials(x, m1, m2);
  trlwe_phase(p, c3, key);
  EXPECT_LE(max_distance(p, x), kTol) << "sub";

  trlwe_negate(c3, c1);
  polynomial_negate_torus_polynomial(x, m1);
  trlwe_phase(p, c3, key);
  EXPECT_LE(max_distance(p, x), kTol) << "negate";

  trlwe_copy(c3, c2);
  trlwe_phase(p, c3, key);
  EXPECT_LE(max_distance(p, m2), kTol) << "copy";

  free_trlwe(c1);
  free_trlwe(c2);
  free_trlwe(c3);
  for (TorusPolynomial q : {m1, m2, x, p}) free_polynomial(q);
  free_trlwe_key(key);
}

// The exact phase of X^a * c is X^a times the exact phase of c, bit for bit,
// for every shift form (negative, above N, above 2N).
TEST_P(TrlweK, MonomialProductsShiftThePhase) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key);
  TRLWE r = trlwe_alloc_new_sample(k, kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TorusPolynomial q = polynomial_new_torus_polynomial(kN);
  TorusPolynomial x = polynomial_new_torus_polynomial(kN);
  exact_phase(p, c, key);
  for (int a : {0, 1, 5, kN - 1, kN, kN + 3, 2 * kN - 1, -1, 2 * kN + 7}) {
    SCOPED_TRACE(a);
    trlwe_mul_by_xai(r, c, a);
    exact_phase(q, r, key);
    torus_polynomial_mul_by_xai(x, p, a);
    for (int j = 0; j < kN; ++j) ASSERT_EQ(q->coeffs[j], x->coeffs[j]) << j;

    // (X^a - 1) c, and r += X^a c on top of it: 2 X^a c - c.
    trlwe_mul_by_xai_minus_1(r, c, a);
    trlwe_mul_by_xai_addto(r, c, a);
    exact_phase(q, r, key);
    polynomial_add_torus_polynomials(x, x, x);
    polynomial_sub_torus_polynomials(x, x, p);
    for (int j = 0; j < kN; ++j) ASSERT_EQ(q->coeffs[j], x->coeffs[j]) << j;
  }
  free_trlwe(c);
  free_trlwe(r);
  for (TorusPolynomial t : {m, p, q, x}) free_polynomial(t);
  free_trlwe_key(key);
}

// Products with a frequency-domain polynomial: c * X and c * X + c * X.
TEST_P(TrlweK, ProductsByADftPolynomial) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key);
  TorusPolynomial xpoly = polynomial_new_torus_polynomial(kN);
  std::memset(xpoly->coeffs, 0, sizeof(Torus) * kN);
  xpoly->coeffs[1] = 1;
  DFT_Polynomial xd = polynomial_new_DFT_polynomial(kN);
  polynomial_torus_to_DFT(xd, xpoly);
  TRLWE_DFT cd = trlwe_alloc_new_DFT_sample(k, kN);
  TRLWE_DFT rd = trlwe_alloc_new_DFT_sample(k, kN);
  TRLWE r = trlwe_alloc_new_sample(k, kN);
  TRLWE want = trlwe_alloc_new_sample(k, kN);
  // Full 64-bit coefficients lose their low bits in the transform.
  const uint64_t tol = uint64_t{1} << 20;

  trlwe_to_DFT(cd, c);
  trlwe_DFT_mul_by_polynomial(rd, cd, xd);
  trlwe_from_DFT(r, rd);
  trlwe_mul_by_xai(want, c, 1);
  for (int i = 0; i <= k; ++i) {
    TorusPolynomial got = i < k ? r->a[i] : r->b;
    EXPECT_LE(max_distance(got, i < k ? want->a[i] : want->b), tol) << i;
  }
  trlwe_DFT_mul_addto_by_polynomial(rd, cd, xd);
  trlwe_from_DFT(r, rd);
  trlwe_addto(want, want);
  for (int i = 0; i <= k; ++i) {
    TorusPolynomial got = i < k ? r->a[i] : r->b;
    EXPECT_LE(max_distance(got, i < k ? want->a[i] : want->b), tol) << i;
  }
  free_trlwe(c);
  free_trlwe(r);
  free_trlwe(want);
  free_trlwe(cd);
  free_trlwe(rd);
  free_polynomial(xpoly);
  free_polynomial(xd);
  free_polynomial(m);
  free_trlwe_key(key);
}

// Noise of fresh samples, as in the TLWE test: 80 samples of 256 independent
// coefficients give M = 20480 errors, against the exact phase. The transform
// error of the encryption (about 2^20 here) is negligible next to 2^34.
TEST_P(TrlweK, FreshNoiseHasTheKeysDeviation) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TorusPolynomial m = random_poly(kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TRLWE c = trlwe_alloc_new_sample(k, kN);
  const double expected = kSigma * 18446744073709551616.0;
  double sum = 0, sum2 = 0;
  int within = 0, M = 0;
  for (int t = 0; t < 80; ++t) {
    generate_random_bytes(sizeof(Torus) * kN, reinterpret_cast<uint8_t*>(m->coeffs));
    trlwe_sample(c, m, key);
    exact_phase(p, c, key);
    for (int j = 0; j < kN; ++j, ++M) {
      const double e = static_cast<double>(static_cast<int64_t>(p->coeffs[j] - m->coeffs[j]));
      sum += e;
      sum2 += e * e;
      if (std::fabs(e) <= expected) ++within;
    }
  }
  EXPECT_NEAR(std::sqrt(sum2 / M) / expected, 1.0, 0.03);
  EXPECT_NEAR(sum / M / expected, 0.0, 0.05);
  EXPECT_NEAR(static_cast<double>(within) / M, 0.6827, 0.02);
  free_trlwe(c);
  free_polynomial(m);
  free_polynomial(p);
  free_trlwe_key(key);
}

INSTANTIATE_TEST_SUITE_P(Masks, TrlweK, ::testing::Values(1, 2), [](const auto& info) {
  std::string name = "k";
  name += std::to_string(info.param);
  return name;
});

TEST(TrlweTest, BoundedKeyCoefficientRanges) {
  for (uint64_t bound : {2u, 4u, 16u}) {
    SCOPED_TRACE(bound);
    TRLWE_Key key = trlwe_new_bounded_key(2048, 2, bound, kSigma);
    const int64_t lo = -static_cast<int64_t>(bound / 2 - 1);
    const int64_t hi = static_cast<int64_t>(bound / 2);
    for (int i = 0; i < 2; ++i) {
      std::set<int64_t> seen;
      for (int j = 0; j < 2048; ++j) {
        const int64_t v = static_cast<int64_t>(key->s[i]->coeffs[j]);
        ASSERT_GE(v, lo);
        ASSERT_LE(v, hi);
        seen.insert(v);
      }
      EXPECT_EQ(seen.size(), bound);
    }
    free_trlwe_key(key);
  }
}

// Truncated digits: every digit lies in [-Bg/2, Bg/2), and the digits
// recompose the coefficient up to its bits below l * Bg_bit, exactly.
TEST(TrlweTest, DecompositionRecomposes) {
  struct Case {
    int Bg_bit, l, k;
  };
  const Case cases[] = {{23, 1, 1}, {16, 2, 1}, {10, 3, 2}, {8, 8, 1}, {12, 2, 3}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << "Bg_bit " << cs.Bg_bit << " l " << cs.l << " k " << cs.k);
    TRLWE c = trlwe_alloc_new_sample(cs.k, kN);
    for (int i = 0; i < cs.k; ++i)
      generate_random_bytes(sizeof(Torus) * kN, reinterpret_cast<uint8_t*>(c->a[i]->coeffs));
    generate_random_bytes(sizeof(Torus) * kN, reinterpret_cast<uint8_t*>(c->b->coeffs));
    c->b->coeffs[0] = 0;
    c->b->coeffs[1] = Torus{1} << 63;
    c->b->coeffs[2] = ~Torus{0};
    const int rows = (cs.k + 1) * cs.l;
    TorusPolynomial* digits = polynomial_new_array_of_torus_polynomials(kN, rows);
    trlwe_decompose(digits, c, cs.Bg_bit, cs.l);
    const int64_t half = int64_t{1} << (cs.Bg_bit - 1);
    const int kept = cs.l * cs.Bg_bit;
    const uint64_t low_mask = kept == 64 ? 0 : (~uint64_t{0} >> kept);
    for (int i = 0; i <= cs.k; ++i) {
      const Torus* src = (i < cs.k ? c->a[i] : c->b)->coeffs;
      for (int j = 0; j < kN; ++j) {
        Torus sum = 0;
        for (int v = 0; v < cs.l; ++v) {
          const int64_t d = static_cast<int64_t>(digits[i * cs.l + v]->coeffs[j]);
          ASSERT_GE(d, -half);
          ASSERT_LT(d, half);
          sum += static_cast<Torus>(d) << (64 - (v + 1) * cs.Bg_bit);
        }
        ASSERT_EQ(sum, src[j] & ~low_mask) << "component " << i << " coefficient " << j;
      }
    }
    free_array_of_polynomials(digits, rows);
    free_trlwe(c);
  }
}

// Known digits for Bg_bit = 23, l = 1 (truncated): 2^63 is the lowest digit,
// 2^40 still rounds down to 0, 2^41 is 1.
TEST(TrlweTest, DecompositionKnownDigits) {
  TRLWE c = trlwe_new_noiseless_trivial_sample(nullptr, 1, 16);
  const Torus in[] = {0, Torus{1} << 63, Torus{1} << 40, (Torus{1} << 40) - 1, Torus{1} << 41, ~Torus{0}};
  const int64_t want[] = {0, -(int64_t{1} << 22), 0, 0, 1, -1};
  for (int j = 0; j < 6; ++j) c->b->coeffs[j] = in[j];
  TorusPolynomial* digits = polynomial_new_array_of_torus_polynomials(16, 2);
  trlwe_decompose(digits, c, 23, 1);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(static_cast<int64_t>(digits[1]->coeffs[j]), want[j]) << j;
  for (int j = 0; j < 16; ++j) EXPECT_EQ(digits[0]->coeffs[j], 0u) << j;
  free_array_of_polynomials(digits, 2);
  free_trlwe(c);
}

TEST(TrlweTest, ArraysAndReleaseAcceptNull) {
  TRLWE* arr = trlwe_alloc_new_sample_array(2, 3, 16);
  EXPECT_EQ(arr[1]->k, 3);
  EXPECT_EQ(arr[1]->a[2]->N, 16);
  free_trlwe_array(arr, 2);
  TRLWE_DFT* darr = trlwe_alloc_new_DFT_sample_array(2, 1, 16);
  free_trlwe_array(darr, 2);
  free_trlwe(nullptr);
  free_trlwe_array(nullptr, 2);
  free_trlwe_key(nullptr);
}

}  // namespace
