// The misuse handler: what a failed argument check does.
#include "core/check.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kestrel.h"

namespace {

void default_handler(const char* function, const char* what) {
  std::fprintf(stderr, "%s: %s\n", function, what);
  std::fflush(stderr);
}

std::atomic<void (*)(const char*, const char*)> g_handler{default_handler};

}  // namespace

namespace kestrel {

void misuse(const char* function, const char* format, ...) {
  char what[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  g_handler.load()(function, what);
  // A handler must not return into the operation that failed its check.
  std::abort();
}

}  // namespace kestrel

extern "C" {

void kestrel_set_misuse_handler(void (*handler)(const char* function, const char* what)) {
  g_handler.store(handler != nullptr ? handler : default_handler);
}

}  // extern "C"
