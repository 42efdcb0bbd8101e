// Checked allocation: every record and coefficient array of the library
// comes from here, and a failure ends the process with the fixed message.
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>

#include "core/core.h"
#include "kestrel.h"

extern "C" {

void* safe_malloc(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr && size != 0) kestrel::fatal(kestrel::Channel::err_errno, "malloc failed!");
  return p;
}

void* safe_aligned_malloc(size_t size) {
  void* p = nullptr;
  const int err = posix_memalign(&p, 64, size);
  if (err != 0 || (p == nullptr && size != 0)) {
    if (err != 0) errno = err;
    kestrel::fatal(kestrel::Channel::err_errno, "aligned malloc failed!");
  }
  return p;
}

}  // extern "C"

namespace kestrel {

void* try_large_aligned_malloc(size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t align = size < kHuge ? 64 : kHuge;
  // Whole huge pages, so that the last part of the block can be one too.
  const size_t rounded = large_block_bytes(size);
  if (rounded == SIZE_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = nullptr;
  const int err = posix_memalign(&p, align, rounded);
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  // Only a hint: without transparent huge pages the block is the same, on
  // 4 KiB pages.
#ifdef MADV_HUGEPAGE
  if (size >= kHuge) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void* large_aligned_malloc(size_t size) {
  void* p = try_large_aligned_malloc(size);
  if (p == nullptr && size != 0) fatal(Channel::err_errno, "aligned malloc failed!");
  return p;
}

}  // namespace kestrel
