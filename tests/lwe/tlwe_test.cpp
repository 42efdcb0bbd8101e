// TLWE samples and keys: trivial samples, additive operations in place, key
// coefficient ranges and the distribution of the encryption noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::torus_distance;

TEST(TlweTest, TrivialSamplesDecryptExactly) {
  TLWE_Key key = tlwe_new_binary_key(64, 1e-5);
  const Torus messages[] = {0, 1, Torus{1} << 63, ~Torus{0}, 0x0123456789ABCDEFull};
  for (Torus m : messages) {
    SCOPED_TRACE(m);
    TLWE c = tlwe_new_noiseless_trivial_sample(m, 64);
    EXPECT_EQ(tlwe_phase(c, key), m);
    // The in-place form resets a used sample.
    tlwe_sample(c, random_word(), key);
    tlwe_noiseless_trivial_sample(c, m);
    EXPECT_EQ(tlwe_phase(c, key), m);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(c->a[i], 0u);
    free_tlwe(c);
  }
  free_tlwe_key(key);
}

TEST(TlweTest, SubtractingASampleFromItselfGivesZero) {
  TLWE_Key key = tlwe_new_binary_key(100, 1e-5);
  TLWE c = tlwe_new_sample(random_word(), key);
  tlwe_subto(c, c);
  for (int i = 0; i < c->n; ++i) ASSERT_EQ(c->a[i], 0u) << i;
  EXPECT_EQ(c->b, 0u);
  free_tlwe(c);
  free_tlwe_key(key);
}

// Every output may be the first input; the phases add and subtract.
TEST(TlweTest, AdditiveOperationsInPlace) {
  TLWE_Key key = tlwe_new_binary_key(128, 1e-9);
  const uint64_t tol = uint64_t{1} << 40;  // about 2^34 of noise per sample
  const Torus m1 = random_word(), m2 = random_word();
  TLWE c1 = tlwe_new_sample(m1, key);
  TLWE c2 = tlwe_new_sample(m2, key);
  tlwe_add(c1, c1, c2);
  EXPECT_LE(torus_distance(tlwe_phase(c1, key), m1 + m2), tol);
  tlwe_sub(c1, c1, c2);
  EXPECT_LE(torus_distance(tlwe_phase(c1, key), m1), tol);
  tlwe_addto(c1, c2);
  EXPECT_LE(torus_distance(tlwe_phase(c1, key), m1 + m2), tol);
  tlwe_subto(c1, c2);
  tlwe_subto(c1, c2);
  EXPECT_LE(torus_distance(tlwe_phase(c1, key), m1 - m2), tol);
  // The second input may be the output as well.
  tlwe_sub(c2, c1, c2);
  EXPECT_LE(torus_distance(tlwe_phase(c2, key), m1 - m2 - m2), tol);
  free_tlwe(c1);
  free_tlwe(c2);
  free_tlwe_key(key);
}

// A key of bound B holds only -(B/2 - 1) .. B/2, and at this size every one of
// them (each has probability 1/B; missing one among 4096 draws is below 1e-20).
TEST(TlweTest, BoundedKeyCoefficientRanges) {
  for (uint64_t bound : {2u, 4u, 16u}) {
    SCOPED_TRACE(bound);
    TLWE_Key key = tlwe_new_bounded_key(4096, bound, 1e-5);
    const int64_t lo = -static_cast<int64_t>(bound / 2 - 1);
    const int64_t hi = static_cast<int64_t>(bound / 2);
    std::set<int64_t> seen;
    for (int i = 0; i < key->n; ++i) {
      const int64_t v = static_cast<int64_t>(key->s[i]);
      ASSERT_GE(v, lo);
      ASSERT_LE(v, hi);
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), bound);
    free_tlwe_key(key);
  }
}

TEST(TlweTest, ArraysAndReleaseAcceptNull) {
  TLWE* arr = tlwe_alloc_sample_array(3, 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(arr[i]->n, 10);
  free_tlwe_array(arr, 3);
  free_tlwe(nullptr);
  free_tlwe_array(nullptr, 3);
  free_tlwe_key(nullptr);
}

// The phase error e = phase - m of fresh samples is normal with standard
// deviation sigma * 2^64. From M = 20000 errors: the estimated deviation has a
// relative standard error of 1/sqrt(2M) = 0.005, the mean one of 0.007 sigma,
// the share within one deviation (0.6827) one of 0.0033; the bounds are six
// or more standard errors each (failure below 1e-8 for a correct sampler).
TEST(TlweTest, FreshNoiseHasTheKeysDeviation) {
  constexpr int M = 20000;
  for (double sigma : {7.747831515176779e-06, 9.094947017729282e-13}) {
    SCOPED_TRACE(sigma);
    TLWE_Key key = tlwe_new_binary_key(64, sigma);
    TLWE c = tlwe_alloc_sample(64);
    const double expected = sigma * 18446744073709551616.0;
    double sum = 0, sum2 = 0;
    int within = 0;
    for (int t = 0; t < M; ++t) {
      const Torus m = random_word();
      tlwe_sample(c, m, key);
      const double e = static_cast<double>(static_cast<int64_t>(tlwe_phase(c, key) - m));
      sum += e;
      sum2 += e * e;
      if (std::fabs(e) <= expected) ++within;
    }
    const double dev = std::sqrt(sum2 / M);
    EXPECT_NEAR(dev / expected, 1.0, 0.03);
    EXPECT_NEAR(sum / M / expected, 0.0, 0.05);
    EXPECT_NEAR(static_cast<double>(within) / M, 0.6827, 0.02);
    free_tlwe(c);
    free_tlwe_key(key);
  }
}

}  // namespace
