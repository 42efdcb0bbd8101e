// Writes the golden files of the current format version into a folder: the
// secret keys and one small object of every kind, in the plain form and,
// where it exists, the seeded one (the automorphism-based bootstrap key,
// 1 MB plain, in the seeded form only). Run it only for a new format
// version: the files of every version stay in tests/data/ and keep loading.
//
//   kestrel-make-golden tests/data/v1
#include <cstdio>
#include <string>

#include "kestrel.h"
#include "objects.h"

namespace {

bool save(const std::string& path, const void* obj, kestrel_type type, int flags) {
  const kestrel_status st = kestrel_save_file(path.c_str(), obj, type, flags);
  if (st != KESTREL_OK) std::fprintf(stderr, "%s: %s\n", path.c_str(), kestrel_status_string(st));
  return st == KESTREL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  using namespace kestrel::test;
  ObjectSet set(small_sizes(), SecretKeys::make(small_sizes()));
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
