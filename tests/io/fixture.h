// Helpers of the storage tests: byte images of objects and their edits.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "kestrel.h"
#include "objects.h"

namespace kestrel::test::io {

using Bytes = std::vector<uint8_t>;

// The object sets the storage tests share, made on first use.
inline ObjectSet& small_set() {
  static ObjectSet set(small_sizes(), SecretKeys::make(small_sizes()));
  return set;
}
inline ObjectSet& tiny_set() {
  static ObjectSet set(tiny_sizes(), SecretKeys::make(tiny_sizes()));
  return set;
}

inline Bytes serialize(const void* obj, kestrel_type type, int flags) {
  const size_t size = kestrel_serialized_size(obj, type, flags);
  Bytes out(size);
  size_t written = 0;
  EXPECT_EQ(KESTREL_OK, kestrel_serialize(out.data(), out.size(), &written, obj, type, flags));
  EXPECT_EQ(size, written);
  return out;
}

// Recomputes the trailing checksum, so that an edit reaches the validation.
inline void fix_checksum(Bytes& b) {
  if (b.size() < kestrel::io::kChecksumBytes) return;
  const size_t body = b.size() - kestrel::io::kChecksumBytes;
  kestrel::io::Checksum sum;
  sum.update(b.data(), body);
  sum.finish(b.data() + body);
}

// A file name of this process in the test's temporary folder: the tests run
// as several processes at once (one per instruction-set path).
inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "kestrel_" + std::to_string(::getpid()) + "_" + name;
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
inline void put64(Bytes& b, size_t at, uint64_t v) {
  std::memcpy(b.data() + at, &v, 8);
}
inline uint64_t get64(const Bytes& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Header offsets of format version 1.
constexpr size_t kVersionAt = 8;
constexpr size_t kTypeAt = 12;
constexpr size_t kFlagsAt = 16;
constexpr size_t kHeaderSizeAt = 20;
constexpr size_t kPayloadAt = 24;
constexpr size_t kSlotAt = 32;  // slot s at kSlotAt + 8 s

}  // namespace kestrel::test::io
