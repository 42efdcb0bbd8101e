// Multi-value bootstrapping: several tables from one blind rotation
// (CLOT21), the two phases of the table-independent form, and the unfolded
// form serving several test vectors from one first phase.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::torus_distance;
using kestrel::test::bootstrap::four_block_tv;
using kestrel::test::bootstrap::kBgBit;
using kestrel::test::bootstrap::Keys;
using kestrel::test::bootstrap::kL;
using kestrel::test::bootstrap::kN;
using kestrel::test::bootstrap::kn;
using kestrel::test::bootstrap::kTable;
using kestrel::test::bootstrap::kTol;

TEST(MultiValue, CLOT21TwoMessagesEightTables) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  // Eight tables of two entries with distinct, well separated values.
  Torus in[16];
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 2; ++i) in[j * 2 + i] = (Torus(j * 2 + i) << 59) + (Torus{1} << 57);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing_many_LUT(tv, in, 2, 8);
  TLWE* out = tlwe_alloc_sample_array(8, kN);
  for (int m = 0; m < 2; ++m) {
    TLWE c = tlwe_new_sample(Torus(m) << 62, keys.tlwe);
    multivalue_bootstrap_CLOT21(out, tv, c, bk, 2, 8);
    for (int j = 0; j < 8; ++j)
      EXPECT_LT(torus_distance(tlwe_phase(out[j], keys.extracted), in[j * 2 + m]), kTol)
          << "m " << m << " table " << j;
    free_tlwe(c);
  }
  free_tlwe_array(out, 8);
  free_trlwe(tv);
  free_bootstrap_key(bk);
}

TEST(MultiValue, PhasesOneAndTwoEvaluateEveryTable) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  const Torus c = Torus{1} << 60;  // 1/(4 torus_base)
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    TRLWE* rot = trlwe_alloc_new_sample_array(5, 1, kN);
    TLWE in = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
    multivalue_bootstrap_phase1(rot, in, bk, 4);
    // The sum entry carries 2c on both sides of coefficient 0 (the scaling
    // extraction reads positions -1 and 0).
    const std::vector<Torus> sum = phase_of(rot[4], keys.ring);
    EXPECT_LT(torus_distance(sum[0], 2 * c), kTol);
    EXPECT_LT(torus_distance(Torus{0} - sum[kN - 1], 2 * c), kTol);
    // Every table of four 2-bit entries, including those whose last entry
    // has a bit set ({3, 1, 2, 3} among them).
    TLWE out = tlwe_alloc_sample(kN);
    for (int t = 0; t < 256; ++t) {
      int table[4] = {t & 3, (t >> 2) & 3, (t >> 4) & 3, (t >> 6) & 3};
      multivalue_bootstrap_phase2(out, table, rot, 4, 2);
      ASSERT_LT(torus_distance(tlwe_phase(out, keys.extracted), Torus(table[m]) << 61), kTol)
          << "table " << table[0] << table[1] << table[2] << table[3];
    }
    free_tlwe(out);
    free_tlwe(in);
    free_trlwe_array(rot, 5);
  }
  free_bootstrap_key(bk);
}

TEST(MultiValue, UnfoldedPhaseTwoServesSeveralTestVectors) {
  Keys keys;
  for (int u : {2, 4}) {
    SCOPED_TRACE(u);
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    const Torus other[4] = {kTable[3], kTable[1], kTable[0], kTable[2]};
    TRLWE tv1 = four_block_tv(kTable);
    TRLWE tv2 = four_block_tv(other);
    TRGSW_DFT* sa = trgsw_alloc_new_DFT_sample_array(kn / u, kL, kBgBit, 1, kN);
    TLWE out = tlwe_alloc_sample(kN);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m);
      TLWE in = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
      multivalue_bootstrap_UBR_phase1(sa, in, bk);
      multivalue_bootstrap_UBR_phase2(out, tv1, in, sa, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), kTable[m]), kTol);
      multivalue_bootstrap_UBR_phase2(out, tv2, in, sa, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), other[m]), kTol);
      free_tlwe(in);
    }
    free_tlwe(out);
    for (int i = 0; i < kn / u; ++i) free_trgsw(sa[i]);
    std::free(sa);
    free_trlwe(tv2);
    free_trlwe(tv1);
    free_bootstrap_key(bk);
  }
}

}  // namespace
