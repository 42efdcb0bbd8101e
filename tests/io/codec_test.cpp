// The records that loading builds: every field of a loaded object is what
// key generation and the constructors set (layout, dimensions, row width,
// seeds, which pointers are set), so that the object's operations and its
// free_ operation treat it as one of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "objects.h"

namespace {

using kestrel::test::ObjectKind;
using kestrel::test::ObjectSet;
using kestrel::test::io::Bytes;
using kestrel::test::io::serialize;

// The fields of an object's records in a fixed order: scalars as they are,
// pointers as whether they are set, seeds apart (a key loaded from the plain
// form has none).
struct Record {
  // Fields are compared by index, so two records match only when the same add calls ran in the
  // same order. Repeated names such as "parameter" are told apart by position alone.
  std::vector<std::pair<std::string, long long>> fields;
  std::vector<uint64_t> seeds;

  void add(const std::string& name, long long v) { fields.emplace_back(name, v); }
  // Made and loaded objects live at different addresses, so the record keeps whether the pointer
  // is null, not its value.
  void set(const std::string& name, const void* p) { add(name + " set", p != nullptr); }
  // The bit pattern is kept because a conversion to long long would turn a sigma of 1e-9 into 0
  // and hide a difference.
  void sigma(double s) {
    long long bits;
    std::memcpy(&bits, &s, sizeof bits);
    add("sigma bits", bits);
  }
  // Seeds go in as pairs of words, which the test relies on when it steps through the list by two.
  void seed(const uint64_t s[2]) {
    seeds.push_back(s[0]);
    seeds.push_back(s[1]);
  }

  // Serves both the torus and the DFT form, which share these member names.
  template <class Sample>
  void sample(const std::string& name, Sample c) {
    add(name + ".k", c->k);
    set(name + ".a", c->a);
    add(name + ".b.N", c->b->N);
    // The name holds a literal q, so k = 3 adds three fields of the same name. A wrong k therefore
    // also changes the number of fields.
    for (int q = 0; q < c->k; ++q) add(name + ".a[q].N", c->a[q]->N);
  }
  // A compressed sample: one seed entry in a[0], the others null.
  void compressed(const std::string& name, TRLWE c) {
    add(name + ".k", c->k);
    add(name + ".a[0].N", c->a[0]->N);
    // Starts at 1 and looks at the pointers only: these entries are null here, so reading their N
    // as sample() does would crash.
    for (int q = 1; q < c->k; ++q) set(name + ".a[q]", c->a[q]);
    add(name + ".b.N", c->b->N);
  }
  template <class Gsw>
  void gsw(const std::string& name, Gsw c) {
    add(name + ".l", c->l);
    add(name + ".Bg_bit", c->Bg_bit);
    sample(name + ".samples[0]", c->samples[0]);
  }
  void trlwe_ks(const std::string& name, TRLWE_KS_Key key) {
    add(name + ".k", key->k);
    add(name + ".t", key->t);
    add(name + ".base_bit", key->base_bit);
    sample(name + ".s[0][0]", key->s[0][0]);
    seed(key->seed);
  }
  template <class Key>
  void bootstrap(Key key) {
    // The braced list compiles only while these members share one type; one of another type needs
    // a cast or its own add.
    for (long long v : {key->n, key->k, key->N, key->Bg_bit, key->l, key->unfolding}) add("parameter", v);
    set("s", key->s);
    set("su", key->su);
    seed(key->seed);
  }
};

// The type must be the one obj was made with, since the casts from void* are unchecked. A new kind
// needs a case here: without one both records stay empty and compare equal.
Record record_of(kestrel_type type, void* obj) {
  Record r;
  switch (type) {
    case KESTREL_TYPE_TLWE: {
      auto c = static_cast<TLWE>(obj);
      r.add("n", c->n);
      r.set("a", c->a);
      break;
    }
    case KESTREL_TYPE_TRLWE:
      r.sample("sample", static_cast<TRLWE>(obj));
      break;
    case KESTREL_TYPE_TRLWE_COMPRESSED:
      r.compressed("sample", static_cast<TRLWE>(obj));
      break;
    case KESTREL_TYPE_TRLWE_DFT:
      r.sample("sample", static_cast<TRLWE_DFT>(obj));
      break;
    case KESTREL_TYPE_TRGSW:
      r.gsw("sample", static_cast<TRGSW>(obj));
      break;
    case KESTREL_TYPE_TRGSW_DFT:
      r.gsw("sample", static_cast<TRGSW_DFT>(obj));
      break;
    case KESTREL_TYPE_TRGSW_REG:
      r.gsw("positive", static_cast<TRGSW_REG>(obj)->positive);
      r.gsw("negative", static_cast<TRGSW_REG>(obj)->negative);
      break;
    case KESTREL_TYPE_TLWE_KEY: {
      auto key = static_cast<TLWE_Key>(obj);
      r.add("n", key->n);
      r.sigma(key->sigma);
      break;
    }
    case KESTREL_TYPE_TRLWE_KEY:
    case KESTREL_TYPE_TRGSW_KEY: {
      TRLWE_Key key = static_cast<TRLWE_Key>(obj);
      // For a TRGSW key the pointer cast above is not yet a ring key; it must not be read until it
      // is replaced by the inner trlwe_key.
      if (type == KESTREL_TYPE_TRGSW_KEY) {
        // owns_trlwe_key differs by design: a loaded key owns its ring key.
        auto g = static_cast<TRGSW_Key>(obj);
        r.add("l", g->l);
        r.add("Bg_bit", g->Bg_bit);
        key = g->trlwe_key;
      }
      r.add("k", key->k);
      r.add("N", key->s[0]->N);
      r.sigma(key->sigma);
      break;
    }
    case KESTREL_TYPE_TLWE_KS_KEY:
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      auto key = static_cast<TLWE_KS_Key>(obj);
      for (long long v : {key->n, key->t, key->base_bit, key->layout, key->n_out, key->row_bits})
        r.add("parameter", v);
      r.set("s", key->s);
      r.set("rows", key->rows);
      // A key without the s table stops at its parameters, pointer flags and seed.
      if (key->s != nullptr) {
        r.add("s[0][0][0].n", key->s[0][0][0]->n);
        // With base_bit 2 there are 3 entries per digit, so the last index is 2.
        const int entries = (1 << key->base_bit) - 1;
        TLWE last = key->s[key->n - 1][key->t - 1][entries - 1];
        r.add("last entry n", last->n);
        // One block of records and one of masks, entry by entry.
        r.add("records in one block", last - key->s[0][0][0]);
        // Distance in mask words between the first and last entry. It grows with the row stride,
        // so a different row width shows here even when n agrees. In the line above, n = 4, t = 3,
        // base_bit = 2 gives 36 entries, 35 records apart when laid out consecutively.
        r.add("masks in one block", last->a - key->s[0][0][0]->a);
      }
      r.seed(key->seed);
      break;
    }
    case KESTREL_TYPE_TRLWE_KS_KEY:
      r.trlwe_ks("key", static_cast<TRLWE_KS_Key>(obj));
      break;
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      auto arr = static_cast<TRLWE_KS_Key*>(obj);
      // The array carries no length of its own, so the count is worked out from the ring size of
      // its first key.
      const int N = arr[0]->s[0][0]->b->N;
      // A private pair has 2 keys and an automorphism set N; the CDKS21 count is replaced below by
      // log2 N, so N = 16 stops at 4.
      int count = type == KESTREL_TYPE_TRLWE_PRIV_KS_KEY ? 2 : N;
      if (type == KESTREL_TYPE_PACKING1_KS_KEY_CDKS21)
        for (count = 0; (1 << count) < N;) ++count;
      for (int c = 0; c < count; ++c) r.trlwe_ks("key " + std::to_string(c), arr[c]);
      break;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      // No seed() call in this case or the next: the seed list stays empty and the test's seed
      // comparisons have nothing to compare.
      auto key = static_cast<LUT_Packing_KS_Key>(obj);
      for (long long v : {key->n, key->t, key->base_bit, key->torus_base}) r.add("parameter", v);
      r.compressed("s[0][0][0][0]", key->s[0][0][0][0]);
      break;
    }
    case KESTREL_TYPE_GENERIC_KS_KEY: {
      auto key = static_cast<Generic_KS_Key>(obj);
      for (long long v : {key->n, key->t, key->base_bit, key->include_b}) r.add("parameter", v);
      r.compressed("s[0][0][0]", key->s[0][0][0]);
      break;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY: {
      auto key = static_cast<Bootstrap_Key>(obj);
      r.bootstrap(key);
      // Either table may be null; bootstrap() has already recorded which, so a mismatch still
      // shows.
      if (key->s != nullptr) r.gsw("s[0]", key->s[0]);
      if (key->su != nullptr) r.gsw("su[0]", key->su[0]);
      break;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER: {
      auto key = static_cast<Bootstrap_Key>(obj);
      r.bootstrap(key);
      r.add("layout", key->layout);
      r.set("sf", key->sf);
      r.gsw("sf[0]", key->sf[0]);
      break;
    }
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY: {
      auto key = static_cast<Bootstrap_GA_Key>(obj);
      r.bootstrap(key);
      r.gsw("s[0]", key->s[0]);
      r.set("ak", key->ak);
      // Each of the N keys adds its own seed after the bootstrap key's: N = 16 gives 17 pairs, 34
      // words.
      for (int c = 0; c < key->N; ++c) r.trlwe_ks("ak " + std::to_string(c), key->ak[c]);
      break;
    }
  }
  return r;
}

// Every kind, in each of its forms: the loaded records have the fields of
// the made ones; a seeded load has the original's seeds, a plain load none.
TEST(LoadedRecords, HaveEveryFieldGenerationSets) {
  ObjectSet& set = kestrel::test::io::small_set();
  for (const ObjectKind& kind : kestrel::test::object_kinds()) {
    void* made = set.make(kind);
    // Taken once and compared with both loads; the record holds copied values, not pointers into
    // the object.
    const Record want = record_of(kind.type, made);
    for (int flags : {0, int{KESTREL_SEEDED}}) {
      if (flags != 0 && !kestrel::test::seedable(kind.type)) continue;
      SCOPED_TRACE(std::string(kind.name) + (flags ? " seeded" : " plain"));
      const Bytes image = serialize(made, kind.type, flags);
      void* loaded = nullptr;
      ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&loaded, kind.type, image.data(), image.size(), 0));
      const Record got = record_of(kind.type, loaded);
      // Must stop the test on a mismatch, because the loop below indexes got by the size of want.
      ASSERT_EQ(want.fields.size(), got.fields.size());
      for (size_t f = 0; f < want.fields.size(); ++f)
        EXPECT_EQ(want.fields[f], got.fields[f]) << "field " << f;
      if (flags != 0) {
        EXPECT_EQ(want.seeds, got.seeds);
      } else {
        // Comparing whole vectors also checks the count: a plain load must have as many seed words
        // as the original, all zero.
        EXPECT_EQ(std::vector<uint64_t>(want.seeds.size(), 0), got.seeds);
      }
      // Every seed a generated key has is set (zero would mark no seed).
      for (size_t s = 0; s + 1 < want.seeds.size(); s += 2)
        EXPECT_TRUE(want.seeds[s] != 0 || want.seeds[s + 1] != 0) << "seed " << s / 2;
      // Checked apart because record_of leaves this flag out of the compared fields.
      if (kind.type == KESTREL_TYPE_TRGSW_KEY) {
        EXPECT_EQ(0, static_cast<TRGSW_Key>(made)->owns_trlwe_key);
        EXPECT_EQ(1, static_cast<TRGSW_Key>(loaded)->owns_trlwe_key);
      }
      ObjectSet::release(kind.type, loaded);
    }
    // Secret keys obtained from the shared set are not released here, whereas the loaded copies
    // above are released for every kind.
    if (kind.type != KESTREL_TYPE_TLWE_KEY && kind.type != KESTREL_TYPE_TRLWE_KEY &&
        kind.type != KESTREL_TYPE_TRGSW_KEY)
      ObjectSet::release(kind.type, made);
  }
}

}  // namespace
