// libFuzzer target of one loader, the type given by KESTREL_FUZZ_TYPE at
// build time (one binary per type, preset `fuzz`). An input is an object's
// image without its trailing checksum: the target appends the right one, so
// that mutations reach the validation instead of stopping at the checksum,
// and loads the image under a memory bound. An object that loads is used
// through its operations and released; the sanitizers of the build report
// any fault or leak.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/io.h"
#include "kestrel.h"
#include "objects.h"

namespace {

constexpr size_t kMaxBytes = size_t{16} << 20;

kestrel::test::ObjectSet& object_set() {
  static kestrel::test::ObjectSet set(kestrel::test::tiny_sizes(),
                                      kestrel::test::SecretKeys::make(kestrel::test::tiny_sizes()));
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  image.resize(size + kestrel::io::kChecksumBytes);
  kestrel::io::Checksum sum;
  sum.update(data, size);
  sum.finish(image.data() + size);
  const kestrel_type type = KESTREL_FUZZ_TYPE;
  void* obj = nullptr;
  if (kestrel_deserialize(&obj, type, image.data(), image.size(), kMaxBytes) != KESTREL_OK) {
    if (obj != nullptr) __builtin_trap();  // a failed load must leave no object
    return 0;
  }
  // The variant only matters to the object set's own constructors.
  object_set().exercise(kestrel::test::ObjectKind{type, 0, ""}, obj);
  kestrel::test::ObjectSet::release(type, obj);
  return 0;
}
