// TRLWE key switching: agreement with the exactly rounded phase for several
// shapes, keys whose input polynomials have one coefficient, trivial inputs
// and in-place use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::max_distance;
using kestrel::test::random_poly;
using kestrel::test::keyswitch::ideal_phase;
using kestrel::test::keyswitch::kSigma;
using kestrel::test::keyswitch::phase_poly;
using kestrel::test::keyswitch::zero_poly;

constexpr int kN = 512;

struct Shape {
  const char* name;
  int k_in, k_out, t, base_bit;
  uint64_t tolerance;  // distance from the exactly rounded phase
};

// Distance from the exactly rounded phase: the key noise, about
// 2^(base_bit - 1) * 4086 * sqrt(k_in * N * t), and the transform error of the
// key entries times the digits (dominant for base_bit = 23). Observed maxima
// over the N coefficients: 2^32.5 (t4 b12), 2^30 (b10), 2^42.6 (t1 b23); the
// tolerances sit 4.5 to 8 bits above, while a wrong digit at level j misses by
// 2^(64 - (j + 1) * base_bit) times a key coefficient.
const Shape kShapes[] = {
    {"k1 t4 b12", 1, 1, 4, 12, uint64_t{1} << 40},     {"k1 t2 b10", 1, 1, 2, 10, uint64_t{1} << 38},
    {"k1 t1 b23", 1, 1, 1, 23, uint64_t{1} << 47},     {"k2->k1 t3 b10", 2, 1, 3, 10, uint64_t{1} << 38},
    {"k1->k2 t3 b10", 1, 2, 3, 10, uint64_t{1} << 38},
};

TEST(TrlweKeyswitch, MatchesTheRoundedPhaseForEveryShape) {
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    TRLWE_Key in_key = trlwe_new_binary_key(kN, sh.k_in, kSigma);
    TRLWE_Key out_key = trlwe_new_binary_key(kN, sh.k_out, kSigma);
    TRLWE_KS_Key ks = trlwe_new_KS_key(out_key, in_key, sh.t, sh.base_bit);
    ASSERT_EQ(ks->k, sh.k_in);
    TorusPolynomial m = random_poly(kN);
    TRLWE c = trlwe_new_sample(m, in_key);
    TRLWE out = trlwe_alloc_new_sample(sh.k_out, kN);
    trlwe_keyswitch(out, c, ks);
    TorusPolynomial got = phase_poly(out, out_key);
    TorusPolynomial want = ideal_phase(c, in_key, sh.t, sh.base_bit);
    EXPECT_LE(max_distance(got, want), sh.tolerance);
    // And the message itself comes through (rounding error included).
    EXPECT_LE(max_distance(got, m), uint64_t{1} << 58);
    free_polynomial(want);
    free_polynomial(got);
    free_trlwe(out);
    free_trlwe(c);
    free_polynomial(m);
    free_trlwe_ks_key(ks);
    free_trlwe_key(out_key);
    free_trlwe_key(in_key);
  }
}

// Digits over the whole word (t * base_bit = 64), for many keys: with the
// rounding term shifted by 64 bits, about half of all keys came out wrong.
// Tolerance: the key noise times digits up to 2^15, about 2^15 * 4086 *
// sqrt(N t) = 2^32.5, and the transform error of the entries times the
// digits, of the same order; a wrong digit misses by 2^48 or more.
TEST(TrlweKeyswitch, FullWidthDigitsForEveryKey) {
  const int t = 4, base_bit = 16;
  for (int key = 0; key < 10; ++key) {
    SCOPED_TRACE(key);
    TRLWE_Key in_key = trlwe_new_binary_key(kN, 1, kSigma);
    TRLWE_Key out_key = trlwe_new_binary_key(kN, 1, kSigma);
    TRLWE_KS_Key ks = trlwe_new_KS_key(out_key, in_key, t, base_bit);
    TorusPolynomial m = random_poly(kN);
    TRLWE c = trlwe_new_sample(m, in_key);
    TRLWE out = trlwe_alloc_new_sample(1, kN);
    trlwe_keyswitch(out, c, ks);
    TorusPolynomial got = phase_poly(out, out_key);
    TorusPolynomial want = ideal_phase(c, in_key, t, base_bit);
    EXPECT_LE(max_distance(got, want), uint64_t{1} << 42);
    free_polynomial(want);
    free_polynomial(got);
    free_trlwe(out);
    free_trlwe(c);
    free_polynomial(m);
    free_trlwe_ks_key(ks);
    free_trlwe_key(out_key);
    free_trlwe_key(in_key);
  }
}

TEST(TrlweKeyswitch, InputKeyOfOneCoefficientPolynomialsEncryptsConstants) {
  // The full-packing layout: k_in polynomials of one coefficient each; entry
  // (i, j) must encrypt the constant s_i << (64 - (j + 1) * base_bit).
  const int k_in = 3, t = 3, base_bit = 7;
  TRLWE_Key out_key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key in_key = trlwe_alloc_key(1, k_in, kSigma);
  const Torus values[k_in] = {1, 0, ~Torus{0}};  // 1, 0, -1
  for (int i = 0; i < k_in; ++i) in_key->s[i]->coeffs[0] = values[i];
  TRLWE_KS_Key ks = trlwe_new_KS_key(out_key, in_key, t, base_bit);
  ASSERT_EQ(ks->k, k_in);
  TRLWE c = trlwe_alloc_new_sample(1, kN);
  TorusPolynomial want = zero_poly(kN);
  for (int i = 0; i < k_in; ++i) {
    for (int j = 0; j < t; ++j) {
      SCOPED_TRACE(testing::Message() << "entry " << i << "," << j);
      trlwe_from_DFT(c, ks->s[i][j]);
      TorusPolynomial got = phase_poly(c, out_key);
      want->coeffs[0] = values[i] << (64 - (j + 1) * base_bit);
      EXPECT_LE(max_distance(got, want), uint64_t{1} << 30);
      free_polynomial(got);
    }
  }
  free_polynomial(want);
  free_trlwe(c);
  free_trlwe_ks_key(ks);
  free_trlwe_key(in_key);
  free_trlwe_key(out_key);
}

class TrlweKeyswitchPair : public ::testing::Test {
 protected:
  void SetUp() override {
    key1 = trlwe_new_binary_key(kN, 1, kSigma);
    key2 = trlwe_new_binary_key(kN, 1, kSigma);
    ks12 = trlwe_new_KS_key(key2, key1, 4, 12);
  }
  void TearDown() override {
    free_trlwe_ks_key(ks12);
    free_trlwe_key(key1);
    free_trlwe_key(key2);
  }
  TRLWE_Key key1 = nullptr, key2 = nullptr;
  TRLWE_KS_Key ks12 = nullptr;
};

TEST_F(TrlweKeyswitchPair, ZeroMaskSwitchesToTheTrivialSampleOfTheBody) {
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_noiseless_trivial_sample(m, 1, kN);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_keyswitch(out, c, ks12);
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(out->a[0]->coeffs[i], 0u) << i;
    ASSERT_EQ(out->b->coeffs[i], m->coeffs[i]) << i;
  }
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
}

TEST_F(TrlweKeyswitchPair, InPlaceEqualsSeparateOutput) {
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key1);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_keyswitch(out, c, ks12);
  trlwe_keyswitch(c, c, ks12);
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(c->a[0]->coeffs[i], out->a[0]->coeffs[i]) << i;
    ASSERT_EQ(c->b->coeffs[i], out->b->coeffs[i]) << i;
  }
  TorusPolynomial p = phase_poly(c, key2);
  EXPECT_LE(max_distance(p, m), uint64_t{1} << 40);
  free_polynomial(p);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
}

TEST(TrlweKeyswitch, FreeAcceptsNull) {
  free_trlwe_ks_key(nullptr);
}

}  // namespace
