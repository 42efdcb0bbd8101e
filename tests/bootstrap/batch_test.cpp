// Batches of bootstraps: every element is, word for word, what the single
// operation gives for it, for every key layout, batch size and thread count,
// also when outputs write over their inputs; the per-element path of other
// layouts; several user threads batching with one shared key at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::same_sample;
using kestrel::test::ThreadSetting;
using kestrel::test::torus_distance;
using kestrel::test::bootstrap::four_block_tv;
using kestrel::test::bootstrap::Keys;
using kestrel::test::bootstrap::kN;
using kestrel::test::bootstrap::kTable;
using kestrel::test::bootstrap::kTol;

// Three tables of the same values in different orders.
constexpr Torus kTables[3][4] = {{kTable[0], kTable[1], kTable[2], kTable[3]},
                                 {kTable[3], kTable[2], kTable[1], kTable[0]},
                                 {kTable[1], kTable[3], kTable[0], kTable[2]}};

// count fresh encryptions of the messages i % 4 (of 4), the three tables'
// test vectors taken in turn (the same pointer repeats), outputs and
// reference outputs.
struct Batch {
  std::vector<TLWE> in, out, ref;
  std::vector<TRLWE> tv;
  TRLWE tvs[3];

  Batch(const Keys& keys, int count) {
    for (int t = 0; t < 3; ++t) tvs[t] = four_block_tv(kTables[t]);
    for (int i = 0; i < count; ++i) {
      in.push_back(tlwe_new_sample(static_cast<Torus>(i % 4) << 61, keys.tlwe));
      out.push_back(tlwe_alloc_sample(kN));
      ref.push_back(tlwe_alloc_sample(kN));
      tv.push_back(tvs[i % 3]);
    }
  }
  ~Batch() {
    for (TLWE c : in) free_tlwe(c);
    for (TLWE c : out) free_tlwe(c);
    for (TLWE c : ref) free_tlwe(c);
    for (TRLWE t : tvs) free_trlwe(t);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  int size() const { return static_cast<int>(in.size()); }
  // The element whose output differs from its reference, or -1.
  int first_difference() const {
    for (int i = 0; i < size(); ++i)
      if (!same_sample(out[i], ref[i])) return i;
    return -1;
  }
};

constexpr int kCounts[] = {1, 2, 17, 64};
constexpr int kThreadCounts[] = {1, 3, 8};

TEST(BootstrapBatch, EveryElementAsTheSingleOperationForEveryLayoutSizeAndThreadCount) {
  Keys keys;
  // Plain, unfolded 2 and 4 (grouped rotations), and the frequency-domain
  // layout of group 2, which the batch serves element by element.
  for (int layout = 0; layout < 4; ++layout) {
    const int u = layout < 3 ? 1 << layout : 2;
    Bootstrap_Key bk = layout < 3 ? new_bootstrap_key(keys.gadget, keys.tlwe, u)
                                  : new_bootstrap_key_fourier(keys.gadget, keys.tlwe, u);
    for (int count : kCounts) {
      Batch b(keys, count);
      for (int i = 0; i < count; ++i) functional_bootstrap(b.ref[i], b.tv[i], b.in[i], bk, 4);
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(testing::Message() << "layout " << layout << " group " << u << " count " << count
                                        << " threads " << threads);
        ThreadSetting setting(threads);
        functional_bootstrap_batch(b.out.data(), b.tv.data(), b.in.data(), count, bk, 4);
        EXPECT_EQ(b.first_difference(), -1);
      }
      // The bootstraps are right too, not only alike.
      for (int i = 0; i < count; ++i) {
        EXPECT_LT(torus_distance(tlwe_phase(b.out[i], keys.extracted), kTables[i % 3][i % 4]), kTol)
            << "element " << i;
      }
    }
    free_bootstrap_key(bk);
  }
}

TEST(BootstrapBatch, ProgrammableAsTheSingleOperation) {
  Keys keys;
  for (int u : {1, 2}) {
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    for (int count : {1, 17}) {
      Batch b(keys, count);
      for (int i = 0; i < count; ++i) programmable_bootstrap(b.ref[i], b.tv[i], b.in[i], bk, 3, 0, 0);
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "unfolding " << u << " count " << count << " threads " << threads);
        ThreadSetting setting(threads);
        programmable_bootstrap_batch(b.out.data(), b.tv.data(), b.in.data(), count, bk, 3);
        EXPECT_EQ(b.first_difference(), -1);
      }
    }
    free_bootstrap_key(bk);
  }
}

// Outputs over their inputs: an input dimension equal to the extracted one
// (n = k N), so that each element is one sample, read and then written.
TEST(BootstrapBatch, OutputsOverTheirInputs) {
  Keys keys(kN);
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 2);
  const int count = 17;
  Batch b(keys, count);
  std::vector<TLWE> ref_p(count);
  for (int i = 0; i < count; ++i) {
    functional_bootstrap(b.ref[i], b.tv[i], b.in[i], bk, 4);
    ref_p[i] = tlwe_alloc_sample(kN);
    programmable_bootstrap(ref_p[i], b.tv[i], b.in[i], bk, 3, 0, 0);
    // out holds a copy of the input, then becomes its own input.
    std::memcpy(b.out[i]->a, b.in[i]->a, sizeof(Torus) * kN);
    b.out[i]->b = b.in[i]->b;
  }
  std::vector<TLWE> copy(count);
  for (int i = 0; i < count; ++i) {
    copy[i] = tlwe_alloc_sample(kN);
    std::memcpy(copy[i]->a, b.in[i]->a, sizeof(Torus) * kN);
    copy[i]->b = b.in[i]->b;
  }
  ThreadSetting setting(3);
  functional_bootstrap_batch(b.out.data(), b.tv.data(), b.out.data(), count, bk, 4);
  EXPECT_EQ(b.first_difference(), -1);
  programmable_bootstrap_batch(copy.data(), b.tv.data(), copy.data(), count, bk, 3);
  for (int i = 0; i < count; ++i) EXPECT_TRUE(same_sample(copy[i], ref_p[i])) << "element " << i;
  for (TLWE c : copy) free_tlwe(c);
  for (TLWE c : ref_p) free_tlwe(c);
  free_bootstrap_key(bk);
}

TEST(BootstrapBatch, AutomorphismKeyAsTheSingleOperation) {
  Keys keys;
  Bootstrap_GA_Key ga = new_bootstrap_key_ga(keys.gadget, keys.tlwe);
  for (int count : {1, 17}) {
    Batch b(keys, count);
    for (int i = 0; i < count; ++i) functional_bootstrap_ga(b.ref[i], b.tv[i], b.in[i], ga, 4);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "count " << count << " threads " << threads);
      ThreadSetting setting(threads);
      functional_bootstrap_ga_batch(b.out.data(), b.tv.data(), b.in.data(), count, ga, 4);
      EXPECT_EQ(b.first_difference(), -1);
    }
  }
  free_bootstrap_key_ga(ga);
}

// The path of layouts without a grouped rotation: the single operation on
// every element, on the library's threads.
TEST(BootstrapBatch, PerElementPathAsTheGroupedOne) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  Batch b(keys, 17);
  ThreadSetting setting(4);
  functional_bootstrap_batch(b.ref.data(), b.tv.data(), b.in.data(), 17, bk, 4);
  kestrel::bootstrap::functional_bootstrap_batch_each(b.out.data(), b.tv.data(), b.in.data(), 17, bk, 4);
  EXPECT_EQ(b.first_difference(), -1);
  free_bootstrap_key(bk);
}

TEST(BootstrapBatch, EmptyBatchTouchesNothing) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  functional_bootstrap_batch(nullptr, nullptr, nullptr, 0, bk, 4);
  programmable_bootstrap_batch(nullptr, nullptr, nullptr, 0, bk, 3);
  free_bootstrap_key(bk);
}

// Several user threads at once, each running batches on library threads of
// its own with one shared bootstrap key and one shared switching key
// (ThreadSanitizer runs this): bootstraps, then the switch of their results
// back to the input key.
TEST(BootstrapBatch, UserThreadsShareOneKey) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  TLWE_KS_Key ks = tlwe_new_KS_key(keys.tlwe, keys.extracted, 4, 3);
  constexpr int kUsers = 4;
  constexpr int kCount = 9;
  const int n = keys.tlwe->n;
  std::vector<std::unique_ptr<Batch>> batches;
  // Per user: the switched outputs and their references.
  std::vector<std::vector<TLWE>> small(kUsers), small_ref(kUsers);
  for (int t = 0; t < kUsers; ++t) {
    batches.push_back(std::make_unique<Batch>(keys, kCount));
    Batch& b = *batches.back();
    for (int i = 0; i < kCount; ++i) {
      functional_bootstrap(b.ref[i], b.tv[i], b.in[i], bk, 4);
      small[t].push_back(tlwe_alloc_sample(n));
      small_ref[t].push_back(tlwe_alloc_sample(n));
      tlwe_keyswitch(small_ref[t][i], b.ref[i], ks);
    }
  }
  ThreadSetting setting(3);
  std::vector<std::thread> users;
  for (int t = 0; t < kUsers; ++t)
    users.emplace_back([&, t] {
      Batch& b = *batches[t];
      for (int round = 0; round < 2; ++round) {
        functional_bootstrap_batch(b.out.data(), b.tv.data(), b.in.data(), kCount, bk, 4);
        tlwe_keyswitch_batch(small[t].data(), b.out.data(), kCount, ks);
      }
    });
  for (std::thread& u : users) u.join();
  for (int t = 0; t < kUsers; ++t) {
    EXPECT_EQ(batches[t]->first_difference(), -1) << "user " << t;
    for (int i = 0; i < kCount; ++i) {
      EXPECT_TRUE(same_sample(small[t][i], small_ref[t][i])) << "user " << t << " element " << i;
      free_tlwe(small[t][i]);
      free_tlwe(small_ref[t][i]);
    }
  }
  free_tlwe_ks_key(ks);
  free_bootstrap_key(bk);
}

}  // namespace
