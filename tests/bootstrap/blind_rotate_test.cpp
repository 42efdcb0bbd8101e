// Blind rotation over the plain and unfolded bootstrap keys: sizes and
// amounts that leave the accumulator unchanged, the rotation by a rounded
// amount, and every layout rotating to the monomial of its own rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::random_word;
using kestrel::test::same_sample;
using kestrel::test::torus_distance;
using kestrel::test::bootstrap::expected_exponent;
using kestrel::test::bootstrap::Keys;
using kestrel::test::bootstrap::kLogN2;
using kestrel::test::bootstrap::kN;
using kestrel::test::bootstrap::kn;
using kestrel::test::bootstrap::kStep;
using kestrel::test::bootstrap::kTol;
using kestrel::test::bootstrap::rotate;

class BlindRotate : public testing::Test {
 protected:
  Keys keys{3, {1}};
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  TRLWE before = trlwe_alloc_new_sample(1, kN);

  void SetUp() override {
    // A real encryption: an external product would change every word of it.
    TorusPolynomial m = polynomial_new_torus_polynomial(kN);
    for (int i = 0; i < kN; ++i) m->coeffs[i] = random_word();
    trlwe_sample(tv, m, keys.ring);
    trlwe_copy(before, tv);
    free_polynomial(m);
  }
  void TearDown() override {
    free_trlwe(before);
    free_trlwe(tv);
    free_bootstrap_key(bk);
  }
};

TEST_F(BlindRotate, SizeZeroLeavesTheAccumulator) {
  Torus a[1] = {Torus{1} << 62};
  blind_rotate(tv, a, bk->s, 0);
  EXPECT_TRUE(same_sample(tv, before));
}

// Amounts that round to 0 are skipped; the accumulator must come out
// bit-identical (an external product of the zero polynomial is exactly zero,
// so this checks the rounding boundaries rather than the skip itself).
TEST_F(BlindRotate, AmountsRoundingToZeroLeaveTheAccumulator) {
  const Torus half = Torus{1} << (63 - kLogN2);
  Torus a[3] = {0, half - 1, Torus{0} - half};
  blind_rotate(tv, a, bk->s, 3);
  EXPECT_TRUE(same_sample(tv, before));
  // Half a step rounds up: the rotation happens.
  Torus a1[1] = {half};
  blind_rotate(tv, a1, bk->s, 1);
  EXPECT_FALSE(same_sample(tv, before));
}

TEST_F(BlindRotate, OneCoefficientRotatesByItsRoundedAmount) {
  const Torus half = Torus{1} << (63 - kLogN2);
  const Torus cases[] = {half,           3 * kStep - half,    5 * kStep + half - 1,
                         Torus{1} << 63, Torus{0} - half - 1, random_word(),
                         random_word()};
  const std::vector<Torus> m = phase_of(before, keys.ring);
  for (Torus a : cases) {
    SCOPED_TRACE(a);
    trlwe_copy(tv, before);
    Torus aa[1] = {a};
    blind_rotate(tv, aa, bk->s, 1);
    const std::vector<Torus> expected = rotate(m, static_cast<int64_t>((a + half) >> (64 - kLogN2)));
    const std::vector<Torus> got = phase_of(tv, keys.ring);
    for (int i = 0; i < kN; ++i) ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
  }
}

TEST(BlindRotateLayouts, PlainAndUnfoldedRotateToTheSameMonomial) {
  Keys keys(kn);
  std::vector<Torus> m(kN);
  for (Torus& x : m) x = random_word();
  TorusPolynomial mp = polynomial_new_torus_polynomial(kN);
  std::memcpy(mp->coeffs, m.data(), sizeof(Torus) * kN);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  std::vector<Torus> grid(kn), any(kn);
  for (int i = 0; i < kn; ++i) {
    grid[i] = (random_word() >> (64 - kLogN2)) << (64 - kLogN2);
    any[i] = random_word();
  }
  for (int u : {1, 2, 4, 8}) {
    SCOPED_TRACE(u);
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    for (const std::vector<Torus>* a : {&grid, &any}) {
      trlwe_noiseless_trivial_sample(tv, mp);
      Torus* aa = const_cast<Torus*>(a->data());
      if (u == 1)
        blind_rotate(tv, aa, bk->s, kn);
      else
        kestrel::bootstrap::blind_rotate_unfolded(tv, aa, bk->su, kn, u);
      // On the grid every layout gives sum a_i s_i exactly; elsewhere each
      // layout rounds its own sums.
      const int64_t e = expected_exponent(keys, aa, kn, a == &grid ? 1 : u);
      const std::vector<Torus> expected = rotate(m, e);
      const std::vector<Torus> got = phase_of(tv, keys.ring);
      for (int i = 0; i < kN; ++i)
        ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
    }
    free_bootstrap_key(bk);
  }
  free_trlwe(tv);
  free_polynomial(mp);
}

TEST(BlindRotateLayouts, UnfoldedSizeZeroLeavesTheAccumulator) {
  Keys keys(kn);
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 2);
  TRLWE tv = trlwe_new_sample(nullptr, keys.ring);
  TRLWE before = trlwe_alloc_new_sample(1, kN);
  trlwe_copy(before, tv);
  Torus a[2] = {Torus{1} << 62, Torus{1} << 61};
  kestrel::bootstrap::blind_rotate_unfolded(tv, a, bk->su, 0, 2);
  EXPECT_TRUE(same_sample(tv, before));
  free_trlwe(before);
  free_trlwe(tv);
  free_bootstrap_key(bk);
}

}  // namespace
