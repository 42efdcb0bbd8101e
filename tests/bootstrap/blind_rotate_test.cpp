// Blind rotation over the plain and unfolded bootstrap keys: sizes and
// amounts that leave the accumulator unchanged, the rotation by a rounded
// amount, and every layout rotating to the monomial of its own rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "fixture.h"
#include "kestrel.h"
#include "reference_product.h"
#include "ring/fft/fft.h"
#include "ring/gadget.h"
#include "ring/ring.h"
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

// A blind rotation of several accumulators over several steps (the next
// entry requested by the last accumulator of each step) equals, bit for
// bit, the same steps as separate kernel calls into separate arrays:
// rotations by rounded amounts, the amounts that round to 0 skipped. The key polynomials are random integers
// below 2^43 as doubles (see the product test), so that any difference in rounding shows.
TEST(BlindRotateGroup, StepsMatchTheSeparateKernelsBitForBit) {
  namespace kt = kestrel;
  struct Case {
    int N, k, l, Bg_bit;
    bool rounded;
  };
  const Case cases[] = {
      {2048, 1, 1, 10, false}, {1024, 2, 2, 8, true}, {64, 1, 3, 6, false}, {32, 1, 2, 8, true}};
  const int size = 5, count = 2;
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << "N " << cs.N << " k " << cs.k << " l " << cs.l);
    const kt::gadget::Gadget g(cs.Bg_bit, cs.l, cs.rounded);
    const size_t per_step = static_cast<size_t>(cs.k + 1) * (cs.k + 1) * cs.l;
    const size_t n = static_cast<size_t>(cs.N);
    std::unique_ptr<double[], void (*)(double*)> block(
        static_cast<double*>(std::aligned_alloc(64, sizeof(double) * n * per_step * size)),
        [](double* x) { std::free(x); });
    std::vector<const double*> polys(per_step * size);
    for (size_t t = 0; t < polys.size(); ++t) {
      double* v = block.get() + n * t;
      for (size_t j = 0; j < n; ++j) v[j] = static_cast<double>(static_cast<int64_t>(random_word()) >> 20);
      polys[t] = v;
    }
    std::vector<std::vector<Torus>> a(count, std::vector<Torus>(size));
    for (auto& row : a)
      for (Torus& x : row) x = random_word();
    a[0][1] = 0;  // rounds to 0: skipped
    TRLWE got[count], want[count];
    const Torus* masks[count];
    for (int c = 0; c < count; ++c) {
      got[c] = trlwe_alloc_new_sample(cs.k, cs.N);
      want[c] = trlwe_alloc_new_sample(cs.k, cs.N);
      for (int q = 0; q <= cs.k; ++q) {
        Torus* x = (q < cs.k ? got[c]->a[q] : got[c]->b)->coeffs;
        for (int j = 0; j < cs.N; ++j) x[j] = random_word();
        std::memcpy((q < cs.k ? want[c]->a[q] : want[c]->b)->coeffs, x, sizeof(Torus) * n);
      }
      masks[c] = a[c].data();
    }
    kt::bootstrap::blind_rotate_group(got, masks, count, polys.data(), size, g);
    const int log_N2 = kt::bootstrap::log2_2N(cs.N);
    for (int i = 0; i < size; ++i)
      for (int c = 0; c < count; ++c) {
        const int e = kt::bootstrap::rotation_amount(a[c][i], log_N2);
        if (e == 0) continue;
        kt::test::reference_product_add(want[c], e, polys.data() + per_step * i, g, kt::fft::kernels(),
                                        kt::gadget::kernels(), kt::ring::kernels());
      }
    for (int c = 0; c < count; ++c) {
      EXPECT_TRUE(same_sample(got[c], want[c])) << "accumulator " << c;
      free_trlwe(got[c]);
      free_trlwe(want[c]);
    }
  }
}

}  // namespace
