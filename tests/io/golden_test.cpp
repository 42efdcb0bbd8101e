// Golden files of format version 1 (tests/data/v1, written once by
// kestrel-make-golden): every one still loads, and every object still does
// its work with the secret keys stored beside it: samples decrypt to their
// fixed messages, keys switch, pack and bootstrap fresh samples.
#include <gtest/gtest.h>

#include <string>

#include "kestrel.h"
#include "objects.h"

namespace {

using kestrel::test::ObjectKind;
using kestrel::test::ObjectSet;
using kestrel::test::SecretKeys;

const std::string kDir = std::string(KESTREL_TEST_DATA) + "/v1/";

void* load(const std::string& name, kestrel_type type) {
  void* obj = nullptr;
  const kestrel_status st = kestrel_load_file(&obj, type, (kDir + name).c_str(), 0);
  EXPECT_EQ(KESTREL_OK, st) << name << ": " << kestrel_status_string(st);
  return obj;
}

TEST(GoldenFiles, VersionOneStillLoadsAndWorks) {
  SecretKeys keys;
  keys.tlwe = static_cast<TLWE_Key>(load("tlwe_key.kst", KESTREL_TYPE_TLWE_KEY));
  keys.gsw = static_cast<TRGSW_Key>(load("trgsw_key.kst", KESTREL_TYPE_TRGSW_KEY));
  keys.gsw_ga = static_cast<TRGSW_Key>(load("trgsw_key_ga.kst", KESTREL_TYPE_TRGSW_KEY));
  ASSERT_TRUE(keys.tlwe != nullptr && keys.gsw != nullptr && keys.gsw_ga != nullptr);
  keys.ring = keys.gsw->trlwe_key;
  keys.ring_ga = keys.gsw_ga->trlwe_key;
  ObjectSet set(kestrel::test::small_sizes(), keys);
  for (const ObjectKind& kind : kestrel::test::object_kinds()) {
    for (bool seeded : {false, true}) {
      if (seeded && !kestrel::test::seedable(kind.type)) continue;
      if (!seeded && kind.type == KESTREL_TYPE_BOOTSTRAP_GA_KEY) continue;  // kept seeded only
      const std::string name = std::string(kind.name) + (seeded ? ".seeded.kst" : ".kst");
      SCOPED_TRACE(name);
      void* obj = load(name, kind.type);
      if (obj == nullptr) continue;
      EXPECT_TRUE(set.works(kind, obj));
      ObjectSet::release(kind.type, obj);
    }
  }
}

}  // namespace
