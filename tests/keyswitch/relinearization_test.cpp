// Relinearization keys: the key switches an encryption under the square of
// the key back to the key.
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

constexpr int kN = 512;

TEST(TrlweRelinearizationKey, SwitchesAnEncryptionUnderTheSquareToTheKey) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key key2 = trlwe_alloc_key(kN, 1, kSigma);
  polynomial_naive_mul_torus(key2->s[0], key->s[0], key->s[0]);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);
  ASSERT_EQ(rlk->k, 1);
  ASSERT_EQ(rlk->t, 2);
  ASSERT_EQ(rlk->base_bit, 20);

  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key2);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_keyswitch(out, c, rlk);
  TorusPolynomial got = phase_poly(out, key);
  TorusPolynomial want = ideal_phase(c, key2, 2, 20);
  // Noise about 2^19 * 4086 * sqrt(2N) plus the transform error of the
  // encryption under S^2 (coefficients up to N): far below 2^44. A key for S
  // instead of S^2 would miss by a full-size word.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 44);
  free_polynomial(want);
  free_polynomial(got);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
  free_trlwe_ks_key(rlk);
  free_trlwe_key(key2);
  free_trlwe_key(key);
}

}  // namespace
