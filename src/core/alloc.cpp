// Checked allocation: every record and coefficient array of the library
// comes from here, and a failure ends the process with the fixed message.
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
