// Writes the seed corpus of the fuzz targets: for every kind of tiny object,
// in each of its forms, its image without the trailing checksum, into
// FOLDER/<type>/<kind>[.seeded] (the folder of its type's target).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "io/io.h"
#include "kestrel.h"
#include "objects.h"

namespace {

// The file stem of each type's target.
const char* type_folder(kestrel_type type) {
  // A type without a case leaves the switch and gets the fallback name after it, so a new kind of
  // object needs its own case here to land in its target's folder.
  switch (type) {
    case KESTREL_TYPE_TLWE:
      return "tlwe";
    case KESTREL_TYPE_TRLWE:
      return "trlwe";
    case KESTREL_TYPE_TRLWE_COMPRESSED:
      return "trlwe_compressed";
    case KESTREL_TYPE_TRLWE_DFT:
      return "trlwe_dft";
    case KESTREL_TYPE_TRGSW:
      return "trgsw";
    case KESTREL_TYPE_TRGSW_DFT:
      return "trgsw_dft";
    case KESTREL_TYPE_TRGSW_REG:
      return "trgsw_reg";
    case KESTREL_TYPE_TLWE_KEY:
      return "tlwe_key";
    case KESTREL_TYPE_TRLWE_KEY:
      return "trlwe_key";
    case KESTREL_TYPE_TRGSW_KEY:
      return "trgsw_key";
    case KESTREL_TYPE_TLWE_KS_KEY:
      return "tlwe_ks_key";
    case KESTREL_TYPE_TRLWE_KS_KEY:
      return "trlwe_ks_key";
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
      return "trlwe_priv_ks_key";
    case KESTREL_TYPE_LUT_PACKING_KS_KEY:
      return "lut_packing_ks_key";
    case KESTREL_TYPE_GENERIC_KS_KEY:
      return "generic_ks_key";
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
      return "packing1_ks_key_cdks21";
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
      return "automorphism_ks_keyset";
    case KESTREL_TYPE_BOOTSTRAP_KEY:
      return "bootstrap_key";
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      return "bootstrap_ga_key";
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
      return "tlwe_ks_key_compact";
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      return "bootstrap_key_fourier";
  }
  return "unknown";
}

// Serializes in memory first, so a failed serialization leaves no file behind. Returns false when
// serializing, opening, writing or closing fails.
bool write(const std::string& path, const void* obj, kestrel_type type, int flags) {
  std::vector<uint8_t> image(kestrel_serialized_size(obj, type, flags));
  size_t written = 0;
  if (kestrel_serialize(image.data(), image.size(), &written, obj, type, flags) != KESTREL_OK) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // The checksum is the tail of the image, so a shorter write drops it. load_fuzz.cpp appends a
  // fresh one to each input; with the old one kept, those bytes would count as part of the body.
  const size_t body = written - kestrel::io::kChecksumBytes;
  const bool ok = std::fwrite(image.data(), 1, body, f) == body;
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts because buffered bytes may only reach the disk here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  using namespace kestrel::test;
  const std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  // The fuzz target builds its own object set from the same tiny sizes.
  ObjectSet set(tiny_sizes(), SecretKeys::make(tiny_sizes()));
  bool ok = true;
  for (const ObjectKind& kind : object_kinds()) {
    const std::string folder = dir + "/" + type_folder(kind.type);
    ::mkdir(folder.c_str(), 0755);
    void* obj = set.make(kind);
    // &= does not short-circuit: a failed file makes the exit status 1, but the remaining seeds
    // are still written.
    ok &= write(folder + "/" + kind.name, obj, kind.type, 0);
    if (seedable(kind.type))
      ok &= write(folder + "/" + kind.name + ".seeded", obj, kind.type, KESTREL_SEEDED);
    // Secret key types are exempt here, while load_fuzz.cpp releases them too: there the object
    // comes from kestrel_deserialize, not from a set.
    if (kind.type != KESTREL_TYPE_TLWE_KEY && kind.type != KESTREL_TYPE_TRLWE_KEY &&
        kind.type != KESTREL_TYPE_TRGSW_KEY)
      ObjectSet::release(kind.type, obj);
  }
  return ok ? 0 : 1;
}
