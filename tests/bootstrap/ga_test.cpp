// Automorphism-based bootstrapping: the odd residues, the rotation chain of
// blind_rotate_ga and the functional bootstrap for binary and bounded keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::bootstrap::blind_rotate_ga;
using kestrel::bootstrap::ga_odd_residue;
using kestrel::test::random_word;
using kestrel::test::torus_distance;

// Checks the bootstrap in three layers: the rounding of a mask word to an odd residue, the
// rotation of an accumulator by a chain of such residues times key values, and a table lookup
// built on that rotation. The rotation tests share one set of ring, TRGSW and automorphism keys,
// made once for the suite. They compute the expected exponent with the same residue function, so
// they rely on the residue tests to pin down its values.
constexpr int kN = 512;
constexpr int kLogN2 = 10;  // log2(2N)

// A torus word that rounds to x on the 2N grid, anywhere within the step.
Torus word_rounding_to(uint64_t x) {
  const Torus half_step = Torus{1} << (63 - kLogN2);
  // The grid step is 2^54 and half_step 2^53. The subtraction is unsigned, so a negative offset
  // wraps modulo 2^64; for x = 0 the word can then lie just below 2^64 and still round to 0.
  const Torus offset = random_word() % (2 * half_step) - half_step;  // [-half, half)
  return (x << (64 - kLogN2)) + offset;
}

TEST(GaOddResidue, KnownResidues) {
  const uint64_t N2 = 2 * kN;
  struct Case {
    uint64_t rounded;
    uint64_t residue;
  };
  // Odd values stay as they are. Even ones move by one step, up for multiples of 4 (4 gives 5) and
  // down for the others (6 gives 5), so that the moves cancel over the full range.
  const Case cases[] = {{0, 1},
                        {1, 1},
                        {2, 1},
                        {3, 3},
                        {4, 5},
                        {6, 5},
                        {8, 9},
                        {N2 - 1, N2 - 1},
                        {N2 - 2, N2 - 3},
                        {N2 - 4, N2 - 3},
                        {N2 / 2, N2 / 2 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rounded);
    // Each repetition draws a new offset within the step, so the residue must depend on the
    // rounded value alone.
    for (int rep = 0; rep < 8; ++rep)
      EXPECT_EQ(ga_odd_residue(word_rounding_to(c.rounded), kLogN2), c.residue);
  }
  // Words within half a step below 1 round to 0 and so give the identity.
  EXPECT_EQ(ga_odd_residue(~Torus{0}, kLogN2), 1u);
  // This word and the next are the two ends of the step around 0: -2^53, where the tie rounds up
  // to 0, and 2^53 - 1.
  EXPECT_EQ(ga_odd_residue(Torus{0} - (Torus{1} << (63 - kLogN2)), kLogN2), 1u);
  EXPECT_EQ(ga_odd_residue((Torus{1} << (63 - kLogN2)) - 1, kLogN2), 1u);
}

TEST(GaOddResidue, OddAndUnbiasedOverAllResidues) {
  const uint64_t N2 = 2 * kN;
  int64_t shift_sum = 0;
  for (uint64_t x = 0; x < N2; ++x) {
    const uint64_t r = ga_odd_residue(x << (64 - kLogN2), kLogN2);
    ASSERT_EQ(r & 1, 1u) << x;
    ASSERT_LT(r, N2) << x;
    const int64_t d = static_cast<int64_t>(r) - static_cast<int64_t>(x);
    ASSERT_LE(d < 0 ? -d : d, 1) << x;
    // Of the 1024 values, the 256 multiples of 4 add +1, the 256 values that are 2 modulo 4 add
    // -1, and the 512 odd ones add 0.
    shift_sum += d;
  }
  // A one-sided rule would shift the rotation by half a step per key unit.
  EXPECT_EQ(shift_sum, 0);
}

// A ring of size kN with keys whose TLWE coefficients are set by the test.
class GaRotation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trlwe_key_ = trlwe_new_binary_key(kN, 1, 1e-13);
    // The gadget parameters 2 and 12 must match those of the TRGSW samples that check_rotation
    // allocates.
    trgsw_key_ = trgsw_new_key(trlwe_key_, 2, 12);
    ak_ = trlwe_new_automorphism_KS_keyset(trlwe_key_, true, 2, 12);
  }
  static void TearDownTestSuite() {
    // The set has kN entries, as many as there are odd residues modulo 2N.
    for (int i = 0; i < kN; ++i) free_trlwe_ks_key(ak_[i]);
    std::free(ak_);
    free_trgsw_key(trgsw_key_);
    free_trlwe_key(trlwe_key_);
  }

  // Rotates a trivial sample of a random polynomial by blind_rotate_ga with
  // key coefficients `s` and masks `a`; checks it against X^e times the
  // polynomial, e = sum ga_odd_residue(a_i) * s_i.
  void check_rotation(const std::vector<int>& s, const std::vector<Torus>& a) {
    const int n = static_cast<int>(s.size());
    TRGSW_DFT* keys = trgsw_alloc_new_DFT_sample_array(n, 2, 12, 1, kN);
    TRGSW tmp = trgsw_alloc_new_sample(2, 12, 1, kN);
    int64_t e = 0;
    for (int i = 0; i < n; ++i) {
      // Each key is a TRGSW encryption of the monomial X^s[i]; tmp is overwritten on every pass
      // because only its DFT form is kept.
      trgsw_monomial_sample(tmp, 1, s[i], trgsw_key_);
      trgsw_to_DFT(keys[i], tmp);
      e += static_cast<int64_t>(ga_odd_residue(a[i], kLogN2)) * s[i];
    }
    TorusPolynomial p = polynomial_new_torus_polynomial(kN);
    for (int j = 0; j < kN; ++j) p->coeffs[j] = random_word();
    // The input is noiseless, so the error measured below comes from the rotation alone. The
    // sample is rotated in place, which is why p is kept for the reference.
    TRLWE tv = trlwe_new_noiseless_trivial_sample(p, 1, kN);
    blind_rotate_ga(tv, const_cast<Torus*>(a.data()), keys, ak_, n);

    TorusPolynomial expected = polynomial_new_torus_polynomial(kN);
    TorusPolynomial phase = polynomial_new_torus_polynomial(kN);
    // The % operator keeps the sign of e, hence the added 2N: e = -3 gives -3 + 1024 = 1021, and
    // X^1021 equals X^-3 because X^1024 = 1.
    torus_polynomial_mul_by_xai(expected, p, static_cast<int>(((e % (2 * kN)) + 2 * kN) % (2 * kN)));
    trlwe_phase(phase, tv, trlwe_key_);
    uint64_t worst = 0;
    for (int j = 0; j < kN; ++j)
      worst = std::max(worst, torus_distance(expected->coeffs[j], phase->coeffs[j]));
    // The bound 2^50 is 2^-14 of the torus, while one grid step is 2^54.
    EXPECT_LT(worst, uint64_t{1} << 50) << "exponent " << e;

    free_polynomial(phase);
    free_polynomial(expected);
    free_trlwe(tv);
    free_polynomial(p);
    free_trgsw(tmp);
    for (int i = 0; i < n; ++i) free_trgsw(keys[i]);
    std::free(keys);
  }

  static TRLWE_Key trlwe_key_;
  static TRGSW_Key trgsw_key_;
  static TRLWE_KS_Key* ak_;
};

TRLWE_Key GaRotation::trlwe_key_ = nullptr;
TRGSW_Key GaRotation::trgsw_key_ = nullptr;
TRLWE_KS_Key* GaRotation::ak_ = nullptr;

TEST_F(GaRotation, SingleCoefficientTwoAutomorphismsAroundOneProduct) {
  // The values cover both signs, a value above 1, and 0, for which the phase must stay in place
  // whatever the mask is.
  for (int s : {1, -1, 2, 0, 7}) {
    SCOPED_TRACE(s);
    check_rotation({s}, {random_word()});
  }
}

TEST_F(GaRotation, CoefficientRoundingToZeroUsesIdentity) {
  // a' = 1: the single coefficient contributes exactly its key value.
  check_rotation({3}, {word_rounding_to(0)});
  // The outer masks both round to 0 and have residue 1, so with r the residue of the middle mask
  // the exponent is -2 + r + 5 = r + 3.
  check_rotation({-2, 1, 5}, {~Torus{0}, random_word(), word_rounding_to(0)});
}

TEST_F(GaRotation, ChainOfCoefficients) {
  std::vector<int> s;
  std::vector<Torus> a;
  for (int i = 0; i < 9; ++i) {
    // Key values fall in -1 to 2; the cast comes before the subtraction so that -1 is a signed
    // value.
    s.push_back(static_cast<int>(random_word() % 4) - 1);
    a.push_back(random_word());
  }
  check_rotation(s, a);
}

TEST_F(GaRotation, SizeZeroLeavesAccumulatorUnchanged) {
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  for (int j = 0; j < kN; ++j) p->coeffs[j] = random_word();
  TRLWE tv = trlwe_new_noiseless_trivial_sample(p, 1, kN);
  // With n = 0 the call passes null masks and keys, and the words must match exactly, not just
  // within noise.
  blind_rotate_ga(tv, nullptr, nullptr, ak_, 0);
  for (int j = 0; j < kN; ++j) {
    ASSERT_EQ(tv->b->coeffs[j], p->coeffs[j]);
    ASSERT_EQ(tv->a[0]->coeffs[j], 0u);
  }
  free_trlwe(tv);
  free_polynomial(p);
}

// Every message of a four-entry table, for a binary and for a bounded key.
struct GaKeyKind {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  uint64_t tlwe_bound;   // 0: binary
  uint64_t trlwe_bound;  // 0: binary
};

class GaBootstrap : public ::testing::TestWithParam<GaKeyKind> {};

TEST_P(GaBootstrap, AllFourMessages) {
  const GaKeyKind kind = GetParam();
  const int n = 32;
  TLWE_Key key_tlwe =
      kind.tlwe_bound ? tlwe_new_bounded_key(n, kind.tlwe_bound, 1e-9) : tlwe_new_binary_key(n, 1e-9);
  TRLWE_Key key_trlwe = kind.trlwe_bound ? trlwe_new_bounded_key(kN, 1, kind.trlwe_bound, 1e-13)
                                         : trlwe_new_binary_key(kN, 1, 1e-13);
  TLWE_Key key_out = tlwe_alloc_key(kN, 1e-13);
  trlwe_extract_tlwe_key(key_out, key_trlwe);
  TRGSW_Key trgsw_key = trgsw_new_key(key_trlwe, 2, 12);
  Bootstrap_GA_Key bk = new_bootstrap_key_ga(trgsw_key, key_tlwe);
  EXPECT_EQ(bk->n, n);
  EXPECT_EQ(bk->N, kN);
  EXPECT_EQ(bk->unfolding, 1);

  Torus table[4];
  for (Torus& t : table) t = random_word();
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  // Four entries over 512 coefficients give blocks of 128.
  trlwe_torus_packing(tv, table, 4);
  TLWE in = tlwe_alloc_sample(n);
  TLWE out = tlwe_alloc_sample(kN);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    // Message m is encoded as m / 8, at most 3/8. This stays in the lower half of the torus, where
    // entries are read without the sign change that X^N = -1 brings.
    tlwe_sample(in, static_cast<Torus>(m) << 61, key_tlwe);
    functional_bootstrap_ga(out, tv, in, bk, 4);
    EXPECT_LT(torus_distance(table[m], tlwe_phase(out, key_out)), uint64_t{1} << 54);
  }

  free_tlwe(out);
  free_tlwe(in);
  free_trlwe(tv);
  free_bootstrap_key_ga(bk);
  free_trgsw_key(trgsw_key);
  free_tlwe_key(key_out);
  free_trlwe_key(key_trlwe);
  free_tlwe_key(key_tlwe);
}

// The bounded case uses bound 4 for the TLWE key and 16 for the ring key.
INSTANTIATE_TEST_SUITE_P(Keys, GaBootstrap,
                         ::testing::Values(GaKeyKind{"binary", 0, 0}, GaKeyKind{"bounded", 4, 16}),
                         [](const ::testing::TestParamInfo<GaKeyKind>& info) { return info.param.name; });

TEST(GaBootstrapKey, FreeAcceptsNull) {
  free_bootstrap_key_ga(nullptr);
}

}  // namespace
