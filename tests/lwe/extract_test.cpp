// Sample extraction: the TLWE sample at a coefficient of a TRLWE sample, its
// add and subtract forms, the extracted key, and the multi-value extraction
// of a window of coefficients, for k = 1 and 2.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_poly;
using kestrel::test::lwe::exact_phase;
using kestrel::test::lwe::kN;
using kestrel::test::lwe::kSigma;
using kestrel::test::lwe::TrlweK;

// The TLWE phase of an extraction at idx, under the extracted key, equals
// coefficient idx of the exact TRLWE phase.
TEST_P(TrlweK, ExtractionMatchesThePhase) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TLWE_Key tkey = tlwe_alloc_key(k * kN, kSigma);
  trlwe_extract_tlwe_key(tkey, key);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < kN; ++j) ASSERT_EQ(tkey->s[i * kN + j], key->s[i]->coeffs[j]);

  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  exact_phase(p, c, key);
  TLWE t = tlwe_alloc_sample(k * kN);
  for (int idx : {0, 1, kN / 2, kN - 1}) {
    SCOPED_TRACE(idx);
    trlwe_extract_tlwe(t, c, idx);
    EXPECT_EQ(tlwe_phase(t, tkey), p->coeffs[idx]);
    trlwe_extract_tlwe_addto(t, c, idx);
    EXPECT_EQ(tlwe_phase(t, tkey), 2 * p->coeffs[idx]);
    trlwe_extract_tlwe_subto(t, c, (idx + 1) % kN);
    EXPECT_EQ(tlwe_phase(t, tkey), 2 * p->coeffs[idx] - p->coeffs[(idx + 1) % kN]);
  }
  // The layout at the two ends: idx 0 negates all but the first word, idx N-1
  // is a plain reversal.
  trlwe_extract_tlwe(t, c, 0);
  EXPECT_EQ(t->a[0], c->a[0]->coeffs[0]);
  EXPECT_EQ(t->a[1], -c->a[0]->coeffs[kN - 1]);
  trlwe_extract_tlwe(t, c, kN - 1);
  EXPECT_EQ(t->a[0], c->a[0]->coeffs[kN - 1]);
  EXPECT_EQ(t->a[kN - 1], c->a[0]->coeffs[0]);

  free_tlwe(t);
  free_trlwe(c);
  free_polynomial(m);
  free_polynomial(p);
  free_tlwe_key(tkey);
  free_trlwe_key(key);
}

// Adds the phase coefficients of X^-(scale - scale/2) .. X^(scale/2 - 1);
// the coefficient of X^-t is -p[N - t].
TEST_P(TrlweK, MultiValueExtraction) {
  const int k = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(kN, k, kSigma);
  TLWE_Key tkey = tlwe_alloc_key(k * kN, kSigma);
  trlwe_extract_tlwe_key(tkey, key);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  exact_phase(p, c, key);
  const Torus* q = p->coeffs;
  struct Case {
    int scale;
    Torus expected;
  };
  const Case cases[] = {
      {1, Torus{0} - q[kN - 1]},
      {2, q[0] - q[kN - 1]},
      {4, q[0] + q[1] - q[kN - 1] - q[kN - 2]},
      {3, q[0] - q[kN - 1] - q[kN - 2]},
  };
  TLWE t = tlwe_alloc_sample(k * kN);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.scale);
    tlwe_noiseless_trivial_sample(t, 0);
    trlwe_mv_extract_tlwe_scaling_addto(t, c, cs.scale);
    EXPECT_EQ(tlwe_phase(t, tkey), cs.expected);
  }
  free_tlwe(t);
  free_trlwe(c);
  free_polynomial(m);
  free_polynomial(p);
  free_tlwe_key(tkey);
  free_trlwe_key(key);
}

}  // namespace
