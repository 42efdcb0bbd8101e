// Trivial test vectors for bootstrapping: the blocks of one table in order,
// and several tables interleaved entry by entry.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;

TEST(TorusPacking, BlocksHoldTheEntriesInOrder) {
  const int N = 2048;
  std::vector<Torus> in(N);
  for (Torus& x : in) x = random_word();
  TRLWE out = trlwe_alloc_new_sample(1, N);
  for (int size : {1, 4, 16, N}) {
    SCOPED_TRACE(size);
    trlwe_torus_packing(out, in.data(), size);
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(out->b->coeffs[i], in[i / (N / size)]) << i;
      ASSERT_EQ(out->a[0]->coeffs[i], 0u) << i;
    }
  }
  free_trlwe(out);
}

TEST(TorusPacking, ManyTablesAreInterleavedEntryByEntry) {
  const int N = 2048;
  // Table j, entry i holds 16 j + i + 1.
  Torus in[8];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) in[j * 4 + i] = 16 * j + i + 1;
  TRLWE out = trlwe_alloc_new_sample(1, N);
  trlwe_torus_packing_many_LUT(out, in, 4, 2);
  // Blocks of 256: (entry 0, table 0), (entry 0, table 1), (entry 1, table 0), ...
  for (int blk = 0; blk < 8; ++blk)
    for (int c = 0; c < 256; ++c) {
      const int i = blk / 2, j = blk % 2;
      ASSERT_EQ(out->b->coeffs[blk * 256 + c], Torus(16 * j + i + 1)) << blk << " " << c;
      ASSERT_EQ(out->a[0]->coeffs[blk * 256 + c], 0u);
    }
  free_trlwe(out);
}

}  // namespace
