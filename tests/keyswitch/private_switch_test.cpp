// The private switching pair: a sample of phase m comes out as an encryption
// of -S * m, for one key and for distinct keys, with wide and small digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::max_distance;
using kestrel::test::random_poly;
using kestrel::test::keyswitch::kSigma;
using kestrel::test::keyswitch::phase_poly;
using kestrel::test::keyswitch::zero_poly;

constexpr int kN = 512;

// -S * m, exact.
TorusPolynomial minus_s_times(TorusPolynomial m, TRLWE_Key key) {
  TorusPolynomial r = polynomial_new_torus_polynomial(m->N);
  polynomial_naive_mul_torus(r, m, key->s[0]);
  for (int i = 0; i < m->N; ++i) r->coeffs[i] = Torus{0} - r->coeffs[i];
  return r;
}

TEST(TrlwePrivateKeyswitch, TrivialSampleGivesMinusSTimesTheMessage) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(key, key, 4, 12);
  TorusPolynomial m = random_poly(kN);
  TorusPolynomial want = minus_s_times(m, key);

  // (0, m): phase m.
  TRLWE c = trlwe_new_noiseless_trivial_sample(m, 1, kN);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out, c, pair);
  TorusPolynomial got = phase_poly(out, key);
  // Rounding of m and of S * a to 48 bits (at most N * 2^15 each) and the
  // noise of two switches: below 2^40.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 40);
  free_polynomial(got);

  // A fresh encryption of m, switched in place.
  TRLWE e = trlwe_new_sample(m, key);
  trlwe_priv_keyswitch_2(e, e, pair);
  got = phase_poly(e, key);
  // The input noise (about 4086) times S adds at most N * 2^13.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 40);
  free_polynomial(got);

  free_trlwe(e);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(want);
  free_polynomial(m);
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  free(pair);
  free_trlwe_key(key);
}

TEST(TrlwePrivateKeyswitch, DistinctKeysGiveMinusOutputKeyTimesTheMessage) {
  // Element 1 switches from -S_out, element 0 from -S_out * S_in: a message
  // m under in_key comes out as -S_out * m under out_key.
  TRLWE_Key in_key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key out_key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(out_key, in_key, 4, 12);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, in_key);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out, c, pair);
  TorusPolynomial got = phase_poly(out, out_key);
  TorusPolynomial want = minus_s_times(m, out_key);
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 40);
  free_polynomial(want);
  free_polynomial(got);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  free(pair);
  free_trlwe_key(out_key);
  free_trlwe_key(in_key);
}

TEST(TrlwePrivateKeyswitch, SingleCoefficientMessageWithSmallDigits) {
  // t = 20, base_bit = 2 (the digits of the circuit bootstrap): 40 bits.
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(key, key, 20, 2);
  TRLWE c = trlwe_new_sample(nullptr, key);
  c->b->coeffs[0] += Torus{1} << 41;
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out, c, pair);
  TorusPolynomial got = phase_poly(out, key);
  TorusPolynomial m = zero_poly(kN);
  m->coeffs[0] = Torus{1} << 41;
  TorusPolynomial want = minus_s_times(m, key);
  // Rounding to 40 bits: at most 2^23 per coefficient, times S (binary) and
  // S^2 (coefficients up to N / 2): about 2^23 * 2^8 * 2^5; noise 20 * 2 *
  // 4086 * sqrt(N * 20) per switch. Both far below 2^44.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 44);
  free_polynomial(want);
  free_polynomial(m);
  free_polynomial(got);
  free_trlwe(out);
  free_trlwe(c);
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  free(pair);
  free_trlwe_key(key);
}

}  // namespace
