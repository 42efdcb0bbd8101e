// Functional and programmable bootstrapping: every message selects its block
// for every key layout, the phase error a block tolerates, the rotation
// without the final extraction, the top bits dropped by the programmable
// form, and two mask polynomials.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::same_sample;
using kestrel::test::torus_distance;
using kestrel::test::bootstrap::four_block_tv;
using kestrel::test::bootstrap::grid_sample;
using kestrel::test::bootstrap::kBgBit;
using kestrel::test::bootstrap::Keys;
using kestrel::test::bootstrap::kL;
using kestrel::test::bootstrap::kN;
using kestrel::test::bootstrap::kRingSigma;
using kestrel::test::bootstrap::kStep;
using kestrel::test::bootstrap::kTable;
using kestrel::test::bootstrap::kTlweSigma;
using kestrel::test::bootstrap::kTol;
using kestrel::test::bootstrap::rotate;

class Bootstrap : public testing::Test {
 protected:
  Keys keys;
  TRLWE tv = four_block_tv(kTable);
  TLWE out = tlwe_alloc_sample(kN);
  void TearDown() override {
    free_tlwe(out);
    free_trlwe(tv);
  }
  Torus read() const { return tlwe_phase(out, keys.extracted); }
};

TEST_F(Bootstrap, EveryMessageSelectsItsBlockForEveryLayout) {
  for (int u : {1, 2, 4, 8}) {
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(testing::Message() << "unfolding " << u << " m " << m);
      // A fresh, noisy encryption of m / 8: rotation amounts are rounded.
      TLWE c = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
      functional_bootstrap(out, tv, c, bk, 4);
      EXPECT_LT(torus_distance(read(), kTable[m]), kTol);
      free_tlwe(c);
    }
    free_bootstrap_key(bk);
  }
}

TEST_F(Bootstrap, PhaseErrorUpToAlmostAQuarterBlockKeepsTheBlock) {
  // With the offset 1/16, message m / 8 plus an error e lands on coefficient
  // 128 m + 64 + round(2N e) of the test vector (blocks of 128 coefficients):
  // e from -1/16 (first coefficient of the block) to 1/16 - 1/(2N) (last one)
  // keeps the block; half a step more on either side leaves it.
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  const Torus sixteenth = Torus{1} << 60;
  const Torus half = kStep / 2;
  const struct {
    Torus error;
    int shift;  // block reached relative to m
  } cases[] = {{sixteenth - kStep, 0},    {sixteenth - half - 1, 0},
               {Torus{0} - sixteenth, 0}, {Torus{0} - sixteenth - half, 0},
               {sixteenth - half, 1},     {Torus{0} - sixteenth - half - 1, -1}};
  for (int m = 0; m < 4; ++m)
    for (const auto& cs : cases) {
      SCOPED_TRACE(testing::Message() << "m " << m << " error " << static_cast<int64_t>(cs.error));
      TLWE c = grid_sample(keys, (Torus(m) << 61) + cs.error);
      functional_bootstrap(out, tv, c, bk, 4);
      // Blocks past either end read negated (X^N = -1).
      const int block = m + cs.shift;
      const Torus expected = block < 0   ? Torus{0} - kTable[3]
                             : block > 3 ? Torus{0} - kTable[0]
                                         : kTable[block];
      EXPECT_LT(torus_distance(read(), expected), kTol);
      free_tlwe(c);
    }
  free_bootstrap_key(bk);
}

TEST_F(Bootstrap, WithoutExtractLeavesTheTestVectorAndRotatesIt) {
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  TRLWE copy = trlwe_alloc_new_sample(1, kN);
  trlwe_copy(copy, tv);
  TRLWE rotated = trlwe_alloc_new_sample(1, kN);
  // Phase 3/8 + 1/16 - 1/(2N) -> rho = 2N * 7/16 - 1 = 447.
  TLWE c = grid_sample(keys, (Torus{3} << 61) - kStep);
  kestrel::bootstrap::functional_bootstrap_wo_extract(rotated, tv, c, bk, 4);
  EXPECT_TRUE(same_sample(copy, tv));
  const std::vector<Torus> expected = rotate(phase_of(tv, keys.ring), -447);
  const std::vector<Torus> got = phase_of(rotated, keys.ring);
  for (int i = 0; i < kN; ++i) ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
  free_tlwe(c);
  free_trlwe(rotated);
  free_trlwe(copy);
  free_bootstrap_key(bk);
}

TEST_F(Bootstrap, ProgrammableDropsTheTopKappaBits) {
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  const struct {
    Torus message;
    int kappa;
    Torus expected;
  } cases[] = {
      {Torus{1} << 61, 0, kTable[1]},
      {Torus{3} << 61, 0, kTable[3]},
      {(Torus{1} << 61) + (Torus{1} << 59), 3, kTable[2]},  // 5/32 * 8 = 1/4 (mod 1)
      {Torus{13} << 59, 3, kTable[2]},                      // 13/32 * 8 = 1/4 (mod 1)
      {Torus{7} << 58, 3, Torus{0} - kTable[3]},            // 7/64 * 8 = 7/8: upper half, negated
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(testing::Message() << "kappa " << cs.kappa << " message " << cs.message);
    TLWE c = tlwe_new_sample(cs.message, keys.tlwe);
    programmable_bootstrap(out, tv, c, bk, 3, cs.kappa, 0);
    EXPECT_LT(torus_distance(read(), cs.expected), kTol);
    free_tlwe(c);
  }
  free_bootstrap_key(bk);
}

// Two mask polynomials take the general external product (truncated digits)
// in every layout; the frequency-domain key's group sums then cover
// (k+1)^2 l = 18 polynomials, made by the caller alone and with helpers.
TEST(BootstrapTwoMasks, EveryMessageSelectsItsBlock) {
  const int N = 256;
  TLWE_Key tlwe = tlwe_new_binary_key(8, kTlweSigma);
  TRLWE_Key ring = trlwe_new_binary_key(N, 2, kRingSigma);
  TLWE_Key extracted = tlwe_alloc_key(2 * N, kRingSigma);
  trlwe_extract_tlwe_key(extracted, ring);
  TRGSW_Key gadget = trgsw_new_key(ring, kL, kBgBit);
  TRLWE tv = trlwe_alloc_new_sample(2, N);
  trlwe_torus_packing(tv, const_cast<Torus*>(kTable), 4);
  TLWE out = tlwe_alloc_sample(2 * N);
  for (int u : {1, 2}) {
    Bootstrap_Key bk = new_bootstrap_key(gadget, tlwe, u);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(testing::Message() << "unfolding " << u << " m " << m);
      TLWE c = tlwe_new_sample(Torus(m) << 61, tlwe);
      functional_bootstrap(out, tv, c, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, extracted), kTable[m]), kTol);
      free_tlwe(c);
    }
    free_bootstrap_key(bk);
  }
  kestrel::test::ThreadSetting restore(0);  // back to the default afterwards
  for (int u : {2, 4}) {
    Bootstrap_Key bk = new_bootstrap_key_fourier(gadget, tlwe, u);
    for (int threads : {1, 3}) {
      kestrel_set_threads(threads);
      for (int m = 0; m < 4; ++m) {
        SCOPED_TRACE(testing::Message() << "fourier " << u << " threads " << threads << " m " << m);
        TLWE c = tlwe_new_sample(Torus(m) << 61, tlwe);
        functional_bootstrap(out, tv, c, bk, 4);
        EXPECT_LT(torus_distance(tlwe_phase(out, extracted), kTable[m]), kTol);
        free_tlwe(c);
      }
    }
    free_bootstrap_key(bk);
  }
  free_tlwe(out);
  free_trlwe(tv);
  free_trgsw_key(gadget);
  free_tlwe_key(extracted);
  free_trlwe_key(ring);
  free_tlwe_key(tlwe);
}

}  // namespace
