// Batches of TLWE key switches: every element is, word for word, what
// tlwe_keyswitch gives for it, for both layouts (and both row widths of the
// compact one), every batch size and thread count, also when outputs write
// over their inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::same_sample;
using kestrel::test::ThreadSetting;

struct Shape {
  const char* name;
  int layout;
  int n_in, n_out, t, base_bit;
  double sigma;  // of the output key; the compact layout takes narrower rows for a larger one
  int row_bits;  // compact layout: the width the key must have chosen
};

// Table keys of a few shapes; compact keys with every row width, with digit
// magnitudes grouped (base_bit <= 4) and multiplied (base_bit 6).
const Shape kShapes[] = {
    {"table 96->40 t5 b3", KESTREL_TLWE_KS_TABLE, 96, 40, 5, 3, 1e-9, 64},
    {"table 64->72 t2 b6", KESTREL_TLWE_KS_TABLE, 64, 72, 2, 6, 1e-9, 64},
    {"compact 96->40 t5 b3, 64-bit rows", KESTREL_TLWE_KS_COMPACT, 96, 40, 5, 3, 0.0, 64},
    {"compact 96->40 t5 b3, 32-bit rows", KESTREL_TLWE_KS_COMPACT, 96, 40, 5, 3, 3.7e-9, 32},
    {"compact 64->72 t2 b6, 32-bit rows", KESTREL_TLWE_KS_COMPACT, 64, 72, 2, 6, 3.7e-9, 32},
    {"compact 96->40 t5 b3, 24-bit rows", KESTREL_TLWE_KS_COMPACT, 96, 40, 5, 3, 1e-6, 24},
    {"compact 64->72 t2 b6, 24-bit rows", KESTREL_TLWE_KS_COMPACT, 64, 72, 2, 6, 1e-6, 24},
    {"compact 32->32 t4 b16, 64-bit rows", KESTREL_TLWE_KS_COMPACT, 32, 32, 4, 16, 0.0, 64},
};

TLWE_KS_Key make_key(const Shape& sh, TLWE_Key out_key, TLWE_Key in_key) {
  return sh.layout == KESTREL_TLWE_KS_TABLE ? tlwe_new_KS_key(out_key, in_key, sh.t, sh.base_bit)
                                            : tlwe_new_compact_KS_key(out_key, in_key, sh.t, sh.base_bit);
}

TEST(TlweKeyswitchBatch, EveryElementAsTheSingleSwitch) {
  for (const Shape& sh : kShapes) {
    TLWE_Key in_key = tlwe_new_bounded_key(sh.n_in, 4, 1e-9);
    TLWE_Key out_key = tlwe_new_binary_key(sh.n_out, sh.sigma);
    TLWE_KS_Key ks = make_key(sh, out_key, in_key);
    ASSERT_EQ(ks->layout, sh.layout) << sh.name;
    if (sh.layout == KESTREL_TLWE_KS_COMPACT) {
      ASSERT_EQ(ks->row_bits, sh.row_bits) << sh.name;
    }
    // 300: two chunks of elements (at most 256 each), each walking the key.
    for (int count : {1, 2, 17, 64, 300}) {
      std::vector<TLWE> in, out, ref;
      for (int i = 0; i < count; ++i) {
        in.push_back(tlwe_new_sample(random_word(), in_key));
        out.push_back(tlwe_alloc_sample(sh.n_out));
        ref.push_back(tlwe_alloc_sample(sh.n_out));
        tlwe_keyswitch(ref[i], in[i], ks);
      }
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << sh.name << " count " << count << " threads " << threads);
        ThreadSetting setting(threads);
        tlwe_keyswitch_batch(out.data(), in.data(), count, ks);
        for (int i = 0; i < count; ++i) EXPECT_TRUE(same_sample(out[i], ref[i])) << "element " << i;
      }
      for (int i = 0; i < count; ++i) {
        free_tlwe(in[i]);
        free_tlwe(out[i]);
        free_tlwe(ref[i]);
      }
    }
    free_tlwe_ks_key(ks);
    free_tlwe_key(out_key);
    free_tlwe_key(in_key);
  }
}

// n_in = n_out: each element one sample, switched over itself.
TEST(TlweKeyswitchBatch, OutputsOverTheirInputs) {
  const int n = 64, count = 17;
  TLWE_Key in_key = tlwe_new_binary_key(n, 1e-9);
  TLWE_Key out_key = tlwe_new_binary_key(n, 1e-9);
  for (int layout : {KESTREL_TLWE_KS_TABLE, KESTREL_TLWE_KS_COMPACT}) {
    SCOPED_TRACE(layout);
    TLWE_KS_Key ks = layout == KESTREL_TLWE_KS_TABLE ? tlwe_new_KS_key(out_key, in_key, 5, 3)
                                                     : tlwe_new_compact_KS_key(out_key, in_key, 5, 3);
    std::vector<TLWE> c, ref;
    for (int i = 0; i < count; ++i) {
      c.push_back(tlwe_new_sample(random_word(), in_key));
      ref.push_back(tlwe_alloc_sample(n));
      tlwe_keyswitch(ref[i], c[i], ks);
    }
    ThreadSetting setting(3);
    tlwe_keyswitch_batch(c.data(), c.data(), count, ks);
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(same_sample(c[i], ref[i])) << "element " << i;
      free_tlwe(c[i]);
      free_tlwe(ref[i]);
    }
    free_tlwe_ks_key(ks);
  }
  free_tlwe_key(out_key);
  free_tlwe_key(in_key);
}

TEST(TlweKeyswitchBatch, EmptyBatchTouchesNothing) {
  TLWE_Key in_key = tlwe_new_binary_key(16, 1e-9);
  TLWE_Key out_key = tlwe_new_binary_key(8, 1e-9);
  TLWE_KS_Key ks = tlwe_new_KS_key(out_key, in_key, 2, 2);
  tlwe_keyswitch_batch(nullptr, nullptr, 0, ks);
  free_tlwe_ks_key(ks);
  free_tlwe_key(out_key);
  free_tlwe_key(in_key);
}

}  // namespace
