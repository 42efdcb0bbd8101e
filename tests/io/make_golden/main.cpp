// Writes the golden files of the current format version into a folder: the
// secret keys and one small object of every kind, in the plain form and,
// where it exists, the seeded one (the automorphism-based bootstrap key,
// 1 MB plain, in the seeded form only). Files already in the folder are
// kept as they are: a folder that holds the secret keys lends them to the
// objects written beside them, so that files for a new kind of object join
// the golden files of their version and work with its keys. The files of
// every version stay in tests/data/ and keep loading.
//
//   kestrel-make-golden tests/data/v1
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "kestrel.h"
#include "objects.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Saves obj at path unless a file is there already.
bool save(const std::string& path, const void* obj, kestrel_type type, int flags) {
  if (exists(path)) return true;
  const kestrel_status st = kestrel_save_file(path.c_str(), obj, type, flags);
  if (st != KESTREL_OK) std::fprintf(stderr, "%s: %s\n", path.c_str(), kestrel_status_string(st));
  if (st == KESTREL_OK) std::printf("wrote %s\n", path.c_str());
  return st == KESTREL_OK;
}

template <class Key>
Key load(const std::string& path, kestrel_type type) {
  void* obj = nullptr;
  const kestrel_status st = kestrel_load_file(&obj, type, path.c_str(), 0);
  if (st != KESTREL_OK) std::fprintf(stderr, "%s: %s\n", path.c_str(), kestrel_status_string(st));
  return static_cast<Key>(obj);
}

// The folder's secret keys, or fresh ones when it has none.
kestrel::test::SecretKeys secret_keys(const std::string& dir) {
  using namespace kestrel::test;
  if (!exists(dir + "tlwe_key.kst")) return SecretKeys::make(small_sizes());
  SecretKeys keys;
  keys.tlwe = load<TLWE_Key>(dir + "tlwe_key.kst", KESTREL_TYPE_TLWE_KEY);
  keys.gsw = load<TRGSW_Key>(dir + "trgsw_key.kst", KESTREL_TYPE_TRGSW_KEY);
  keys.gsw_ga = load<TRGSW_Key>(dir + "trgsw_key_ga.kst", KESTREL_TYPE_TRGSW_KEY);
  if (keys.gsw != nullptr) keys.ring = keys.gsw->trlwe_key;
  if (keys.gsw_ga != nullptr) keys.ring_ga = keys.gsw_ga->trlwe_key;
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  using namespace kestrel::test;
  const SecretKeys keys = secret_keys(dir);
  if (keys.tlwe == nullptr || keys.gsw == nullptr || keys.gsw_ga == nullptr) return 1;
  ObjectSet set(small_sizes(), keys);
  bool ok = save(dir + "trgsw_key_ga.kst", set.keys().gsw_ga, KESTREL_TYPE_TRGSW_KEY, 0);
  for (const ObjectKind& kind : object_kinds()) {
    void* obj = set.make(kind);
    if (!set.works(kind, obj)) {
      std::fprintf(stderr, "%s does not work\n", kind.name);
      ok = false;
    }
    if (kind.type != KESTREL_TYPE_BOOTSTRAP_GA_KEY) ok &= save(dir + kind.name + ".kst", obj, kind.type, 0);
    if (seedable(kind.type)) ok &= save(dir + kind.name + ".seeded.kst", obj, kind.type, KESTREL_SEEDED);
    if (kind.type != KESTREL_TYPE_TLWE_KEY && kind.type != KESTREL_TYPE_TRLWE_KEY &&
        kind.type != KESTREL_TYPE_TRGSW_KEY)
      ObjectSet::release(kind.type, obj);
  }
  return ok ? 0 : 1;
}
