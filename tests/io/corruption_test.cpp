// Hostile input, deterministically: one tiny valid object of every kind, in
// each of its forms, loaded after every truncation, every single-byte change
// (of the header: every value; of the payload: a few per byte), and a few
// thousand random mutations. Most edits also get their checksum recomputed,
// so that they reach the validation rather than stop at the checksum. Every
// load must either fail with *obj = NULL or give an object that works
// through its operations; under the sanitizer build no fault and no leak.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fixture.h"
#include "kestrel.h"
#include "objects.h"
#include "test_util.h"

namespace {

using kestrel::test::ObjectKind;
using kestrel::test::ObjectSet;
using kestrel::test::io::Bytes;
using kestrel::test::io::fix_checksum;
using kestrel::test::io::serialize;

// Loads may allocate at most twice what the valid object needs: altered
// parameters of a seeded key can ask for far more than its file holds.
constexpr uint64_t kMemoryFactor = 2;
// Positions of the payload tried per form: every byte up to this many, a
// spread of this many beyond (fewer for forms above kLarge).
constexpr size_t kPayloadPositions = 1536;
constexpr size_t kPayloadPositionsLarge = 64;
constexpr int kMutations = 2000;
constexpr int kMutationsLarge = 100;  // forms above 64 KiB
constexpr size_t kLarge = size_t{64} << 10;

class Corruption : public ::testing::TestWithParam<ObjectKind> {
 protected:
  // Loads len bytes at p; an object that loads is exercised and released.
  // Returns the status.
  kestrel_status load(const uint8_t* p, size_t len) {
    const ObjectKind& kind = GetParam();
    void* obj = reinterpret_cast<void*>(1);
    const kestrel_status st = kestrel_deserialize(&obj, kind.type, p, len, max_bytes_);
    if (st != KESTREL_OK) {
      EXPECT_EQ(nullptr, obj) << kestrel_status_string(st);
      return st;
    }
    EXPECT_NE(nullptr, obj);
    if (obj != nullptr) {
      set_->exercise(kind, obj);
      ObjectSet::release(kind.type, obj);
    }
    ++loaded_;
    return st;
  }
  kestrel_status load(const Bytes& b) { return load(b.data(), b.size()); }

  void attack(const void* obj, const Bytes& image) {
    kestrel::io::Params p;
    ASSERT_EQ(KESTREL_OK, kestrel::io::inspect(obj, GetParam().type, &p));
    max_bytes_ = kMemoryFactor * kestrel::io::memory_bytes(GetParam().type, p);
    ASSERT_EQ(KESTREL_OK, load(image));
    const bool large = image.size() > kLarge;

    // Every truncation fails.
    for (size_t len = 0; len < image.size(); ++len) ASSERT_NE(KESTREL_OK, load(image.data(), len)) << len;

    // Every value of every header byte, checksum recomputed; a large form
    // tries a spread of values.
    for (size_t at = 0; at < kestrel::io::kHeaderBytes; ++at) {
      for (int v = 0; v < 256; v += large ? 17 : 1) {
        if (v == image[at]) continue;
        Bytes b = image;
        b[at] = static_cast<uint8_t>(v);
        fix_checksum(b);
        load(b);
      }
    }

    // Payload and checksum bytes: with the checksum recomputed two flips
    // (loads that may succeed), without it one (which must fail).
    const size_t payload = image.size() - kestrel::io::kHeaderBytes;
    const size_t positions = large ? kPayloadPositionsLarge : kPayloadPositions;
    const size_t step = payload > positions ? payload / positions : 1;
    for (size_t at = kestrel::io::kHeaderBytes; at < image.size(); at += step) {
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
        Bytes b = image;
        b[at] ^= flip;
        fix_checksum(b);
        load(b);
      }
      Bytes b = image;
      b[at] ^= 0xff;
      ASSERT_NE(KESTREL_OK, load(b)) << "byte " << at << " changed, checksum kept";
    }

    // Random mutations: a few bytes changed, inserted or removed, most
    // aimed at the header, most with the checksum recomputed.
    std::mt19937_64 rng(0x6b657374 + static_cast<uint64_t>(image.size()));
    const int mutations = large ? kMutationsLarge : kMutations;
    for (int m = 0; m < mutations; ++m) {
      Bytes b = image;
      const int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits && !b.empty(); ++e) {
        const bool header = rng() % 4 != 0;
        const size_t at = header ? rng() % kestrel::io::kHeaderBytes : rng() % b.size();
        switch (rng() % 8) {
          case 0:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
            break;
          case 1:
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
            break;
          default:
            b[at % b.size()] = static_cast<uint8_t>(rng());
        }
      }
      if (rng() % 4 != 0) fix_checksum(b);
      load(b);
    }
  }

  ObjectSet* set_ = &kestrel::test::io::tiny_set();
  int loaded_ = 0;
  uint64_t max_bytes_ = 0;
};

TEST_P(Corruption, EveryLoadFailsCleanlyOrGivesAWorkingObject) {
  // Thousands of loads, each working object exercised: on the caller alone,
  // so that no parallel region per bootstrap wakes (and, on a loaded
  // machine, waits for) the library's threads.
  kestrel::test::ThreadSetting one_thread(1);
  const ObjectKind& kind = GetParam();
  void* obj = set_->make(kind);
  for (int flags : {0, int{KESTREL_SEEDED}}) {
    if (flags != 0 && !kestrel::test::seedable(kind.type)) continue;
    SCOPED_TRACE(flags ? "seeded" : "plain");
    // The GA key is large even when tiny (N >= 256): its seeded form only.
    if (flags == 0 && kind.type == KESTREL_TYPE_BOOTSTRAP_GA_KEY) continue;
    attack(obj, serialize(obj, kind.type, flags));
  }
  // Edits of values that the format does not constrain (bodies, masks,
  // seeds, key coefficients) load: the run must have met some.
  EXPECT_GT(loaded_, 1);
  if (kind.type != KESTREL_TYPE_TLWE_KEY && kind.type != KESTREL_TYPE_TRLWE_KEY &&
      kind.type != KESTREL_TYPE_TRGSW_KEY)
    ObjectSet::release(kind.type, obj);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Corruption, ::testing::ValuesIn(kestrel::test::object_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
