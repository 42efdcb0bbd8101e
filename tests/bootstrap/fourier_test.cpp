// The frequency-domain bootstrap key: its blind rotation reaches the
// monomial the plain key reaches (on the 2N grid) or that its own rounded
// group sums give, for u = 2, 3, 4 and any thread count, bit for bit the same
// words for every count; and every bootstrap that takes a key accepts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::random_word;
using kestrel::test::same_sample;
using kestrel::test::torus_distance;
using kestrel::test::bootstrap::expected_exponent;
using kestrel::test::bootstrap::four_block_tv;
using kestrel::test::bootstrap::kBgBit;
using kestrel::test::bootstrap::Keys;
using kestrel::test::bootstrap::kL;
using kestrel::test::bootstrap::kLogN2;
using kestrel::test::bootstrap::kN;
using kestrel::test::bootstrap::kTable;
using kestrel::test::bootstrap::kTol;
using kestrel::test::bootstrap::rotate;

// A dimension that every group size 2, 3 and 4 divides.
constexpr int kn24 = 24;

TEST(BlindRotateFourier, SameMonomialAsThePlainKeyForEveryGroupAndThreadCount) {
  kestrel::test::ThreadSetting restore(0);  // back to the default afterwards
  Keys keys(kn24);
  std::vector<Torus> m(kN);
  for (Torus& x : m) x = random_word();
  TorusPolynomial mp = polynomial_new_torus_polynomial(kN);
  std::memcpy(mp->coeffs, m.data(), sizeof(Torus) * kN);
  std::vector<Torus> grid(kn24), any(kn24);
  for (int i = 0; i < kn24; ++i) {
    grid[i] = (random_word() >> (64 - kLogN2)) << (64 - kLogN2);
    any[i] = random_word();
  }
  // The plain key's rotation of the grid masks: the reference within noise.
  Bootstrap_Key plain = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  TRLWE ref = trlwe_alloc_new_sample(1, kN);
  trlwe_noiseless_trivial_sample(ref, mp);
  blind_rotate(ref, grid.data(), plain->s, kn24);
  const std::vector<Torus> plain_phase = phase_of(ref, keys.ring);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  TRLWE first = trlwe_alloc_new_sample(1, kN);
  for (int u : {2, 3, 4}) {
    Bootstrap_Key bk = new_bootstrap_key_fourier(keys.gadget, keys.tlwe, u);
    ASSERT_EQ(bk->layout, KESTREL_LAYOUT_FOURIER);
    ASSERT_EQ(bk->unfolding, u);
    for (const std::vector<Torus>* a : {&grid, &any}) {
      // 1 thread, then helpers computing later groups' sums (2: the caller
      // and one helper sharing them; 3: two helpers taking groups in turn;
      // 9: more helpers than some keys have groups; the rotation takes no
      // more threads than the machine has processors).
      for (int threads : {1, 2, 3, 9}) {
        SCOPED_TRACE(testing::Message()
                     << "u " << u << (a == &grid ? " grid" : " any") << " threads " << threads);
        kestrel_set_threads(threads);
        trlwe_noiseless_trivial_sample(tv, mp);
        blind_rotate_fourier(tv, const_cast<Torus*>(a->data()), bk->sf, kn24, u);
        const std::vector<Torus> got = phase_of(tv, keys.ring);
        const std::vector<Torus> expected =
            rotate(m, expected_exponent(keys, a->data(), kn24, a == &grid ? 1 : u));
        for (int i = 0; i < kN; ++i) {
          ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
          if (a == &grid) {
            ASSERT_LT(torus_distance(got[i], plain_phase[i]), kTol) << "coefficient " << i;
          }
        }
        if (threads == 1)
          trlwe_copy(first, tv);
        else
          ASSERT_TRUE(same_sample(tv, first)) << "the words depend on the thread count";
      }
    }
    free_bootstrap_key(bk);
  }
  free_trlwe(first);
  free_trlwe(tv);
  free_trlwe(ref);
  free_bootstrap_key(plain);
  free_polynomial(mp);
}

TEST(BlindRotateFourier, SizeZeroLeavesTheAccumulator) {
  Keys keys(kn24);
  Bootstrap_Key bk = new_bootstrap_key_fourier(keys.gadget, keys.tlwe, 3);
  TRLWE tv = trlwe_new_sample(nullptr, keys.ring);
  TRLWE before = trlwe_alloc_new_sample(1, kN);
  trlwe_copy(before, tv);
  Torus a[3] = {Torus{1} << 62, Torus{1} << 61, Torus{1} << 60};
  blind_rotate_fourier(tv, a, bk->sf, 0, 3);
  EXPECT_TRUE(same_sample(tv, before));
  free_trlwe(before);
  free_trlwe(tv);
  free_bootstrap_key(bk);
}

// Every bootstrap that takes a key takes this layout: functional and
// programmable (every message), multi-value CLOT21, and the unfolded
// multi-value phases (group sums made once, two test vectors), with two
// threads so that the helpers run inside each of them.
TEST(FourierKey, EveryBootstrapTakesIt) {
  kestrel::test::ThreadSetting restore(0);  // back to the default afterwards
  kestrel_set_threads(2);
  Keys keys(kn24);
  TRLWE tv = four_block_tv(kTable);
  const Torus other[4] = {kTable[3], kTable[1], kTable[0], kTable[2]};
  TRLWE tv2 = four_block_tv(other);
  TLWE out = tlwe_alloc_sample(kN);
  TLWE* outs = tlwe_alloc_sample_array(8, kN);
  Torus luts[16];
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 2; ++i) luts[j * 2 + i] = (Torus(j * 2 + i) << 59) + (Torus{1} << 57);
  TRLWE many = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing_many_LUT(many, luts, 2, 8);
  for (int u : {2, 3, 4}) {
    Bootstrap_Key bk = new_bootstrap_key_fourier(keys.gadget, keys.tlwe, u);
    TRGSW_DFT* sa = trgsw_alloc_new_DFT_sample_array(kn24 / u, kL, kBgBit, 1, kN);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(testing::Message() << "u " << u << " m " << m);
      TLWE c = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
      functional_bootstrap(out, tv, c, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), kTable[m]), kTol) << "functional";
      programmable_bootstrap(out, tv, c, bk, 3, 0, 0);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), kTable[m]), kTol) << "programmable";
      multivalue_bootstrap_UBR_phase1(sa, c, bk);
      multivalue_bootstrap_UBR_phase2(out, tv, c, sa, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), kTable[m]), kTol) << "UBR";
      multivalue_bootstrap_UBR_phase2(out, tv2, c, sa, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), other[m]), kTol) << "UBR, second table";
      free_tlwe(c);
    }
    for (int m = 0; m < 2; ++m) {
      TLWE c = tlwe_new_sample(Torus(m) << 62, keys.tlwe);
      multivalue_bootstrap_CLOT21(outs, many, c, bk, 2, 8);
      for (int j = 0; j < 8; ++j)
        EXPECT_LT(torus_distance(tlwe_phase(outs[j], keys.extracted), luts[j * 2 + m]), kTol)
            << "CLOT21 u " << u << " m " << m << " table " << j;
      free_tlwe(c);
    }
    for (int i = 0; i < kn24 / u; ++i) free_trgsw(sa[i]);
    std::free(sa);
    free_bootstrap_key(bk);
  }
  free_bootstrap_key(nullptr);
  free_trlwe(many);
  free_tlwe_array(outs, 8);
  free_tlwe(out);
  free_trlwe(tv2);
  free_trlwe(tv);
}

}  // namespace
