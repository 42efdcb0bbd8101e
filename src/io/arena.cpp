// The allocation arena of loading: every block is tracked until the object
// is complete, so that a failure releases everything and never ends the
// process.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core.h"
#include "core/secure.h"
#include "io/io.h"

namespace kestrel::io {

Arena::~Arena() {
  for (size_t i = 0; i < count_; ++i) {
    if (secret_) secure_wipe(blocks_[i].p, blocks_[i].bytes);
    std::free(blocks_[i].p);
  }
  std::free(blocks_);
}

bool Arena::admit(size_t bytes) {
  if (status_ != KESTREL_OK) return false;
  if (max_ != 0 && bytes > max_ - used_) {
    status_ = KESTREL_ERR_TOO_LARGE;
    return false;
  }
  if (count_ == capacity_) {
    const size_t grown = capacity_ == 0 ? 256 : 2 * capacity_;
    void* p = std::realloc(blocks_, grown * sizeof(Block));
    if (p == nullptr) {
      status_ = KESTREL_ERR_NOMEM;
      return false;
    }
    blocks_ = static_cast<Block*>(p);
    capacity_ = grown;
  }
  return true;
}

bool Arena::track(void* p, size_t bytes) {
  if (p == nullptr) {
    status_ = KESTREL_ERR_NOMEM;
    return false;
  }
  blocks_[count_++] = Block{p, bytes};
  used_ += bytes;
  return true;
}

void* Arena::alloc(size_t bytes) {
  if (!admit(bytes)) return nullptr;
  void* p = std::malloc(bytes);
  return track(p, bytes) ? p : nullptr;
}

void* Arena::alloc_zeroed(size_t bytes) {
  if (!admit(bytes)) return nullptr;
  void* p = std::calloc(1, bytes);
  return track(p, bytes) ? p : nullptr;
}

void* Arena::alloc_aligned(size_t bytes) {
  if (!admit(bytes)) return nullptr;
  void* p = nullptr;
  if (posix_memalign(&p, kAlign, bytes) != 0) p = nullptr;
  return track(p, bytes) ? p : nullptr;
}

// Counted as the whole pages the block takes.
void* Arena::alloc_large(size_t bytes) {
  const size_t taken = large_block_bytes(bytes);
  if (!admit(taken)) return nullptr;
  void* p = try_large_aligned_malloc(bytes);
  return track(p, taken) ? p : nullptr;
}

}  // namespace kestrel::io
