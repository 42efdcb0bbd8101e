// Ring automorphisms X -> X^g on TRLWE samples: evaluation with the key of
// the exponent, and key sets with and without the even exponents, on a small
// ring (N = 256).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::random_word;
using kestrel::test::keyswitch::expect_near;
using kestrel::test::keyswitch::kSigma;

constexpr int kN = 256;

// m(X^g) mod X^N + 1, written out independently of polynomial_permute.
std::vector<Torus> tau(const std::vector<Torus>& m, uint64_t g) {
  std::vector<Torus> r(kN, 0);
  for (uint64_t i = 0; i < kN; ++i) {
    const uint64_t e = (i * g) % (2 * kN);
    if (e < kN) {
      r[e] += m[i];
    } else {
      r[e - kN] -= m[i];
    }
  }
  return r;
}

// t = 3 digits of 10 bits: the rounding error of one switch is at most
// N * 2^33 = 2^41; the noise of the key entries is some 2^26.
constexpr int kT = 3;
constexpr int kBaseBit = 10;
constexpr uint64_t kSwitchBound = UINT64_C(1) << 46;

class Automorphism : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = trlwe_new_binary_key(kN, 1, kSigma);
    keys_ = trlwe_new_automorphism_KS_keyset(key_, true, kT, kBaseBit);
  }
  static void TearDownTestSuite() {
    for (int j = 0; j < kN; ++j) free_trlwe_ks_key(keys_[j]);
    free(keys_);
    free_trlwe_key(key_);
  }
  static TRLWE_Key key_;
  static TRLWE_KS_Key* keys_;
};
TRLWE_Key Automorphism::key_;
TRLWE_KS_Key* Automorphism::keys_;

// The key for the odd exponent g sits at index (g - 1) / 2 of the N keys.
TEST_F(Automorphism, EvaluationMapsTheMessageToItsImage) {
  std::vector<Torus> m(kN);
  for (Torus& c : m) c = random_word();
  TorusPolynomial mp = polynomial_new_torus_polynomial(kN);
  for (int q = 0; q < kN; ++q) mp->coeffs[q] = m[q];
  TRLWE in = trlwe_new_sample(mp, key_);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (uint64_t g : {uint64_t{1}, uint64_t{3}, uint64_t{kN - 1}, uint64_t{kN + 1}, uint64_t{2 * kN - 1},
                     uint64_t{2 * 77 + 1}}) {
    SCOPED_TRACE(testing::Message() << "gen " << g);
    trlwe_eval_automorphism(out, in, g, keys_[(g - 1) / 2]);
    const std::vector<Torus> expected = tau(m, g);
    expect_near(phase_of(out, key_), expected, kSwitchBound);
    if (g == 2 * kN - 1) {
      // p(X^-1): coefficient 0 stays, coefficient i moves to N - i negated.
      std::vector<Torus> inverse(kN);
      inverse[0] = m[0];
      for (int i = 1; i < kN; ++i) inverse[kN - i] = 0 - m[i];
      expect_near(phase_of(out, key_), inverse, kSwitchBound);
    }
  }
  free_trlwe(out);
  free_trlwe(in);
  free_polynomial(mp);
}

// Without skip_even every exponent 1 .. 2N - 1 has a key, at index g - 1.
TEST_F(Automorphism, FullKeySetHasAKeyForEveryExponent) {
  TRLWE_KS_Key* all = trlwe_new_automorphism_KS_keyset(key_, false, kT, kBaseBit);
  std::vector<Torus> m(kN);
  for (Torus& c : m) c = random_word();
  TorusPolynomial mp = polynomial_new_torus_polynomial(kN);
  for (int q = 0; q < kN; ++q) mp->coeffs[q] = m[q];
  TRLWE in = trlwe_new_sample(mp, key_);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (uint64_t g : {uint64_t{1}, uint64_t{5}, uint64_t{2 * kN - 1}}) {
    SCOPED_TRACE(testing::Message() << "gen " << g);
    trlwe_eval_automorphism(out, in, g, all[g - 1]);
    expect_near(phase_of(out, key_), tau(m, g), kSwitchBound);
  }
  free_trlwe(out);
  free_trlwe(in);
  free_polynomial(mp);
  for (int j = 0; j < 2 * kN - 1; ++j) free_trlwe_ks_key(all[j]);
  free(all);
}

}  // namespace
