// Bootstrap keys: the plain layout encrypts the key bits, the unfolded
// layouts encrypt the indicators of every bit pattern of each group, and
// unsupported unfoldings end the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::torus_distance;
using kestrel::test::bootstrap::kBgBit;
using kestrel::test::bootstrap::Keys;
using kestrel::test::bootstrap::kL;
using kestrel::test::bootstrap::kN;
using kestrel::test::bootstrap::kn;

// Coefficient 0 of the phase of every body row of `c` against m / Bg^(i+1).
void expect_trgsw_constant(TRGSW c, int64_t m, TRLWE_Key key) {
  for (int i = 0; i < c->l; ++i) {
    const std::vector<Torus> ph = phase_of(c->samples[c->l + i], key);
    const Torus expected = static_cast<Torus>(m) << (64 - (i + 1) * c->Bg_bit);
    EXPECT_LT(torus_distance(ph[0], expected), uint64_t{1} << 40) << "level " << i;
  }
}

TEST(BootstrapKey, PlainLayoutEncryptsTheKeyBits) {
  Keys keys(kn, {1, 0, 0, 1, 1});
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  EXPECT_EQ(bk->unfolding, 1);
  EXPECT_EQ(bk->n, kn);
  EXPECT_EQ(bk->N, kN);
  EXPECT_EQ(bk->k, 1);
  EXPECT_EQ(bk->l, kL);
  EXPECT_EQ(bk->Bg_bit, kBgBit);
  EXPECT_EQ(bk->su, nullptr);
  TRGSW row = trgsw_alloc_new_sample(kL, kBgBit, 1, kN);
  for (int i = 0; i < kn; ++i) {
    SCOPED_TRACE(i);
    trgsw_from_DFT(row, bk->s[i]);
    expect_trgsw_constant(row, static_cast<int64_t>(keys.tlwe->s[i]), keys.ring);
  }
  free_trgsw(row);
  free_bootstrap_key(bk);
  free_bootstrap_key(nullptr);
}

TEST(BootstrapKey, UnfoldedEntriesAreGroupIndicators) {
  // A key whose groups take many different patterns.
  Keys keys(kn, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0});
  for (int u : {2, 4, 8}) {
    SCOPED_TRACE(u);
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    ASSERT_EQ(bk->unfolding, u);
    EXPECT_EQ(bk->s, nullptr);
    for (int g = 0; g < kn / u; ++g) {
      int pattern = 0;
      for (int b = 0; b < u; ++b) pattern |= static_cast<int>(keys.tlwe->s[g * u + b]) << b;
      for (int j = 0; j < (1 << u); ++j) {
        SCOPED_TRACE(testing::Message() << "group " << g << " pattern " << j);
        expect_trgsw_constant(bk->su[g * (1 << u) + j], j == pattern ? 1 : 0, keys.ring);
      }
    }
    free_bootstrap_key(bk);
  }
}

TEST(BootstrapKeyDeathTest, UnsupportedUnfoldingEndsTheProcess) {
  Keys keys(12);
  EXPECT_EXIT(new_bootstrap_key(keys.gadget, keys.tlwe, 3), testing::ExitedWithCode(1), "unfolding 3");
  EXPECT_EXIT(new_bootstrap_key(keys.gadget, keys.tlwe, 8), testing::ExitedWithCode(1), "unfolding 8");
  EXPECT_EXIT(new_bootstrap_key(keys.gadget, keys.tlwe, 0), testing::ExitedWithCode(1), "unfolding 0");
}

}  // namespace
